/*
 * Edits the serial-line settings of one lCP slot in a modal dialog. Execute copies the slot's
 * Port, KeepPortOpen, BSDelay and ASDelay under SlotLock, fills the widgets with their signals
 * blocked, then runs the dialog. Every later edit goes through COMPortChange, which brings stop
 * bits and parity in line with ComSettingsRules and enables Apply. RzBitBtn_ApplyClick checks the
 * new ComPortSettings with UnsupportedReason and, if nothing is refused, writes all four values
 * back under one lock and accepts. Run is the static entry that disables the port list and reports
 * whether the dialog was accepted.
 */
#include "TCOMSettings.h"

#include "LanguageApply.h"
#include "MessageBoxes.h"
#include "NumberField.h"

#include "maintenance/ComSettingsRules.h"
#include "model/SlotLock.h"
#include "model/TLDispatcher.h"
#include "model/lCP.h"

#include "AppLog.h"
#include "Globals.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace {
// One section with the messages the new-device dialog shows about ports.
const QString kSection = QStringLiteral("TComSettings");

// Sets the Qt object name and returns the same pointer, so a widget can be made, named and stored
// in one expression.
template <typename W>
W *named(W *w, const char *name)
{
    w->setObjectName(QString::fromLatin1(name));
    return w;
}
} // namespace

// With no parent the active window becomes the parent; the flags keep the dialog above other
// windows with only a title and a close button.
TCOMSettings::TCOMSettings(QWidget *parent)
    : QDialog(parent ? parent : QApplication::activeWindow(),
              Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint | Qt::WindowStaysOnTopHint |
                  Qt::MSWindowsFixedSizeDialogHint)
{
    setObjectName(QStringLiteral("COMSettings"));
    // Stores the language section on the dialog itself as a dynamic property.
    setProperty("langSection", kSection);
    setModal(true);
    setWindowTitle(QStringLiteral("Параметры СОМ порта"));

    auto *layout = new QVBoxLayout(this);
    auto *form = new QFormLayout;
    layout->addLayout(form);
    LabelPort = named(new QLabel(QStringLiteral("Выбранный СОМ порт"), this), "LabelPort");
    LabelBaud = named(new QLabel(QStringLiteral("Скорость передачи данных"), this), "LabelBaud");
    LabelBits = named(new QLabel(QStringLiteral("Количество бит данных"), this), "LabelBits");
    LabelParity = named(new QLabel(QStringLiteral("Тип паритета"), this), "LabelParity");
    LabelStop = named(new QLabel(QStringLiteral("Количество стоповых бит"), this), "LabelStop");
    LabelBefore = named(new QLabel(QStringLiteral("Ожидание перед отправкой, мс"), this), "LabelBefore");
    LabelAfter = named(new QLabel(QStringLiteral("Ожидание перед приемом, мс"), this), "LabelAfter");

    COMPort = named(new QComboBox(this), "COMPort");
    COMBaud = named(new QComboBox(this), "COMBaud");
    // Baud rates come from ComSettingsRules, the other lists from ComPortSettings; the port list
    // is filled anew by each Execute.
    COMBaud->addItems(ComSettingsRules::OfferedBaudRates());
    COMBits = named(new QComboBox(this), "COMBits");
    COMBits->addItems(ComPortSettings::DataBitsTexts());
    COMParity = named(new QComboBox(this), "COMParity");
    COMParity->addItems(ComPortSettings::ParityTexts());
    COMStop = named(new QComboBox(this), "COMStop");
    COMStop->addItems(ComPortSettings::StopBitsTexts());
    RzCheckBox_Opened = named(new QCheckBox(QStringLiteral("Держать порт постоянно открытым"), this), "RzCheckBox_Opened");
    BeforeSendDelay = named(new IntField(this), "BeforeSendDelay");
    AfterSendDelay = named(new IntField(this), "AfterSendDelay");
    // Both pauses are limited to 0..60000 ms.
    for (IntField *delay : {BeforeSendDelay, AfterSendDelay})
        delay->setRange(0, 60000);

    form->addRow(LabelPort, COMPort);
    form->addRow(LabelBaud, COMBaud);
    form->addRow(LabelBits, COMBits);
    form->addRow(LabelParity, COMParity);
    form->addRow(LabelStop, COMStop);
    form->addRow(RzCheckBox_Opened);
    form->addRow(LabelBefore, BeforeSendDelay);
    form->addRow(LabelAfter, AfterSendDelay);

    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    RzBitBtn_Apply = named(new QPushButton(QStringLiteral("Принять"), this), "RzBitBtn_Apply");
    RzBitBtn_Discard = named(new QPushButton(QStringLiteral("Отменить"), this), "RzBitBtn_Discard");
    buttons->addWidget(RzBitBtn_Apply);
    buttons->addWidget(RzBitBtn_Discard);
    layout->addLayout(buttons);
    // The dialog takes the layout's size hint and cannot be resized.
    layout->setSizeConstraint(QLayout::SetFixedSize);

    // Any change of a list, the keep-open box or a pause value goes to COMPortChange, which also
    // enables Apply.
    for (QComboBox *box : {COMPort, COMBaud, COMBits, COMParity, COMStop})
        connect(box, &QComboBox::currentIndexChanged, this, &TCOMSettings::COMPortChange);
    connect(RzCheckBox_Opened, &QCheckBox::toggled, this, &TCOMSettings::COMPortChange);
    for (IntField *delay : {BeforeSendDelay, AfterSendDelay}) {
        connect(delay, &IntField::valueChanged, this, &TCOMSettings::COMPortChange);
        // Typing alone enables Apply before the field has a new value; that typed text is taken by
        // NumberField::TakeTyped when Apply is clicked.
        connect(delay, &NumberField::TextEdited, this, [this] { RzBitBtn_Apply->setEnabled(true); });
    }
    connect(RzBitBtn_Apply, &QPushButton::clicked, this, &TCOMSettings::RzBitBtn_ApplyClick);
    connect(RzBitBtn_Discard, &QPushButton::clicked, this, &TCOMSettings::RzBitBtn_DiscardClick);

    // Apply stays disabled until something is changed.
    RzBitBtn_Apply->setEnabled(false);
}

