/*
 * Builds the SMS-SUBMIT PDU lines that TComPort sends in PDU mode and drives the modem through
 * each send. SmsPdu turns a phone field into digits, and a text into one UCS-2 line or into
 * concatenated parts that share one reference. SendPduParts sends each line through sendLine:
 * AT+CMGS with the octet count, a wait for the prompt, the PDU ended by Ctrl-Z, then a wait for
 * the final reply. SetPduMode must succeed before sending (OpenModem runs it after Open), and
 * LastError holds the reason for the last failure.
 */
#include "TGsmSms.h"

#include <QElapsedTimer>
#include <QRandomGenerator>
#include <QRegularExpression>

#include <atomic>

namespace {

// Two upper-case hex digits of the low byte: 300 gives "2C" and 7 gives "07".
QString hex2(int value)
{
    return QStringLiteral("%1").arg(value & 0xFF, 2, 16, QLatin1Char('0')).toUpper();
}

// One reply for the log: its line breaks shown, not obeyed, and of a long
// one (a modem that says things unasked) its beginning and its end.
QString shown(const QString &reply)
{
    // Example: a 500-character reply becomes its first 200 characters, " … ", its last 100 and
    // "(500 characters)". CR and LF are written as \r and \n so that the log entry stays on one
    // line.
    constexpr qsizetype Head = 200;
    constexpr qsizetype Tail = 100;
    QString s = reply.trimmed();
    if (s.size() > Head + Tail)
        s = s.left(Head) + QStringLiteral(" … ") + s.right(Tail) + QStringLiteral(" (%1 characters)").arg(s.size());
    s.replace(QLatin1String("\r"), QLatin1String("\\r"));
    s.replace(QLatin1String("\n"), QLatin1String("\\n"));
    return s;
}

// UTF-16 pieces of at most max units, never splitting a surrogate pair.
QStringList pieces(const QString &text, int max)
{
    QStringList out;
    int i = 0;
    while (i < text.size()) {
        int n = qMin<int>(max, int(text.size()) - i);
        // Example with max 67: if the 67th unit is a high surrogate and more text follows, the
        // piece takes 66 units and the whole pair starts the next piece. The n > 1 check keeps a
        // piece from becoming empty.
        if (i + n < text.size() && text.at(i + n - 1).isHighSurrogate() && n > 1)
            --n;
        out << text.mid(i, n);
        i += n;
    }
    return out;
}

} // namespace

