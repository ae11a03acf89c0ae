#include "FbServer.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>

#include <arpa/inet.h>
#include <fcntl.h>
#include <grp.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <csignal>
#include <cstddef>
#include <cstring>

namespace {

const char* const kServer = "/usr/sbin/firebird";
const char* const kPasswordFile = "/etc/firebird/3.0/SYSDBA.password";
const char* const kLockFile = "/tmp/zav-fbserver.lock";
constexpr quint16 kPort = 3050;

bool portAccepts()
{
    const int s = ::socket(AF_INET, SOCK_STREAM, 0);
    if (s < 0)
        return false;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(kPort);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool ok = ::connect(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    ::close(s);
    return ok;
}

QString readPassword()
{
    QFile f(QString::fromLatin1(kPasswordFile));
    if (!f.open(QIODevice::ReadOnly))
        return QString();
    static const QRegularExpression line(
        QStringLiteral("^\\s*ISC_PASSWORD\\s*=\\s*\"?([^\"\\n]*)\"?\\s*$"),
        QRegularExpression::MultilineOption);
    const QRegularExpressionMatch m = line.match(QString::fromUtf8(f.readAll()));
    return m.hasMatch() ? m.captured(1) : QString();
}

// The port is the machine's, while a lock file is only seen inside one root
// file system: a build in a container or chroot that shares this network
// would start its server on the same port. A name in the abstract socket
// namespace belongs to the network namespace, so it takes turns with those
// too, and the kernel frees it when the process dies.
int takeNetworkTurn()
{
    const int s = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (s < 0)
        return -1;
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    static const char name[] = "zav-fbserver-3050";
    std::memcpy(addr.sun_path + 1, name, sizeof name - 1);
    const socklen_t len = socklen_t(offsetof(sockaddr_un, sun_path) + 1 + sizeof name - 1);
    if (::bind(s, reinterpret_cast<sockaddr*>(&addr), len) != 0) {
        ::close(s);
        return -1;
    }
    return s;
}

} // namespace

FbServer::FbServer() = default;

FbServer::~FbServer()
{
    stop();
    m_dataDir.reset();
    m_rootDir.reset();
}

bool FbServer::fail(const QString& reason)
{
    m_reason = reason;
    releaseTurn();
    return false;
}

bool FbServer::start()
{
    if (isRunning())
        return true;
    if (!QFileInfo(QString::fromLatin1(kServer)).isExecutable())
        return fail(QStringLiteral("no Firebird server at %1 (package firebird3.0-server)")
                        .arg(QString::fromLatin1(kServer)));
    if (::geteuid() != 0)
        return fail(QStringLiteral("starting the Firebird server as user firebird needs root"));
    const passwd* pw = ::getpwnam("firebird");
    if (!pw)
        return fail(QStringLiteral("there is no user firebird"));
    m_uid = pw->pw_uid;
    m_gid = pw->pw_gid;
    m_password = readPassword();
    if (m_password.isEmpty())
        return fail(QStringLiteral("no SYSDBA password in %1").arg(QString::fromLatin1(kPasswordFile)));

    // Take turns with other test processes (the lock is still held when
    // the server was only paused).
    if (m_lockFd < 0) {
        m_lockFd = ::open(kLockFile, O_RDWR | O_CREAT | O_CLOEXEC, 0666);
        if (m_lockFd < 0)
            return fail(QStringLiteral("cannot open the lock file %1").arg(QString::fromLatin1(kLockFile)));
        QDeadlineTimer lockDeadline(180000);
        while (::flock(m_lockFd, LOCK_EX | LOCK_NB) != 0) {
            if (lockDeadline.hasExpired())
                return fail(QStringLiteral("another test kept the Firebird server for 3 minutes"));
            QThread::msleep(100);
        }
    }
    if (m_turnFd < 0) {
        QDeadlineTimer turnDeadline(180000);
        while ((m_turnFd = takeNetworkTurn()) < 0) {
            if (turnDeadline.hasExpired())
                return fail(QStringLiteral("another test on this network kept the Firebird server "
                                           "for 3 minutes"));
            QThread::msleep(100);
        }
    }
    if (portAccepts())
        return fail(QStringLiteral("a Firebird server not started by this test already listens "
                                   "on 127.0.0.1:%1")
                        .arg(kPort));

    if (m_plainWire) {
        QString error;
        const QString root = plainWireRoot(&error);
        if (root.isEmpty())
            return fail(error);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("FIREBIRD"), root);
        m_process.setProcessEnvironment(env);
    }
    const uid_t uid = m_uid;
    const gid_t gid = m_gid;
    m_process.setProgram(QString::fromLatin1(kServer));
    m_process.setWorkingDirectory(QStringLiteral("/"));
    m_process.setProcessChannelMode(QProcess::MergedChannels);
    m_process.setChildProcessModifier([uid, gid] {
        // In the child between fork and exec: only async-signal-safe calls.
        if (::setgroups(1, &gid) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0)
            ::_exit(126);
        // Set after setuid, which clears it: the server goes when we go.
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    });
    m_process.start();
    if (!m_process.waitForStarted(10000))
        return fail(QStringLiteral("the Firebird server did not start: %1").arg(m_process.errorString()));

