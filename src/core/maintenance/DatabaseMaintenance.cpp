#include "DatabaseMaintenance.h"

#include "storage/DatabaseCopies.h"
#include "storage/OtherAttachments.h"

#include "AppLog.h"
#include "FileModes.h"
#include "Globals.h"
#include "LongOperations.h"
#include "OperatorNotices.h"
#include "SaveFiles.h"
#include "fb/Service.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QProcess>
#include <QStandardPaths>
#include <QThread>

#include <atomic>
#include <iterator>
#include <memory>

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
const QString kSection = QStringLiteral("TAppOptions");
// How often a tool's run looks whether the program closes.
constexpr int kToolPollMs = 100;
// How long bringing a database online again may take, the program's close
// or not: a server that does not answer by then is told in the log.
constexpr int kOnlineBoundMs = 10000;
// How long reading a database's header may take.
constexpr int kHeaderBoundMs = 10000;
// A frozen file is copied in pieces of this size, the program's close looked
// at between them.
constexpr qint64 kCopyPieceBytes = 64 * 1024 * 1024;

const char *const kSteps[] = {"Restoring", "ShuttingDown", "Copying", "Working", "Swapping"};
const QString kRestore = QStringLiteral("restore");
const QString kRebuild = QStringLiteral("rebuild");

// Files beside the database that the work makes, by their suffix after the
// database's base name.
const QString kFreshRestore = QStringLiteral(".restore.fdb");
const QString kFreshRebuild = QStringLiteral(".rebuild.fdb");
const QString kWorkCopy = QStringLiteral(".rebuild-work.fdb");
const QString kBackup = QStringLiteral(".fdk");
const QString kAside = QStringLiteral(".bak");
const QString kMark = QStringLiteral(".maintenance");
const QString kMarkNotWritten =
    QStringLiteral("Рядом с файлом базы данных нельзя записать отметку о работе; файл оставлен как есть");

QString besideDatabase(const QString &file, const QString &suffix)
{
    const QFileInfo fi(file);
    return fi.absolutePath() + QLatin1Char('/') + fi.completeBaseName() + suffix;
}

// This process as the mark names it: its id and its start in clock ticks
// since boot, so a later process of the same id is not taken for it.
QString processStart(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return QString();
    const QByteArray line = stat.readAll();
    // The name in parentheses may hold blanks: the fields after it count.
    const int close = line.lastIndexOf(')');
    const QList<QByteArray> fields = line.mid(close + 2).split(' ');
    // Field 22 of the line, the 20th after the name.
    return fields.size() > 19 ? QString::fromLatin1(fields.at(19)) : QString();
}

bool isLoopback(const QString &host)
{
    // "localhost/3051": a port after the slash.
    const QString name = host.section(QLatin1Char('/'), 0, 0).trimmed();
    return name.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0 || name == QLatin1String("127.0.0.1") ||
           name == QLatin1String("::1") || name == QLatin1String("[::1]");
}

// Moves a file, also across file systems.
bool moveFile(const QString &from, const QString &to)
{
    if (QFile::rename(from, to))
        return true;
    if (!QFile::copy(from, to))
        return false;
    QFile::remove(from);
    return true;
}

// The restored file gets the owner and mode of the file it replaces, so a
// server that opened the old one opens the new one too. Best effort: only
// the owner or root may change them.
void takeOwnership(const QString &file, const QString &like)
{
    struct stat st;
    if (::stat(QFile::encodeName(like).constData(), &st) != 0)
        return;
    const QByteArray path = QFile::encodeName(file);
    if (::chown(path.constData(), st.st_uid, st.st_gid) != 0) {
        // Not root: the file stays ours, which the embedded engine needs anyway.
    }
    ::chmod(path.constData(), st.st_mode & 07777);
}
// The folder's entries on the disk.
bool syncFolder(const QByteArray &folder, QString *detail)
{
    const int fd = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0 || ::fsync(fd) != 0) {
        const int code = errno;
        if (fd >= 0)
            ::close(fd);
        *detail = QStringLiteral("sync %1: %2").arg(QFile::decodeName(folder), SaveFiles::SystemReason(code));
        return false;
    }
    ::close(fd);
    return true;
}

