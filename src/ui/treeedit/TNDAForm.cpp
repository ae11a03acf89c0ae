/*
 * A modal form for entering a new device. The constructor builds the fields, a connection-type
 * combo that switches a stacked page per kind, the Create and Cancel buttons, and a timer that
 * refills the port list. Execute first calls Prepare, which resets every field, reloads the device
 * types and fills the ports; it then runs the dialog, and the caller reads Params afterwards. The
 * type-description combo and the type-id combo are kept in step through the parallel lists TypeIds
 * and TypeDescriptions. A single process-wide COM settings editor, stored by SetComSettingsEditor,
 * serves the parameter button and the static EditPortSettings.
 */
#include "TNDAForm.h"

#include "LanguageApply.h"
#include "MessageBoxes.h"
#include "NumberField.h"
#include "TextLimit.h"
#include "admin/OffGuiCall.h"

#include "edit/NewEntryChecks.h"
#include "device/PortCombo.h"
#include "model/DDevice.h"
#include "model/RunContext.h"
#include "model/SlotLock.h"
#include "model/TLDispatcher.h"
#include "model/lCP.h"
#include "service/DeviceIdentify.h"
#include "storage/TreeColumns.h"

#include "AppLog.h"
#include "Globals.h"
#include "fb/Error.h"

#include <QApplication>
#include <QComboBox>
#include <QFileDialog>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSortFilterProxyModel>
#include <QStackedWidget>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

const QString kSection = QStringLiteral("TNDAForm");
// The port list is refilled at this interval, in milliseconds, but only while the COM or NET page
// is chosen.
constexpr int PortRefreshMs = 3000;

// A function-local static holds the one editor shared by every form and by EditPortSettings. It
// stays empty, which disables the parameter button, until SetComSettingsEditor stores one.
TNDAForm::ComSettingsEditor &comSettingsEditor()
{
    static TNDAForm::ComSettingsEditor editor;
    return editor;
}

// Sets the object name and returns the same pointer, so each widget is created and named in one
// expression.
template <typename W>
W *named(W *w, const char *name)
{
    w->setObjectName(QString::fromLatin1(name));
    return w;
}

QString commonText(const QString &key, const QString &def)
{
    return LangText(QStringLiteral("Common"), key, def);
}

} // namespace

void TNDAForm::SetComSettingsEditor(ComSettingsEditor editor)
{
    comSettingsEditor() = std::move(editor);
}

