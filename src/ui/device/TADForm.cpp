/*
 * A modal dialog that reads, edits, writes, loads and saves a device's parameters, handing the
 * exchange to a ParamEditor that Prepare creates. Execute always runs Prepare first: it opens and
 * identifies a DeviceLink for COM and Ethernet devices and builds the group tree, and a nonzero
 * result returns without showing the dialog. The tree's check boxes choose the groups a read or a
 * file save covers, and its current item picks the group whose registers BuildGroupEditors lays
 * out. Each field edit goes to the editor through OnDPControlChange. m_building mutes the tree and
 * field signals while widgets are filled by code, and m_refused holds rejected values so that
 * writing waits until they are corrected.
 */
#include "TADForm.h"

#include "admin/RegulatorController.h"
#include "device/DeviceLink.h"
#include "device/ParamCodec.h"
#include "device/ParamEditor.h"
#include "device/ParamFile.h"
#include "model/DDevice.h"
#include "model/Register.h"
#include "model/RegistrySet.h"
#include "model/RunContext.h"
#include "model/TLDevice.h"
#include "model/TreeNode.h"
#include "model/ViewInterfaces.h"
#include "service/Regulator.h"
#include "values/ValueTexts.h"

#include "Globals.h"
#include "ProgramClose.h"

#include <QCloseEvent>
#include <QComboBox>
#include <QCoreApplication>
#include <QFileDialog>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace {

const QString Section = QStringLiteral("TADForm");
// A dynamic property holding a register's index within its group. It is set on each combo and on
// its line edit, so eventFilter can find the register of the widget that took a key.
const char *const IndexProperty = "zavParamIndex";

QString text(const QString &key, const QString &def)
{
    return LangText(Section, key, def);
}

QString common(const QString &key, const QString &def)
{
    return LangText(QStringLiteral("Common"), key, def);
}

// The label colour for a register state, used when the editors are built; OnDPControlChange later
// recolours a label only red (edited or refused) or black.
QColor stateColour(int state)
{
    switch (state) {
    case Register::StateCurrent:
        return Qt::darkGreen;
    case Register::StateNeverRead:
        return Qt::blue;
    case Register::StateEdited:
        return Qt::red;
    default:
        return Qt::black;
    }
}

void paint(QLabel *label, const QColor &colour)
{
    QPalette p = label->palette();
    p.setColor(QPalette::WindowText, colour);
    label->setPalette(p);
}

// The hook run between link tries and editor steps. It keeps painting and timers alive during a
// blocking exchange but leaves user input queued, so no click re-enters the form in mid-operation.
void serveEvents()
{
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
}

} // namespace

