/*
 * Reads and writes the regulator control register of the device selected in the main window's
 * tree, and keeps the Пуск and Стоп buttons in step with it. Every exchange goes through Regulator
 * on a Target built from the run and the device, runs inside RunOffGui, lights the transmit LED
 * before it and the receive LED after a good answer. A status read enables at most one button, and
 * a failed read re-arms the window's retry timer. Start may ask for a step in TFormStepStart.
 * Start and stop both end in write, which logs a failure and shows it in a box.
 */
#include "RegulatorController.h"

#include "OffGuiCall.h"
#include "TFormStepStart.h"
#include "TZAV_MAIN.h"
#include "MessageBoxes.h"

#include "model/RunContext.h"
#include "model/TLDevice.h"
#include "model/TreeNode.h"
#include "service/Regulator.h"

#include "AppLog.h"
#include "Globals.h"
#include "fb/Error.h"

#include <QComboBox>
#include <QTimer>
#include <QToolButton>

namespace {

const QString kSection = QStringLiteral("TZAV_MAIN");
// Failed status reads allowed before the retry timer is stopped. The counter is compared after it
// is raised, so the failure that takes it from 5 to 6 stops the timer.
constexpr int MaxStatusRetries = 5;

QString commonText(const QString &key, const QString &def)
{
    return LangText(QStringLiteral("Common"), key, def);
}

} // namespace

RegulatorController::RegulatorController(TZAV_MAIN *window) : QObject(window), m_window(window)
{
    connect(window->BtnStart, &QToolButton::clicked, this, &RegulatorController::BtnStartClick);
    connect(window->BtnStop, &QToolButton::clicked, this, &RegulatorController::BtnStopClick);
    connect(window->TimerStatusDevWithManualRun, &QTimer::timeout, this,
            &RegulatorController::TimerStatusDevWithManualRunTimer);
}

TLDevice *RegulatorController::selectedDevice() const
{
    TreeNode *node = m_window->SelectedNode();
    return node ? node->Device() : nullptr;
}

void RegulatorController::SelectionChanged()
{
    m_window->TimerStatusDevWithManualRun->stop();
    // Only a device with a control register offers them, once its status is
    // read; elsewhere they would do nothing.
    m_window->BtnStart->setEnabled(false);
    m_window->BtnStop->setEnabled(false);
}

void RegulatorController::TimerStatusDevWithManualRunTimer()
{
    ReadRegulatorStatus();
}

void RegulatorController::ReadRegulatorStatus()
{
    // Both buttons go off first. They stay off during the exchange and after every early return
    // below, and only a good answer turns one back on.
    m_window->BtnStart->setEnabled(false);
    m_window->BtnStop->setEnabled(false);
    TLDevice *device = selectedDevice();
    RunContext *run = m_window->Run();
    // The program closes: no new exchange starts.
    if (!device || !run || m_window->CloseAsked())
        return;
    const Regulator::Target target = Regulator::TargetFor(*run, device);
    // An invalid target, with no control register to reach, leaves both buttons off and starts no
    // retry.
    if (!target.IsValid())
        return;

    m_window->TxLedOn();
    struct Result
    {
        bool ok = false;
        quint16 status = 0;
        QString why;
    };
    // The target captured by value is all the off-GUI call gets. The result comes back by value.
    const Result result = RunOffGui([target] {
        Result r;
        r.ok = Regulator::ReadStatus(target, r.status, &r.why);
        return r;
    });
    if (selectedDevice() != device)
        return; // the selection moved on meanwhile
    if (result.ok) {
        m_window->RxLedOn();
        // ButtonsFor maps the status word to one button. Any answer other than StartOnly or
        // StopOnly leaves both off.
        const Regulator::Buttons buttons = Regulator::ButtonsFor(result.status);
        m_window->BtnStart->setEnabled(buttons == Regulator::Buttons::StartOnly);
        m_window->BtnStop->setEnabled(buttons == Regulator::Buttons::StopOnly);
        return;
    }
    AppLog::Write(QStringLiteral("Regulator status of device %1: %2").arg(device->DEVICE_IDX).arg(result.why));
    // Each failed read re-arms the timer, which calls this method again. Once the retry counter
    // passes MaxStatusRetries, the timer is stopped right after being started, so no further read
    // follows.
    m_window->TimerStatusDevWithManualRun->start();
    if (++m_window->RegulatorStatusRetries > MaxStatusRetries)
        m_window->TimerStatusDevWithManualRun->stop();
}

void RegulatorController::BtnStartClick()
{
    // Cleared so that only a write failure during this click leads to the status re-read. A
    // cancelled dialog or a missing code does not.
    m_writeFailed = false;
    if (StartRegulator()) {
        m_window->BtnStart->setEnabled(false);
        m_window->BtnStop->setEnabled(true);
    } else if (m_writeFailed) {
        // Whatever the device did, the buttons show what it says now.
        ReadRegulatorStatus();
    }
}

