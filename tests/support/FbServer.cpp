/*
 * Runs a private Firebird server for a test. start() checks the executable, root rights, the
 * firebird user and the SYSDBA password, then picks a loopback port. makeRoot() builds a root
 * folder and startOnce() launches the server, retrying on a new port when another program took it.
 * Root folder and port persist in the object, so after pause() a later start() reuses them and
 * only rewrites firebird.conf. suspend() and resume() freeze and thaw the process with signals,
 * optionally through a thread that resumes it after a delay, and pause() resumes before
 * terminating.
 */
#include "FbServer.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <arpa/inet.h>
#include <fcntl.h>
#include <grp.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>

namespace {

// Fixed paths of the installed Firebird 3.0: the server binary, the file holding the SYSDBA
// password, and the security database that makeRoot() copies.
const char* const kServer = "/usr/sbin/firebird";
const char* const kPasswordFile = "/etc/firebird/3.0/SYSDBA.password";
const char* const kSecurityDb = "/var/lib/firebird/3.0/system/security3.fdb";

bool portAccepts(quint16 port)
{
    const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (s < 0)
        return false;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool ok = ::connect(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    ::close(s);
    return ok;
}

// A port nobody listens on now: the system's choice for a socket bound to
// port 0. Another process may take it before the server does; start() then
// tries another.
quint16 freePort()
{
    const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (s < 0)
        return 0;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = 0;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    quint16 port = 0;
    // Binding to port 0 makes the kernel pick a port and getsockname reads which one; on any
    // failure the result stays 0, which start() reports as no free port.
    if (::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0
        && ::getsockname(s, reinterpret_cast<sockaddr*>(&addr), &len) == 0)
        port = ntohs(addr.sin_port);
    ::close(s);
    return port;
}

// Reads the first line of the form ISC_PASSWORD = value, with optional double quotes around the
// value and spaces around the equals sign; a missing file or no such line gives an empty string,
// which start() treats as failure.
QString readPassword()
{
    QFile f(QString::fromLatin1(kPasswordFile));
    if (!f.open(QIODevice::ReadOnly))
        return QString();
    // Static so the pattern is compiled once; MultilineOption lets ^ and $ match at each line of
    // the file.
    static const QRegularExpression line(
        QStringLiteral("^\\s*ISC_PASSWORD\\s*=\\s*\"?([^\"\\n]*)\"?\\s*$"),
        QRegularExpression::MultilineOption);
    const QRegularExpressionMatch m = line.match(QString::fromUtf8(f.readAll()));
    return m.hasMatch() ? m.captured(1) : QString();
}

// Tries /usr/lib/<dir>/firebird/3.0 for each subfolder of /usr/lib and returns the first that has
// a firebird.conf, or an empty string when none does.
QString installedRoot()
{
    for (const QFileInfo& lib : QDir(QStringLiteral("/usr/lib")).entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        const QString candidate = lib.filePath() + QStringLiteral("/firebird/3.0");
        if (QFileInfo::exists(candidate + QStringLiteral("/firebird.conf")))
            return candidate;
    }
    return QString();
}

// Creates or truncates name and succeeds only when the file opened, every byte was written and the
// flush worked.
bool writeFile(const QString& name, const QByteArray& bytes)
{
    QFile f(name);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size() && f.flush();
}

} // namespace

FbServer::FbServer() = default;

// stop() comes first so the server is gone and any resume thread joined before the temporary
// folders are removed; destroying a still joinable std::thread would call std::terminate.
FbServer::~FbServer()
{
    stop();
    m_dataDir.reset();
    m_rootDir.reset();
}

// Records reason for skipReason() and returns false, so callers can write return fail(...).
bool FbServer::fail(const QString& reason)
{
    m_reason = reason;
    return false;
}

bool FbServer::start()
{
    // A server already running counts as success without touching port or root.
    if (isRunning())
        return true;
    if (!QFileInfo(QString::fromLatin1(kServer)).isExecutable())
        return fail(QStringLiteral("no Firebird server at %1 (package firebird3.0-server)")
                        .arg(QString::fromLatin1(kServer)));
    // The child drops to user firebird with setuid and the folders are chowned to it, both of
    // which need an effective uid of 0.
    if (::geteuid() != 0)
        return fail(QStringLiteral("starting the Firebird server as user firebird needs root"));
    const passwd* pw = ::getpwnam("firebird");
    if (!pw)
        return fail(QStringLiteral("there is no user firebird"));
    // The firebird user's ids, used for chown and for the child's setuid; dataDir() uses them too,
    // so they are set only once start() has got this far.
    m_uid = pw->pw_uid;
    m_gid = pw->pw_gid;
    m_password = readPassword();
    if (m_password.isEmpty())
        return fail(QStringLiteral("no SYSDBA password in %1").arg(QString::fromLatin1(kPasswordFile)));

    // A paused server comes back on its port and root: the paths the test
    // made name the same files.
    const bool again = m_port != 0;
    QString error;
    // Up to five attempts, each on a fresh port, but only while startOnce() reports the port
    // taken; a paused server keeps its port and gets a single attempt. makeRoot() runs each time
    // so firebird.conf names the current port.
    for (int attempt = 0; attempt < 5; ++attempt) {
        if (!again) {
            m_port = freePort();
            if (m_port == 0)
                return fail(QStringLiteral("no free port on 127.0.0.1"));
        }
        if (!makeRoot(&error))
            return fail(error);
        bool portTaken = false;
        // portTaken must start false: startOnce() sets it only on some of its failures.
        if (startOnce(&error, &portTaken)) {
            m_reason.clear();
            return true;
        }
        if (!portTaken || again)
            break;
    }
    return fail(error);
}

// The server reads its configuration from the root folder $FIREBIRD names:
// one of its own holds links to the installed server's files, its own
// firebird.conf (port, loopback only, the wire left plain when asked, and a
// copy of the security database, which a running server holds open for
// itself) and databases.conf naming that copy. The lock folder ($FIREBIRD_LOCK) is its own
// too: servers that shared one would share their lock tables.
bool FbServer::makeRoot(QString* error)
{
    // The folder is built only once per object; on a later start() only firebird.conf is rewritten
    // below.
    if (!m_rootDir) {
        const QString installed = installedRoot();
        if (installed.isEmpty()) {
            *error = QStringLiteral("no /usr/lib/*/firebird/3.0/firebird.conf to start from");
            return false;
        }
        auto dir = std::make_unique<QTemporaryDir>(QStringLiteral("/tmp/zav-fbroot-XXXXXX"));
        if (!dir->isValid()) {
            *error = QStringLiteral("cannot make a root folder for the server");
            return false;
        }
        const QString root = dir->path();
        // Links every entry of the installed folder except the three files this folder gets its
        // own version of; QDir::System also lists broken links and special files.
        for (const QFileInfo& entry :
             QDir(installed).entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System)) {
            const QString name = entry.fileName();
            if (name == QLatin1String("firebird.conf") || name == QLatin1String("databases.conf")
                || name == QLatin1String("firebird.log"))
                continue;
            if (!QFile::link(entry.absoluteFilePath(), root + QLatin1Char('/') + name)) {
                *error = QStringLiteral("cannot link %1 into the server's root folder").arg(name);
                return false;
            }
        }
        // Copied as root from the installed path; the chown loop below hands the copy to user
        // firebird.
        const QString security = root + QStringLiteral("/security3.fdb");
        if (!QFile::copy(QString::fromLatin1(kSecurityDb), security)) {
            *error = QStringLiteral("cannot copy the security database %1").arg(QString::fromLatin1(kSecurityDb));
            return false;
        }
        // databases.conf maps the alias security.db to the copy, with remote access to it switched
        // off.
        const QByteArray databases = "security.db = " + QFile::encodeName(security)
                                     + "\n{\n\tRemoteAccess = false\n\tDefaultDbCachePages = 50\n}\n";
        if (!writeFile(root + QStringLiteral("/databases.conf"), databases)
            || !QDir(root).mkdir(QStringLiteral("lock"))) {
            *error = QStringLiteral("cannot write the server's databases.conf");
            return false;
        }
        // The server runs as user firebird: the folder, its lock folder, its
        // log and the security database are its own.
        for (const QString& own : {root, root + QStringLiteral("/lock"), security}) {
            const QByteArray path = QFile::encodeName(own);
            // makeRoot() fails on the first path that cannot be given to user firebird.
            if (::chown(path.constData(), m_uid, m_gid) != 0) {
                *error = QStringLiteral("cannot give %1 to user firebird").arg(own);
                return false;
            }
        }
        // Mode 755 on the root folder: its owner, user firebird, writes, and everyone else may
        // list and enter it.
        QFile::setPermissions(root, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner
                                        | QFileDevice::ReadGroup | QFileDevice::ExeGroup | QFileDevice::ReadOther
                                        | QFileDevice::ExeOther);
        m_rootDir = std::move(dir);
    }
    const QString root = m_rootDir->path();
    // The installed firebird.conf is the base on each call, with this server's port, loopback
    // binding and security database appended.
    QFile conf(installedRoot() + QStringLiteral("/firebird.conf"));
    if (!conf.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("cannot read the installed firebird.conf");
        return false;
    }
    QByteArray own = conf.readAll();
    own += "\nRemoteServicePort = " + QByteArray::number(m_port) + "\nRemoteBindAddress = 127.0.0.1\n"
           + "SecurityDatabase = " + QFile::encodeName(root + QStringLiteral("/security3.fdb")) + "\n";
    // Only when setPlainWire(true) was called before this start().
    if (m_plainWire)
        own += "WireCrypt = Disabled\n";
    const QString ownName = root + QStringLiteral("/firebird.conf");
    if (!writeFile(ownName, own)) {
        *error = QStringLiteral("cannot write the server's firebird.conf");
        return false;
    }
    // Mode 644: the file stays owned by root while the server, running as another user, can still
    // read it.
    QFile::setPermissions(ownName, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup
                                       | QFileDevice::ReadOther);
    return true;
}

