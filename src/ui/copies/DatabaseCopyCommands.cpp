/*
 * Makes database copies on a background job and handles what the job reports when it finishes.
 * BackupDatabase starts a copy unless one is already running. A request made while a copy runs
 * only merges its report flag and its keep count into the running one. When the job ends, finished
 * logs pruned and created files, applies the pending keep after a success, and emits CopyFinished.
 * It shows a message box only if at least one merged request asked for a report.
 */
#include "DatabaseCopyCommands.h"

#include "AppLog.h"
#include "DatabaseSettings.h"
#include "Globals.h"
#include "MessageBoxes.h"
#include "storage/Database.h"

#include <QFileInfo>
#include <QWidget>

namespace {
// Language section of the message texts.
const QString kMain = QStringLiteral("TZAV_MAIN");
}

DatabaseCopyCommands::DatabaseCopyCommands(QWidget *window) : QObject(window), m_window(window)
{
    connect(&m_job, &DatabaseCopyJob::Finished, this, &DatabaseCopyCommands::finished);
}

QString DatabaseCopyCommands::Folder() const
{
    return DatabaseCopies::ProgramFolder();
}

void DatabaseCopyCommands::BackupDatabase(bool report, int keep)
{
    // Report requests are ORed, so a copy reports if any request made during its run asked for it.
    m_report = m_report || report;
    if (m_job.IsRunning()) {
        // A later non-negative keep replaces an earlier one; a negative keep leaves the pending
        // value alone.
        if (keep >= 0)
            m_pendingKeep = keep;
        return;
    }
    // The database the program has open: a path changed in the settings
    // counts from the next start, and until then the copies are of what is
    // stored now.
    AttachParams source{Database::NetworkPathToRemote(DatabaseSettings::Path()), DatabaseSettings::User(),
                        DatabaseSettings::Password()};
    // An open database overrides the configured path and credentials.
    if (DB().IsOpen())
        source = DB().Attachment();
    m_job.Start(Folder(), source.Path, source.User, source.Password, keep);
}

QStringList DatabaseCopyCommands::PruneBackups(int keep)
{
    return DatabaseCopies(Folder()).PruneKeepingNewest(keep);
}

void DatabaseCopyCommands::finished(const DatabaseCopies::Result &result, const QStringList &pruned)
{
    const bool report = m_report;
    // The flag is cleared before any message box, so the next copy starts without a report
    // request.
    m_report = false;
    for (const QString &file : pruned)
        AppLog::Write(QStringLiteral("Database copy %1 deleted").arg(QFileInfo(file).fileName()));
    if (result.Ok) {
        AppLog::Write(QStringLiteral("Database copy %1 made").arg(result.File));
        // The pending keep is applied only after a successful copy, with the new file passed
        // along.
        if (m_pendingKeep >= 0)
            DatabaseCopies(Folder()).Prune(m_pendingKeep, result.File);
    } else {
        AppLog::WriteAlways(QStringLiteral("Database copy failed: %1").arg(result.Error));
    }
    // Reset on success and on failure alike, so a keep asked during a failed copy does not carry
    // over to the next one.
    m_pendingKeep = -2;
    emit CopyFinished(result.Ok, result.File);
    if (!report)
        return;
    if (result.Ok)
        ShowMessageBox(m_window, QMessageBox::Information,
                       LangText(kMain, QStringLiteral("MsgMessage"), QStringLiteral("Сообщение")),
                       LangText(kMain, QStringLiteral("MsgRestartProgram"), QStringLiteral("Операция завершена")));
    else
        ShowMessageBox(m_window, QMessageBox::Critical,
                       LangText(kMain, QStringLiteral("MsgMessage"), QStringLiteral("Сообщение")),
                       LangText(QStringLiteral("DatabaseCopies"), QStringLiteral("MsgCopyFailed"),
                                QStringLiteral("Копия базы данных не создана")) +
                           QStringLiteral("\n") + result.Error);
}