// Builds the button row, then the group tree beside the scrolling editor panel, then the progress
// bar, status line and edited-count pane. The panel stays disabled until a group is chosen.
TADForm::TADForm(IMessageView *messages, ILampView *lamps, RegulatorController *regulator, QWidget *parent)
    : QDialog(parent), m_messages(messages), m_lamps(lamps), m_regulator(regulator)
{
    setObjectName(QStringLiteral("TADForm"));
    setWindowTitle(text(QStringLiteral("Caption"), QStringLiteral("Параметры прибора")));
    auto *top = new QVBoxLayout(this);
    auto *tools = new QHBoxLayout;
    auto button = [&](const char *name, const QString &key, const QString &def) {
        auto *b = new QPushButton(text(key, def), this);
        b->setObjectName(QString::fromLatin1(name));
        // No button takes Return: in a value field it would read or write
        // instead of keeping what was typed.
        b->setAutoDefault(false);
        tools->addWidget(b);
        return b;
    };
    BtnUpdate = button("BtnUpdate", QStringLiteral("BtnUpdate"), QStringLiteral("Прочитать"));
    BtnApply = button("BtnApply", QStringLiteral("BtnApply"), QStringLiteral("Записать"));
    BtnPause = button("BtnPause", QStringLiteral("BtnPause"), QStringLiteral("Продолжить"));
    BtnPause->setToolTip(text(QStringLiteral("BtnPauseHint"), QStringLiteral("Продолжить выполнение операции")));
    BtnCancel = button("BtnCancel", QStringLiteral("BtnCancel"), QStringLiteral("Прервать"));
    BtnOpenConfig = button("BtnOpenConfig", QStringLiteral("BtnOpenConfig"), QStringLiteral("Открыть"));
    BtnSaveConfig = button("BtnSaveConfig", QStringLiteral("BtnSaveConfig"), QStringLiteral("Сохранить"));
    BtnStart = button("BtnStart", QStringLiteral("BtnStart"), QStringLiteral("Пуск"));
    BtnStop = button("BtnStop", QStringLiteral("BtnStop"), QStringLiteral("Стоп"));
    top->addLayout(tools);

    auto *middle = new QHBoxLayout;
    RzCheckTreeDev = new QTreeWidget(this);
    RzCheckTreeDev->setObjectName(QStringLiteral("RzCheckTreeDev"));
    RzCheckTreeDev->setHeaderHidden(true);
    middle->addWidget(RzCheckTreeDev, 1);
    RzPanel4 = new QWidget(this);
    RzPanel4->setObjectName(QStringLiteral("RzPanel4"));
    auto *panel = new QVBoxLayout(RzPanel4);
    m_panelCaption = new QLabel(text(QStringLiteral("RzPanel4"), QStringLiteral("Выберите категорию параметров")), RzPanel4);
    m_panelCaption->setObjectName(QStringLiteral("RzPanel4Caption"));
    panel->addWidget(m_panelCaption);
    m_scroll = new QScrollArea(RzPanel4);
    m_scroll->setWidgetResizable(true);
    panel->addWidget(m_scroll, 1);
    RzPanel4->setEnabled(false);
    middle->addWidget(RzPanel4, 2);
    top->addLayout(middle, 1);

    OpProgress = new QProgressBar(this);
    RzLabel1 = new QLabel(this);
    RzLabel1->setObjectName(QStringLiteral("RzLabel1"));
    RzStatusPane1 = new QLabel(this);
    RzStatusPane1->setObjectName(QStringLiteral("RzStatusPane1"));
    top->addWidget(OpProgress);
    top->addWidget(RzLabel1);
    top->addWidget(RzStatusPane1);

    // Apply, Start, Stop, Continue and Cancel wait until Prepare, a read or the regulator state
    // enables them.
    for (QPushButton *b : {BtnApply, BtnStart, BtnStop, BtnPause, BtnCancel})
        b->setEnabled(false);
    connect(BtnUpdate, &QPushButton::clicked, this, &TADForm::ButtonMonitorClick);
    connect(BtnApply, &QPushButton::clicked, this, &TADForm::BtnApplyClick);
    connect(BtnPause, &QPushButton::clicked, this, &TADForm::BtnPauseClick);
    connect(BtnCancel, &QPushButton::clicked, this, &TADForm::BtnCancelClick);
    connect(BtnStart, &QPushButton::clicked, this, &TADForm::BtnStartClick);
    connect(BtnStop, &QPushButton::clicked, this, &TADForm::BtnStopClick);
    connect(BtnOpenConfig, &QPushButton::clicked, this, &TADForm::ButtonOpenClick);
    connect(BtnSaveConfig, &QPushButton::clicked, this, &TADForm::ButtonSaveClick);
    // A new current item rebuilds the panel for that group; itemChanged also fires on check-box
    // toggles, which go to RzCheckTreeDevChange.
    connect(RzCheckTreeDev, &QTreeWidget::currentItemChanged, this, [this] { BuildGroupEditors(); });
    connect(RzCheckTreeDev, &QTreeWidget::itemChanged, this,
            [this](QTreeWidgetItem *item) { RzCheckTreeDevChange(item); });
    resize(760, 520);
}

// Closes the editor as closeEvent does, which covers a form destroyed without a close event.
TADForm::~TADForm()
{
    if (m_editor)
        m_editor->Close();
}

