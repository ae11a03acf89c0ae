/*
 * Runs the Python SMTP peer through PeerProcess and reads the lines it prints. start launches it
 * with a time limit and keeps the port it reports; nextMessage and waitForLine consume lines by
 * prefix, so a line one wait has read is not seen by the next; stop ends the process.
 * makeCertificate runs openssl on its own and needs no running sink.
 */
#include "SmtpSink.h"

#include "PeerProcess.h"

#include <QDir>
#include <QJsonDocument>

SmtpSink::SmtpSink() = default;

SmtpSink::~SmtpSink()
{
    stop();
}

bool SmtpSink::start(const QStringList &args)
{
    // Restarting replaces any running peer, and port and error are cleared so that a failed start
    // leaves port() at 0.
    stop();
    m_port = 0;
    m_error.clear();
    m_port = PeerProcess::startPython(m_process, QStringLiteral("smtp_sink.py"),
                                      args + QStringList{QStringLiteral("--max-seconds"), QString::number(maxSeconds)},
                                      readyTimeoutMs, &m_error);
    return m_port != 0;
}

void SmtpSink::stop()
{
    PeerProcess::stop(m_process);
}

QJsonObject SmtpSink::nextMessage(int timeoutMs)
{
    QString error;
    const QString json = PeerProcess::waitForLine(m_process, QStringLiteral("MESSAGE "), QDeadlineTimer(timeoutMs), &error);
    if (json.isEmpty())
        return {};
    // A payload that is not a JSON object also gives an empty object.
    return QJsonDocument::fromJson(json.toUtf8()).object();
}

bool SmtpSink::waitForLine(const QString &prefix, int timeoutMs)
{
    QString error;
    PeerProcess::waitForLine(m_process, prefix, QDeadlineTimer(timeoutMs), &error);
    // Only the error tells whether the line came; the line's text is dropped.
    return error.isEmpty();
}

QString SmtpSink::makeCertificate(const QString &folder, const QString &name, QString *error)
{
    const QString crt = QDir(folder).filePath(name + QStringLiteral(".crt"));
    const QString key = QDir(folder).filePath(name + QStringLiteral(".key"));
    QProcess openssl;
    openssl.start(QStringLiteral("openssl"),
                  {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"), QStringLiteral("ec"),
                   QStringLiteral("-pkeyopt"), QStringLiteral("ec_paramgen_curve:prime256v1"), QStringLiteral("-nodes"),
                   QStringLiteral("-keyout"), key, QStringLiteral("-out"), crt, QStringLiteral("-days"), QStringLiteral("2"),
                   QStringLiteral("-subj"), QStringLiteral("/CN=localhost"), QStringLiteral("-addext"),
                   QStringLiteral("subjectAltName=IP:127.0.0.1,DNS:localhost")});
    // error is written without a check, so callers must pass one; a run longer than 20 s counts as
    // a failure, and openssl is killed and reaped before the empty path is returned.
    if (!openssl.waitForFinished(20000) || openssl.exitStatus() != QProcess::NormalExit || openssl.exitCode() != 0) {
        *error = QStringLiteral("openssl req failed: %1 %2")
                     .arg(openssl.errorString(), QString::fromUtf8(openssl.readAllStandardError()));
        openssl.kill();
        openssl.waitForFinished(1000);
        return {};
    }
    return crt;
}
