#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

// tests/peers/ftp_server.py as a child process: an FTP server on 127.0.0.1
// whose one user's home is root() (put the data files there). Or, with
// Options::misbehave, tests/peers/ftp_hostile.py: one whose data file or
// names listing never ends or comes a byte at a time, to any login. Stopped
// and reaped on destruction; it also ends by itself when the test process
// dies or after maxSeconds. Every wait is bounded.
class FtpPeer
{
public:
    FtpPeer();
    ~FtpPeer();
    FtpPeer(const FtpPeer &) = delete;
    FtpPeer &operator=(const FtpPeer &) = delete;

    // NoConnectBack: takes PORT and EPRT and never opens the data connection.
    enum Misbehaviour { Behaves, EndlessFile, TrickleFile, EndlessListing, TrickleListing, NoConnectBack };

    struct Options
    {
        // Every NLST answers with exactly these names (listings a real server
        // never gives of itself); unset: the server lists by itself.
        bool fixedNames = false;
        QStringList names;
        bool refuseDelete = false;
        // Not Behaves: the hostile server, which takes none of the above.
        Misbehaviour misbehave = Behaves;
        int intervalMs = 900; // the pause after each byte of a trickle
    };

    bool start() { return start(Options{}); }
    bool start(const Options &options);
    void stop();

    quint16 port() const { return m_port; }
    QString root() const { return m_dir.filePath(QStringLiteral("home")) + QLatin1Char('/'); }
    QString errorString() const { return m_error; }
    // Events so far: "CONNECT", then the commands ("USER u", "NLST ...",
    // "DELE ..."; PASS without its argument); the hostile server adds
    // "ABORTED <bytes>" where the client broke a stream off, "SENT
    // <bytes>" where it ended one itself and "CLOSED" where a control
    // connection ended, after all its commands.
    QStringList log() const;
    void clearLog();

    static QString user() { return QStringLiteral("logger"); }
    static QString password() { return QStringLiteral("s3cret-Pw"); }

    int readyTimeoutMs = 10000;
    int maxSeconds = 180;

private:
    QString logPath() const { return m_dir.filePath(QStringLiteral("ftp.log")); }

    QTemporaryDir m_dir;
    QProcess m_process;
    quint16 m_port = 0;
    QString m_error;
};