// Returns 2 without a device or description model, -1 when the port, identification or identity
// check fails, and 0 when ready. Demo devices get no link; any kind other than Com, Ethernet or
// Demo is refused as a port error.
int TADForm::Prepare(TLDevice *device)
{
    if (!device || !device->GetDescriptionModel())
        return 2;
    m_device = device;
    const TLDevice::Kind kind = device->GetKind();
    m_demo = kind == TLDevice::Kind::Demo;
    // Shows the port-opening message and yields -1, so each failure path can return it directly.
    auto portError = [this] {
        if (m_messages)
            m_messages->ShowInfo(LangText(QStringLiteral("ZavTlac"), QStringLiteral("MsgErrorOpeningPort"),
                                          QStringLiteral("Ошибка открытия порта")),
                                 common(QStringLiteral("MsgError"), QStringLiteral("Ошибка")));
        return -1;
    };
    if (kind == TLDevice::Kind::Com || kind == TLDevice::Kind::Ethernet) {
        // Without a current RunContext there is no target to build the link from.
        RunContext *run = RunContext::current();
        if (!run)
            return portError();
        m_link = std::make_unique<DeviceLink>(DeviceLink::TargetFor(*run, device, Globals::SettingsFile), m_lamps);
        m_link->SetBetweenTries(serveEvents);
        // A close without questions sends nothing more: the step under way
        // ends at its next try.
        m_link->SetMayTry([] { return !ProgramClose::Asked(); });
        // Asks the device for its identifier and compares it with the description model's id,
        // serving events while it waits.
        switch (ParamEditor::Identify(*m_link, device->GetDescriptionModel()->GetId(), serveEvents)) {
        case ParamEditor::Identity::Identified:
            break;
        // A failed COM port is reported as the parameters being unavailable, a failed Ethernet
        // port as a port error; both refuse the form.
        case ParamEditor::Identity::PortError:
            if (kind == TLDevice::Kind::Ethernet)
                return portError();
            if (m_messages)
                m_messages->ShowInfo(text(QStringLiteral("MsgParamsDevNotAvailable"),
                                          QStringLiteral("Параметры прибора (НЕДОСТУПНЫ)")),
                                     common(QStringLiteral("MsgAttention"), QStringLiteral("Внимание")));
            return -1;
        case ParamEditor::Identity::Mismatch:
            if (m_messages)
                m_messages->ShowInfo(text(QStringLiteral("MsgIdentWithExpected"),
                                          QStringLiteral("Несовпадение запрошенного идентификатора с ожидаемым")),
                                     common(QStringLiteral("MsgError"), QStringLiteral("Ошибка")));
            // Only the mismatch path releases the link before refusing.
            m_link->Release();
            return -1;
        case ParamEditor::Identity::NoAnswer:
            // The form opens all the same: files can still be loaded.
            if (m_messages)
                m_messages->ShowError(LangText(QStringLiteral("TComSettings"), QStringLiteral("MsgPacketError"),
                                               QStringLiteral("Не удалось считать параметры. Прибор не отвечает")),
                                      common(QStringLiteral("MsgError"), QStringLiteral("Ошибка")));
            break;
        }
    } else if (!m_demo) {
        return portError();
    }
    // For a demo device the link pointer is null, so the editor works on the description alone.
    m_editor = std::make_unique<ParamEditor>(*device->GetDescriptionModel(), m_link.get(), m_messages);
    m_editor->ProcessEvents = serveEvents;
    m_editor->OnStatus = [this](const QString &t) { RzLabel1->setText(t); };
    // The max(1, total) bound keeps a zero total from setting maximum 0, which would turn the bar
    // into Qt's busy indicator: with total 0 and done 0 the bar just shows empty.
    m_editor->OnProgress = [this](int done, int total) {
        OpProgress->setMaximum(std::max(1, total));
        OpProgress->setValue(done);
    };
    // A demo device has nothing to read from.
    BtnUpdate->setEnabled(!m_demo);
    BuildGroupTree();
    UpdateEdited();
    return 0;
}

// A nonzero result from Prepare comes back unchanged and the dialog is never shown; otherwise
// exec's result is returned.
int TADForm::Execute(TLDevice *device)
{
    const int prepared = Prepare(device);
    if (prepared != 0)
        return prepared;
    return exec();
}