// The file's bytes on the disk. A file the server made may not be readable
// here (its owner's, mode 0660): then the whole file system of its folder.
bool syncFile(const QByteArray &file, const QByteArray &folder, QString *detail)
{
    int fd = ::open(file.constData(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
        const bool ok = ::fsync(fd) == 0;
        const int code = errno;
        ::close(fd);
        if (ok)
            return true;
        *detail = QStringLiteral("sync %1: %2").arg(QFile::decodeName(file), SaveFiles::SystemReason(code));
        return false;
    }
    fd = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0 || ::syncfs(fd) != 0) {
        const int code = errno;
        if (fd >= 0)
            ::close(fd);
        *detail = QStringLiteral("sync %1: %2").arg(QFile::decodeName(file), SaveFiles::SystemReason(code));
        return false;
    }
    ::close(fd);
    return true;
}
// from copied to a new file to, in pieces (the file system clones them where
// it can); stop is looked at between pieces. False with the reason.
bool copyPieces(const QString &from, const QString &to, const std::atomic<bool> &stop, QString *detail)
{
    const int in = ::open(QFile::encodeName(from).constData(), O_RDONLY | O_CLOEXEC);
    if (in < 0) {
        *detail = QStringLiteral("%1: %2").arg(from, SaveFiles::SystemReason(errno));
        return false;
    }
    const int out = ::open(QFile::encodeName(to).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (out < 0) {
        *detail = QStringLiteral("%1: %2").arg(to, SaveFiles::SystemReason(errno));
        ::close(in);
        return false;
    }
    bool ok = true;
    // A file system (or kernel) that cannot copy in the kernel is copied
    // through a buffer.
    bool buffered = false;
    QByteArray buffer;
    for (;;) {
        if (stop) {
            *detail = QStringLiteral("copy of %1 stopped: the program is closing").arg(from);
            ok = false;
            break;
        }
        ssize_t n = 0;
        if (!buffered) {
            n = ::copy_file_range(in, nullptr, out, nullptr, size_t(kCopyPieceBytes), 0);
            if (n < 0 && (errno == ENOSYS || errno == EXDEV || errno == EINVAL || errno == EOPNOTSUPP)) {
                buffered = true;
                buffer.resize(1024 * 1024);
                continue;
            }
        } else {
            n = ::read(in, buffer.data(), size_t(buffer.size()));
            for (ssize_t done = 0; n > 0 && done < n;) {
                const ssize_t w = ::write(out, buffer.constData() + done, size_t(n - done));
                if (w < 0) {
                    n = -1;
                    break;
                }
                done += w;
            }
        }
        if (n == 0)
            break;
        if (n < 0) {
            *detail = QStringLiteral("%1 -> %2: %3").arg(from, to, SaveFiles::SystemReason(errno));
            ok = false;
            break;
        }
    }
    ::close(in);
    if (::close(out) != 0 && ok) {
        *detail = QStringLiteral("%1: %2").arg(to, SaveFiles::SystemReason(errno));
        ok = false;
    }
    return ok;
}
} // namespace

DatabaseMaintenance::Tools DatabaseMaintenance::FindTools(const QString &gbak)
{
    Tools tools;
    tools.Gbak = gbak.isEmpty() ? QStandardPaths::findExecutable(QStringLiteral("gbak")) : gbak;
    const auto beside = [&tools](const QString &name) {
        if (!tools.Gbak.isEmpty()) {
            const QString there = QFileInfo(tools.Gbak).absolutePath() + QLatin1Char('/') + name;
            if (QFileInfo(there).isExecutable())
                return there;
        }
        return QStandardPaths::findExecutable(name);
    };
    tools.Gfix = beside(QStringLiteral("gfix"));
    tools.Svcmgr = beside(QStringLiteral("fbsvcmgr"));
    return tools;
}

DatabaseMaintenance::DatabaseMaintenance(const Tools &tools, const QString &databasePath, const QString &user,
                                         const QString &password, const QString &copiesFolder)
    : m_tools(tools), m_path(databasePath.trimmed()), m_user(user), m_password(password), m_copies(copiesFolder)
{
    fb::Service::splitPath(m_path, &m_host, nullptr);
    m_file = LocalFile(m_path);
}

QString DatabaseMaintenance::LocalFile(const QString &databasePath)
{
    QString host;
    QString file;
    fb::Service::splitPath(databasePath, &host, &file);
    if (file.isEmpty() || (!host.isEmpty() && !isLoopback(host)))
        return QString();
    if (!host.isEmpty() && !QFileInfo(file).isAbsolute())
        return QString(); // an alias of the server's, not a file we know
    return QFileInfo(file).absoluteFilePath();
}

QString DatabaseMaintenance::asTarget(const QString &localFile) const
{
    return m_host.isEmpty() ? localFile : m_host + QLatin1Char(':') + localFile;
}

bool DatabaseMaintenance::RunTool(const QString &program, const QStringList &arguments, QString *output,
                                  const QString &input) const
{
    return runTool(program, arguments, output, input, true, 0);
}