// With no parent given, the application's active window becomes the owner.
TNDAForm::TNDAForm(QWidget *parent)
    : QDialog(parent ? parent : QApplication::activeWindow(),
              Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint)
{
    setObjectName(QStringLiteral("NDAForm"));
    setProperty("langSection", kSection);
    setModal(true);

    auto *layout = new QVBoxLayout(this);
    auto *form = new QFormLayout;
    layout->addLayout(form);

    auto row = [&](QLabel *label, QWidget *field) { form->addRow(label, field); };
    LabelName = named(new QLabel(QStringLiteral("Наименование"), this), "LabelName");
    EditName = named(new QLineEdit(this), "EditName");
    TextLimit::Apply(EditName, TreeColumns::DeviceName);
    row(LabelName, EditName);

    LabelDscr = named(new QLabel(QStringLiteral("Тип прибора"), this), "LabelDscr");
    DevDscr = named(new QComboBox(this), "DevDscr");
    DevDscr->setMaxVisibleItems(15);
    row(LabelDscr, DevDscr);

    LabelID = named(new QLabel(QStringLiteral("Код типа"), this), "LabelID");
    auto *idBox = new QWidget(this);
    auto *idLayout = new QHBoxLayout(idBox);
    idLayout->setContentsMargins(0, 0, 0, 0);
    DevID = named(new QComboBox(idBox), "DevID");
    DevID->setEditable(true);
    DevID->setInsertPolicy(QComboBox::NoInsert);
    DevID->setMaxVisibleItems(15);
    idLayout->addWidget(DevID, 1);
    BtnConnectToDevice = named(new QToolButton(idBox), "BtnConnectToDevice");
    BtnConnectToDevice->setText(QStringLiteral("Опросить"));
    idLayout->addWidget(BtnConnectToDevice);
    row(LabelID, idBox);

    LabelSerial = named(new QLabel(QStringLiteral("Заводской номер"), this), "LabelSerial");
    DevSerial = named(new QLineEdit(this), "DevSerial");
    TextLimit::Apply(DevSerial, TreeColumns::DeviceSerial);
    row(LabelSerial, DevSerial);

    LabelRqstInt = named(new QLabel(QStringLiteral("Период опроса, с"), this), "LabelRqstInt");
    DevRqstInt = named(new IntField(this), "DevRqstInt");
    DevRqstInt->setRange(0, 100000000);
    DevRqstInt->setGroupSeparatorShown(true);
    row(LabelRqstInt, DevRqstInt);

    LabelWtInt = named(new QLabel(QStringLiteral("Время ожидания ответа, мс"), this), "LabelWtInt");
    DevWtInt = named(new IntField(this), "DevWtInt");
    DevWtInt->setRange(0, 600000);
    row(LabelWtInt, DevWtInt);

    LabelDescription = named(new QLabel(QStringLiteral("Описание"), this), "LabelDescription");
    RzEdit1 = named(new QLineEdit(this), "RzEdit1");
    TextLimit::Apply(RzEdit1, TreeColumns::DeviceDescription);
    row(LabelDescription, RzEdit1);

    LabelTypeConnect = named(new QLabel(QStringLiteral("Подключение"), this), "LabelTypeConnect");
    RzComboBoxTypeConnect = named(new QComboBox(this), "RzComboBoxTypeConnect");
    // The item order must match the order in which the pages are added below.
    // RzComboBoxTypeConnectChange uses the same index to pick the page and to compare with
    // NewDeviceParams::Com and Ethernet.
    RzComboBoxTypeConnect->addItems({QStringLiteral("COM"), QStringLiteral("NET"), QStringLiteral("FILE"),
                                     QStringLiteral("FTP"), QStringLiteral("DEMO")});
    row(LabelTypeConnect, RzComboBoxTypeConnect);

    RzPageControlConnect = named(new QStackedWidget(this), "RzPageControlConnect");
    layout->addWidget(RzPageControlConnect);
    // Each call appends a page to the stack, so a page's index is its position in this sequence of
    // calls.
    auto page = [&](const char *name) {
        auto *w = named(new QWidget(RzPageControlConnect), name);
        RzPageControlConnect->addWidget(w);
        return w;
    };
    TabSheetCOM = page("TabSheetCOM");
    {
        auto *f = new QFormLayout(TabSheetCOM);
        LabelCOMport = named(new QLabel(QStringLiteral("COM порт"), TabSheetCOM), "LabelCOMport");
        AddressCOMport = named(new QComboBox(TabSheetCOM), "AddressCOMport");
        AddressCOMport->setEditable(true);
        AddressCOMport->setInsertPolicy(QComboBox::NoInsert);
        f->addRow(LabelCOMport, AddressCOMport);
        LabelDevNum = named(new QLabel(QStringLiteral("Сетевой адрес"), TabSheetCOM), "LabelDevNum");
        DevNum = named(new IntField(TabSheetCOM), "DevNum");
        DevNum->setRange(0, 255);
        f->addRow(LabelDevNum, DevNum);
        BtnParamCOM = named(new QPushButton(QStringLiteral("Параметры"), TabSheetCOM), "BtnParamCOM");
        f->addRow(QString(), BtnParamCOM);
    }
    TabSheetNET = page("TabSheetNET");
    {
        auto *f = new QFormLayout(TabSheetNET);
        LabelEthIP = named(new QLabel(QStringLiteral("IP адрес"), TabSheetNET), "LabelEthIP");
        RzEdit_Eth_IP = named(new QLineEdit(TabSheetNET), "RzEdit_Eth_IP");
        f->addRow(LabelEthIP, RzEdit_Eth_IP);
        LabelEthPort = named(new QLabel(QStringLiteral("Порт"), TabSheetNET), "LabelEthPort");
        RzEdit_Eth_Port = named(new QLineEdit(TabSheetNET), "RzEdit_Eth_Port");
        f->addRow(LabelEthPort, RzEdit_Eth_Port);
        LabelEthNet = named(new QLabel(QStringLiteral("Сетевой адрес"), TabSheetNET), "LabelEthNet");
        RzEditSpin_Eth_Net = named(new IntField(TabSheetNET), "RzEditSpin_Eth_Net");
        RzEditSpin_Eth_Net->setRange(0, 255);
        f->addRow(LabelEthNet, RzEditSpin_Eth_Net);
    }
    TabSheetFILE = page("TabSheetFILE");
    {
        auto *f = new QFormLayout(TabSheetFILE);
        LabelFilePath = named(new QLabel(QStringLiteral("Файл данных"), TabSheetFILE), "LabelFilePath");
        auto *box = new QWidget(TabSheetFILE);
        auto *h = new QHBoxLayout(box);
        h->setContentsMargins(0, 0, 0, 0);
        File_PathData = named(new QLineEdit(box), "File_PathData");
        h->addWidget(File_PathData, 1);
        BtnFilePath = named(new QToolButton(box), "BtnFilePath");
        BtnFilePath->setText(QStringLiteral("..."));
        BtnFilePath->setProperty("keepText", true);
        h->addWidget(BtnFilePath);
        f->addRow(LabelFilePath, box);
    }
    TabSheetFTP = page("TabSheetFTP");
    {
        auto *f = new QFormLayout(TabSheetFTP);
        LabelFtpIP = named(new QLabel(QStringLiteral("FTP сервер"), TabSheetFTP), "LabelFtpIP");
        FTP_IP = named(new QLineEdit(TabSheetFTP), "FTP_IP");
        f->addRow(LabelFtpIP, FTP_IP);
        LabelFtpLogin = named(new QLabel(QStringLiteral("Логин"), TabSheetFTP), "LabelFtpLogin");
        FTP_Login = named(new QLineEdit(TabSheetFTP), "FTP_Login");
        f->addRow(LabelFtpLogin, FTP_Login);
        LabelFtpPassword = named(new QLabel(QStringLiteral("Пароль"), TabSheetFTP), "LabelFtpPassword");
        FTP_Password = named(new QLineEdit(TabSheetFTP), "FTP_Password");
        // Never shown in clear.
        FTP_Password->setEchoMode(QLineEdit::Password);
        f->addRow(LabelFtpPassword, FTP_Password);
        LabelFtpPath = named(new QLabel(QStringLiteral("Папка"), TabSheetFTP), "LabelFtpPath");
        FTP_Path = named(new QLineEdit(QStringLiteral("GSM_LOGGER"), TabSheetFTP), "FTP_Path");
        f->addRow(LabelFtpPath, FTP_Path);
    }
    // The DEMO kind needs no connection fields, so its page stays empty.
    TabSheetDEMO = page("TabSheetDEMO");

    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    RzBitBtn1 = named(new QPushButton(QStringLiteral("Создать"), this), "RzBitBtn1");
    // Enter presses Create; Cancel is kept from becoming the default when it takes focus.
    RzBitBtn1->setDefault(true);
    buttons->addWidget(RzBitBtn1);
    RzBitBtn2 = named(new QPushButton(QStringLiteral("Отмена"), this), "RzBitBtn2");
    RzBitBtn2->setAutoDefault(false);
    buttons->addWidget(RzBitBtn2);
    layout->addLayout(buttons);

    // The timer is created stopped. Only RzComboBoxTypeConnectChange and the port-parameter button
    // start it.
    TimerRefreshCOM = new QTimer(this);
    TimerRefreshCOM->setObjectName(QStringLiteral("TimerRefreshCOM"));
    TimerRefreshCOM->setInterval(PortRefreshMs);

    connect(RzComboBoxTypeConnect, &QComboBox::currentIndexChanged, this, [this] { RzComboBoxTypeConnectChange(); });
    connect(DevDscr, &QComboBox::activated, this, [this] { DevDscrChange(); });
    // Only what the operator does keeps type and id in step.
    connect(DevID->lineEdit(), &QLineEdit::textEdited, this, [this] { DevIDChange(); });
    // Text set by code, such as setEditText in DevDscrChange, does not emit textEdited. So the two
    // combos do not drive each other in a loop.
    connect(DevID, &QComboBox::activated, this, [this] { DevIDChange(); });
    // Unlike the type fields, the data-file path follows every change of the serial, including
    // changes made by code.
    connect(DevSerial, &QLineEdit::textChanged, this, [this] { DevSerialChange(); });
    connect(TimerRefreshCOM, &QTimer::timeout, this, [this] { TimerRefreshCOMTimer(); });
    connect(BtnConnectToDevice, &QToolButton::clicked, this, [this] { BtnConnectToDeviceClick(); });
    connect(BtnParamCOM, &QPushButton::clicked, this, [this] { BtnParamCOMClick(); });
    connect(BtnFilePath, &QToolButton::clicked, this, [this] { File_PathDataBrowse(); });
    connect(RzBitBtn1, &QPushButton::clicked, this, [this] { RzBitBtn1Click(); });
    connect(RzBitBtn2, &QPushButton::clicked, this, &QDialog::reject);

    setWindowTitle(LangText(kSection, QStringLiteral("NDAForm.Caption"), QStringLiteral("Добавление прибора")));
    ApplyLanguage(this);
}