bool RegulatorController::StartRegulator()
{
    TLDevice *device = selectedDevice();
    RunContext *run = m_window->Run();
    if (!device || !run || m_window->CloseAsked())
        return false;
    const Regulator::Target target = Regulator::TargetFor(*run, device);
    if (!target.IsValid())
        return false;

    std::vector<Regulator::CommandCode> codes;
    try {
        // If the codes cannot be read, the error is only logged and codes stays empty. AsksForStep
        // then decides on an empty list.
        codes = Regulator::LoadCommandCodes(target.factoryId, target.controlRegister);
    } catch (const fb::Error &e) {
        AppLog::Write(QStringLiteral("An exception occured during reading the regulator codes: ") + e.message());
    }
    // DefaultStartCommand is written unless the step dialog picks another code.
    m_window->RegulatorCommand = Regulator::DefaultStartCommand;
    if (Regulator::AsksForStep(codes)) {
        TFormStepStart dialog(m_window);
        for (const Regulator::CommandCode &code : codes)
            dialog.RzComboBoxStepStart->addItem(code.description);
        dialog.RzComboBoxStepStart->setCurrentIndex(0);
        // A close without questions rejects the dialog: nothing is written.
        if (dialog.exec() != QDialog::Accepted || m_window->CloseAsked())
            return false;
        // The combo is zero-based and steps start at 1, so the first item asks CommandForStep for
        // step 1.
        const std::optional<int> command =
            Regulator::CommandForStep(codes, dialog.RzComboBoxStepStart->currentIndex() + 1);
        if (!command) {
            ShowMessageBox(m_window, QMessageBox::Critical, commonText(QStringLiteral("MsgError"), QStringLiteral("Ошибка")),
                           LangText(kSection, QStringLiteral("MsgCodeNoSpecified"),
                                    QStringLiteral("Не указан код команды для данного шага")));
            return false;
        }
        m_window->RegulatorCommand = *command;
    }
    return WriteRegulatorCommand();
}

bool RegulatorController::WriteRegulatorCommand()
{
    return write(quint16(m_window->RegulatorCommand), QStringLiteral("MsgStartDevNotResp"),
                 QStringLiteral("Старт регулятора. Прибор не отвечает"));
}

void RegulatorController::BtnStopClick()
{
    const auto answer = ShowMessageBox(
        m_window, QMessageBox::Warning, commonText(QStringLiteral("MsgWarning"), QStringLiteral("Предупреждение")),
        LangText(kSection, QStringLiteral("MsgProcessStopped"),
                 QStringLiteral("Процесс регулирования будет остановлен. Продолжить?")),
        QMessageBox::Yes | QMessageBox::No);
    if (answer != QMessageBox::Yes || m_window->CloseAsked())
        return;
    if (StopRegulator()) {
        m_window->BtnStart->setEnabled(true);
        m_window->BtnStop->setEnabled(false);
    } else {
        // When the stop write fails, the buttons are set from a fresh status read instead of being
        // guessed.
        ReadRegulatorStatus();
    }
}

bool RegulatorController::StopRegulator()
{
    return write(Regulator::StopCommand, QStringLiteral("MsgStopDevNotResp"),
                 QStringLiteral("Стоп регулятора. Прибор не отвечает"));
}

bool RegulatorController::write(quint16 value, const QString &failureKey, const QString &failureText)
{
    TLDevice *device = selectedDevice();
    RunContext *run = m_window->Run();
    // Without a device or a run, the target is default-constructed. It fails IsValid and no write
    // is attempted.
    const Regulator::Target target = device && run ? Regulator::TargetFor(*run, device) : Regulator::Target();
    bool ok = false;
    // This reason is logged when no exchange takes place. A failed WriteCommand replaces it
    // through the pointer.
    QString why = QStringLiteral("no control register on a COM port");
    if (target.IsValid()) {
        m_window->TxLedOn();
        ok = RunOffGui([target, value, &why] { return Regulator::WriteCommand(target, value, &why); });
    }
    if (!ok) {
        // Set before the box, so BtnStartClick knows the failure came from the device and not from
        // a cancel.
        m_writeFailed = true;
        AppLog::Write(QStringLiteral("Regulator command %1 of device %2: %3")
                          .arg(value)
                          .arg(device ? device->DEVICE_IDX : 0)
                          .arg(why));
        // Not shown (only logged) when a close without questions cut it.
        ShowMessageBox(m_window, QMessageBox::Critical, commonText(QStringLiteral("MsgError"), QStringLiteral("Ошибка")),
                       LangText(kSection, failureKey, failureText));
        return false;
    }
    m_window->RxLedOn();
    return true;
}
