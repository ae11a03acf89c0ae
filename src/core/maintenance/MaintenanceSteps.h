#pragma once

#include "DatabaseMaintenance.h"

#include <QDateTime>

#include <functional>

// What the maintenance commands need of the running program.
class IMaintenanceHost
{
public:
    virtual ~IMaintenanceHost() = default;
    virtual bool IsPollingOn() const = 0;
    virtual void StopPolling() = 0;
    virtual void StartPolling() = 0;
    // The network again from the (changed) database.
    virtual void ReloadNetwork() = 0;
    // Runs work so that the GUI thread does not wait on it.
    virtual DatabaseMaintenance::Result RunAside(const std::function<DatabaseMaintenance::Result()> &work)
    {
        return work();
    }
    // The program closes: the file work is stopped, and nothing is opened,
    // loaded or started again after it.
    virtual bool Closing() const { return false; }
};

// The sequences around a deletion and a restore: polling stopped when it
// ran, the program's database (DB(), open on files.Path()) closed for the
// file work and opened again on that path whatever happened (unless the
// program closes meanwhile: the next start opens the file in place), the
// network reloaded where its rows changed, and polling started again only
// when it ran before. The questions are the caller's.
namespace MaintenanceSteps {

struct Outcome
{
    bool Deleted = false;              // the deletion committed, in the file now in place
    DatabaseMaintenance::Result Files; // the rebuild or the restore
    bool Reopened = false;             // the database is open again
};

// before valid: measurements older than it and episodes that ended earlier;
// invalid: all data (every domain and episode), after which the network is
// reloaded before polling starts again.
Outcome CleanData(IMaintenanceHost &host, const DatabaseMaintenance &files, const QDateTime &before);
Outcome RestoreCopy(IMaintenanceHost &host, const DatabaseMaintenance &files, const QString &copy);

} // namespace MaintenanceSteps
