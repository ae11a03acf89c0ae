#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

// tests/peers/ftp_proxy.py as a child process: an FTP proxy on 127.0.0.1
// that accepts only the login dialogue of one scheme and relays to the FTP
// server on serverPort. Stopped and reaped on destruction; it also ends by
// itself when the test process dies or after maxSeconds.
class FtpProxyPeer
{
public:
    FtpProxyPeer();
    ~FtpProxyPeer();
    FtpProxyPeer(const FtpProxyPeer &) = delete;
    FtpProxyPeer &operator=(const FtpProxyPeer &) = delete;

    struct Options
    {
        QString scheme;       // "UserSite", "Site", ...
        quint16 serverPort = 0;
        QString serverUser;
        QString serverPassword;
        QString proxyUser;    // empty: the schemes that may skip it expect no proxy login
        QString proxyPassword;
    };

    bool start(const Options &options);
    void stop();

    quint16 port() const { return m_port; }
    QString errorString() const { return m_error; }
    // "CONNECT", the login commands as received (PASS without its argument),
    // then "LOGIN", or "BAD <command>" where the dialogue went wrong.
    QStringList log() const;

    int readyTimeoutMs = 10000;
    int maxSeconds = 120;

private:
    QString logPath() const { return m_dir.filePath(QStringLiteral("proxy.log")); }

    QTemporaryDir m_dir;
    QProcess m_process;
    quint16 m_port = 0;
    QString m_error;
};