bool FbServer::startOnce(QString* error, bool* portTaken)
{
    // Something already listening means the new server could not bind; start() may then retry on a
    // fresh port.
    if (portAccepts(m_port)) {
        *portTaken = true;
        *error = QStringLiteral("another program listens on 127.0.0.1:%1").arg(m_port);
        return false;
    }
    const QString root = m_rootDir->path();
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // FIREBIRD points the server at the private root, FIREBIRD_LOCK at its own lock folder.
    env.insert(QStringLiteral("FIREBIRD"), root);
    env.insert(QStringLiteral("FIREBIRD_LOCK"), root + QStringLiteral("/lock"));
    m_process.setProcessEnvironment(env);
    // Copies captured by value, so the modifier in the child reads no member of this object.
    const uid_t uid = m_uid;
    const gid_t gid = m_gid;
    m_process.setProgram(QString::fromLatin1(kServer));
    m_process.setWorkingDirectory(QStringLiteral("/"));
    // Standard output and error merged, so one readAll() below gets everything the server printed.
    m_process.setProcessChannelMode(QProcess::MergedChannels);
    // The modifier runs in the child after fork: groups, then group, then user, in that order
    // because setuid gives up the rights the other two need, and exit code 126 if any step fails.
    m_process.setChildProcessModifier([uid, gid] {
        // In the child between fork and exec: only async-signal-safe calls.
        if (::setgroups(1, &gid) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0)
            ::_exit(126);
        // Set after setuid, which clears it: the server goes when we go. A
        // hard end: a server asked to stop while a test lies dead may wait
        // for clients that never come back.
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    });
    m_process.start();
    // Ten seconds for the program to start; this failure leaves portTaken untouched.
    if (!m_process.waitForStarted(10000)) {
        *error = QStringLiteral("the Firebird server did not start: %1").arg(m_process.errorString());
        return false;
    }
    // Up to twenty seconds for the server to take connections, checked every 20 ms.
    QDeadlineTimer deadline(20000);
    while (!portAccepts(m_port)) {
        // On exit or timeout the merged output and the last 2000 bytes of firebird.log make up the
        // error, and either one mentioning "in use" marks the port as taken so start() tries
        // another.
        if (m_process.state() == QProcess::NotRunning || deadline.hasExpired()) {
            const QString output = QString::fromLocal8Bit(m_process.readAll()).trimmed();
            QString log;
            QFile logFile(root + QStringLiteral("/firebird.log"));
            if (logFile.open(QIODevice::ReadOnly))
                log = QString::fromLocal8Bit(logFile.readAll().right(2000)).trimmed();
            // Ends whatever is left of the process before reporting, so a retry starts from a
            // stopped server.
            pause();
            *portTaken = log.contains(QLatin1String("in use"), Qt::CaseInsensitive)
                         || output.contains(QLatin1String("in use"), Qt::CaseInsensitive);
            *error = QStringLiteral("the Firebird server did not open port %1: %2 %3").arg(m_port).arg(output, log);
            return false;
        }
        // Waits as a pause would, but hears at once of a server that ended
        // (one that cannot resolve localhost ends as it starts, say).
        m_process.waitForFinished(20);
    }
    return true;
}