bool DatabaseMaintenance::runTool(const QString &program, const QStringList &arguments, QString *output,
                                  const QString &input, bool stoppable, int boundMs, bool *stopped) const
{
    if (stopped)
        *stopped = false;
    if (stoppable && *m_closing) {
        // The close came between two steps: the next one does not begin.
        if (stopped)
            *stopped = true;
        if (output)
            *output = QStringLiteral("%1 not started: the program is closing").arg(QFileInfo(program).fileName());
        return false;
    }
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("ISC_USER"), m_user);
    env.insert(QStringLiteral("ISC_PASSWORD"), m_password);
    process.setProcessEnvironment(env);
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.setWorkingDirectory(Globals::Path);
    if (!input.isEmpty())
        process.setStandardInputFile(input);
    // What the tools create (a backup, a restored database) holds what the
    // database holds: owner only from the first byte, widened afterwards to
    // the database file's own mode at most.
    // A tool never outlives the program: one still restoring or shutting down
    // after a kill would race the next start's resume of the work.
    process.setChildProcessModifier([] {
        ::umask(077);
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    });
    process.start(program, arguments);
    if (!process.waitForStarted()) {
        if (output)
            *output = process.errorString();
        return false;
    }
    if (input.isEmpty())
        process.closeWriteChannel();
    // The program's close stops the tool (a restore across a slow link runs
    // for minutes) rather than waiting for it: what it made is removed as
    // after any failure, and the database in place stays as it was.
    std::atomic<bool> stop{false};
    std::unique_ptr<LongOperations::Registration> closing;
    if (stoppable)
        closing = std::make_unique<LongOperations::Registration>([&stop] { stop = true; });
    QElapsedTimer took;
    took.start();
    while (!process.waitForFinished(kToolPollMs) && process.state() != QProcess::NotRunning) {
        const bool late = boundMs > 0 && took.elapsed() >= boundMs;
        if (stoppable && *m_closing)
            stop = true;
        if (!stop && !late)
            continue;
        process.kill();
        process.waitForFinished(kToolPollMs * 10);
        if (stopped)
            *stopped = !late;
        if (output)
            *output = late ? QStringLiteral("%1 gave no answer within %2 ms").arg(QFileInfo(program).fileName()).arg(boundMs)
                           : QStringLiteral("%1 stopped: the program is closing").arg(QFileInfo(program).fileName());
        return false;
    }
    if (output)
        *output = QString::fromLocal8Bit(process.readAll()).trimmed();
    return process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

bool DatabaseMaintenance::validate(const QString &localFile, QString *detail) const
{
    if (m_tools.Gfix.isEmpty()) {
        *detail = QStringLiteral("gfix not found");
        return false;
    }
    QString out;
    const bool ok = RunTool(m_tools.Gfix, {QStringLiteral("-v"), QStringLiteral("-full"), QStringLiteral("-n"), asTarget(localFile)}, &out);
    *detail = out;
    return ok && !out.contains(QLatin1String("error"), Qt::CaseInsensitive);
}

bool DatabaseMaintenance::swapIn(const QString &fresh, QString *detail) const
{
    const QFileInfo fi(m_file);
    const QByteArray folder = QFile::encodeName(fi.absolutePath());
    const QByteArray target = QFile::encodeName(m_file);
    const QByteArray from = QFile::encodeName(fresh);
    const QByteArray aside = QFile::encodeName(besideDatabase(m_file, kAside));
    // The new file whole on the disk, under its own name, before it takes
    // the database's: a power cut after the rename never finds a name whose
    // file lost its bytes.
    if (!syncFile(from, folder, detail) || !syncFolder(folder, detail))
        return false;
    // One rename puts it over the name: at no moment is there no database
    // under it. The old file keeps a second name until that rename is done.
    ::unlink(aside.constData());
    const bool kept = ::link(target.constData(), aside.constData()) == 0;
    if (!kept && errno != ENOENT)
        AppLog::Write(QStringLiteral("Database swap: the old file is not kept aside (%1); it is replaced in one rename")
                          .arg(SaveFiles::SystemReason(errno)));
    reach(QStringLiteral("swap-linked"));
    if (::rename(from.constData(), target.constData()) != 0) {
        *detail = QStringLiteral("%1 -> %2: %3").arg(fresh, m_file, SaveFiles::SystemReason(errno));
        if (kept)
            ::unlink(aside.constData());
        return false;
    }
    QString unsynced;
    if (!syncFolder(folder, &unsynced))
        AppLog::WriteAlways(QStringLiteral("Database swap: ") + unsynced);
    reach(QStringLiteral("swap-renamed"));
    if (kept) {
        ::unlink(aside.constData());
        syncFolder(folder, &unsynced);
    }
    return true;
}

