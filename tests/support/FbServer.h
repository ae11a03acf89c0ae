#pragma once

#include <QProcess>
#include <QString>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

class QTemporaryDir;

// A Firebird server (Debian's /usr/sbin/firebird, run as user firebird) for
// the length of one test, on 127.0.0.1 and a port of its own. Each server has
// a root folder of its own (its configuration, a copy of the security
// database, its lock folder), so tests run side by side, each with its own
// server, and none needs the machine's port 3050 or its installed server.
//
//   FbServer server;
//   if (!server.start())
//       QSKIP(qPrintable(server.skipReason()));
//   const QString db = server.remotePath(server.dataDir() + "/x.fdb");
//
// The server is stopped (by its process id) in stop() or the destructor, and
// is sent SIGTERM by the kernel should the test process die first.
class FbServer
{
public:
    FbServer();
    ~FbServer();
    FbServer(const FbServer&) = delete;
    FbServer& operator=(const FbServer&) = delete;

    // The server does not encrypt the wire (WireCrypt = Disabled in a
    // configuration of its own), so a relay of the tests' own can read the
    // packets' op codes. Before start().
    void setPlainWire(bool on) { m_plainWire = on; }

    // Starts the server and waits until it accepts connections. False when it
    // cannot be used here; skipReason() then says why.
    bool start();
    void stop();
    // Stops the server; start() runs it again on the same port and root
    // folder, so the paths made before still name the same files.
    void pause();
    // Stops and continues the server's process (SIGSTOP, SIGCONT): a hung
    // server, whose port still takes connections that nobody answers. With
    // resumeAfterMs, the server continues by itself after that long, so a
    // test of code that would wait for it forever fails instead of hanging.
    void suspend(int resumeAfterMs = 0);
    void resume();
    bool isRunning() const;
    QString skipReason() const { return m_reason; }

    // SYSDBA and the password the server was installed with.
    QString user() const { return QStringLiteral("SYSDBA"); }
    QString password() const { return m_password; }

    // A new empty folder that the server's user may write, removed with this
    // object (after the server has stopped).
    QString dataDir();

    // The port the server listens on (known once start() has chosen it).
    quint16 port() const { return m_port; }
    // "127.0.0.1/<port>": the host part of a connection string, also for the
    // services manager ("<host>:service_mgr").
    // By address, not by name: a fresh minimal system may have no
    // /etc/hosts, and then "localhost" depends on a name server.
    QString host() const { return QStringLiteral("127.0.0.1/%1").arg(m_port); }
    QString remotePath(const QString& localPath) const { return host() + QLatin1Char(':') + localPath; }

private:
    bool fail(const QString& reason);
    bool makeRoot(QString* error);
    bool startOnce(QString* error, bool* portTaken);

    QString m_reason;
    QString m_password;
    QProcess m_process;
    bool m_suspended = false;
    bool m_plainWire = false;
    // The self-resume of suspend(resumeAfterMs).
    std::mutex m_resumeMutex;
    std::condition_variable m_resumeWake;
    bool m_resumeAsked = false;
    std::thread m_resumer;
    quint16 m_port = 0;
    unsigned m_uid = 0;
    unsigned m_gid = 0;
    std::unique_ptr<QTemporaryDir> m_dataDir;
    std::unique_ptr<QTemporaryDir> m_rootDir;
};