// The same as pause(): the root folder and port stay for a later start().
void FbServer::stop()
{
    pause();
}

void FbServer::suspend(int resumeAfterMs)
{
    // Does nothing unless the server runs and is not already stopped by a previous call.
    if (m_process.state() != QProcess::Running || m_suspended)
        return;
    const pid_t pid = pid_t(m_process.processId());
    // If the signal cannot be sent, m_suspended stays false and no thread starts.
    if (::kill(pid, SIGSTOP) != 0)
        return;
    m_suspended = true;
    if (resumeAfterMs <= 0)
        return;
    // Reset before the thread starts, so a resume() from an earlier round does not cut this wait
    // short.
    m_resumeAsked = false;
    m_resumer = std::thread([this, pid, resumeAfterMs] {
        std::unique_lock<std::mutex> lock(m_resumeMutex);
        // wait_for returns false only when the delay ran out with m_resumeAsked still false, and
        // only then does the thread send SIGCONT; m_suspended stays true until resume() runs.
        if (!m_resumeWake.wait_for(lock, std::chrono::milliseconds(resumeAfterMs), [this] { return m_resumeAsked; }))
            ::kill(pid, SIGCONT);
    });
}

void FbServer::resume()
{
    // Tells a waiting thread to quit without signalling and joins it, so it sends no SIGCONT
    // later; an unjoined thread would also make the next suspend() call std::terminate when it
    // assigns m_resumer.
    if (m_resumer.joinable()) {
        {
            std::lock_guard<std::mutex> lock(m_resumeMutex);
            m_resumeAsked = true;
        }
        m_resumeWake.notify_all();
        m_resumer.join();
    }
    // Also runs after the thread already sent SIGCONT; a second SIGCONT does nothing to a running
    // process.
    if (m_suspended && m_process.state() == QProcess::Running)
        ::kill(pid_t(m_process.processId()), SIGCONT);
    m_suspended = false;
}

void FbServer::pause()
{
    resume(); // a stopped process does not end on SIGTERM
    // SIGTERM first with twenty seconds to end, then SIGKILL and another five seconds.
    if (m_process.state() != QProcess::NotRunning) {
        m_process.terminate(); // SIGTERM to our own process id only
        if (!m_process.waitForFinished(20000)) {
            m_process.kill();
            m_process.waitForFinished(5000);
        }
    }
}

bool FbServer::isRunning() const
{
    return m_process.state() == QProcess::Running;
}

// Made on first call under /tmp and given to user firebird so the server can create databases in
// it; an empty string means it could not be made or chowned.
QString FbServer::dataDir()
{
    if (!m_dataDir) {
        m_dataDir = std::make_unique<QTemporaryDir>(QStringLiteral("/tmp/zav-fbdata-XXXXXX"));
        if (!m_dataDir->isValid())
            return QString();
        const QByteArray path = QFile::encodeName(m_dataDir->path());
        if (::chown(path.constData(), m_uid, m_gid) != 0)
            return QString();
    }
    return m_dataDir->path();
}
