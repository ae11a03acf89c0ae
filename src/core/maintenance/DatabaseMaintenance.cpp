#include "DatabaseMaintenance.h"

#include "storage/DatabaseCopies.h"
#include "storage/OtherAttachments.h"

#include "AppLog.h"
#include "FileModes.h"
#include "Globals.h"
#include "LongOperations.h"
#include "SaveFiles.h"
#include "fb/Service.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>

#include <atomic>
#include <memory>

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
const QString kSection = QStringLiteral("TAppOptions");
// How often a tool's run looks whether the program closes.
constexpr int kToolPollMs = 100;
// How long bringing a database online again may take, the program's close
// or not: a server that does not answer by then is told in the log.
constexpr int kOnlineBoundMs = 10000;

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
} // namespace

DatabaseMaintenance::Tools DatabaseMaintenance::FindTools(const QString &gbak)
{
    Tools tools;
    tools.Gbak = gbak.isEmpty() ? QStandardPaths::findExecutable(QStringLiteral("gbak")) : gbak;
    if (!tools.Gbak.isEmpty()) {
        const QString beside = QFileInfo(tools.Gbak).absolutePath() + QStringLiteral("/gfix");
        if (QFileInfo(beside).isExecutable())
            tools.Gfix = beside;
    }
    if (tools.Gfix.isEmpty())
        tools.Gfix = QStandardPaths::findExecutable(QStringLiteral("gfix"));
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
    process.setChildProcessModifier([] { ::umask(077); });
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
    const QByteArray aside = QFile::encodeName(fi.absolutePath() + QLatin1Char('/') + fi.completeBaseName() +
                                               QStringLiteral(".bak"));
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
    if (::rename(from.constData(), target.constData()) != 0) {
        *detail = QStringLiteral("%1 -> %2: %3").arg(fresh, m_file, SaveFiles::SystemReason(errno));
        if (kept)
            ::unlink(aside.constData());
        return false;
    }
    QString unsynced;
    if (!syncFolder(folder, &unsynced))
        AppLog::WriteAlways(QStringLiteral("Database swap: ") + unsynced);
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
        return r;
    }
    if (others.Known) {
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
    return r;
}

DatabaseMaintenance::Result DatabaseMaintenance::shutDown(const QString &mode) const
{
    Result r;
    if (m_tools.Gfix.isEmpty()) {
        r.Error = LangText(kSection, QStringLiteral("MsgDatabaseNotTaken"),
                           QStringLiteral("Не удалось закрыть базу данных для других подключений; файл оставлен как "
                                          "есть"));
        r.Detail = QStringLiteral("gfix not found");
        return r;
    }
    QString out;
    bool stopped = false;
    // Attachments 0: a database somebody is attached to is not shut down at
    // all (never forced: what they do stays theirs).
    if (runTool(m_tools.Gfix, {QStringLiteral("-shut"), mode, QStringLiteral("-attach"), QStringLiteral("0"), m_path},
                &out, QString(), true, 0, &stopped)) {
        r.Ok = true;
        return r;
    }
    // Whoever came in meanwhile is named, as before the work.
    if (!stopped) {
        r = othersAttached();
        if (!r.Ok)
            return r;
        r.Ok = false;
    }
    r.Error = LangText(kSection, QStringLiteral("MsgDatabaseNotTaken"),
                       QStringLiteral("Не удалось закрыть базу данных для других подключений; файл оставлен как есть"));
    r.Detail = out;
    // Stopped half-way, it may be shut down all the same.
    bringOnline(r);
    return r;
}

