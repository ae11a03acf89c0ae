#pragma once

#include "IAppOptionsHost.h"
#include "maintenance/CopySchedule.h"

#include <QObject>

class TZAV_MAIN;

// The main window's settings commands: "Настройки" (and the monitor tiles'
// "Настройка отображения") open the settings dialog, the add-device dialog's
// "Параметры" opens the serial-port dialog, the periodic database copies
// follow their schedule, and the skin is applied. It is the settings
// dialog's view of the main window.
class SettingsCommands : public QObject, public IAppOptionsHost
{
    Q_OBJECT
public:
    explicit SettingsCommands(TZAV_MAIN &main);

    void ChaneOptionsExecute();
    // The look: a Qt style by name, or the desktop's own when disabled.
    void ApplySkin(bool enable, const QString &name);

    // IMaintenanceHost
    bool IsPollingOn() const override;
    void StopPolling() override;
    void StartPolling() override;
    void ReloadNetwork() override;
    bool Closing() const override;
    // IAppOptionsHost
    void SaveMainSettings() override;
    void SetRefreshPeriods(int refreshDB, int refreshScheme) override;
    void SetClientMode(bool on) override;
    void SetCopyCount(int count) override;
    void SetCopyPeriod(int hours) override;
    void CopyAndPrune() override;
    void BackupNow() override;
    void PruneCopies() override;
    QString CopiesFolder() const override;
    bool NetworkLoaded() const override;
    void LoadNetworkAndLeaveAdmin() override;
    void RefreshView() override;
    bool SkinEnabled() const override;
    QString SkinName() const override;
    void SetSkin(bool enable, const QString &name) override;
    RunContext *Run() const override;

private:
    void copyTick();
    // The network loads (endSafeMode: the run begins, TZAV_MAIN::EndSafeMode);
    // a failure is logged and told in a box.
    bool loadNetwork(bool endSafeMode = false);

    TZAV_MAIN &m_main;
    CopySchedule m_schedule;
};