namespace SmsPdu {

QString NormaliseNumber(const QString &phone)
{
    const QString p = phone.trimmed();
    QString digits;
    if (p.startsWith(QLatin1Char('+'))) {
        // An international number written in full keeps its digits.
        for (const QChar c : p) {
            if (c >= QLatin1Char('0') && c <= QLatin1Char('9'))
                digits += c;
        }
        return digits;
    }
    // Only the first digit can be rewritten, because start turns false as soon as a digit has been
    // handled. Example: "(067) 123-45-67" skips "(", turns "0" into "380" and yields 380671234567;
    // "8 067 …" gives "38" + "067…", the same digits.
    bool start = true;
    for (const QChar c : p) {
        if (c == QLatin1Char('0') && start)
            digits = QStringLiteral("380");
        else if (c == QLatin1Char('8') && start)
            digits = QStringLiteral("38");
        else if (c >= QLatin1Char('0') && c <= QLatin1Char('9'))
            digits += c;
        else
            continue;
        start = false;
    }
    return digits;
}

QString SwapSemiOctets(const QString &digits)
{
    QString d = digits;
    // Example: "380671234567" becomes "836017325476". An odd "12345" is padded to "12345F" and
    // becomes "2143F5".
    if (d.size() % 2)
        d += QLatin1Char('F');
    for (int i = 0; i + 1 < d.size(); i += 2)
        std::swap(d[i], d[i + 1]);
    return d;
}

QStringList SplitNumbers(const QString &phone)
{
    // Empty entries, such as those produced by "0671234567;;", are dropped.
    static const QRegularExpression separators(QStringLiteral("[,;]"));
    QStringList out;
    for (const QString &part : phone.split(separators)) {
        if (!part.trimmed().isEmpty())
            out << part.trimmed();
    }
    return out;
}

bool UsableNumber(const QString &number)
{
    const QString n = number.trimmed();
    if (!(n.startsWith(QLatin1Char('+')) || n.startsWith(QLatin1Char('0')) || n.startsWith(QLatin1Char('8'))))
        return false;
    // The loop starts at index 1 because the first character was already checked, so a "+"
    // anywhere later makes the number unusable.
    for (int i = 1; i < n.size(); ++i) {
        const QChar c = n.at(i);
        const bool digit = c >= QLatin1Char('0') && c <= QLatin1Char('9');
        if (!digit && c != QLatin1Char(' ') && c != QLatin1Char('(') && c != QLatin1Char(')') && c != QLatin1Char('-'))
            return false;
    }
    // A national number (0… or 8…) has the twelve digits of a full one;
    // a full one with "+" may have 10 to 15.
    const qsizetype digits = NormaliseNumber(n).size();
    // Example: "0671234567" normalises to 380671234567, which has 12 digits and is usable;
    // "067123456" gives 11 digits and is not.
    if (!n.startsWith(QLatin1Char('+')))
        return digits == 12;
    return digits >= 10 && digits <= 15;
}

QStringList UnusableNumbers(const QString &phone)
{
    QStringList out;
    for (const QString &number : SplitNumbers(phone)) {
        if (!UsableNumber(number))
            out << number;
    }
    return out;
}

QStringList SubmitLines(const QString &digits, const QString &text, int reference)
{
    // The address field is the digit count in hex, type 91, then the swapped digits. For 12 digits
    // it is "0C91836017325476".
    const QString address = hex2(int(digits.size())) + QStringLiteral("91") + SwapSemiOctets(digits);
    if (text.size() <= SinglePartUnits) {
        const QString ud = TComPort::EncodeUcs2(text);
        // 00 is an empty SMSC field, 11 is an SMS-SUBMIT with a validity period, and 00 leaves the
        // message reference to the modem. After the address come protocol 00 and coding 08
        // (UCS-2). The user-data length is in octets, so it is half the hex length.
        return {QStringLiteral("001100") + address + QStringLiteral("0008C1") + hex2(int(ud.size() / 2)) + ud};
    }
    // A concatenated SMS: TP-UDHI set, each part headed by its reference,
    // the count and its number.
    const QStringList parts = pieces(text, MultiPartUnits);
    // A part count above 255 cannot fit in one header octet, so the whole text is refused with an
    // empty list.
    if (parts.size() > 255)
        return {};
    QStringList lines;
    for (int i = 0; i < parts.size(); ++i) {
        const QString ud = QStringLiteral("050003") + hex2(reference) + hex2(int(parts.size())) + hex2(i + 1)
                           + TComPort::EncodeUcs2(parts.at(i));
        lines << QStringLiteral("005100") + address + QStringLiteral("0008C1") + hex2(int(ud.size() / 2)) + ud;
    }
    return lines;
}

int CommandLength(const QString &line)
{
    // Example: a line of 60 hex characters is 30 octets, and the leading "00" SMSC octet is not
    // counted, so the result is 29.
    return int((line.size() - 2) / 2);
}

int NextReference()
{
    // Starts at a random value from 0 to 255. fetch_add gives concurrent callers different values,
    // and & 0xFF wraps 255 back to 0.
    static std::atomic<int> next{int(QRandomGenerator::global()->bounded(256))};
    return next.fetch_add(1) & 0xFF;
}

} // namespace SmsPdu

// --- The modem operations -------------------------------------------------------

QString TComPort::EncodeUcs2(const QString &text)
{
    // The text is Unicode already: each UTF-16 unit as it stands.
    QString out;
    // Four hex digits per UTF-16 unit: "Hi" becomes "00480069", and a surrogate pair becomes eight
    // digits.
    out.reserve(text.size() * 4);
    for (const QChar c : text)
        out += QStringLiteral("%1").arg(c.unicode(), 4, 16, QLatin1Char('0')).toUpper();
    return out;
}

bool TComPort::ReplyEnded(const QString &reply)
{
    // Any reply containing OK or ERROR counts as ended, which covers "+CMS ERROR" too.
    return reply.contains(QLatin1String("OK")) || reply.contains(QLatin1String("ERROR"));
}

bool TComPort::ReadUntilOk(QString &reply, int boundMs)
{
    // The result carries no information; the callers judge the reply itself.
    collect(reply, QDeadlineTimer(boundMs), ReplyEnded);
    return true;
}

bool TComPort::OpenModem()
{
    // Open's result is not checked here. If the port did not open, SetPduMode's write fails, and
    // LastError keeps Open's reason because IsOpen is false.
    Open();
    return SetPduMode();
}

bool TComPort::SetPduMode()
{
    const QString command = QStringLiteral("AT+CMGF=0\r");
    if (!WriteText(command)) {
        if (IsOpen())
            LastError = QStringLiteral("could not write AT+CMGF=0 to the modem on %1").arg(PortName);
        return false;
    }
    QString reply;
    QElapsedTimer waited;
    waited.start();
    ReadUntilOk(reply, PduModeReplyMs);
    if (reply.contains(QLatin1String("OK")))
        return true;
    // Three failures are kept apart: a stop before any final reply, a modem that said nothing
    // (empty reply), and a reply without OK, such as ERROR.
    if (stopping() && !ReplyEnded(reply))
        LastError = QStringLiteral("the modem had not answered AT+CMGF=0 after %1 ms").arg(waited.elapsed());
    else if (reply.isEmpty())
        LastError = QStringLiteral("no answer from the modem to AT+CMGF=0 within %1 ms").arg(PduModeReplyMs);
    else
        LastError = QStringLiteral("the modem answered AT+CMGF=0 with \"%1\"").arg(shown(reply));
    return false;
}