// One auto-tristate root for the device, with one checkable child per register set in description
// order, so a child's index is the group index that the editor, CheckedGroups and the parameter
// files use. m_building keeps the check states set here from reaching the editor. A description
// with a manual run also queries the regulator for Start and Stop.
void TADForm::BuildGroupTree()
{
    m_building = true;
    RzCheckTreeDev->clear();
    const DDevice &d = m_editor->Description();
    auto *root = new QTreeWidgetItem(RzCheckTreeDev, QStringList{d.GetDescription()});
    root->setFlags(root->flags() | Qt::ItemIsUserCheckable | Qt::ItemIsAutoTristate);
    root->setCheckState(0, Qt::Unchecked);
    for (int k = 0; k < d.GetSetCount(); ++k) {
        const RegistrySet *set = d.GetSet(k);
        // A null set still gets its row, with an empty caption, so later indices stay aligned.
        auto *item = new QTreeWidgetItem(root, QStringList{set ? set->GetCaption() : QString()});
        item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
        item->setCheckState(0, Qt::Unchecked);
    }
    RzCheckTreeDev->expandAll();
    m_building = false;
    if (d.GetManualRun() != 0)
        ReadRegulatorState();
}

// Returns -1 when nothing or only the root is current; otherwise the child's index, so the third
// group gives 2.
int TADForm::SelectedGroup() const
{
    const QTreeWidgetItem *item = RzCheckTreeDev->currentItem();
    if (!item || !item->parent())
        return -1;
    return item->parent()->indexOfChild(const_cast<QTreeWidgetItem *>(item));
}

// One flag per group, in tree order; the result is empty when the tree has no root.
std::vector<bool> TADForm::CheckedGroups() const
{
    std::vector<bool> checked;
    const QTreeWidgetItem *root = RzCheckTreeDev->topLevelItem(0);
    for (int k = 0; root && k < root->childCount(); ++k)
        checked.push_back(root->child(k)->checkState(0) == Qt::Checked);
    return checked;
}

// The root is skipped, because its tristate state derives from its children, and so are changes
// made by code.
void TADForm::RzCheckTreeDevChange(QTreeWidgetItem *item)
{
    if (m_building || !m_editor || !item || !item->parent())
        return;
    // While a read runs, the box goes back to the editor's state. setCheckState emits itemChanged
    // again, so m_building stops that from re-entering here.
    if (m_editor->IsBusy()) {
        // The groups of a running read stay as they are.
        m_building = true;
        item->setCheckState(0, m_editor->IsGroupChecked(item->parent()->indexOfChild(item)) ? Qt::Checked
                                                                                            : Qt::Unchecked);
        m_building = false;
        return;
    }
    m_editor->SetGroupChecked(item->parent()->indexOfChild(item), item->checkState(0) == Qt::Checked);
}

