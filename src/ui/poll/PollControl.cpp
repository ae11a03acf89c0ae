#include "PollControl.h"

#include "AppLog.h"
#include "AppSettings.h"
#include "Globals.h"
#include "IniFile.h"
#include "LanguageApply.h"
#include "MessageBoxes.h"
#include "TZAV_MAIN.h"
#include "client/ClientRefresh.h"
#include "frames/TDeviceOptions.h"
#include "model/RunContext.h"
#include "model/TLChannel.h"
#include "model/TLDevice.h"
#include "model/TLDispatcher.h"
#include "model/TLDomain.h"
#include "model/TreeDevices.h"
#include "model/SlotLock.h"
#include "model/TreeNode.h"
#include "model/lCP.h"
#include "tree/NetworkTree.h"
#include "views/TrayAnimation.h"

#include <QAbstractButton>
#include <QAction>
#include <QCoreApplication>
#include <QTimer>
#include <QToolButton>

namespace {
const QString kSection = QStringLiteral("TZAV_MAIN");
}

PollControl::PollControl(TZAV_MAIN &window) : QObject(&window), w(window)
{
}

bool PollControl::IsPollingOn() const
{
    return !w.StartAutoRequest->isEnabled();
}

bool PollControl::rightsForPolling()
{
    if (!GlobalOptions.ExitOnlyAdmin || Globals::AdminFlag)
        return true;
    ShowMessageBox(&w, QMessageBox::Warning,
                   LangText(QStringLiteral("Common"), QStringLiteral("MsgWarning"), QStringLiteral("Предупреждение")),
                   LangText(kSection, QStringLiteral("MsgOnlyAdmin"), QStringLiteral("Доступно только в режиме администратора")));
    return false;
}

void PollControl::StartAutoRequestExecute()
{
    if (!rightsForPolling())
        return;
    w.Tree->SetTreeDrag(false);
    StartPolling();
}

void PollControl::StopAutoRequestExecute()
{
    if (!rightsForPolling())
        return;
    if (Globals::AdminFlag)
        w.Tree->SetTreeDrag(true);
    StopPolling();
}

void PollControl::HaltForClose()
{
    w.TimerFirstStart->stop();
    RunContext *const run = w.Run();
    if (!run)
        return;
    run->SetPollingOn(false);
    if (run->PollDispatcher)
        run->PollDispatcher->HaltCountdowns();
}

void PollControl::TimerFirstStartTimer()
{
    w.TimerFirstStart->stop();
    StartPolling();
}

void PollControl::StartPolling()
{
    if (Globals::SafeModeFlag || w.CloseAsked())
        return;
    // It serves events below: a close meanwhile waits for it.
    const TZAV_MAIN::ServingStep step(w);
    // Recorded whoever starts it, the automatic start included: the next
    // run starts polling by itself exactly when this one was polling.
    {
        IniFile ini(Globals::SettingsFile);
        ini.writeBool(QStringLiteral("Dispatcher"), QStringLiteral("StartAutoRequest"), true);
    }
    if (QAbstractButton *move = w.DeviceOptions->findChild<QAbstractButton *>(QStringLiteral("BtnMoveDevToNewDomain")))
        move->setEnabled(false);
    w.ButtonDevParam->setEnabled(false);
    w.StartAutoRequest->setEnabled(false);
    w.StopAutoRequest->setEnabled(true);
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    if (w.CloseAsked())
        return;  // nothing starts in a window that closes

    RunContext *const run = w.Run();
    run->SetPollingOn(true);
    if (run->ClientMode) {
        w.ClientRefresher->StartRefresh();
        return;
    }

    startDevices();
}

void PollControl::StopPolling()
{
    RunContext *const run = w.Run();
    w.TimerFirstStart->stop();
    {
        IniFile ini(Globals::SettingsFile);
        ini.writeBool(QStringLiteral("Dispatcher"), QStringLiteral("StartAutoRequest"), false);
    }
    if (QAbstractButton *move = w.DeviceOptions->findChild<QAbstractButton *>(QStringLiteral("BtnMoveDevToNewDomain")))
        move->setEnabled(true);
    w.ButtonDevParam->setEnabled(Globals::AdminFlag != 0);
    w.StartAutoRequest->setEnabled(true);
    w.StopAutoRequest->setEnabled(false);

    if (run->ClientMode) {
        w.ClientRefresher->StopRefresh();
        w.NOffLine->setChecked(false);
    } else {
        stopDevices();
    }
    resetTreeDisplay();
}