// The timer is stopped whatever the result, because Cancel and the close button do not stop it
// themselves.
int TNDAForm::Execute()
{
    Prepare();
    const int result = exec();
    TimerRefreshCOM->stop();
    return result;
}

void TNDAForm::Prepare()
{
    // The explicit call is needed because setCurrentIndex(0) emits no change when the combo
    // already stands at 0. Without it the page, timer and identify button could stay as they were.
    RzComboBoxTypeConnect->setCurrentIndex(0);
    RzComboBoxTypeConnectChange();

    TypeIds.clear();
    TypeDescriptions.clear();
    DevID->clear();
    DevDscr->clear();
    // If reading fails, the types read before the exception are kept and the failure is logged;
    // the dialog still opens, possibly with empty lists.
    try {
        for (const DDevice::TypeEntry &type : DDevice::ListTypes()) {
            TypeIds << QString::number(type.Id);
            TypeDescriptions << type.Description;
        }
    } catch (const fb::Error &e) {
        AppLog::Write(QStringLiteral("An exception occured during reading the device types: ") + e.message());
    }
    // Ids stay in reading order while the descriptions are sorted case-insensitively. The two
    // combos' indices therefore do not correspond, and every mapping between them goes through the
    // positions in TypeIds and TypeDescriptions.
    DevID->addItems(TypeIds);
    QStringList sorted = TypeDescriptions;
    sorted.sort(Qt::CaseInsensitive);
    DevDscr->addItems(sorted);
    // Neither combo has a choice, so the check in RzBitBtn1Click reports a missing type until the
    // operator picks one.
    DevDscr->setCurrentIndex(-1);
    DevID->setCurrentIndex(-1);
    DevID->setEditText(QString());

    DevWtInt->setValue(500);
    DevRqstInt->setValue(60);
    DevNum->setValue(1);
    RzEdit_Eth_Port->setText(QStringLiteral("502"));
    RzEditSpin_Eth_Net->setValue(1);
    fillPorts();
    if (AddressCOMport->count() > 0)
        AddressCOMport->setCurrentIndex(0);
    // The button works only when a COM settings editor has been stored.
    BtnParamCOM->setEnabled(bool(comSettingsEditor()));
}