// Rebuilds the panel for the current group: one row per register, with a label coloured by state
// and a combo. The combo lists the items of a list register and is an editable text field for any
// other. m_controls and m_labels are refilled so that their index is the register's index.
void TADForm::BuildGroupEditors()
{
    if (!m_editor)
        return;
    m_building = true;
    m_controls.clear();
    m_labels.clear();
    m_refused.clear(); // the fields show the registers' values again
    auto *box = new QWidget;
    auto *grid = new QGridLayout(box);
    const int g = SelectedGroup();
    const RegistrySet *set = g >= 0 ? m_editor->Description().GetSet(g) : nullptr;
    RzPanel4->setEnabled(set != nullptr);
    // The prompt only while no group is chosen; then the group's own caption.
    m_panelCaption->setText(set ? set->GetCaption()
                                : text(QStringLiteral("RzPanel4"), QStringLiteral("Выберите категорию параметров")));
    if (!set) {
        grid->addWidget(new QLabel(m_editor->Description().GetDescription(), box), 0, 0);
    } else {
        // The interface language's mark, as the device tree beside shows
        // its numbers: one mark on the screen.
        const QChar separator = ValueTexts::DecimalPoint();
        for (int i = 0; i < set->GetRegisterCount(); ++i) {
            Register *reg = set->GetRegister(i);
            auto *label = new QLabel(reg->Description, box);
            paint(label, stateColour(reg->State));
            auto *control = new QComboBox(box);
            control->setObjectName(QStringLiteral("DeviceParameters%1").arg(i));
            control->setProperty(IndexProperty, i);
            control->setMinimumWidth(200);
            if (reg->StoredType == Register::TypeList) {
                for (const ValItem &item : reg->ListItems)
                    control->addItem(item.description);
                // A value that matches no item gives -1, which leaves nothing selected and shows
                // the placeholder text instead.
                const int at = ParamCodec::ListIndex(*reg);
                control->setCurrentIndex(at);
                if (at < 0)
                    control->setPlaceholderText(ParamCodec::NoValueText());
                connect(control, &QComboBox::currentIndexChanged, this, [this, i] { OnDPControlChange(i); });
            } else {
                control->setEditable(true);
                control->setInsertPolicy(QComboBox::NoInsert);
                // A string register's field is limited to ParamCodec's word count for it.
                if (reg->StoredType == Register::TypeString)
                    control->lineEdit()->setMaxLength(ParamCodec::WordCount(*reg));
                // Only the first register of a channel set is formatted with the channel flag.
                const bool channelFirst = i == 0 && set->GetSetType() == RegistrySet::ChannelSet;
                // A register that was never read shows an empty field rather than a meaningless
                // value.
                const QString shown = reg->State == Register::StateNeverRead
                                          ? QString()
                                          : ParamCodec::Format(*reg, channelFirst, separator);
                control->setEditText(shown);
                // The index property and the event filter go on the line edit, because it, not the
                // combo, receives the key presses.
                control->lineEdit()->setProperty(IndexProperty, i);
                control->lineEdit()->installEventFilter(this);
                connect(control, &QComboBox::editTextChanged, this, [this, i] { OnDPControlChange(i); });
            }
            // Only registers with Access 0 can be edited; the others are shown but disabled.
            control->setEnabled(reg->Access == 0);
            grid->addWidget(label, i, 0);
            grid->addWidget(control, i, 1);
            m_labels.push_back(label);
            m_controls.push_back(control);
        }
    }
    // An empty stretching row after the last register keeps the rows packed at the top.
    grid->setRowStretch(grid->rowCount(), 1);
    m_scroll->setWidget(box); // frees the previous editors
    m_building = false;
}

// Passes the field's list index or text to the editor. When the editor answers Invalid, the reason
// is stored in m_refused under the register and shown as tooltip, red label and status. An
// accepted value clears the refusal, recolours the label and updates Apply and the count. Changes
// made by code, the absence of a group and indices out of range are ignored.
void TADForm::OnDPControlChange(int index)
{
    const int g = SelectedGroup();
    if (m_building || !m_editor || g < 0 || index < 0 || index >= int(m_controls.size()))
        return;
    Register *reg = m_editor->Description().GetSet(g)->GetRegister(index);
    QComboBox *control = m_controls[std::size_t(index)];
    QString why;
    const ParamEditor::Edit edit = reg->StoredType == Register::TypeList
                                       ? m_editor->TakeListIndex(*reg, control->currentIndex())
                                       : m_editor->TakeText(*reg, control->currentText(), &why);
    if (edit == ParamEditor::Edit::Invalid) {
        // When the editor gives no reason, ParamCodec's generic invalid text stands in.
        if (why.isEmpty())
            why = ParamCodec::InvalidText();
        m_refused[reg] = why;
        control->setToolTip(why);
        paint(m_labels[std::size_t(index)], Qt::red);
        SetStatus(why);
        return;
    }
    m_refused.erase(reg);
    control->setToolTip(QString());
    paint(m_labels[std::size_t(index)], reg->State == Register::StateEdited ? Qt::red : Qt::black);
    UpdateEdited();
}

// Checks only single printable characters typed into a value field. ParamCodec::FilterKey receives
// the register type, the current text, the character and the decimal mark, and a null result
// swallows the key before the field sees it. Backspace, arrows and non-printable shortcuts pass
// through, so their results still reach TakeText.
bool TADForm::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::KeyPress && m_editor && SelectedGroup() >= 0) {
        auto *key = static_cast<QKeyEvent *>(event);
        const QString typed = key->text();
        const int i = watched->property(IndexProperty).toInt();
        auto *edit = qobject_cast<QLineEdit *>(watched);
        const RegistrySet *set = m_editor->Description().GetSet(SelectedGroup());
        if (edit && set && typed.size() == 1 && typed.at(0).isPrint()) {
            const Register *reg = set->GetRegister(i);
            if (ParamCodec::FilterKey(reg->StoredType, edit->text(), typed.at(0), ValueTexts::DecimalPoint()).isNull())
                return true; // dropped
        }
    }
    return QDialog::eventFilter(watched, event);
}