DatabaseMaintenance::Result DatabaseMaintenance::othersAttached() const
{
    const OtherAttachments::List others = OtherAttachments::Of({m_path, m_user, m_password});
    Result r;
    if (others.Known && others.Holders.isEmpty()) {
        r.Ok = true;
    } else if (others.Known) {
        r.Error = LangText(kSection, QStringLiteral("MsgDatabaseUsedByOthers"),
                           QStringLiteral("База данных открыта на других станциях: %1. Файл оставлен как есть; "
                                          "закройте программу на этих станциях и повторите"))
                      .arg(OtherAttachments::Names(others.Holders,
                                                   LangText(kSection, QStringLiteral("MsgThisComputer"),
                                                            QStringLiteral("этот компьютер"))));
        r.Detail = QStringLiteral("attached to %1: %2").arg(m_path, OtherAttachments::Detail(others.Holders));
    } else if (others.OpenElsewhere) {
        r.Error = LangText(kSection, QStringLiteral("MsgDatabaseOpenElsewhere"),
                           QStringLiteral("База данных открыта другой программой на этом компьютере; файл оставлен "
                                          "как есть"));
        r.Detail = others.Error;
    } else {
        r.Error = LangText(kSection, QStringLiteral("MsgDatabaseUsersUnknown"),
                           QStringLiteral("Не удалось узнать, кто еще работает с базой данных; файл оставлен как есть"));
        r.Detail = others.Error;
    }
    // A database someone shut down is theirs to bring online: the work does
    // not begin (and its failure would bring it online).
    QString header;
    if (const State now = state(&header); now != State::Online && now != State::Unknown) {
        r.Ok = false;
        r.Error = LangText(kSection, QStringLiteral("MsgDatabaseShutDownByOthers"),
                           QStringLiteral("База данных закрыта для подключений (gfix -shut); файл оставлен как есть"));
        r.Detail = header;
    }
    return r;
}

DatabaseMaintenance::State DatabaseMaintenance::state(QString *detail) const
{
    if (m_tools.Svcmgr.isEmpty()) {
        *detail = QStringLiteral("fbsvcmgr not found");
        return State::Unknown;
    }
    // The services manager reads the header in every state, full shutdown
    // included, where nobody may attach.
    const QString manager = m_host.isEmpty() ? QStringLiteral("service_mgr") : m_host + QStringLiteral(":service_mgr");
    QString out;
    if (!runTool(m_tools.Svcmgr,
                 {manager, QStringLiteral("action_db_stats"), QStringLiteral("dbname"), m_file,
                  QStringLiteral("sts_hdr_pages")},
                 &out, QString(), false, kHeaderBoundMs)) {
        *detail = out;
        return State::Unknown;
    }
    for (const QString &line : out.split(QLatin1Char('\n'))) {
        const QString l = line.trimmed();
        if (!l.startsWith(QLatin1String("Attributes")))
            continue;
        *detail = l.simplified();
        if (l.contains(QLatin1String("full shutdown")))
            return State::Full;
        if (l.contains(QLatin1String("single-user maintenance")))
            return State::Single;
        if (l.contains(QLatin1String("multi-user maintenance")))
            return State::Multi;
        return State::Online;
    }
    *detail = out;
    return State::Unknown;
}

DatabaseMaintenance::Result DatabaseMaintenance::shutDown(bool *leftShut) const
{
    *leftShut = false;
    Result r;
    const QString notTaken = LangText(kSection, QStringLiteral("MsgDatabaseNotTaken"),
                                      QStringLiteral("Не удалось закрыть базу данных для других подключений; файл "
                                                     "оставлен как есть"));
    if (m_tools.Gfix.isEmpty() || m_tools.Svcmgr.isEmpty()) {
        r.Error = notTaken;
        r.Detail = m_tools.Gfix.isEmpty() ? QStringLiteral("gfix not found") : QStringLiteral("fbsvcmgr not found");
        return r;
    }
    QString out;
    bool stopped = false;
    // Attachments 0: a database somebody is attached to is not shut down at
    // all (never forced: what they do stays theirs).
    const bool said = runTool(m_tools.Gfix,
                              {QStringLiteral("-shut"), QStringLiteral("full"), QStringLiteral("-attach"),
                               QStringLiteral("0"), m_path},
                              &out, QString(), true, 0, &stopped);
    // gfix's word alone is not enough: it says done where the database stays
    // as it was (a single-user maintenance whose place is taken).
    QString header;
    State now = state(&header);
    // An embedded engine of another process may hold the file for a moment
    // (a station's attach refused): the header is read again.
    for (int again = 0; again < 5 && now == State::Unknown && !*m_closing; ++again) {
        QThread::msleep(200);
        now = state(&header);
    }
    if (said && now == State::Full) {
        r.Ok = true;
        return r;
    }
    // Whoever came in meanwhile is named, as before the work.
    if (!stopped && now != State::Full) {
        r = othersAttached();
        if (!r.Ok)
            return r;
        r.Ok = false;
    }
    r.Error = notTaken;
    r.Detail = out.isEmpty() ? header : out + QStringLiteral("; ") + header;
    // Stopped half-way, it may be shut down all the same.
    if (now == State::Full || now == State::Unknown)
        *leftShut = !bringOnline(r);
    return r;
}

