#include "SmtpSender.h"

#include <QRegularExpression>

#include <curl/curl.h>

#include <mutex>

#include <sys/socket.h>

namespace SmtpSender {

namespace {

// The longest wait for the answer to QUIT after a message went through.
constexpr int QuitReplySeconds = 1;

struct Upload
{
    const QByteArray *data;
    qsizetype offset = 0;
    bool whole = false; // libcurl has taken the last byte
};

size_t readBody(char *buffer, size_t size, size_t count, void *user)
{
    auto *u = static_cast<Upload *>(user);
    const qsizetype left = u->data->size() - u->offset;
    const qsizetype n = qMin(left, qsizetype(size * count));
    if (n == 0)
        u->whole = true;
    memcpy(buffer, u->data->constData() + u->offset, size_t(n));
    u->offset += n;
    return size_t(n);
}

int progress(void *user, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
{
    const auto *stop = static_cast<const std::atomic<bool> *>(user);
    return stop && stop->load() ? 1 : 0;
}

// An address that would break the envelope or the header lines.
bool unsafeAddress(const QString &a)
{
    for (const QChar c : a) {
        if (c.unicode() < 0x20 || c == QLatin1Char('<') || c == QLatin1Char('>') || c.isSpace())
            return true;
    }
    return false;
}

bool unsafeHost(const QString &h)
{
    for (const QChar c : h) {
        if (c.unicode() <= 0x20 || QStringLiteral("/@?#\\").contains(c))
            return true;
    }
    return false;
}

AlarmSendOutcome failed(const QString &reason)
{
    return {false, reason};
}

// The command the program said last (its verb only: what follows may be a
// login), so that a server that breaks off is named with the step it broke
// off at.
int noteCommand(CURL *, curl_infotype type, char *data, size_t size, void *user)
{
    if (type != CURLINFO_HEADER_OUT)
        return 0;
    QByteArray verb;
    for (size_t i = 0; i < size && i < 16 && data[i] >= 'A' && data[i] <= 'Z'; ++i)
        verb.append(data[i]);
    // The QUIT libcurl says as it lets a failed connection go is no step.
    if (verb != "QUIT")
        *static_cast<QByteArray *>(user) = verb;
    return 0;
}

// What a server that closed the connection or let it break did, by where
// the dialogue was: the command said last, the server's last reply, and
// whether the message had begun to go or gone whole. Empty when the
// message was not at stake yet (an earlier step names itself).
QString closedAt(const QByteArray &command, long code, const Upload &upload)
{
    if (code == 354) {
        if (!upload.whole)
            return QStringLiteral("the server closed the connection after its 354, before it had the whole message: "
                                  "the message may not have been delivered");
        return QStringLiteral("the server closed the connection after its 354 without confirming the message: the "
                              "message may not have been delivered");
    }
    if (command == "DATA" && upload.offset == 0)
        return QStringLiteral("the server closed the connection at DATA, without its 354 (its last reply %1): the "
                              "message was not delivered")
            .arg(code);
    return QString();
}

// libcurl's text without the errno it adds, which is stale for a closed
// connection ("response reading failed (errno: 115)").
QString withoutErrno(QString detail)
{
    static const QRegularExpression errnoNote(QStringLiteral("\\s*\\(errno: \\d+\\)"));
    return detail.remove(errnoNote).trimmed();
}

} // namespace

void GlobalInit()
{
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

QString Refusal(const AlarmEmail::Settings &settings, const AlarmEmail::Message &message)
{
    const QString host = settings.SMTP.trimmed();
    if (host.isEmpty())
        return QStringLiteral("no SMTP server set");
    if (unsafeHost(host))
        return QStringLiteral("SMTP server name \"%1\" is not a host name").arg(host);
    if (settings.Port < 1 || settings.Port > 65535)
        return QStringLiteral("SMTP port %1 is out of range").arg(settings.Port);
    if (message.Recipients.isEmpty()) {
        if (!message.Unusable.isEmpty())
            return QStringLiteral("recipient address \"%1\" is not usable").arg(message.Unusable.join(QStringLiteral("\", \"")));
        return QStringLiteral("no recipient");
    }
    if (unsafeAddress(message.Sender))
        return QStringLiteral("sender address \"%1\" is not usable").arg(message.Sender);
    for (const QString &r : message.Recipients) {
        if (unsafeAddress(r))
            return QStringLiteral("recipient address \"%1\" is not usable").arg(r);
    }
    return QString();
}

QString ServerFault(const QString &detail)
{
    // A reply line past libcurl's limit for a server's replies.
    static const QRegularExpression tooLarge(QStringLiteral("Too large response headers: (\\d+) > (\\d+)"));
    if (const auto m = tooLarge.match(detail); m.hasMatch())
        return QStringLiteral("the server sent a reply of more than %1 KB, which no mail server sends")
            .arg(m.captured(2).toLongLong() / 1024);
    // libcurl names the command whose reply was not the one it waits for.
    static const QRegularExpression step(QStringLiteral("^(MAIL|RCPT|DATA|AUTH|EHLO|HELO|STARTTLS)\\b.*\\b(\\d{3})\\s*$"));
    if (const auto m = step.match(detail); m.hasMatch()) {
        const QString command = m.captured(1);
        const int code = m.captured(2).toInt();
        if (code >= 400)
            return QStringLiteral("the server refused %1 with %2").arg(command).arg(code);
        const QString expected = command == QLatin1String("DATA") ? QStringLiteral("354")
                                 : command == QLatin1String("AUTH") ? QStringLiteral("235 or 334")
                                 : command == QLatin1String("STARTTLS") ? QStringLiteral("220")
                                                                        : QStringLiteral("250");
        return QStringLiteral("the server answered %1 with %2 where %3 was due: its replies are out of step with "
                              "the commands (a reply sent twice or unasked)")
            .arg(command)
            .arg(code)
            .arg(expected);
    }
    return QString();
}

AlarmSendOutcome Send(const AlarmEmail::Settings &settings, const AlarmEmail::Message &message,
                      const Limits &limits, const std::atomic<bool> *stop, bool *unconfirmed,
                      const std::function<void()> &accepted)
{
    if (unconfirmed)
        *unconfirmed = false;
    const QString refusal = Refusal(settings, message);
    if (!refusal.isEmpty())
        return failed(refusal);
    const QString host = settings.SMTP.trimmed();

    GlobalInit();
    CURL *curl = curl_easy_init();
    if (!curl)
        return failed(QStringLiteral("libcurl could not start"));

    const QString hostPart = host.contains(QLatin1Char(':')) && !host.startsWith(QLatin1Char('['))
                                 ? QStringLiteral("[%1]").arg(host) : host;
    const QByteArray url = QStringLiteral("%1://%2:%3")
                               .arg(settings.SSL ? QStringLiteral("smtps") : QStringLiteral("smtp"), hostPart)
                               .arg(settings.Port)
                               .toUtf8();
    const QByteArray from = "<" + message.Sender.toUtf8() + ">";
    curl_slist *rcpt = nullptr;
    for (const QString &r : message.Recipients)
        rcpt = curl_slist_append(rcpt, ("<" + r.toUtf8() + ">").constData());
    const QByteArray user = settings.UserName.toUtf8();
    const QByteArray password = settings.Password.toUtf8();
    const QByteArray caFile = settings.CAFile.trimmed().toUtf8();
    Upload upload{&message.Data};
    char errorText[CURL_ERROR_SIZE] = {0};
    QByteArray lastCommand;

    curl_easy_setopt(curl, CURLOPT_URL, url.constData());
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "smtp,smtps");
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    // The dialogue goes to noteCommand, nowhere else.
    curl_easy_setopt(curl, CURLOPT_VERBOSE, 1L);
    curl_easy_setopt(curl, CURLOPT_DEBUGFUNCTION, noteCommand);
    curl_easy_setopt(curl, CURLOPT_DEBUGDATA, &lastCommand);
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errorText);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, long(limits.ConnectTimeoutMs));
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, long(limits.TotalTimeoutMs));
    // libcurl waits two minutes for each reply unless told otherwise.
    curl_easy_setopt(curl, CURLOPT_SERVER_RESPONSE_TIMEOUT, long(qMax(1, (limits.ReplyTimeoutMs + 999) / 1000)));
    curl_easy_setopt(curl, CURLOPT_MAIL_FROM, from.constData());
    curl_easy_setopt(curl, CURLOPT_MAIL_RCPT, rcpt);
    curl_easy_setopt(curl, CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(curl, CURLOPT_READFUNCTION, readBody);
    curl_easy_setopt(curl, CURLOPT_READDATA, &upload);
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, progress);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, const_cast<std::atomic<bool> *>(stop));
    if (!user.isEmpty()) {
        curl_easy_setopt(curl, CURLOPT_USERNAME, user.constData());
        curl_easy_setopt(curl, CURLOPT_PASSWORD, password.constData());
    }
    // TLS 1.2 or newer, the server's certificate and name checked, either
    // from the first byte (SSL) or after a STARTTLS that must succeed.
    if (settings.StartTLS && !settings.SSL)
        curl_easy_setopt(curl, CURLOPT_USE_SSL, long(CURLUSESSL_ALL));
    curl_easy_setopt(curl, CURLOPT_SSLVERSION, long(CURL_SSLVERSION_TLSv1_2));
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!caFile.isEmpty())
        curl_easy_setopt(curl, CURLOPT_CAINFO, caFile.constData());

    const CURLcode rc = curl_easy_perform(curl);
    // The transfer ends with the server's 250 to the message: from here on
    // the message is the server's, whatever the QUIT below does.
    if (rc == CURLE_OK && accepted)
        accepted();
    long serverCode = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &serverCode);
    // The cleanup says QUIT and waits for its answer without looking at the
    // stop flag, for as long as a reply may take: behind a reply the server
    // still holds, that held the program's close for the whole reply time.
    // A connection whose transfer failed or was stopped is dropped instead;
    // after a good one the QUIT is said, but its answer is not waited for
    // long.
    if (rc != CURLE_OK || (stop && stop->load())) {
        curl_socket_t socket = CURL_SOCKET_BAD;
        if (curl_easy_getinfo(curl, CURLINFO_ACTIVESOCKET, &socket) == CURLE_OK && socket != CURL_SOCKET_BAD)
            ::shutdown(socket, SHUT_RDWR);
    } else {
        curl_easy_setopt(curl, CURLOPT_SERVER_RESPONSE_TIMEOUT, long(QuitReplySeconds));
    }
    curl_slist_free_all(rcpt);
    curl_easy_cleanup(curl);

    if (rc == CURLE_OK)
        return {true, QString()};
    // A server that refused the message said so with a code of its own; a
    // missing answer after the last byte leaves the outcome open.
    const bool noAnswer = rc == CURLE_OPERATION_TIMEDOUT || rc == CURLE_RECV_ERROR || rc == CURLE_GOT_NOTHING
                          || rc == CURLE_ABORTED_BY_CALLBACK || rc == CURLE_SEND_ERROR;
    if (unconfirmed && upload.whole && noAnswer && serverCode < 400)
        *unconfirmed = true;

    QString reason = QString::fromUtf8(curl_easy_strerror(rc));
    const QString detail = QString::fromUtf8(errorText).trimmed();
    const bool broken = rc == CURLE_RECV_ERROR || rc == CURLE_GOT_NOTHING || rc == CURLE_SEND_ERROR;
    const QString closed = broken ? closedAt(lastCommand, serverCode, upload) : QString();
    if (const QString fault = ServerFault(detail); !fault.isEmpty()) {
        reason = fault + QStringLiteral(" (") + detail + QStringLiteral(")");
    } else if (!closed.isEmpty()) {
        reason = closed + QStringLiteral(" (") + withoutErrno(detail.isEmpty() ? reason : detail) + QStringLiteral(")");
    } else if (rc == CURLE_OPERATION_TIMEDOUT && upload.whole && serverCode == 354) {
        reason = QStringLiteral("the server did not confirm the whole message in time: it may have been delivered (") +
                 (detail.isEmpty() ? reason : detail) + QStringLiteral(")");
    } else {
        if (!detail.isEmpty() && detail != reason)
            reason += QStringLiteral(": ") + detail;
        if (serverCode > 0 && !reason.contains(QString::number(serverCode)))
            reason += QStringLiteral(" (server reply %1)").arg(serverCode);
    }
    // Never let the password out, whatever a library put in its text.
    if (!settings.Password.isEmpty())
        reason.replace(settings.Password, QStringLiteral("***"));
    return failed(reason);
}

} // namespace SmtpSender
