#pragma once

#include <QJsonObject>
#include <QList>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

// tests/peers/smtp_sink.py as a child process: an SMTP server on 127.0.0.1
// (Debian's python3-aiosmtpd) that reports each message it receives. Stopped
// and reaped on destruction; it also ends by itself when the test process
// dies or after maxSeconds. Every wait is bounded.
class SmtpSink
{
public:
    SmtpSink();
    ~SmtpSink();
    SmtpSink(const SmtpSink &) = delete;
    SmtpSink &operator=(const SmtpSink &) = delete;

    // args: the peer's mode options (--tls, --auth, --reject, --silent).
    bool start(const QStringList &args = {});
    void stop();
    quint16 port() const { return m_port; }
    QString errorString() const { return m_error; }

    // The next message the server received (see the peer for its fields),
    // or an empty object when none came before the deadline.
    QJsonObject nextMessage(int timeoutMs);
    // Whether the server printed a line starting with prefix (after the
    // lines read so far) before the deadline.
    bool waitForLine(const QString &prefix, int timeoutMs);

    // A self-signed certificate for 127.0.0.1 and localhost made with openssl
    // in folder: name.crt and name.key. Returns the certificate's path.
    static QString makeCertificate(const QString &folder, const QString &name, QString *error);

    int readyTimeoutMs = 10000;
    int maxSeconds = 120;

private:
    QProcess m_process;
    quint16 m_port = 0;
    QString m_error;
};