void DatabaseMaintenance::bringOnline(Result &r) const
{
    if (m_tools.Gfix.isEmpty())
        return;
    QString out;
    // gfix says an online database's mode "is invalid" as a target.
    if (runTool(m_tools.Gfix, {QStringLiteral("-online"), m_path}, &out, QString(), false, kOnlineBoundMs) ||
        out.contains(QLatin1String("shutdown mode is invalid"), Qt::CaseInsensitive))
        return;
    AppLog::WriteAlways(QStringLiteral("The database %1 stays shut down: %2").arg(m_path, out));
    r.Error += QStringLiteral("\n") +
               LangText(kSection, QStringLiteral("MsgDatabaseLeftShutDown"),
                        QStringLiteral("База данных осталась закрытой для подключений (gfix -online %1)"))
                   .arg(m_path);
    r.Detail += (r.Detail.isEmpty() ? QString() : QStringLiteral("; ")) + out;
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

DatabaseMaintenance::Result DatabaseMaintenance::Rebuild(const QDateTime &moment,
                                                         const std::function<void()> &taken) const
{
    if (m_tools.Gbak.isEmpty() || !QFileInfo(m_tools.Gbak).isFile())
        return fail(QStringLiteral("MsgMissingFileGBAK"), QStringLiteral("Отсутствует файл gbak"), m_tools.Gbak, {});
    if (m_file.isEmpty())
        return fail(QStringLiteral("MsgRemoteFiles"),
                    QStringLiteral("Файлы базы данных на другом компьютере отсюда не обслуживаются"), m_path, {});
    if (!QFileInfo(m_file).isFile())
        return fail(QStringLiteral("MsgMissingFileTLDBASE"), QStringLiteral("Отсутствует файл БД"), m_file, {});

    const QFileInfo fi(m_file);
    const QString base = fi.absolutePath() + QLatin1Char('/') + fi.completeBaseName();
    const QString backup = base + QStringLiteral(".fdk");
    const QString fresh = base + QStringLiteral(".rebuild.fdb");
    QFile::remove(backup);
    QFile::remove(fresh);

    // A close between two steps stops the work as one during a step does.
    *m_closing = false;
    const LongOperations::Registration closing([flag = m_closing] { *flag = true; });
    // Nobody else may store anything the backup would miss: refused while
    // anyone is attached, then the database is this work's alone (one
    // attachment at a time, the administrator's) for the deletion and the
    // backup.
    if (Result others = othersAttached(); !others.Ok)
        return others;
    if (Result taking = shutDown(QStringLiteral("single")); !taking.Ok)
        return taking;
    // From here on a failure brings the old file online again.
    const auto failTaken = [this](const QString &key, const QString &def, const QString &detail,
                                  const QStringList &leftovers) {
        Result r = fail(key, def, detail, leftovers);
        bringOnline(r);
        return r;
    };
    if (taken)
        taken();

    // The server writes and reads both files itself: nothing crosses the wire.
    QStringList service;
    if (!m_host.isEmpty())
        service = {QStringLiteral("-se"), m_host + QStringLiteral(":service_mgr")};

    QString out;
    if (!RunTool(m_tools.Gbak, QStringList{QStringLiteral("-b"), QStringLiteral("-g")} + service + QStringList{m_file, backup}, &out))
        return failTaken(QStringLiteral("MsgCouldNotBackup"), QStringLiteral("Не удалось произвести бэкап базы данных"),
                         out, {backup});
    // What the backup holds is all the new file will: nobody attaches from
    // now on, and whoever took the single place meanwhile is refused.
    if (Result closed = shutDown(QStringLiteral("full")); !closed.Ok) {
        QFile::remove(backup);
        bringOnline(closed);
        return closed;
    }
    if (!RunTool(m_tools.Gbak, QStringList{QStringLiteral("-c")} + service + QStringList{backup, fresh}, &out))
        return failTaken(QStringLiteral("MsgFailedToRestore"),
                         QStringLiteral("Не удалось восстановить базу данных из бэкапа"), out, {backup, fresh});
    takeOwnership(fresh, m_file);
    if (!validate(fresh, &out))
        return failTaken(QStringLiteral("MsgValidationFailed"),
                         QStringLiteral("Восстановленная база данных не прошла проверку; прежняя осталась на месте"), out,
                         {backup, fresh});
    if (*m_closing || !swapIn(fresh, &out))
        return failTaken(QStringLiteral("MsgRenameFailed"), QStringLiteral("Не удалось переименовать файл базы данных"),
                         *m_closing ? QStringLiteral("not swapped: the program is closing") : out, {backup, fresh});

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

    const QFileInfo fi(m_file);
    const QString fresh = fi.absolutePath() + QLatin1Char('/') + fi.completeBaseName() + QStringLiteral(".restore.fdb");
    QFile::remove(fresh);
    QString out;
    if (QFileInfo(copyFile).suffix().compare(QLatin1String("fdb"), Qt::CaseInsensitive) == 0) {
        // A copy of the file itself, as older versions made them.
        if (!QFile::copy(copyFile, fresh))
            return fail(QStringLiteral("MsgRestoreFailed"),
                        QStringLiteral("Не удалось восстановить БД из резервной копии"),
                        QStringLiteral("%1 -> %2").arg(copyFile, fresh), {fresh});
        QFile(fresh).setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        takeOwnership(fresh, m_file);
    } else {
        if (m_tools.Gbak.isEmpty() || !QFileInfo(m_tools.Gbak).isFile())
            return fail(QStringLiteral("MsgMissingFileGBAK"), QStringLiteral("Отсутствует файл gbak"), m_tools.Gbak, {});
        // A server restores through its own services manager, the copy read
        // here and sent to it as one stream (it may not read our copies);
        // the embedded engine restores the file itself.
        const bool local = m_host.isEmpty();
        const QStringList arguments =
            local ? QStringList{QStringLiteral("-c"), copyFile, fresh}
                  : QStringList{QStringLiteral("-c"), QStringLiteral("-se"), m_host + QStringLiteral(":service_mgr"),
                                QStringLiteral("stdin"), fresh};
        if (!RunTool(m_tools.Gbak, arguments, &out, local ? QString() : copyFile))
            return fail(QStringLiteral("MsgRestoreFailed"),
                        QStringLiteral("Не удалось восстановить БД из резервной копии"), out, {fresh});
        takeOwnership(fresh, m_file);
    }
    if (!validate(fresh, &out))
        return fail(QStringLiteral("MsgValidationFailed"),
                    QStringLiteral("Восстановленная база данных не прошла проверку; прежняя осталась на месте"), out,
                    {fresh});
    // Nobody attaches to the old file from here to the swap: a station that
    // came in during the restore is named and the file stays.
    if (Result closed = shutDown(QStringLiteral("full")); !closed.Ok) {
        QFile::remove(fresh);
        return closed;
    }
    if (*m_closing || !swapIn(fresh, &out)) {
        Result r = fail(QStringLiteral("MsgRenameFailed"), QStringLiteral("Не удалось переименовать файл базы данных"),
                        *m_closing ? QStringLiteral("not swapped: the program is closing") : out, {fresh});
        bringOnline(r);
        return r;
    }
    Result r;
    r.Ok = true;
    return r;
}
