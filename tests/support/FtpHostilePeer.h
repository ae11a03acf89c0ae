#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

// tests/peers/ftp_hostile.py as a child process: an FTP server on 127.0.0.1
// whose data file or names listing never ends, or comes a byte at a time.
// Any login is taken. Stopped and reaped on destruction; it also ends by
// itself when the test process dies or after maxSeconds.
class FtpHostilePeer
{
public:
    enum Mode { EndlessFile, TrickleFile, EndlessListing, TrickleListing };

    FtpHostilePeer();
    ~FtpHostilePeer();
    FtpHostilePeer(const FtpHostilePeer &) = delete;
    FtpHostilePeer &operator=(const FtpHostilePeer &) = delete;

    // intervalMs: the pause after each byte of the trickling modes.
    bool start(Mode mode, int intervalMs = 900);
    void stop();

    quint16 port() const { return m_port; }
    QString errorString() const { return m_error; }
    // "CONNECT", the commands ("PASS" without its argument), then
    // "ABORTED <bytes>" where the client broke a stream off, "SENT <bytes>"
    // where the peer ended it.
    QStringList log() const;

    int readyTimeoutMs = 10000;
    int maxSeconds = 120;

private:
    QString logPath() const { return m_dir.filePath(QStringLiteral("ftp.log")); }

    QTemporaryDir m_dir;
    QProcess m_process;
    quint16 m_port = 0;
    QString m_error;
};