bool DatabaseMaintenance::bringOnline(Result &r) const
{
    if (m_tools.Gfix.isEmpty()) {
        r.Error += QStringLiteral("\n") +
                   LangText(kSection, QStringLiteral("MsgDatabaseLeftShutDown"),
                            QStringLiteral("База данных осталась закрытой для подключений (gfix -online %1)"))
                       .arg(m_path);
        r.Detail += (r.Detail.isEmpty() ? QString() : QStringLiteral("; ")) + QStringLiteral("gfix not found");
        return false;
    }
    QString out;
    // gfix says an online database's mode "is invalid" as a target.
    if (runTool(m_tools.Gfix, {QStringLiteral("-online"), m_path}, &out, QString(), false, kOnlineBoundMs) ||
        out.contains(QLatin1String("shutdown mode is invalid"), Qt::CaseInsensitive))
        return true;
    AppLog::WriteAlways(QStringLiteral("The database %1 stays shut down: %2").arg(m_path, out));
    r.Error += QStringLiteral("\n") +
               LangText(kSection, QStringLiteral("MsgDatabaseLeftShutDown"),
                        QStringLiteral("База данных осталась закрытой для подключений (gfix -online %1)"))
                   .arg(m_path);
    r.Detail += (r.Detail.isEmpty() ? QString() : QStringLiteral("; ")) + out;
    return false;
}

bool DatabaseMaintenance::restoreInto(const QString &copyFile, const QString &fresh, QString *out) const
{
    // A server restores through its own services manager, the copy read
    // here and sent to it as one stream (it may not read our files); the
    // embedded engine restores the file itself.
    const bool local = m_host.isEmpty();
    const QStringList arguments =
        local ? QStringList{QStringLiteral("-c"), copyFile, fresh}
              : QStringList{QStringLiteral("-c"), QStringLiteral("-se"), m_host + QStringLiteral(":service_mgr"),
                            QStringLiteral("stdin"), fresh};
    if (!RunTool(m_tools.Gbak, arguments, out, local ? QString() : copyFile))
        return false;
    takeOwnership(fresh, m_file);
    return true;
}

QString DatabaseMaintenance::MarkFile(const QString &databasePath)
{
    const QString file = LocalFile(databasePath);
    return file.isEmpty() ? QString() : besideDatabase(file, kMark);
}

bool DatabaseMaintenance::mark(const QString &work, Step step, QString *reason, const QString &started) const
{
    const qint64 pid = ::getpid();
    const QString text = QStringLiteral("Work=%1\nStep=%2\nStarted=%3\nProcess=%4 %5\n")
                             .arg(work, QLatin1String(kSteps[int(step)]), started)
                             .arg(pid)
                             .arg(processStart(pid));
    // On the disk before the step begins: a kill in the step finds it.
    if (!SaveFiles::Write(MarkFile(m_path), text.toUtf8(), reason,
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner))
        return false;
    reach(QLatin1String(kSteps[int(step)]));
    return true;
}

void DatabaseMaintenance::dropMark() const
{
    const QString file = MarkFile(m_path);
    if (QFile::remove(file)) {
        QString unsynced;
        syncFolder(QFile::encodeName(QFileInfo(file).absolutePath()), &unsynced);
    }
}

DatabaseMaintenance::Result DatabaseMaintenance::fail(const QString &key, const QString &def, const QString &detail,
                                                      const QStringList &leftovers) const
{
    for (const QString &file : leftovers)
        QFile::remove(file);
    Result r;
    r.Error = LangText(kSection, key, def);
    r.Detail = detail;
    return r;
}

DatabaseMaintenance::Result DatabaseMaintenance::failShut(const QString &key, const QString &def,
                                                          const QString &detail, const QStringList &leftovers) const
{
    Result r = fail(key, def, detail, leftovers);
    // A database left shut down keeps its mark: the next start tries again.
    if (bringOnline(r))
        dropMark();
    return r;
}

namespace {
DatabaseMaintenance::Result markFailed(const QString &reason)
{
    DatabaseMaintenance::Result r;
    r.Error = LangText(kSection, QStringLiteral("MsgMarkNotWritten"), kMarkNotWritten);
    r.Detail = reason;
    return r;
}
} // namespace