// Reads the fields of every page, whichever kind is chosen. The slave address comes from the COM
// page or the NET page according to the kind; for other kinds it keeps the default from
// NewDeviceParams. typeId holds whatever ParseTypeId leaves when the text is not a number.
NewDeviceParams TNDAForm::Params() const
{
    NewDeviceParams params;
    params.connectType = RzComboBoxTypeConnect->currentIndex();
    NewEntryChecks::ParseTypeId(DevID->currentText(), params.typeId);
    params.comPort = ComPorts::CanonicalName(AddressCOMport->currentText());
    if (params.connectType == NewDeviceParams::Com)
        params.slave = DevNum->value();
    else if (params.connectType == NewDeviceParams::Ethernet)
        params.slave = RzEditSpin_Eth_Net->value();
    params.name = EditName->text();
    params.description = RzEdit1->text();
    params.serial = DevSerial->text();
    params.period = DevRqstInt->value();
    params.waitMs = DevWtInt->value();
    params.ethIp = RzEdit_Eth_IP->text();
    params.ethPort = RzEdit_Eth_Port->text();
    params.filePath = File_PathData->text();
    params.ftpIp = FTP_IP->text();
    params.ftpLogin = FTP_Login->text();
    params.ftpPassword = FTP_Password->text();
    params.ftpPath = FTP_Path->text();
    return params;
}