    QDeadlineTimer deadline(20000);
    while (!portAccepts()) {
        if (m_process.state() == QProcess::NotRunning || deadline.hasExpired()) {
            const QString output = QString::fromLocal8Bit(m_process.readAll()).trimmed();
            stop();
            return fail(QStringLiteral("the Firebird server did not open port %1: %2")
                            .arg(kPort)
                            .arg(output));
        }
        QThread::msleep(50);
    }
    m_reason.clear();
    return true;
}

void FbServer::stop()
{
    pause();
    releaseTurn();
}

void FbServer::releaseTurn()
{
    if (m_turnFd >= 0) {
        ::close(m_turnFd);
        m_turnFd = -1;
    }
    if (m_lockFd >= 0) {
        ::close(m_lockFd); // releases the lock
        m_lockFd = -1;
    }
}

void FbServer::suspend(int resumeAfterMs)
{
    if (m_process.state() != QProcess::Running || m_suspended)
        return;
    const pid_t pid = pid_t(m_process.processId());
    if (::kill(pid, SIGSTOP) != 0)
        return;
    m_suspended = true;
    if (resumeAfterMs <= 0)
        return;
    m_resumeAsked = false;
    m_resumer = std::thread([this, pid, resumeAfterMs] {
        std::unique_lock<std::mutex> lock(m_resumeMutex);
        if (!m_resumeWake.wait_for(lock, std::chrono::milliseconds(resumeAfterMs), [this] { return m_resumeAsked; }))
            ::kill(pid, SIGCONT);
    });
}

void FbServer::resume()
{
    if (m_resumer.joinable()) {
        {
            std::lock_guard<std::mutex> lock(m_resumeMutex);
            m_resumeAsked = true;
        }
        m_resumeWake.notify_all();
        m_resumer.join();
    }
    if (m_suspended && m_process.state() == QProcess::Running)
        ::kill(pid_t(m_process.processId()), SIGCONT);
    m_suspended = false;
}

void FbServer::pause()
{
    resume(); // a stopped process does not end on SIGTERM
    if (m_process.state() != QProcess::NotRunning) {
        m_process.terminate(); // SIGTERM to our own process id only
        if (!m_process.waitForFinished(20000)) {
            m_process.kill();
            m_process.waitForFinished(5000);
        }
    }
}

// The server reads its configuration from the root folder $FIREBIRD names:
// one of its own holds the installed one's files, its firebird.conf with
// the wire left unencrypted.
QString FbServer::plainWireRoot(QString* error)
{
    if (m_rootDir)
        return m_rootDir->path();
    QString installed;
    for (const QFileInfo& lib : QDir(QStringLiteral("/usr/lib")).entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        const QString candidate = lib.filePath() + QStringLiteral("/firebird/3.0");
        if (QFileInfo::exists(candidate + QStringLiteral("/firebird.conf"))) {
            installed = candidate;
            break;
        }
    }
    if (installed.isEmpty()) {
        *error = QStringLiteral("no /usr/lib/*/firebird/3.0/firebird.conf to start from");
        return QString();
    }
    auto dir = std::make_unique<QTemporaryDir>(QStringLiteral("/tmp/zav-fbroot-XXXXXX"));
    QFile conf(installed + QStringLiteral("/firebird.conf"));
    if (!dir->isValid() || !conf.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("cannot make a configuration folder for the server");
        return QString();
    }
    const QString root = dir->path();
    for (const QFileInfo& entry : QDir(installed).entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System)) {
        if (entry.fileName() != QLatin1String("firebird.conf")
            && !QFile::link(entry.absoluteFilePath(), root + QLatin1Char('/') + entry.fileName())) {
            *error = QStringLiteral("cannot link %1 into the server's configuration folder").arg(entry.fileName());
            return QString();
        }
    }
    QFile own(root + QStringLiteral("/firebird.conf"));
    if (!own.open(QIODevice::WriteOnly) || own.write(conf.readAll() + "\nWireCrypt = Disabled\n") < 0 || !own.flush()) {
        *error = QStringLiteral("cannot write the server's firebird.conf");
        return QString();
    }
    own.close();
    // The server runs as user firebird: it must read the folder.
    QFile::setPermissions(root, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner
                                    | QFileDevice::ReadGroup | QFileDevice::ExeGroup | QFileDevice::ReadOther
                                    | QFileDevice::ExeOther);
    QFile::setPermissions(own.fileName(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup
                                              | QFileDevice::ReadOther);
    m_rootDir = std::move(dir);
    return root;
}

bool FbServer::isRunning() const
{
    return m_process.state() == QProcess::Running;
}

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