// Apply is enabled only while the editor is idle and CanApply allows it for this demo state; the
// pane shows the edited count, or 0 with no editor.
void TADForm::UpdateEdited()
{
    BtnApply->setEnabled(m_editor && !m_editor->IsBusy() && m_editor->CanApply(m_demo));
    RzStatusPane1->setText(text(QStringLiteral("MsgParamsChanged"), QStringLiteral(" Параметров изменено:")) +
                           QLatin1Char(' ') + QString::number(m_editor ? m_editor->EditedCount() : 0));
}

void TADForm::SetStatus(const QString &t)
{
    RzLabel1->setText(t);
}

// While busy, reading, file access and group choice are all locked and only Cancel stays enabled.
void TADForm::UpdateButtons()
{
    const bool busy = m_editor && m_editor->IsBusy();
    BtnUpdate->setEnabled(!busy && !m_demo);
    BtnOpenConfig->setEnabled(!busy);
    BtnSaveConfig->setEnabled(!busy);
    RzCheckTreeDev->setEnabled(!busy);
    BtnCancel->setEnabled(busy);
    UpdateEdited();
}

// StartRead returns only when the read has ended. Continue is enabled only after an interrupted
// read, so that ReadParameters can resume it. The panel is then rebuilt to show the new values and
// colours.
void TADForm::ButtonMonitorClick()
{
    if (!m_editor || m_editor->IsBusy())
        return;
    BtnPause->setEnabled(false);
    BtnCancel->setEnabled(true);
    const ParamEditor::Outcome outcome = m_editor->StartRead();
    BtnPause->setEnabled(outcome == ParamEditor::Outcome::Interrupted);
    UpdateButtons();
    BuildGroupEditors();
}

// Resumes an interrupted read from where it stopped, with the same button and panel refresh as a
// fresh read.
void TADForm::BtnPauseClick()
{
    if (!m_editor || m_editor->IsBusy())
        return;
    BtnPause->setEnabled(false);
    const ParamEditor::Outcome outcome = m_editor->ReadParameters();
    BtnPause->setEnabled(outcome == ParamEditor::Outcome::Interrupted);
    UpdateButtons();
    BuildGroupEditors();
}

// Cancel is disabled at once, so a second click cannot be sent while the editor winds down.
void TADForm::BtnCancelClick()
{
    if (!m_editor)
        return;
    m_editor->Cancel();
    BtnCancel->setEnabled(false);
}

void TADForm::BtnApplyClick()
{
    if (!m_editor || m_editor->IsBusy())
        return;
    if (!m_refused.empty()) {
        // A field still shows a value the device would not get: writing the
        // others would look as if it had been written too. The first such
        // field on the screen is named.
        const Register *reg = m_refused.begin()->first;
        // The on-screen order of the current group wins; otherwise the first entry of m_refused is
        // named.
        const RegistrySet *set = SelectedGroup() >= 0 ? m_editor->Description().GetSet(SelectedGroup()) : nullptr;
        for (int i = 0; set && i < set->GetRegisterCount(); ++i)
            if (m_refused.count(set->GetRegister(i)) != 0) {
                reg = set->GetRegister(i);
                break;
            }
        const QString t = reg->Description + QStringLiteral(": ") + m_refused.at(reg);
        SetStatus(t);
        if (m_messages)
            m_messages->ShowError(t, LangText(QStringLiteral("Common"), QStringLiteral("MsgError"), QStringLiteral("Ошибка")));
        return;
    }
    // Apply is disabled before Write; after it, the panel is rebuilt so the colours show what the
    // write left edited.
    BtnApply->setEnabled(false);
    m_editor->Write();
    UpdateButtons();
    BuildGroupEditors();
}