// The combo index chooses the page. Port polling and the identify button are active only for the
// COM and NET kinds; switching to FILE, FTP or DEMO stops the timer.
void TNDAForm::RzComboBoxTypeConnectChange()
{
    const int kind = RzComboBoxTypeConnect->currentIndex();
    RzPageControlConnect->setCurrentIndex(kind);
    const bool live = kind == NewDeviceParams::Com || kind == NewDeviceParams::Ethernet;
    if (live)
        TimerRefreshCOM->start();
    else
        TimerRefreshCOM->stop();
    BtnConnectToDevice->setEnabled(live);
}

// The lookup is by exact text, so with duplicate descriptions the first one's id wins. Text
// matching no known type leaves the id unchanged.
void TNDAForm::DevDscrChange()
{
    const int index = TypeDescriptions.indexOf(DevDscr->currentText());
    if (index >= 0)
        DevID->setEditText(TypeIds.at(index));
}

// The id text is trimmed, so " 12 " matches "12". The description is then looked up by text in the
// sorted combo, not by index.
void TNDAForm::DevIDChange()
{
    const int index = TypeIds.indexOf(DevID->currentText().trimmed());
    if (index >= 0)
        DevDscr->setCurrentIndex(DevDscr->findText(TypeDescriptions.at(index)));
}

// Only trailing characters with codes up to a space are removed: "A123 \t" becomes "A123", while
// leading spaces stay. An empty serial gives a file named just ".txt" in the folder.
void TNDAForm::DevSerialChange()
{
    QString serial = DevSerial->text();
    while (!serial.isEmpty() && serial.back().unicode() <= ' ')
        serial.chop(1);
    File_PathData->setText(Globals::SettingsDir + QStringLiteral("Import/") + serial + QStringLiteral(".txt"));
}

void TNDAForm::fillPorts()
{
    PortCombo::Refill(AddressCOMport);
}

void TNDAForm::TimerRefreshCOMTimer()
{
    fillPorts();
}

// The browser opens in the same folder that DevSerialChange uses, with the trimmed serial
// preselected as the file name. A cancelled dialog or an empty selection leaves the path as it
// was.
void TNDAForm::File_PathDataBrowse()
{
    const QString folder = Globals::SettingsDir + QStringLiteral("Import/");
    QFileDialog dialog(this, QString(), folder, QStringLiteral("*.txt"));
    dialog.setDefaultSuffix(QStringLiteral("txt"));
    dialog.selectFile(DevSerial->text().trimmed());
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    if (dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty())
        File_PathData->setText(dialog.selectedFiles().first());
}

void TNDAForm::showError(const QString &section, const QString &key, const QString &def)
{
    ShowMessageBox(this, QMessageBox::Critical, commonText(QStringLiteral("MsgError"), QStringLiteral("Ошибка")),
                   LangText(section, key, def));
}

// An empty canonical port name is refused before any editor runs. The timer is paused while the
// editor is open, so the port list is not refilled beneath it.
void TNDAForm::BtnParamCOMClick()
{
    const QString portText = ComPorts::CanonicalName(AddressCOMport->currentText());
    if (portText.isEmpty()) {
        showError(kSection, QStringLiteral("MsgNoPortSelected"), QStringLiteral("Не выбран порт"));
        return;
    }
    TimerRefreshCOM->stop();
    EditPortSettings(portText, this);
    TimerRefreshCOM->start();
}

bool TNDAForm::HasComSettingsEditor()
{
    return bool(comSettingsEditor());
}

// Returns false when the port has no positive number, no run is current, the run has no slot for
// it, no editor is stored, or the editor returns false. Only in the last case have the settings
// already been loaded into the slot. On success the settings are saved and the slot's context is
// closed.
bool TNDAForm::EditPortSettings(const QString &portText, QWidget *parent)
{
    const int n = NewEntryChecks::ComNumber(portText);
    RunContext *run = RunContext::current();
    lCP *slot = run && n > 0 ? run->PortSlot(n) : nullptr;
    if (!slot || !comSettingsEditor())
        return false;
    // A poll exchange may hold the slot's lock: SlotLock does not let the
    // GUI thread wait for it.
    SlotLock::Run(*slot, [slot] { slot->LoadSettings(Globals::SettingsFile); });
    if (!comSettingsEditor()(*slot, parent))
        return false;
    SlotLock::Run(*slot, [slot] {
        slot->SaveSettings(Globals::SettingsFile);
        // The next exchange opens the port with the new settings.
        slot->CloseContext();
    });
    return true;
}