// Selects the item with that text; a non-empty text the list lacks is appended and selected, e.g.
// a stored baud rate outside the offered list. An empty text that is not found gives index -1,
// which leaves the box with no selection.
void TCOMSettings::select(QComboBox *box, const QString &text)
{
    int index = box->findText(text);
    if (index < 0 && !text.isEmpty()) {
        // A stored value the list does not offer still shows; Apply refuses
        // what cannot be set.
        box->addItem(text);
        index = box->count() - 1;
    }
    box->setCurrentIndex(index);
}

// Keeps the slot for RzBitBtn_ApplyClick and shows its settings; a null slot returns false and
// nothing is shown.
bool TCOMSettings::Execute(lCP *slot)
{
    if (!slot)
        return false;
    m_slot = slot;
    // Local copies let the widgets be filled after the lock is released.
    ComPortSettings port;
    bool keepOpen = false;
    int before = 0;
    int after = 0;
    // A poll exchange may hold the slot's lock: SlotLock does not let the
    // GUI thread wait for it.
    SlotLock::Run(*slot, [&] {
        port = slot->Port;
        keepOpen = slot->KeepPortOpen != 0;
        before = slot->BSDelay;
        after = slot->ASDelay;
    });
    {
        // Showing the slot is no change.
        const QSignalBlocker b1(COMPort), b2(COMBaud), b3(COMBits), b4(COMParity), b5(COMStop), b6(RzCheckBox_Opened),
            b7(BeforeSendDelay), b8(AfterSendDelay);
        // Ports are listed again on every call; a stored port that is not present now is still
        // appended by select.
        QStringList ports;
        TLDispatcher::EnumComPorts(ports);
        COMPort->clear();
        COMPort->addItems(ports);
        select(COMPort, port.Port);
        select(COMBaud, port.BaudRate);
        select(COMBits, port.DataBits);
        select(COMParity, port.Parity);
        select(COMStop, port.StopBits);
        RzCheckBox_Opened->setChecked(keepOpen);
        BeforeSendDelay->setValue(before);
        AfterSendDelay->setValue(after);
    }
    // Filling the widgets may have touched Apply through other paths, so it is disabled again
    // before the dialog is shown.
    RzBitBtn_Apply->setEnabled(false);
    // Texts are localized after filling, just before exec, so they follow the language now in use.
    Localize();
    const int result = exec();
    return result == QDialog::Accepted || result == QDialog::Rejected;
}

