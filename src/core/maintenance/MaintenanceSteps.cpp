#include "MaintenanceSteps.h"

#include "storage/Database.h"
#include "storage/WorkerAttachment.h"

#include "AppLog.h"
#include "Globals.h"

namespace MaintenanceSteps {

namespace {
void logResult(const QString &what, const DatabaseMaintenance::Result &r)
{
    if (r.Ok)
        AppLog::Write(QStringLiteral("%1 done%2").arg(what, r.Detail.isEmpty() ? QString() : QStringLiteral(": ") + r.Detail));
    else
        AppLog::WriteAlways(QStringLiteral("%1 failed: %2 %3").arg(what, r.Error, r.Detail));
}

// The database the work was on, whatever the settings name meanwhile.
bool reopen(const DatabaseMaintenance &files)
{
    if (DB().Open(files.Path(), files.User(), files.Password(), Globals::DescriptorsPath) == 1)
        return true;
    AppLog::WriteAlways(QStringLiteral("The database did not open again after maintenance: ") + DB().OpenError());
    return DB().IsOpen();
}
// Closes the program's database and runs the file work, unless a worker
// still holds the file (it did not let go within the close's bound): it
// would go on in the file set aside, and what it reported done would be
// lost with it.
DatabaseMaintenance::Result closeAndRun(IMaintenanceHost &host,
                                        const std::function<DatabaseMaintenance::Result()> &work)
{
    const QString path = DB().ConnectedPath();
    DB().Close();
    if (!path.isEmpty() && WorkerAttachment::Held(path) > 0) {
        DatabaseMaintenance::Result held;
        held.Error = LangText(QStringLiteral("TAppOptions"), QStringLiteral("MsgDatabaseStillInUse"),
                              QStringLiteral("База данных еще занята отчетом, удалением или копированием, которые не "
                                             "остановились; файл оставлен как есть"));
        held.Detail = QStringLiteral("a worker still holds ") + path;
        return held;
    }
    return host.RunAside(work);
}
} // namespace

Outcome CleanData(IMaintenanceHost &host, const DatabaseMaintenance &files, const QDateTime &before)
{
    Outcome outcome;
    const bool wasPolling = host.IsPollingOn();
    if (wasPolling)
        host.StopPolling();
    const bool all = !before.isValid();
    // The rows go once the program's database is closed (whatever was queued
    // for the writer committed first), from the rebuild's own copy of the
    // file, on an attachment of the work's own off the GUI thread: on a large
    // LOG the deletion takes as long as its rows. Refused while another
    // station is attached: nothing is deleted then, nor when the rebuild
    // fails (the copy goes, the file in place keeps its rows).
    const AttachParams source = DB().Attachment();
    bool deleted = false;
    outcome.Files = closeAndRun(host, [&files, &deleted, source, before] {
        return files.Rebuild(QDateTime::currentDateTime(), [&deleted, source, before](const QString &copy) {
            deleted = Database::DeleteStoredData({copy, source.User, source.Password}, before);
        });
    });
    outcome.Deleted = deleted && outcome.Files.Ok;
    logResult(QStringLiteral("Database rebuild"), outcome.Files);
    if (host.Closing())
        return outcome;
    outcome.Reopened = reopen(files);
    if (all)
        host.ReloadNetwork();
    if (wasPolling)
        host.StartPolling();
    return outcome;
}

Outcome RestoreCopy(IMaintenanceHost &host, const DatabaseMaintenance &files, const QString &copy)
{
    Outcome outcome;
    const bool wasPolling = host.IsPollingOn();
    if (wasPolling)
        host.StopPolling();
    outcome.Files = closeAndRun(host, [&files, copy] { return files.RestoreCopy(copy); });
    logResult(QStringLiteral("Database restore from ") + copy, outcome.Files);
    if (host.Closing())
        return outcome;
    outcome.Reopened = reopen(files);
    // Another database's rows: the tree follows them.
    if (outcome.Files.Ok)
        host.ReloadNetwork();
    if (wasPolling)
        host.StartPolling();
    return outcome;
}

} // namespace MaintenanceSteps