// Both buttons are turned off first, so that any failure or non-COM device leaves them disabled.
// The returned status is read only for COM devices.
void TADForm::ReadRegulatorState()
{
    BtnStart->setEnabled(false);
    BtnStop->setEnabled(false);
    if (!m_editor || !m_device || m_device->GetKind() != TLDevice::Kind::Com)
        return;
    quint16 status = 0;
    if (!m_editor->ReadRegulatorState(status))
        return; // no message for a silent device
    // Regulator::ButtonsFor turns the status word into the one button that may be used; None means
    // the device answered with no usable state.
    switch (Regulator::ButtonsFor(status)) {
    case Regulator::Buttons::StartOnly:
        BtnStart->setEnabled(true);
        break;
    case Regulator::Buttons::StopOnly:
        BtnStop->setEnabled(true);
        break;
    case Regulator::Buttons::None:
        if (m_messages)
            m_messages->ShowError(text(QStringLiteral("MsgRequestFailed"),
                                       QStringLiteral("Ошибка запроса. Возможно прибор не поддерживает данную команду")),
                                  common(QStringLiteral("MsgError"), QStringLiteral("Ошибка")));
        break;
    }
}

// The buttons swap only when StartRegulator reports success; a busy exchange blocks the command.
void TADForm::BtnStartClick()
{
    if (!m_regulator || (m_editor && m_editor->IsBusy()))
        return;
    // The buttons follow what the device took.
    if (m_regulator->StartRegulator()) {
        BtnStart->setEnabled(false);
        BtnStop->setEnabled(true);
    }
}

void TADForm::BtnStopClick()
{
    if (!m_regulator || (m_editor && m_editor->IsBusy()))
        return;
    // With no message view there is nobody to confirm, so yes stays false and the regulator is not
    // stopped.
    const bool yes = m_messages && m_messages->AskYesNo(QStringLiteral("Процесс регулирования будет остановлен. Продолжить?"),
                                                        QStringLiteral("Предупреждение"));
    if (!yes)
        return;
    if (m_regulator->StopRegulator()) {
        BtnStart->setEnabled(true);
        BtnStop->setEnabled(false);
    }
}

