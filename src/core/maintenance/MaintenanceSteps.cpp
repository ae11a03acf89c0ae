#include "MaintenanceSteps.h"

#include "storage/Database.h"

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
} // namespace

Outcome CleanData(IMaintenanceHost &host, const DatabaseMaintenance &files, const QDateTime &before)
{
    Outcome outcome;
    const bool wasPolling = host.IsPollingOn();
    if (wasPolling)
        host.StopPolling();
    const bool all = !before.isValid();
    outcome.Deleted = all ? DB().DeleteAllData() : DB().DeleteDataBefore(before);
    // Whatever was queued for the writer is committed before the file goes.
    DB().Close();
    outcome.Files = host.RunAside([&files] { return files.Rebuild(); });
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
    DB().Close();
    outcome.Files = host.RunAside([&files, copy] { return files.RestoreCopy(copy); });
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