bool TComPort::SendSms(const TSMSMessage &message)
{
    return SendPdu(message);
}

bool TComPort::CloseModem()
{
    Close();
    return true;
}

bool TComPort::SendPdu(const TSMSMessage &message)
{
    QList<int> done;
    // A fresh reference and an empty done list, so every part is tried once.
    return SendPduParts(message, SmsPdu::NextReference(), done);
}

int TComPort::PartCount(const TSMSMessage &message)
{
    const QString digits = SmsPdu::NormaliseNumber(message.PhoneNumber);
    // The reference does not change the number of lines, so 0 is passed.
    return digits.isEmpty() ? 0 : int(SmsPdu::SubmitLines(digits, message.Text, 0).size());
}

bool TComPort::SendPduParts(const TSMSMessage &message, int reference, QList<int> &done)
{
    const QString digits = SmsPdu::NormaliseNumber(message.PhoneNumber);
    if (digits.isEmpty()) {
        LastError = QStringLiteral("no digits in the phone number \"%1\"").arg(message.PhoneNumber);
        return false;
    }
    const QStringList lines = SmsPdu::SubmitLines(digits, message.Text, reference);
    if (lines.isEmpty()) {
        LastError = QStringLiteral("the text is too long for one SMS message");
        return false;
    }
    QStringList errors;
    for (int i = 0; i < lines.size(); ++i) {
        // Parts already in done are skipped. A caller can therefore call again with the same
        // reference and done list, and only the missing parts go out under the same concatenation
        // header.
        if (done.contains(i + 1))
            continue;
        const QString part = lines.size() > 1 ? QStringLiteral(" (part %1 of %2)").arg(i + 1).arg(lines.size()) : QString();
        const LineResult r = sendLine(lines.at(i), part);
        if (r == LineResult::Sent) {
            done << i + 1;
            continue;
        }
        errors << LastError;
        // A Refused part lets the next one go. Failed (a write that failed, silence, or a stop)
        // ends the round.
        if (r == LineResult::Failed || stopping())
            break;
    }
    if (!errors.isEmpty())
        LastError = errors.join(QStringLiteral("; "));
    return errors.isEmpty();
}

TComPort::LineResult TComPort::sendLine(const QString &line, const QString &part)
{
    // Example: a 60-character line gives "AT+CMGS=29\r".
    if (!WriteText(QStringLiteral("AT+CMGS=%1\r").arg(SmsPdu::CommandLength(line)))) {
        LastError = QStringLiteral("could not write AT+CMGS to the modem on %1").arg(PortName) + part;
        return LineResult::Failed;
    }
    // The PDU follows the modem's prompt; without one it goes all the same.
    QString prompt;
    QElapsedTimer waited;
    waited.start();
    // Waits for ">" or a final reply. A prompt that has not come within PromptMs is not an error,
    // and the PDU is written anyway.
    collect(prompt, QDeadlineTimer(PromptMs),
            [](const QString &r) { return r.contains(QLatin1Char('>')) || ReplyEnded(r); });
    if (stopping()) {
        LastError = QStringLiteral("the modem had not asked for the message after %1 ms").arg(waited.elapsed()) + part;
        return LineResult::Failed;
    }
    if (prompt.contains(QLatin1String("ERROR"))) {
        LastError = QStringLiteral("the modem answered AT+CMGS with \"%1\"").arg(shown(prompt)) + part;
        return LineResult::Refused;
    }
    // Ctrl-Z (0x1A) ends the PDU and makes the modem submit it.
    if (!WriteText(line + QChar(0x1A))) {
        LastError = QStringLiteral("could not write the message to the modem on %1").arg(PortName) + part;
        return LineResult::Failed;
    }
    QString reply;
    waited.restart();
    ReadUntilOk(reply, SubmitReplyMs);
    // Success needs OK at the start of a line. Any other non-empty reply, ERROR included, is
    // Refused.
    if (reply.contains(QLatin1String("\r\nOK")))
        return LineResult::Sent;
    if (stopping() && !ReplyEnded(reply)) {
        LastError = QStringLiteral("the modem had not confirmed the message after %1 ms").arg(waited.elapsed()) + part;
        return LineResult::Failed;
    }
    if (reply.isEmpty()) {
        LastError = QStringLiteral("no answer from the modem within %1 ms").arg(SubmitReplyMs) + part;
        return LineResult::Failed;
    }
    LastError = QStringLiteral("the modem answered \"%1\"").arg(shown(reply)) + part;
    return LineResult::Refused;
}