void TCOMSettings::Localize()
{
    // The title's key is the class name plus ".Caption", with the current title as the fallback
    // text.
    setWindowTitle(LangText(kSection, metaObject()->className() + QStringLiteral(".Caption"), windowTitle()));
    ApplyLanguage(this);
}

void TCOMSettings::COMPortChange()
{
    // The blockers keep the index changes below from calling this slot again through
    // currentIndexChanged.
    const QSignalBlocker stopGuard(COMStop), parityGuard(COMParity);
    // The rules may replace the chosen stop bits with another text; the list then moves to the
    // item with that text.
    const QString stop = ComSettingsRules::StopBits(COMStop->currentText());
    if (stop != COMStop->currentText())
        COMStop->setCurrentIndex(COMStop->findText(stop));
    const QString parity = ComSettingsRules::Parity(COMParity->currentText());
    if (parity != COMParity->currentText())
        COMParity->setCurrentIndex(COMParity->findText(parity));
    // Any change, including one corrected here, enables Apply.
    RzBitBtn_Apply->setEnabled(true);
}

void TCOMSettings::RzBitBtn_ApplyClick()
{
    // Nothing happens without a slot, or when NumberField::TakeTyped returns false for the
    // dialog's fields.
    if (!m_slot || !NumberField::TakeTyped(this))
        return;
    lCP *slot = m_slot;
    // Starts from the slot's current settings so that any field this dialog does not edit keeps
    // its value.
    ComPortSettings port = SlotLock::Run(*slot, [slot] { return slot->Port; });
    // An empty port list (nothing enumerated, or the list left with no selection) keeps the slot's
    // stored port.
    if (!COMPort->currentText().isEmpty())
        port.Port = COMPort->currentText();
    port.BaudRate = COMBaud->currentText();
    port.DataBits = COMBits->currentText();
    port.Parity = COMParity->currentText();
    port.StopBits = COMStop->currentText();
    // A non-empty reason refuses the whole set: it is logged and shown, and the dialog stays open.
    const QString reason = port.UnsupportedReason();
    if (!reason.isEmpty()) {
        // Nothing reaches the slot; the operator's choices stay on screen.
        AppLog::Write(QStringLiteral("Serial-port settings refused: ") + reason);
        ShowMessageBox(this, QMessageBox::Critical,
                       LangText(QStringLiteral("Common"), QStringLiteral("MsgCriticalError"), QStringLiteral("Критическая ошибка")),
                       LangText(kSection, QStringLiteral("MsgErrorOpenCOMport"), QStringLiteral("Ошибка открытия порта")) +
                           QStringLiteral("\n") + reason);
        return;
    }
    // Widget values are read before taking the lock, so the locked step only assigns.
    const quint8 keepOpen = RzCheckBox_Opened->isChecked() ? 1 : 0;
    const int before = BeforeSendDelay->value();
    const int after = AfterSendDelay->value();
    // All four values are written in one SlotLock::Run call.
    SlotLock::Run(*slot, [&] {
        slot->Port = port;
        slot->KeepPortOpen = keepOpen;
        slot->BSDelay = before;
        slot->ASDelay = after;
    });
    RzBitBtn_Apply->setEnabled(false);
    // accept makes exec in Execute return QDialog::Accepted.
    accept();
}

void TCOMSettings::RzBitBtn_DiscardClick()
{
    RzBitBtn_Apply->setEnabled(false);
    reject();
}

// Builds the dialog on the stack with the port list disabled, so only the line parameters and
// pauses can be changed.
bool TCOMSettings::Run(lCP &slot, QWidget *parent)
{
    TCOMSettings dialog(parent);
    dialog.COMPort->setEnabled(false);
    // True only when Apply accepted the dialog; Discard or closing the window gives Rejected and
    // false.
    return dialog.Execute(&slot) && dialog.result() == QDialog::Accepted;
}
