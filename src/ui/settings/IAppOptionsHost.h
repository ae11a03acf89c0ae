#pragma once

#include "maintenance/MaintenanceSteps.h"

#include <QString>

class RunContext;

// What the settings dialog reads and sets of the main window. The program's
// is SettingsCommands; the tests give their own.
class IAppOptionsHost : public IMaintenanceHost
{
public:
    // The main window's keys and GlobalOptions into Settings.ini.
    virtual void SaveMainSettings() = 0;
    // Client-mode refresh and scheme update periods, in seconds.
    virtual void SetRefreshPeriods(int refreshDB, int refreshScheme) = 0;
    virtual void SetClientMode(bool on) = 0;
    // Database copies: how many to keep (at once), how often (hours, 0: no
    // periodic copies), one copy with pruning now, one copy with its report,
    // pruning alone.
    virtual void SetCopyCount(int count) = 0;
    virtual void SetCopyPeriod(int hours) = 0;
    virtual void CopyAndPrune() = 0;
    virtual void BackupNow() = 0;
    virtual void PruneCopies() = 0;
    virtual QString CopiesFolder() const = 0;
    // A network is loaded (not safe mode).
    virtual bool NetworkLoaded() const = 0;
    // After a start without database: the run begins with the database now
    // reachable (network loaded, administrator mode ended, polling as
    // [Dispatcher] StartAutoRequest says).
    virtual void LoadNetworkAndLeaveAdmin() = 0;
    // Caption and the selected node's views again.
    virtual void RefreshView() = 0;
    // The skin (a Qt style; disabled: the desktop's own).
    virtual bool SkinEnabled() const = 0;
    virtual QString SkinName() const = 0;
    virtual void SetSkin(bool enable, const QString &name) = 0;
    // Port slots, network, alarm senders; may be null.
    virtual RunContext *Run() const = 0;
};