void PollControl::stopDevices()
{
    RunContext *const run = w.Run();
    // The workers drop what is queued before the devices stop.
    Globals::PollStopFlag = 1;
    TLDispatcher::StopDevices();
    w.TrayAnimator->SetRunning(false);
    forEachTreeDevice(run, [run](TLDomain *, TLDevice *device) { CloseDevicePort(*run, device); });
}

void PollControl::resetTreeDisplay()
{
    RunContext *const run = w.Run();
    if (!run || !run->RootDomain)
        return;
    TLDomain *root = run->RootDomain.get();
    for (int d = 0; d < root->GetDomainCount(); ++d) {
        TLDomain *domain = root->GetDomain(d);
        if (domain)
            domain->SetState(domain->DoRequest ? TLDomain::StateNormal : TLDomain::StateOff);
    }
    forEachTreeDevice(run, [](TLDomain *, TLDevice *device) {
        device->SetLabel(device->NAME_SHORT);
        device->SetState(NetworkTree::RestingState(device));
        TreeNode *node = device->GetNode();
        for (int i = 0; node && i < node->ChildCount(); ++i) {
            TreeNode *channelNode = node->Child(i);
            if (TLChannel *channel = channelNode->Channel()) {
                channelNode->SetText(channel->GetName());
                channel->SetState(TLChannel::StateOk);
            }
        }
    });
}

void PollControl::startDevices()
{
    RunContext *const run = w.Run();
    Globals::PollStopFlag = 0;
    forEachTreeDevice(run, [run](TLDomain *, TLDevice *device) {
        device->SetState(TLDevice::StateOk);
        lCP *slot = nullptr;
        if (device->GetKind() == TLDevice::Kind::Com) {
            // Only COM1..COM255 have a slot; a device on another number has
            // none and its requests fail with the port-number error.
            const int n = TLDispatcher::PortNumberFromName(device->PortName);
            slot = n >= 1 ? run->PortSlot(n) : nullptr;
            if (!slot)
                AppLog::Write(QStringLiteral("Device %1: no serial-port slot for \"%2\"").arg(device->DEVICE_IDX).arg(device->PortName));
        } else {
            slot = run->PortSlot(0);
        }
        device->Slot = slot;
        if (slot) {
            // A context kept open from an earlier run is closed, not just
            // marked closed: the next request opens it afresh with the
            // settings loaded here. An exchange still under way (the scheme,
            // a worker ending its last request) keeps the slot meanwhile.
            const bool com = device->GetKind() == TLDevice::Kind::Com;
            SlotLock::WhenFree(*slot, run, [com](lCP &s) {
                if (com)
                    s.LoadSettings(Globals::SettingsFile);
                s.CloseContext();
            });
        }
        device->RtuRequestPending = 0;
        device->EthRequestPending = 0;
        device->FileRequestPending = 0;
        device->ImportCancel = 0;
    });
    TLDispatcher::RestartDevices();
    w.TrayAnimator->SetRunning(true);
}

void PollControl::SetClientMode(bool on)
{
    RunContext *const run = w.Run();
    if (!run || run->ClientMode == on)
        return;
    // Started: polling runs, the automatic start waits, or the refresh runs.
    const bool started = IsPollingOn();
    w.TimerFirstStart->stop();
    if (on) {
        // Nothing this station asks a device may still be going when the
        // refresh begins: a station that polled and now shows the shared
        // database would otherwise store every value twice.
        if (started)
            stopDevices();
        w.ClientRefresher->SetClientMode(true);
        resetTreeDisplay();
        if (started) {
            w.ClientRefresher->StartRefresh();
            w.NOffLine->setChecked(true);
        }
        return;
    }
    w.ClientRefresher->StopRefresh();
    w.NOffLine->setChecked(false);
    w.ClientRefresher->SetClientMode(false);
    // The labels said what the database held; polling says its own.
    resetTreeDisplay();
    if (started && !Globals::SafeModeFlag && run->RootDomain)
        startDevices();
}

void PollControl::NOffLineClick()
{
    if (w.ClientRefresher->IsRefreshActive()) {
        SetClientMode(false);
    } else {
        SetClientMode(true);
        if (!w.ClientRefresher->IsRefreshActive())
            w.ClientRefresher->StartRefresh();
    }
    // The item's own toggle is not the state: the refresh is.
    w.NOffLine->setChecked(w.ClientRefresher->IsRefreshActive());
}
