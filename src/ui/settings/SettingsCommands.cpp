/*
 * Wires the main window's settings action and database copy timer, and implements IAppOptionsHost
 * (and through it IMaintenanceHost) by forwarding each call to TZAV_MAIN or its parts. The
 * settings command builds a TAppOptions on the stack with this object as its host and runs it
 * modally, so every host call the dialog makes lands back here. Periodic copies follow m_schedule:
 * SetCopyPeriod restarts it together with the window's copy timer, and each tick asks the schedule
 * whether a copy is due. Network loads go through loadNetwork, which holds a ServingStep and turns
 * a thrown std::exception into a log line and an error box.
 */
#include "SettingsCommands.h"

#include "TAppOptions.h"
#include "TCOMSettings.h"

#include "MessageBoxes.h"
#include "Skin.h"
#include "TSchemeFrame.h"
#include "TZAV_MAIN.h"
#include "copies/DatabaseCopyCommands.h"
#include "poll/PollControl.h"
#include "treeedit/TNDAForm.h"

#include "model/RunContext.h"
#include "model/TLDispatcher.h"
#include "model/TLDomain.h"

#include "AppLog.h"
#include "Globals.h"

#include <QAction>
#include <QApplication>
#include <QTimer>

#include <algorithm>
#include <climits>

SettingsCommands::SettingsCommands(TZAV_MAIN &main) : QObject(&main), m_main(main)
{
    Skin::OwnStyle();  // recorded before a stored skin changes the look
    // The add-device dialog's serial-port editor is TCOMSettings::Run, registered once here.
    TNDAForm::SetComSettingsEditor(&TCOMSettings::Run);
    connect(m_main.ChaneOptions, &QAction::triggered, this, &SettingsCommands::ChaneOptionsExecute);
    connect(m_main.TimerReservationDB, &QTimer::timeout, this, &SettingsCommands::copyTick);
}

void SettingsCommands::ChaneOptionsExecute()
{
    // The dialog, the window's child on this stack, runs restores, cleans
    // and loads that serve events: a close meanwhile waits for it.
    const TZAV_MAIN::ServingStep step(m_main);
    TAppOptions dialog(*this, &m_main);
    RunContext *run = Run();
    // Without a run context or dispatcher the dialog gets null and leaves the dispatcher's wait
    // interval alone.
    dialog.Execute(run ? run->PollDispatcher.get() : nullptr);
}

void SettingsCommands::ApplySkin(bool enable, const QString &name)
{
    if (!Skin::Apply(enable, name))
        AppLog::Write(QStringLiteral("Skin \"%1\" is not available here; the look stays as it is").arg(name));
}

void SettingsCommands::copyTick()
{
    // The timer fires at the schedule's tick length; the schedule alone decides whether this tick
    // is the one a copy is due on.
    if (m_schedule.Tick())
        m_main.TimerReservationDBTimer();
}

bool SettingsCommands::IsPollingOn() const
{
    return m_main.IsPollingOn();
}

void SettingsCommands::StopPolling()
{
    m_main.StopPolling();
}

void SettingsCommands::StartPolling()
{
    m_main.StartPolling();
}

bool SettingsCommands::loadNetwork(bool endSafeMode)
{
    // Held across the load, so a close asked meanwhile waits for it.
    const TZAV_MAIN::ServingStep step(m_main);
    try {
        if (endSafeMode)
            m_main.EndSafeMode();
        else
            m_main.LoadNetwork();
        // A load that finished while a close was asked still reports false, so callers start
        // nothing on a closing window.
        return !m_main.CloseAsked();
    } catch (const std::exception &e) {
        const QString why = QString::fromUtf8(e.what());
        AppLog::WriteAlways(QStringLiteral("Loading the network failed: ") + why);
        // While closing, the failure is only logged: no box is raised.
        if (m_main.CloseAsked())
            return false;
        ShowMessageBox(&m_main, QMessageBox::Critical,
                       LangText(QStringLiteral("Common"), QStringLiteral("MsgCriticalError"), QStringLiteral("Критическая ошибка")),
                       why);
    }
    return false;
}

void SettingsCommands::ReloadNetwork()
{
    loadNetwork();
}

bool SettingsCommands::Closing() const
{
    return m_main.CloseAsked();
}

void SettingsCommands::SaveMainSettings()
{
    m_main.SaveSettings();
}

void SettingsCommands::SetRefreshPeriods(int refreshDB, int refreshScheme)
{
    m_main.ClientRefresher->SetInterval(refreshDB);
    // Seconds to milliseconds in 64 bits, then clamped: 100000 s gives 100000000 ms, while 3000000
    // s would give 3000000000 and is cut to INT_MAX.
    m_main.SchemeFrame->TimerUpdate->setInterval(int(std::clamp<qint64>(qint64(refreshScheme) * 1000, 0, INT_MAX)));
}

void SettingsCommands::SetClientMode(bool on)
{
    // Polling hands over to the refresh (and back): PollControl owns both.
    m_main.Polling->SetClientMode(on);
}

void SettingsCommands::SetCopyCount(int count)
{
    m_main.CountCopiesReservationDB = count;
}

void SettingsCommands::SetCopyPeriod(int hours)
{
    // The schedule restarts with the new period before the timer is touched.
    m_schedule.Start(hours);
    // Stopped first so a tick at the old interval cannot fire; an inactive schedule (0 hours: no
    // periodic copies) leaves it stopped.
    m_main.TimerReservationDB->stop();
    if (!m_schedule.Active())
        return;
    m_main.TimerReservationDB->setInterval(m_schedule.TickMs());
    m_main.TimerReservationDB->start();
}

void SettingsCommands::CopyAndPrune()
{
    // The same step the timer runs when a copy is due: one copy with pruning.
    m_main.TimerReservationDBTimer();
}

void SettingsCommands::BackupNow()
{
    m_main.BackupDatabase(true);
}

void SettingsCommands::PruneCopies()
{
    m_main.PruneBackups();
}

QString SettingsCommands::CopiesFolder() const
{
    return m_main.Copies->Folder();
}

bool SettingsCommands::NetworkLoaded() const
{
    RunContext *run = Run();
    // Loaded means a run context with a root domain; null run counts as not loaded.
    return run && run->RootDomain;
}

void SettingsCommands::LoadNetworkAndLeaveAdmin()
{
    // The run begins as when a server waited for answers again.
    loadNetwork(true);
}

void SettingsCommands::RefreshView()
{
    m_main.UpdateCaption();
    m_main.DevicesListChange(m_main.SelectedNode());
}

bool SettingsCommands::SkinEnabled() const
{
    return m_main.SkinEnabled();
}

QString SettingsCommands::SkinName() const
{
    return m_main.SkinName();
}

void SettingsCommands::SetSkin(bool enable, const QString &name)
{
    // The choice is recorded on the window first, then the look is applied; an unavailable style
    // is only logged.
    m_main.SetSkin(enable, name);
    ApplySkin(enable, name);
}

RunContext *SettingsCommands::Run() const
{
    return m_main.Run();
}