DatabaseMaintenance::Result DatabaseMaintenance::Rebuild(const QDateTime &moment,
                                                         const std::function<void(const QString &)> &taken) const
{
    if (m_tools.Gbak.isEmpty() || !QFileInfo(m_tools.Gbak).isFile())
        return fail(QStringLiteral("MsgMissingFileGBAK"), QStringLiteral("Отсутствует файл gbak"), m_tools.Gbak, {});
    if (m_file.isEmpty())
        return fail(QStringLiteral("MsgRemoteFiles"),
                    QStringLiteral("Файлы базы данных на другом компьютере отсюда не обслуживаются"), m_path, {});
    if (!QFileInfo(m_file).isFile())
        return fail(QStringLiteral("MsgMissingFileTLDBASE"), QStringLiteral("Отсутствует файл БД"), m_file, {});
    // The work reads the file as the shutdown leaves it.
    if (::access(QFile::encodeName(m_file).constData(), R_OK) != 0)
        return fail(QStringLiteral("MsgDatabaseNotReadable"),
                    QStringLiteral("Файл базы данных не читается этой программой (нужно право на чтение); файл "
                                   "оставлен как есть"),
                    QStringLiteral("%1: %2").arg(m_file, SaveFiles::SystemReason(errno)), {});

    const QString backup = besideDatabase(m_file, kBackup);
    const QString fresh = besideDatabase(m_file, kFreshRebuild);
    const QString work = besideDatabase(m_file, kWorkCopy);
    const QStringList made{backup, fresh, work};
    for (const QString &file : made)
        QFile::remove(file);

    // A close between two steps stops the work as one during a step does.
    *m_closing = false;
    const LongOperations::Registration closing([flag = m_closing] { *flag = true; });
    const QString started = moment.toString(Qt::ISODate);
    QString out;
    // Nobody else may store anything the backup would miss: refused while
    // anyone is attached, then the database is shut down for everybody
    // before anything is read.
    if (Result others = othersAttached(); !others.Ok)
        return others;
    if (!mark(kRebuild, Step::ShuttingDown, &out, started))
        return markFailed(out);
    bool leftShut = false;
    if (Result closed = shutDown(&leftShut); !closed.Ok) {
        if (!leftShut)
            dropMark();
        return closed;
    }
    // From here on a failure brings the old file online again.
    if (!mark(kRebuild, Step::Copying, &out, started))
        return failShut(QStringLiteral("MsgMarkNotWritten"), kMarkNotWritten, out, made);
    if (!copyPieces(m_file, work, *m_closing, &out))
        return failShut(QStringLiteral("MsgCouldNotBackup"), QStringLiteral("Не удалось произвести бэкап базы данных"),
                        out, made);
    if (!mark(kRebuild, Step::Working, &out, started))
        return failShut(QStringLiteral("MsgMarkNotWritten"), kMarkNotWritten, out, made);
    // The copy is a database of its own (another file), which no station
    // knows: online for this work alone, through this machine's engine.
    if (!RunTool(m_tools.Gfix, {QStringLiteral("-online"), work}, &out))
        return failShut(QStringLiteral("MsgCouldNotBackup"), QStringLiteral("Не удалось произвести бэкап базы данных"),
                        out, made);
    if (taken)
        taken(work);
    if (!RunTool(m_tools.Gbak, {QStringLiteral("-b"), QStringLiteral("-g"), work, backup}, &out))
        return failShut(QStringLiteral("MsgCouldNotBackup"), QStringLiteral("Не удалось произвести бэкап базы данных"),
                        out, made);
    QFile::remove(work);
    if (!restoreInto(backup, fresh, &out))
        return failShut(QStringLiteral("MsgFailedToRestore"),
                        QStringLiteral("Не удалось восстановить базу данных из бэкапа"), out, made);
    if (!validate(fresh, &out))
        return failShut(QStringLiteral("MsgValidationFailed"),
                        QStringLiteral("Восстановленная база данных не прошла проверку; прежняя осталась на месте"), out,
                        made);
    if (*m_closing)
        return failShut(QStringLiteral("MsgRenameFailed"), QStringLiteral("Не удалось переименовать файл базы данных"),
                        QStringLiteral("not swapped: the program is closing"), made);
    if (!mark(kRebuild, Step::Swapping, &out, started))
        return failShut(QStringLiteral("MsgMarkNotWritten"), kMarkNotWritten, out, made);
    if (!swapIn(fresh, &out))
        return failShut(QStringLiteral("MsgRenameFailed"), QStringLiteral("Не удалось переименовать файл базы данных"),
                        out, made);

    Result r;
    r.Ok = true;
    // The backup holds the data as they were before: it becomes the newest copy.
    QDir().mkpath(m_copies);
    const QString copy = DatabaseCopies(m_copies).FreeFileName(moment);
    if (moveFile(backup, copy)) {
        FileModes::SetMode(copy, FileModes::DataModeOf(m_file));
        r.Copy = copy;
    } else {
        r.Detail = QStringLiteral("keeping the backup as a copy failed: %1 -> %2").arg(backup, copy);
        QFile::remove(backup);
    }
    dropMark();
    return r;
}

