#include "AlarmEmail.h"

#include "IniFile.h"
#include "TextCodec.h"

#include <QRegularExpression>
#include <QUuid>

namespace AlarmEmail {

namespace {

const QString kSection = QStringLiteral("AlarmEmail");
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
    s.Port = ini.readInteger(kSection, QStringLiteral("Port"), 25);
    s.UserName = ini.readString(kSection, QStringLiteral("UserName"));
    s.Password = ini.readString(kSection, QStringLiteral("Password"));
    s.EmailSender = ini.readString(kSection, QStringLiteral("EmailSender"));
    s.SSL = ini.readBool(kSection, QStringLiteral("SSL"), false);
    s.StartTLS = ini.readBool(kSection, QStringLiteral("StartTLS"), false);
    s.CAFile = ini.readString(kSection, QStringLiteral("CAFile"));
    return s;
}

QStringList SplitAddresses(const QString &text)
{
    static const QRegularExpression separators(QStringLiteral("[,;]"));
    QStringList out;
    for (const QString &part : text.split(separators)) {
        const QString address = part.trimmed();
        if (!address.isEmpty())
            out << address;
    }
    return out;
}

bool FitsCp1251(const QString &text)
{
    return TextCodec::fromCp1251(TextCodec::toCp1251(text)) == text;
}

QStringList EncodeHeaderQWords(const QString &text)
{
    const QByteArray charset = charsetOf(text);
    const QString head = QStringLiteral("=?%1?Q?").arg(QString::fromLatin1(charset));
    const QString tail = QStringLiteral("?=");
    const int room = kMaxWord - int(head.size()) - int(tail.size());

    QStringList words;
    QString payload;
    for (int i = 0; i < text.size(); ++i) {
        // A surrogate pair is one character: never cut between its halves.
        const int n = (text.at(i).isHighSurrogate() && i + 1 < text.size()) ? 2 : 1;
        const QString piece = qBytes(encodeIn(charset, text.mid(i, n)));
        i += n - 1;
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
    return EncodeHeaderQWords(text).join(QStringLiteral("\r\n "));
}

Message Compose(const Settings &settings, const QString &recipients, const QString &subject,
                const QStringList &body, const QDateTime &date)
{
    Message m;
    m.Sender = settings.EmailSender.trimmed();
    m.Recipients = SplitAddresses(recipients);

    const QString domain = m.Sender.section(QLatin1Char('@'), 1).trimmed();
    static const QRegularExpression hostName(QStringLiteral("^[A-Za-z0-9.-]+$"));
    const QString idDomain = hostName.match(domain).hasMatch() ? domain : QStringLiteral("zav.localhost");

    const QString text = body.join(QStringLiteral("\r\n"));
    const QByteArray bodyCharset = charsetOf(text);

    QByteArray d;
    d += "From: " + EncodeHeaderQ(QStringLiteral("TOLVAN ZAV")).toLatin1() + " <" + m.Sender.toUtf8() + ">\r\n";
    d += "To: " + m.Recipients.join(QStringLiteral(", ")).toUtf8() + "\r\n";
    // The subject is its own header line, the encoded words right after the colon.
    d += "Subject:" + EncodeHeaderQ(subject).toLatin1() + "\r\n";
    d += "Date: " + date.toString(Qt::RFC2822Date).toLatin1() + "\r\n";
    d += "Message-ID: <" + QUuid::createUuid().toString(QUuid::WithoutBraces).toLatin1() + "@"
         + idDomain.toLatin1() + ">\r\n";
    d += "MIME-Version: 1.0\r\n";
    d += "Content-Type: text/plain; charset=" + bodyCharset + "\r\n";
    d += "Content-Transfer-Encoding: base64\r\n";
    d += "\r\n";
    d += base64Lines(encodeIn(bodyCharset, text));
    m.Data = d;
    return m;
}

} // namespace AlarmEmail
