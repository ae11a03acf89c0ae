/*
 * Builds the alarm e-mail as SMTP carries it: ReadSettings loads the account, and Compose turns
 * the recipients text, subject and body lines into a Message. Compose uses ParseRecipients and
 * UsableAddress to split envelope addresses from unusable entries, and EncodeHeaderQ to write
 * names and the subject as RFC 2047 words. Headers and body use Windows-1251 when a round trip
 * through TextCodec leaves the text unchanged, else UTF-8.
 */
#include "AlarmEmail.h"

#include "IniFile.h"
#include "TextCodec.h"

#include <QRegularExpression>
#include <QUuid>

#include <algorithm>

namespace AlarmEmail {

namespace {

const QString kSection = QStringLiteral("AlarmEmail");
// The RFC 2047 limit on the length of one encoded word, markers included.
constexpr int kMaxWord = 75;

QByteArray charsetOf(const QString &text)
{
    return FitsCp1251(text) ? QByteArrayLiteral("windows-1251") : QByteArrayLiteral("utf-8");
}

QByteArray encodeIn(const QByteArray &charset, const QString &text)
{
    return charset == "utf-8" ? text.toUtf8() : TextCodec::toCp1251(text);
}

// Q encoding of the bytes of one character.
QString qBytes(const QByteArray &bytes)
{
    QString out;
    for (const char c : bytes) {
        const auto b = static_cast<unsigned char>(c);
        // A blank becomes '_', printable ASCII other than '=', '?' and '_' stays as it is, and any
        // other byte becomes '=' and two uppercase hex digits, so '=' gives "=3D".
        if (b == ' ')
            out += QLatin1Char('_');
        else if (b >= 0x21 && b <= 0x7E && b != '=' && b != '?' && b != '_')
            out += QLatin1Char(char(b));
        else
            out += QStringLiteral("=%1").arg(b, 2, 16, QLatin1Char('0')).toUpper();
    }
    return out;
}

QByteArray base64Lines(const QByteArray &data)
{
    const QByteArray b64 = data.toBase64();
    QByteArray out;
    // Lines of at most 76 characters, each ended by CRLF as MIME requires of base64; empty data
    // gives no lines at all.
    for (int i = 0; i < b64.size(); i += 76)
        out += b64.mid(i, 76) + "\r\n";
    return out;
}

} // namespace

Settings ReadSettings(const QString &settingsFile)
{
    const IniFile ini(settingsFile);
    Settings s;
    s.SMTP = ini.readString(kSection, QStringLiteral("SMTP"));
    // A missing key falls back to port 25 and no TLS.
    s.Port = ini.readInteger(kSection, QStringLiteral("Port"), 25);
    s.UserName = ini.readString(kSection, QStringLiteral("UserName"));
    s.Password = ini.readString(kSection, QStringLiteral("Password"));
    s.EmailSender = ini.readString(kSection, QStringLiteral("EmailSender"));
    s.SSL = ini.readBool(kSection, QStringLiteral("SSL"), false);
    s.StartTLS = ini.readBool(kSection, QStringLiteral("StartTLS"), false);
    s.CAFile = ini.readString(kSection, QStringLiteral("CAFile"));
    return s;
}

bool UsableAddress(const QString &address)
{
    const qsizetype at = address.indexOf(QLatin1Char('@'));
    // Rejects a missing '@' (-1), an '@' first or last, and a second '@': "a@b" passes, "@b" and
    // "a@b@c" do not, and an empty address fails here.
    if (at <= 0 || at == address.size() - 1 || address.indexOf(QLatin1Char('@'), at + 1) >= 0)
        return false;
    for (const QChar c : address) {
        if (c.unicode() < 0x20 || c.unicode() == 0x7F || c.isSpace()
            || QStringLiteral("<>()[]\\,;:\"").contains(c))
            return false;
    }
    return true;
}

QList<Recipient> ParseRecipients(const QString &text, QStringList *unusable)
{
    // Split where a mail program would: at "," or ";" outside quotes and
    // angle brackets, so "Иванов, И. И." <a@b> stays one recipient.
    QStringList parts;
    QString part;
    bool quoted = false;
    bool angle = false;
    for (int i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        // A quote toggles only outside angle brackets, and a bracket counts only outside quotes;
        // these characters all stay in the part, and only the separators are dropped.
        if (c == QLatin1Char('"') && !angle)
            quoted = !quoted;
        else if (c == QLatin1Char('<') && !quoted)
            angle = true;
        else if (c == QLatin1Char('>') && !quoted)
            angle = false;
        else if ((c == QLatin1Char(',') || c == QLatin1Char(';')) && !quoted && !angle) {
            parts << part;
            part.clear();
            continue;
        }
        part += c;
    }
    parts << part;

    QList<Recipient> out;
    for (const QString &raw : parts) {
        const QString written = raw.trimmed();
        if (written.isEmpty())
            continue;
        Recipient r;
        // The last '<' is used only when the entry ends in '>'. So "x <a@b> y" keeps its whole
        // text as the address, which UsableAddress then rejects for the blanks and '<'.
        const qsizetype open = written.lastIndexOf(QLatin1Char('<'));
        if (open >= 0 && written.endsWith(QLatin1Char('>'))) {
            r.Address = written.mid(open + 1, written.size() - open - 2).trimmed();
            r.Name = written.left(open).trimmed();
            if (r.Name.size() >= 2 && r.Name.startsWith(QLatin1Char('"')) && r.Name.endsWith(QLatin1Char('"')))
                r.Name = r.Name.mid(1, r.Name.size() - 2).trimmed();
        } else {
            r.Address = written;
        }
        // A display name holding control characters, quotes or angle brackets is refused together
        // with its address, since it would break the To header.
        const bool nameSafe = std::none_of(r.Name.cbegin(), r.Name.cend(), [](QChar c) {
            return c.unicode() < 0x20 || c == QLatin1Char('"') || c == QLatin1Char('<') || c == QLatin1Char('>');
        });
        if (UsableAddress(r.Address) && nameSafe)
            out << r;
        else if (unusable)
            *unusable << written;
    }
    return out;
}

bool FitsCp1251(const QString &text)
{
    // Text fits when encoding it to Windows-1251 and decoding it back gives it unchanged; a
    // character without a byte there comes back different.
    return TextCodec::fromCp1251(TextCodec::toCp1251(text)) == text;
}

QStringList EncodeHeaderQWords(const QString &text)
{
    const QByteArray charset = charsetOf(text);
    const QString head = QStringLiteral("=?%1?Q?").arg(QString::fromLatin1(charset));
    const QString tail = QStringLiteral("?=");
    // Room for the payload: 75 minus 17 for "=?windows-1251?Q?" and 2 for "?=" gives 56, or 63
    // with utf-8.
    const int room = kMaxWord - int(head.size()) - int(tail.size());

    QStringList words;
    QString payload;
    for (int i = 0; i < text.size(); ++i) {
        // A surrogate pair is one character: never cut between its halves.
        const int n = (text.at(i).isHighSurrogate() && i + 1 < text.size()) ? 2 : 1;
        const QString piece = qBytes(encodeIn(charset, text.mid(i, n)));
        i += n - 1;
        // A new word starts only when the next character's bytes would overflow the room, and
        // never while the payload is empty; empty text still yields one word with an empty
        // payload.
        if (!payload.isEmpty() && payload.size() + piece.size() > room) {
            words << head + payload + tail;
            payload.clear();
        }
        payload += piece;
    }
    words << head + payload + tail;
    return words;
}

QString EncodeHeaderQ(const QString &text)
{
    // CRLF and a blank fold the header, so each word can sit on a line of its own.
    return EncodeHeaderQWords(text).join(QStringLiteral("\r\n "));
}

Message Compose(const Settings &settings, const QString &recipients, const QString &subject,
                const QStringList &body, const QDateTime &date, const QString &messageId)
{
    Message m;
    m.Sender = settings.EmailSender.trimmed();
    const QList<Recipient> to = ParseRecipients(recipients, &m.Unusable);
    QStringList toHeader;
    for (const Recipient &r : to) {
        m.Recipients << r.Address;
        toHeader << (r.Name.isEmpty() ? r.Address : EncodeHeaderQ(r.Name) + QStringLiteral(" <") + r.Address + QLatin1Char('>'));
    }

    // Ids get the sender's part after '@' as their domain when it holds only letters, digits, dots
    // and hyphens; otherwise, an empty sender included, they get a fixed local name.
    const QString domain = m.Sender.section(QLatin1Char('@'), 1).trimmed();
    static const QRegularExpression hostName(QStringLiteral("^[A-Za-z0-9.-]+$"));
    const QString idDomain = hostName.match(domain).hasMatch() ? domain : QStringLiteral("zav.localhost");

    const QString text = body.join(QStringLiteral("\r\n"));
    const QByteArray bodyCharset = charsetOf(text);

    QByteArray d;
    d += "From: " + EncodeHeaderQ(QStringLiteral("TOLVAN ZAV")).toLatin1() + " <" + m.Sender.toUtf8() + ">\r\n";
    d += "To: " + toHeader.join(QStringLiteral(", ")).toUtf8() + "\r\n";
    // The subject is its own header line, the encoded words right after the colon.
    d += "Subject:" + EncodeHeaderQ(subject).toLatin1() + "\r\n";
    d += "Date: " + date.toString(Qt::RFC2822Date).toLatin1() + "\r\n";
    // An id from elsewhere (the outbox file) goes into a header only when
    // it cannot break it.
    static const QRegularExpression idText(QStringLiteral("^[A-Za-z0-9._-]+(@[A-Za-z0-9.-]+)?$"));
    // An id that does not match is replaced by a fresh UUID, so a malformed stored id never enters
    // the header.
    const QString id = idText.match(messageId).hasMatch() ? messageId : QUuid::createUuid().toString(QUuid::WithoutBraces);
    // The whole id of an earlier composition keeps its domain, whatever the
    // sender address is now.
    m.MessageId = id.contains(QLatin1Char('@')) ? id : id + QLatin1Char('@') + idDomain;
    d += "Message-ID: <" + m.MessageId.toLatin1() + ">\r\n";
    d += "MIME-Version: 1.0\r\n";
    d += "Content-Type: text/plain; charset=" + bodyCharset + "\r\n";
    d += "Content-Transfer-Encoding: base64\r\n";
    // The empty line ends the headers; the body follows in base64 of the chosen charset.
    d += "\r\n";
    d += base64Lines(encodeIn(bodyCharset, text));
    m.Data = d;
    return m;
}

} // namespace AlarmEmail