// Identification is refused while automatic polling is on. outcome starts with the reason "no
// port", and that reason is what reaches the log when no COM slot exists.
void TNDAForm::BtnConnectToDeviceClick()
{
    RunContext *run = RunContext::current();
    if (run && run->IsPollingOn()) {
        ShowMessageBox(this, QMessageBox::Information,
                       commonText(QStringLiteral("MsgAttention"), QStringLiteral("Внимание")),
                       LangText(kSection, QStringLiteral("MsgParameter"),
                                QStringLiteral("Считывание параметров прибора не доступно в автоматическом опросе")));
        return;
    }
    DeviceIdentify::Outcome outcome;
    outcome.why = QStringLiteral("no port");
    // The button is enabled only for COM and NET, so the else branch handles the NET page. A COM
    // port needs a positive number and a slot in the current run before any exchange is tried.
    if (RzComboBoxTypeConnect->currentIndex() == NewDeviceParams::Com) {
        const int n = NewEntryChecks::ComNumber(AddressCOMport->currentText());
        lCP *slot = run && n > 0 ? run->PortSlot(n) : nullptr;
        const int slave = DevNum->value();
        if (slot)
            outcome = RunOffGui([slot, slave] { return DeviceIdentify::OverRtu(*slot, Globals::SettingsFile, slave); });
    } else {
        const QString host = RzEdit_Eth_IP->text();
        const QString port = RzEdit_Eth_Port->text();
        const int unit = RzEditSpin_Eth_Net->value();
        outcome = RunOffGui([host, port, unit] { return DeviceIdentify::OverTcp(host, port, unit); });
    }
    switch (outcome.result) {
    // The found id always replaces the id text. The description is selected only when the id is
    // among the loaded types; otherwise the description is left unchanged.
    case DeviceIdentify::Result::Found: {
        const QString id = QString::number(outcome.typeId);
        DevID->setEditText(id);
        const int index = TypeIds.indexOf(id);
        if (index >= 0)
            DevDscr->setCurrentIndex(DevDscr->findText(TypeDescriptions.at(index)));
        break;
    }
    case DeviceIdentify::Result::PortError:
        AppLog::Write(QStringLiteral("Device identification: the port cannot be opened: ") + outcome.why);
        showError(QStringLiteral("TComSettings"), QStringLiteral("MsgErrorOpenCOMport"),
                  QStringLiteral("Ошибка открытия порта"));
        break;
    case DeviceIdentify::Result::NoAnswer:
        AppLog::Write(QStringLiteral("Device identification: no answer: ") + outcome.why);
        showError(QStringLiteral("TComSettings"), QStringLiteral("MsgPacketError"),
                  QStringLiteral("Не удалось считать параметры. Прибор не отвечает"));
        break;
    }
}

// Typed number text is committed first; if TakeTyped refuses, nothing is checked and the form
// stays open. Every problem found is shown together in one box.
void TNDAForm::RzBitBtn1Click()
{
    if (!NumberField::TakeTyped(this))
        return;
    NewEntryChecks::DeviceFields fields;
    fields.name = EditName->text();
    fields.typeChosen = DevDscr->currentIndex() >= 0;
    fields.typeIdText = DevID->currentText();
    fields.period = DevRqstInt->value();
    fields.waitMs = DevWtInt->value();
    // The COM check is made from the shown page's index, which equals the combo index.
    fields.comPage = RzPageControlConnect->currentIndex() == NewDeviceParams::Com;
    fields.comPort = ComPorts::CanonicalName(AddressCOMport->currentText());
    const QStringList problems = NewEntryChecks::DeviceProblemKeys(fields);
    if (!problems.isEmpty()) {
        ShowMessageBox(this, QMessageBox::Critical, commonText(QStringLiteral("MsgError"), QStringLiteral("Ошибка")),
                       NewEntryChecks::DeviceProblemText(problems));
        return;
    }
    // The timer is stopped before accepting, so no refill runs after the form has closed.
    TimerRefreshCOM->stop();
    accept();
}