DatabaseMaintenance::Result DatabaseMaintenance::RestoreCopy(const QString &copyFile) const
{
    if (m_file.isEmpty())
        return fail(QStringLiteral("MsgRemoteFiles"),
                    QStringLiteral("Файлы базы данных на другом компьютере отсюда не обслуживаются"), m_path, {});
    if (!QFileInfo(copyFile).isFile())
        return fail(QStringLiteral("MsgRestoreFailed"), QStringLiteral("Не удалось восстановить БД из резервной копии"),
                    copyFile, {});
    // A close between two steps stops the work as one during a step does.
    *m_closing = false;
    const LongOperations::Registration closing([flag = m_closing] { *flag = true; });
    // Refused before the long work when anyone is attached; asked again (as
    // the shutdown) just before the swap.
    if (Result others = othersAttached(); !others.Ok)
        return others;

    const QString fresh = besideDatabase(m_file, kFreshRestore);
    const QString started = QDateTime::currentDateTime().toString(Qt::ISODate);
    QFile::remove(fresh);
    QString out;
    if (!mark(kRestore, Step::Restoring, &out, started))
        return markFailed(out);
    const auto failed = [this, &fresh](const QString &key, const QString &def, const QString &detail) {
        Result r = fail(key, def, detail, {fresh});
        dropMark();
        return r;
    };
    if (QFileInfo(copyFile).suffix().compare(QLatin1String("fdb"), Qt::CaseInsensitive) == 0) {
        // A copy of the file itself, as older versions made them.
        if (!QFile::copy(copyFile, fresh))
            return failed(QStringLiteral("MsgRestoreFailed"), QStringLiteral("Не удалось восстановить БД из резервной копии"),
                          QStringLiteral("%1 -> %2").arg(copyFile, fresh));
        QFile(fresh).setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        takeOwnership(fresh, m_file);
    } else {
        if (m_tools.Gbak.isEmpty() || !QFileInfo(m_tools.Gbak).isFile())
            return failed(QStringLiteral("MsgMissingFileGBAK"), QStringLiteral("Отсутствует файл gbak"), m_tools.Gbak);
        if (!restoreInto(copyFile, fresh, &out))
            return failed(QStringLiteral("MsgRestoreFailed"),
                          QStringLiteral("Не удалось восстановить БД из резервной копии"), out);
    }
    if (!validate(fresh, &out))
        return failed(QStringLiteral("MsgValidationFailed"),
                      QStringLiteral("Восстановленная база данных не прошла проверку; прежняя осталась на месте"), out);
    // Nobody attaches to the old file from here to the swap: a station that
    // came in during the restore is named and the file stays.
    if (!mark(kRestore, Step::ShuttingDown, &out, started))
        return failed(QStringLiteral("MsgMarkNotWritten"), kMarkNotWritten, out);
    bool leftShut = false;
    if (Result closed = shutDown(&leftShut); !closed.Ok) {
        QFile::remove(fresh);
        if (!leftShut)
            dropMark();
        return closed;
    }
    if (*m_closing)
        return failShut(QStringLiteral("MsgRenameFailed"), QStringLiteral("Не удалось переименовать файл базы данных"),
                        QStringLiteral("not swapped: the program is closing"), {fresh});
    if (!mark(kRestore, Step::Swapping, &out, started))
        return failShut(QStringLiteral("MsgMarkNotWritten"), kMarkNotWritten, out, {fresh});
    if (!swapIn(fresh, &out))
        return failShut(QStringLiteral("MsgRenameFailed"), QStringLiteral("Не удалось переименовать файл базы данных"),
                        out, {fresh});
    dropMark();
    Result r;
    r.Ok = true;
    return r;
}