QString TADForm::ChooseFile(bool save)
{
    const QString folder = ParamFile::FolderFor(m_editor->Description());
    if (UseFileForTests)
        return FileForTests;
    const QString filter = text(QStringLiteral("FileFilter"), QStringLiteral("Файл параметров прибора")) +
                           QStringLiteral(" (*.ini)");
    const QString title = text(QStringLiteral("FileDialogTitle"), QStringLiteral("Параметры прибора"));
    QFileDialog dialog(this, title, folder, filter);
    dialog.setDefaultSuffix(QStringLiteral("ini"));
    dialog.setAcceptMode(save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
    if (!save)
        dialog.setFileMode(QFileDialog::ExistingFile);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return QString();
    return dialog.selectedFiles().first();
}

void TADForm::ButtonSaveClick()
{
    if (!m_editor || m_editor->IsBusy())
        return;
    const QString path = ChooseFile(true);
    if (path.isEmpty())
        return; // cancelled: nothing at all
    QString error;
    // Only the checked groups are written; a failure is shown with the file's error text when a
    // message view exists.
    if (!ParamFile::Save(path, m_editor->Description(), CheckedGroups(), &error) && m_messages)
        m_messages->ShowError(text(QStringLiteral("MsgSaveFileError"), QStringLiteral("Ошибка записи файла")) +
                                  QStringLiteral(": ") + error,
                              common(QStringLiteral("MsgError"), QStringLiteral("Ошибка")));
}

void TADForm::ButtonOpenClick()
{
    if (!m_editor || m_editor->IsBusy())
        return;
    const QString path = ChooseFile(false);
    if (path.isEmpty())
        return; // cancelled: nothing at all
    // The path is remembered before the load is judged, so a rejected file is recorded as well.
    m_lastFile = path;
    const ParamFile::LoadResult r = ParamFile::Load(path, m_editor->Description());
    const QString title = common(QStringLiteral("MsgError"), QStringLiteral("Ошибка"));
    // A file for another device type or one that cannot be read leaves the tree, the values and
    // the status as they were.
    if (r.status == ParamFile::LoadResult::Status::WrongType) {
        if (m_messages)
            m_messages->ShowError(text(QStringLiteral("MsgErrorTypeDevice"),
                                       QStringLiteral("Файл параметров не соответствует типу прибора")),
                                  title);
        return;
    }
    if (r.status == ParamFile::LoadResult::Status::Unreadable) {
        if (m_messages)
            m_messages->ShowError(text(QStringLiteral("MsgOpenFileError"), QStringLiteral("Ошибка открытия файла")), title);
        return;
    }
    QTreeWidgetItem *root = RzCheckTreeDev->topLevelItem(0);
    // Each group found in the file gets its box checked, and none is unchecked; an index past the
    // tree is skipped.
    for (int g : r.groupsInFile)
        if (root && g < root->childCount())
            root->child(g)->setCheckState(0, Qt::Checked);
    BuildGroupEditors();
    UpdateEdited();
    if (!r.refused.empty()) {
        // Values their registers cannot hold are named, never loaded in part unsaid.
        constexpr int Named = 10;
        QStringList lines;
        // At most ten refused values are listed, each as key (group caption) = the first 40
        // characters of the value: reason. For example, 13 refusals give ten lines and then the
        // "and 3 more" line.
        for (std::size_t i = 0; i < r.refused.size() && i < std::size_t(Named); ++i) {
            const ParamFile::LoadResult::Refused &v = r.refused[i];
            const QString group = root && v.group < root->childCount() ? root->child(v.group)->text(0)
                                                                      : QString::number(v.group);
            lines << QStringLiteral("%1 (%2) = %3: %4").arg(v.key, group, v.text.left(40), v.reason);
        }
        if (r.refused.size() > std::size_t(Named))
            lines << text(QStringLiteral("MsgMoreFileValuesRefused"), QStringLiteral("и еще %1"))
                         .arg(r.refused.size() - std::size_t(Named));
        const QString summary = text(QStringLiteral("MsgFileValuesRefused"),
                                     QStringLiteral("Значения файла, которых не может быть в их регистрах, не загружены: %1"))
                                    .arg(r.refused.size());
        SetStatus(summary);
        if (m_messages)
            m_messages->ShowError(summary + QStringLiteral("\n") + lines.join(QLatin1Char('\n')), title);
        return;
    }
    // What the last read or write said no longer holds for these values.
    SetStatus(text(QStringLiteral("MsgParamsFromFile"),
                   QStringLiteral("Параметры загружены из файла; запишите их в прибор кнопкой \"Записать\"")));
}

// Escape is routed through close(), so closeEvent's busy and unsaved-edit checks apply to it as
// well.
void TADForm::reject()
{
    close();
}

// A running exchange refuses the close, and unsaved edits must be dropped or confirmed. If global
// polling is off, the device's poll timer is then stopped and its label reset before the editor is
// closed.
void TADForm::closeEvent(QCloseEvent *event)
{
    if (m_editor && m_editor->IsBusy()) {
        // The operator cancels first. A close without questions stops the
        // read at its next register (no try goes out any more) and is asked
        // again once it has.
        if (ProgramClose::Asked() && !m_editor->IsCancelled()) {
            m_editor->Cancel();
            ProgramClose::LogStop(QStringLiteral("the device parameters' exchange"));
        }
        event->ignore();
        return;
    }
    // The close goes ahead when nothing is edited, when ProgramClose::DropsEdit accepts losing the
    // edits, when there is no message view, or when the operator answers yes.
    if (m_editor && m_editor->EditedCount() != 0 &&
        !ProgramClose::DropsEdit(QStringLiteral("%1 edited device parameter(s) of device %2")
                                     .arg(m_editor->EditedCount())
                                     .arg(m_device ? m_device->DEVICE_IDX : 0)) &&
        m_messages &&
        !m_messages->AskYesNo(text(QStringLiteral("MsgTADFormClose"), QStringLiteral("Параметры не сохранены. Выйти?")),
                              common(QStringLiteral("MsgWarning"), QStringLiteral("Предупреждение")))) {
        event->ignore();
        return;
    }
    if (m_device) {
        RunContext *run = RunContext::current();
        // The poll timer is stopped and the label restored only while program-wide polling is off.
        if (run && !run->IsPollingOn()) {
            m_device->DisablePollTimer();
            m_device->SetLabel(m_device->NAME_SHORT);
        }
    }
    if (m_editor)
        m_editor->Close();
    event->accept();
    // exec returns Accepted however the form was closed, whether by the window button, Escape or
    // reject.
    done(QDialog::Accepted);
}
