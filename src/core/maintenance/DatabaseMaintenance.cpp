#include "DatabaseMaintenance.h"

#include "storage/DatabaseCopies.h"

#include "FileModes.h"
#include "Globals.h"
#include "LongOperations.h"
#include "fb/Service.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>

#include <atomic>

#include <sys/stat.h>
#include <unistd.h>

namespace {
const QString kSection = QStringLiteral("TAppOptions");
// How often a tool's run looks whether the program closes.
constexpr int kToolPollMs = 100;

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

bool DatabaseMaintenance::RunTool(const QString &program, const QStringList &arguments, QString *output) const
{
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("ISC_USER"), m_user);
    env.insert(QStringLiteral("ISC_PASSWORD"), m_password);
    process.setProcessEnvironment(env);
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.setWorkingDirectory(Globals::Path);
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
    process.closeWriteChannel();
    // The program's close stops the tool (a restore across a slow link runs
    // for minutes) rather than waiting for it: what it made is removed as
    // after any failure, and the database in place stays as it was.
    std::atomic<bool> stop{false};
    const LongOperations::Registration closing([&stop] { stop = true; });
    while (!process.waitForFinished(kToolPollMs) && process.state() != QProcess::NotRunning) {
        if (!stop)
            continue;
        process.kill();
        process.waitForFinished(kToolPollMs * 10);
        if (output)
            *output = QStringLiteral("%1 stopped: the program is closing").arg(QFileInfo(program).fileName());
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
    const QString aside = fi.absolutePath() + QLatin1Char('/') + fi.completeBaseName() + QStringLiteral(".bak");
    const bool hadOld = fi.exists();
    if (hadOld) {
        QFile::remove(aside);
        if (!QFile::rename(m_file, aside)) {
            *detail = QStringLiteral("%1 -> %2").arg(m_file, aside);
            return false;
        }
    }
    if (!QFile::rename(fresh, m_file)) {
        *detail = QStringLiteral("%1 -> %2").arg(fresh, m_file);
        if (hadOld)
            QFile::rename(aside, m_file);
        return false;
    }
    if (hadOld)
        QFile::remove(aside);
    return true;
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

DatabaseMaintenance::Result DatabaseMaintenance::Rebuild(const QDateTime &moment) const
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

    // The server writes and reads both files itself: nothing crosses the wire.
    QStringList service;
    if (!m_host.isEmpty())
        service = {QStringLiteral("-se"), m_host + QStringLiteral(":service_mgr")};

    QString out;
    if (!RunTool(m_tools.Gbak, QStringList{QStringLiteral("-b"), QStringLiteral("-g")} + service + QStringList{m_file, backup}, &out))
        return fail(QStringLiteral("MsgCouldNotBackup"), QStringLiteral("Не удалось произвести бэкап базы данных"), out,
                    {backup});
    if (!RunTool(m_tools.Gbak, QStringList{QStringLiteral("-c")} + service + QStringList{backup, fresh}, &out))
        return fail(QStringLiteral("MsgFailedToRestore"), QStringLiteral("Не удалось восстановить базу данных из бэкапа"),
                    out, {backup, fresh});
    takeOwnership(fresh, m_file);
    if (!validate(fresh, &out))
        return fail(QStringLiteral("MsgValidationFailed"),
                    QStringLiteral("Восстановленная база данных не прошла проверку; прежняя осталась на месте"), out,
                    {backup, fresh});
    if (!swapIn(fresh, &out))
        return fail(QStringLiteral("MsgRenameFailed"), QStringLiteral("Не удалось переименовать файл базы данных"), out,
                    {backup, fresh});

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
        // The copy is read here and sent to the server when there is one.
        if (!RunTool(m_tools.Gbak, {QStringLiteral("-c"), copyFile, asTarget(fresh)}, &out))
            return fail(QStringLiteral("MsgRestoreFailed"),
                        QStringLiteral("Не удалось восстановить БД из резервной копии"), out, {fresh});
        takeOwnership(fresh, m_file);
    }
    if (!validate(fresh, &out))
        return fail(QStringLiteral("MsgValidationFailed"),
                    QStringLiteral("Восстановленная база данных не прошла проверку; прежняя осталась на месте"), out,
                    {fresh});
    if (!swapIn(fresh, &out))
        return fail(QStringLiteral("MsgRenameFailed"), QStringLiteral("Не удалось переименовать файл базы данных"), out,
                    {fresh});
    Result r;
    r.Ok = true;
    return r;
}