bool DatabaseMaintenance::Resume() const
{
    const QString markFile = MarkFile(m_path);
    if (markFile.isEmpty() || !QFileInfo::exists(markFile))
        return true;
    QFile f(markFile);
    QHash<QString, QString> said;
    if (f.open(QIODevice::ReadOnly)) {
        // A few short lines of our own; anything longer is not a mark.
        for (const QByteArray &line : f.read(4096).split('\n')) {
            const int eq = line.indexOf('=');
            if (eq > 0)
                said.insert(QString::fromUtf8(line.left(eq)).trimmed(), QString::fromUtf8(line.mid(eq + 1)).trimmed());
        }
    }
    const QString work = said.value(QStringLiteral("Work"));
    int step = -1;
    for (int i = 0; i < int(std::size(kSteps)); ++i)
        if (said.value(QStringLiteral("Step")) == QLatin1String(kSteps[i]))
            step = i;
    const QDateTime started = QDateTime::fromString(said.value(QStringLiteral("Started")), Qt::ISODate);
    const QString section = QStringLiteral("OperatorNotices");
    const QString what =
        work == kRebuild ? LangText(section, QStringLiteral("MsgWorkRebuild"), QStringLiteral("Пересборка базы данных"))
                         : LangText(section, QStringLiteral("MsgWorkRestore"),
                                    QStringLiteral("Восстановление базы данных из резервной копии"));
    const QString when = started.isValid() ? started.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")) : QStringLiteral("?");
    const QString noticeKey = QStringLiteral("maintenance:") + m_file;

    // The program doing the work may still be at it (another user's, on
    // this machine): its files are left alone.
    const QStringList process = said.value(QStringLiteral("Process")).split(QLatin1Char(' '));
    if (process.size() == 2 && process.at(0).toLongLong() != ::getpid() && !process.at(1).isEmpty() &&
        processStart(process.at(0).toLongLong()) == process.at(1)) {
        AppLog::WriteAlways(QStringLiteral("%1 of the database %2 is under way in process %3: left to it")
                                .arg(work, m_path, process.at(0)));
        return false;
    }

    if ((work != kRestore && work != kRebuild) || step < 0) {
        // Not a mark this program wrote: nothing is touched but the mark.
        AppLog::WriteAlways(QStringLiteral("A maintenance mark %1 that does not read was removed").arg(markFile));
        QFile::remove(markFile);
        return true;
    }
    const QString fresh = besideDatabase(m_file, work == kRebuild ? kFreshRebuild : kFreshRestore);
    const QString workCopy = besideDatabase(m_file, kWorkCopy);
    const QString backup = besideDatabase(m_file, kBackup);
    const QString aside = besideDatabase(m_file, kAside);
    const bool swapping = step == int(Step::Swapping);
    Result r;
    bool finished = false;
    if (swapping && !QFileInfo::exists(fresh) && QFileInfo::exists(m_file)) {
        // The rename was done: the new file has the name, online as a
        // restore makes it. Only the old file's second name is left to go.
        finished = true;
        QFile::remove(aside);
        QFile::remove(workCopy);
        if (work == kRebuild && QFileInfo::exists(backup)) {
            QDir().mkpath(m_copies);
            const QString copy = DatabaseCopies(m_copies).FreeFileName(started.isValid() ? started
                                                                                          : QDateTime::currentDateTime());
            if (moveFile(backup, copy))
                FileModes::SetMode(copy, FileModes::DataModeOf(m_file));
            else
                QFile::remove(backup);
        }
    } else {
        if (swapping && !QFileInfo::exists(m_file) && QFileInfo::exists(aside))
            moveFile(aside, m_file);  // not our rename's doing, but the old file has its name again
        QFile::remove(aside);
        // The old file stays; a shutdown of the work's own is undone.
        if (step >= int(Step::ShuttingDown) && !bringOnline(r)) {
            if (OperatorNotices::Post(noticeKey + QStringLiteral(":stuck"),
                                      LangText(section, QStringLiteral("MsgMaintenanceStuck"),
                                               QStringLiteral("Работа «%1», начатая %2, не завершена: программа была "
                                                              "остановлена. База данных %3 осталась закрытой для "
                                                              "подключений и будет открыта, как только это удастся: %4"))
                                          .arg(what, when, m_path, r.Detail)))
                AppLog::WriteAlways(QStringLiteral("The %1 of the database %2 begun %3 was cut short (step %4): the "
                                                   "database could not be brought online yet; trying again later.")
                                        .arg(work, m_path, when, QLatin1String(kSteps[step])));
            return false;
        }
        QFile::remove(fresh);
        QFile::remove(workCopy);
        QFile::remove(backup);
    }
    dropMark();
    AppLog::WriteAlways(
        finished ? QStringLiteral("The %1 of the database %2 begun %3 was cut short in its last step: it is finished "
                                  "now, the new file in place.")
                       .arg(work, m_path, when)
                 : QStringLiteral("The %1 of the database %2 begun %3 was cut short (step %4): it is undone, the "
                                  "database is as it was before and online.")
                       .arg(work, m_path, when, QLatin1String(kSteps[step])));
    OperatorNotices::Post(noticeKey,
                          finished ? LangText(section, QStringLiteral("MsgMaintenanceFinished"),
                                              QStringLiteral("Работа «%1», начатая %2, прервана остановкой программы на "
                                                             "последнем шаге; при этом запуске она завершена: новый "
                                                             "файл базы данных %3 на месте."))
                                         .arg(what, when, m_path)
                                   : LangText(section, QStringLiteral("MsgMaintenanceUndone"),
                                              QStringLiteral("Работа «%1», начатая %2, прервана остановкой программы; при "
                                                             "этом запуске она отменена: база данных %3 такая, как "
                                                             "была до неё, и открыта."))
                                         .arg(what, when, m_path));
    return true;
}
