#include "TDeviceOptions.h"

#include "FrameHost.h"
#include "FrameWidgets.h"

#include "Globals.h"
#include "IniFile.h"
#include "LanguageApply.h"
#include "NumberField.h"
#include "PollRequest.h"
#include "SmsNumbersField.h"
#include "TextLimit.h"
#include "chart/ChartSettingsPage.h"
#include "chart/SeriesBuilder.h"
#include "chart/ViewPeriodGroup.h"
#include "device/TDeviceImportPanel.h"
#include "device/TLoggerPage.h"
#include "edit/NetworkEditor.h"
#include "edit/PollingSwitch.h"
#include "import/FtpSettings.h"
#include "model/DDevice.h"
#include "model/RunContext.h"
#include "model/SlotLock.h"
#include "model/TLChannel.h"
#include "model/TLDevice.h"
#include "model/TLDispatcher.h"
#include "model/TLDomain.h"
#include "model/TreeNode.h"
#include "model/lCP.h"
#include "poll/TModBusETH_Thread.h"
#include "storage/Database.h"
#include "storage/TreeColumns.h"

#include <QCheckBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalBlocker>
#include <QStackedWidget>
#include <QTabWidget>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <climits>
#include <vector>

using FrameWidgets::Named;

namespace {

// Language section of the frame: set as the langSection property in the constructor and used as
// the section of the frame's own LangText messages.
const QString kSection = QStringLiteral("TDeviceOptions");
// Key in each device's settings section that holds the connection kind index
// (ConnectCom..ConnectDemo); read by ShowDevice, written by RzComboBoxTypeConnectChange and
// rowNotStored.
const QString kConnectType = QStringLiteral("ConnectType");

// Gives page a vertical layout holding one named frame and returns that frame. The rights code
// enables or disables these frames, not the tab pages, so the tabs themselves stay clickable. Call
// it once per page, since it sets the page's layout.
QFrame *panel(QWidget *page, const char *name)
{
    auto *outer = new QVBoxLayout(page);
    auto *p = Named(new QFrame(page), name);
    outer->addWidget(p);
    return p;
}

// Appends a named widget to the stack, so a sub-page's index is the order of these calls. The
// connection combo's index is used directly as that index.
QWidget *subPage(QStackedWidget *stack, const char *name)
{
    auto *w = Named(new QWidget(stack), name);
    stack->addWidget(w);
    return w;
}

} // namespace

// Runs OnDropDown before the list opens, so the callback can refill the items the popup is about
// to show; without a callback the popup just opens.
void DropDownComboBox::showPopup()
{
    if (OnDropDown)
        OnDropDown();
    QComboBox::showPopup();
}

// The tab order set here is the index the host stores per frame (SetFramePageIndex) and restores
// in ShowDevice, so reordering the pages changes which page a stored index opens.
TDeviceOptions::TDeviceOptions(FrameHost &host, QWidget *parent) : QFrame(parent), m_host(host)
{
    setObjectName(QStringLiteral("DeviceOptions"));
    setProperty("langSection", kSection);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    PageControlDev = Named(new QTabWidget(this), "PageControlDev");
    layout->addWidget(PageControlDev);
    sTabSheet1 = FrameWidgets::Page(PageControlDev, "sTabSheet1", "Информация");
    sTabSheet3 = FrameWidgets::Page(PageControlDev, "sTabSheet3", "Параметры");
    sTabSheet2 = FrameWidgets::Page(PageControlDev, "sTabSheet2", "График");
    sTabSheetConnect = FrameWidgets::Page(PageControlDev, "sTabSheetConnect", "Подключение");
    sTabSheetAlarm = FrameWidgets::Page(PageControlDev, "sTabSheetAlarm", "Сигнализация");
    sTabSheetLogger = FrameWidgets::Page(PageControlDev, "sTabSheetLogger", "Логгер");
    LoggerPage = new TLoggerPage(sTabSheetLogger);
    (new QVBoxLayout(sTabSheetLogger))->addWidget(LoggerPage);

    buildInfoPage();
    buildParamsPage();
    ChartPage = new ChartSettingsPage(ChartSettings::Device, sTabSheet2);
    (new QVBoxLayout(sTabSheet2))->addWidget(ChartPage);
    // ViewPeriod only exists after buildParamsPage and ChartPage only after the line above, so the
    // two are linked here, after both are built.
    ViewPeriod->SetPage(ChartPage);
    buildConnectPage();
    buildAlarmPage();
    // ShowDevice switches the tab with this widget's signals blocked, so only the operator's tab
    // changes are recorded as the device frame's page.
    connect(PageControlDev, &QTabWidget::currentChanged, this, [this] { PageControlDevChange(PageControlDev); });
    FrameWidgets::LetRowsWrap(this);
}

TDeviceOptions::~TDeviceOptions() = default;

void TDeviceOptions::buildInfoPage()
{
    // The information page: serial, short name, read-only factory name and identifier,
    // description, and the move to another domain.
    RzPanelParam = panel(sTabSheet1, "RzPanelParam");
    auto *layout = new QVBoxLayout(RzPanelParam);
    auto *form = new QFormLayout;
    layout->addLayout(form);
    DevSerial = Named(new QLineEdit(RzPanelParam), "DevSerial");
    // TextLimit bounds the length of each text by the matching TreeColumns entry; the description
    // below gets the same treatment.
    TextLimit::Apply(DevSerial, TreeColumns::DeviceSerial);
    FrameWidgets::Row(form, "LabelDevSerial", "Заводской номер", DevSerial);
    ShortDevName = Named(new QLineEdit(RzPanelParam), "ShortDevName");
    TextLimit::Apply(ShortDevName, TreeColumns::DeviceName);
    FrameWidgets::Row(form, "LabelShortDevName", "Наименование", ShortDevName);
    DevName = Named(new QLineEdit(RzPanelParam), "DevName");
    FrameWidgets::ReadOnlyField(DevName);
    FrameWidgets::Row(form, "LabelDevName", "Заводское наименование прибора", DevName);
    DevID = Named(new IntField(RzPanelParam), "DevID");
    // The full int range means any factory id shows unclipped; the field is read-only and has no
    // step buttons, so it only displays.
    DevID->setRange(INT_MIN, INT_MAX);
    DevID->setReadOnly(true);
    DevID->setButtonSymbols(QAbstractSpinBox::NoButtons);
    FrameWidgets::Row(form, "LabelDevID", "Идентификатор", DevID);
    DevDscr = Named(new QPlainTextEdit(RzPanelParam), "DevDscr");
    DevDscr->setMaximumHeight(80);
    TextLimit::Apply(DevDscr, TreeColumns::DeviceDescription);
    FrameWidgets::Row(form, "LabelDevDscr", "Описание", DevDscr);

    auto *move = Named(new QGroupBox(QStringLiteral("Переместить в новый домен"), RzPanelParam), "GroupMoveDomain");
    auto *moveRow = new QHBoxLayout(move);
    RzComboBoxDomain = Named(new DropDownComboBox(move), "RzComboBoxDomain");
    // The domain list is rebuilt each time the popup opens, so domains added since the last
    // opening appear and the current domain stays excluded.
    RzComboBoxDomain->OnDropDown = [this] { RzComboBoxDomainDropDown(); };
    BtnMoveDevToNewDomain = Named(new QPushButton(QStringLiteral("Переместить"), move), "BtnMoveDevToNewDomain");
    moveRow->addWidget(RzComboBoxDomain, 1);
    moveRow->addWidget(BtnMoveDevToNewDomain);
    layout->addWidget(move);
    layout->addStretch();

    // These three store at every keystroke through save(), which skips while a fill runs.
    connect(ShortDevName, &QLineEdit::textChanged, this, [this] { ShortDevNameChange(); });
    connect(DevSerial, &QLineEdit::textChanged, this, [this] { DevSerialChange(); });
    connect(DevDscr, &QPlainTextEdit::textChanged, this, [this] { DevDscrChange(); });
    connect(BtnMoveDevToNewDomain, &QPushButton::clicked, this, [this] { BtnMoveDevToNewDomainClick(); });
}

void TDeviceOptions::buildParamsPage()
{
    RzPanelDopParam = panel(sTabSheet3, "RzPanelDopParam");
    auto *layout = new QVBoxLayout(RzPanelDopParam);
    // The polling group: the on/off switch, synchronous (whole-device) polling, the period, and
    // the answer wait. RzComboBoxTypeConnectChange and DevMassRqstClick enable the last two.
    auto *request = Named(new QGroupBox(QStringLiteral("Опрос"), RzPanelDopParam), "GroupRequest");
    auto *form = new QFormLayout(request);
    DevRqst = Named(new QCheckBox(QStringLiteral("Вкл/Выкл"), request), "DevRqst");
    form->addRow(DevRqst);
    DevMassRqst = Named(new QCheckBox(QStringLiteral("Синхронный опрос каналов"), request), "DevMassRqst");
    form->addRow(DevMassRqst);
    DevRqstInt = Named(new IntField(request), "DevRqstInt");
    // At least one period unit; sayRequestPeriod words the unit as seconds or minutes depending on
    // the connection kind.
    DevRqstInt->setRange(1, 10000000);
    LabelRequest = FrameWidgets::Row(form, "LabelRequest", "Период опроса, сек", DevRqstInt);
    LabelRequest->setProperty("keepText", true); // the connection kind words it
    DevWtInt = Named(new IntField(request), "DevWtInt");
    DevWtInt->setRange(0, 10000);
    LabelReqAnswer = FrameWidgets::Row(form, "LabelReqAnswer", "Ожидание ответа, мс", DevWtInt);
    layout->addWidget(request);

    auto *listLabel = Named(new QLabel(QStringLiteral("Состояние каналов (опрашивать / не опрашивать)"), RzPanelDopParam),
                            "LabelChDisable");
    layout->addWidget(listLabel);
    // One checkable row per existing channel, checked when the channel is polled and shown; the
    // rows are built by rebuildChannelList.
    GroupChDisable = Named(new QListWidget(RzPanelDopParam), "GroupChDisable");
    layout->addWidget(GroupChDisable, 1);
    ViewPeriod = new ViewPeriodGroup(ChartSettings::Device, RzPanelDopParam);
    // The view period group does not change the span itself but hands it to the host.
    ViewPeriod->SetViewSpan = [this](double days) { m_host.SetViewSpan(days); };
    layout->addWidget(ViewPeriod);

    // clicked, not toggled: setChecked during a fill does not reach DevRqstClick, so showing a
    // device never switches its polling.
    connect(DevRqst, &QCheckBox::clicked, this, [this] { DevRqstClick(DevRqst); });
    connect(DevMassRqst, &QCheckBox::clicked, this, [this] { DevMassRqstClick(); });
    // The operator's values only: what the program writes is never taken
    // back into the device.
    connect(DevRqstInt, &NumberField::Edited, this, [this] { DevRqstIntChange(); });
    connect(DevWtInt, &NumberField::Edited, this, [this] { DevWtIntChange(); });
    // The row's Qt::UserRole carries the channel index in the device, not the row number. Rows for
    // channels without an object are skipped, so the two can differ.
    connect(GroupChDisable, &QListWidget::itemChanged, this, [this](QListWidgetItem *item) {
        GroupChDisableChange(item->data(Qt::UserRole).toInt(), item->checkState() == Qt::Checked);
    });
}

void TDeviceOptions::buildConnectPage()
{
    RzPanelConnect = panel(sTabSheetConnect, "RzPanelConnect");
    auto *layout = new QVBoxLayout(RzPanelConnect);
    auto *kindForm = new QFormLayout;
    layout->addLayout(kindForm);
    RzComboBoxTypeConnect = Named(new QComboBox(RzPanelConnect), "RzComboBoxTypeConnect");
    // The item order must match the stacked pages added below and the ConnectCom..ConnectDemo
    // numbering. The second item reads "NET" while PortKindOf calls that kind "ETHERNET".
    RzComboBoxTypeConnect->addItems({QStringLiteral("COM"), QStringLiteral("NET"), QStringLiteral("FILE"),
                                     QStringLiteral("FTP"), QStringLiteral("DEMO")});
    FrameWidgets::Row(kindForm, "LabelTypeConnect", "Тип подключения", RzComboBoxTypeConnect);
    RzPageControlConnect = Named(new QStackedWidget(RzPanelConnect), "RzPageControlConnect");
    layout->addWidget(RzPageControlConnect, 1);

    // Index 0, the serial connection: the port (its background coloured by setPortState) and the
    // device's address on the bus.
    TabSheetCOM = subPage(RzPageControlConnect, "TabSheetCOM");
    auto *com = new QFormLayout(TabSheetCOM);
    AddressCOMport = Named(new QComboBox(TabSheetCOM), "AddressCOMport");
    FrameWidgets::Row(com, "LabelAddressCOMport", "Адрес порта", AddressCOMport);
    DevNum = Named(new IntField(TabSheetCOM), "DevNum");
    // 1..255 is the bus address range; every place that writes a stored RS_ADDRESS into this field
    // or its network twin clamps it to the same bounds.
    DevNum->setRange(1, 255);
    FrameWidgets::Row(com, "LabelDevNum", "Адрес прибора в сети", DevNum);

    // Index 1, the network connection: IP, TCP port and the device's address behind it.
    TabSheet1 = subPage(RzPageControlConnect, "TabSheet1");
    auto *net = new QFormLayout(TabSheet1);
    RzEdit_Eth_IP = Named(new QLineEdit(TabSheet1), "RzEdit_Eth_IP");
    FrameWidgets::Row(net, "LabelEth_IP", "Адрес IP", RzEdit_Eth_IP);
    RzEdit_Eth_Port = Named(new IntField(TabSheet1), "RzEdit_Eth_Port");
    RzEdit_Eth_Port->setRange(1, 65535);
    RzEdit_Eth_Port->setButtonSymbols(QAbstractSpinBox::NoButtons);
    FrameWidgets::Row(net, "LabelEth_Port", "Порт", RzEdit_Eth_Port);
    RzEditSpin_Eth_Net = Named(new IntField(TabSheet1), "RzEditSpin_Eth_Net");
    RzEditSpin_Eth_Net->setRange(1, 255);
    FrameWidgets::Row(net, "LabelEth_Net", "Адрес прибора в сети", RzEditSpin_Eth_Net);

    // The import panel itself stays hidden. Its file and FTP groups are moved into the FILE and
    // FTP sub-pages below, since adding a widget to a layout reparents it.
    ImportPanel = new TDeviceImportPanel(RzPanelConnect);
    ImportPanel->hide();
    ImportPanel->File_PathData->setReadOnly(false);

    TabSheetFILE = subPage(RzPageControlConnect, "TabSheetFILE");
    auto *file = new QVBoxLayout(TabSheetFILE);
    file->setContentsMargins(0, 0, 0, 0);
    // The browse button is created inside the file group, so it moves with the group; it is placed
    // in the group's first row only if that row is a horizontal layout.
    File_PathDataButton = Named(new QToolButton(ImportPanel->GroupImportFile), "File_PathDataButton");
    File_PathDataButton->setText(QStringLiteral("..."));
    // The browse button sits beside the path.
    if (auto *rows = qobject_cast<QVBoxLayout *>(ImportPanel->GroupImportFile->layout()))
        if (auto *pathRow = qobject_cast<QHBoxLayout *>(rows->itemAt(0)->layout()))
            pathRow->addWidget(File_PathDataButton);
    file->addWidget(ImportPanel->GroupImportFile);

    TabSheetFTP = subPage(RzPageControlConnect, "TabSheetFTP");
    auto *ftpLayout = new QVBoxLayout(TabSheetFTP);
    ftpLayout->setContentsMargins(0, 0, 0, 0);
    auto *ftp = new QFormLayout;
    ftpLayout->addLayout(ftp);
    FTP_IP = Named(new QLineEdit(TabSheetFTP), "FTP_IP");
    FrameWidgets::Row(ftp, "LabelFTP_IP", "Адрес FTP-сервера", FTP_IP);
    FTP_Path = Named(new QLineEdit(QStringLiteral("GSM_LOGGER"), TabSheetFTP), "FTP_Path");
    FrameWidgets::Row(ftp, "LabelFTP_Path", "Путь к данным на сервере", FTP_Path);
    FTP_Login = Named(new QLineEdit(TabSheetFTP), "FTP_Login");
    FrameWidgets::Row(ftp, "LabelFTP_Login", "Имя входа", FTP_Login);
    FTP_Password = Named(new QLineEdit(TabSheetFTP), "FTP_Password");
    FTP_Password->setEchoMode(QLineEdit::Password);
    FrameWidgets::Row(ftp, "LabelFTP_Password", "Пароль", FTP_Password);
    FTP_Port = Named(new IntField(TabSheetFTP), "FTP_Port");
    // The field accepts more than a TCP port can hold; 21 is the usual FTP control port and the
    // value shown until a fill loads the stored one.
    FTP_Port->setRange(0, 99999999);
    FTP_Port->setValue(21);
    FrameWidgets::Row(ftp, "LabelFTP_Port", "Порт", FTP_Port);
    FTP_Passive = Named(new QCheckBox(QStringLiteral("Пассивный режим обмена"), TabSheetFTP), "FTP_Passive");
    FTP_Passive->setChecked(true);
    ftp->addRow(FTP_Passive);
    CheckBoxDelDataOnSrvr =
        Named(new QCheckBox(QStringLiteral("Удалить данные с сервера"), TabSheetFTP), "CheckBoxDelDataOnSrvr");
    ftp->addRow(CheckBoxDelDataOnSrvr);
    ftpLayout->addWidget(ImportPanel->GroupImportFTP, 1);

    // Index 4 has no controls; it exists so the DEMO item has a page at the same index.
    TabSheetDEMO = subPage(RzPageControlConnect, "TabSheetDEMO");

    TimerRefreshCOM = new QTimer(this);
    TimerRefreshCOM->setObjectName(QStringLiteral("TimerRefreshCOM"));
    // The serial ports are enumerated again every 5000 ms while updatePortTimer keeps the timer
    // running.
    TimerRefreshCOM->setInterval(5000);
    connect(TimerRefreshCOM, &QTimer::timeout, this, [this] { TimerRefreshCOMTimer(); });
    // Switching the connection sub-page starts or stops the port refresh.
    connect(RzPageControlConnect, &QStackedWidget::currentChanged, this, [this] { updatePortTimer(); });

    // The fill calls this handler itself once the controls are written, with Filling still set, so
    // it does not store.
    connect(RzComboBoxTypeConnect, &QComboBox::currentIndexChanged, this,
            [this] { RzComboBoxTypeConnectChange(RzComboBoxTypeConnect); });
    // An address takes effect once typed whole: "40003" is never port 40.
    for (QLineEdit *e : {RzEdit_Eth_IP, FTP_IP, FTP_Login, FTP_Password, FTP_Path})
        connect(e, &QLineEdit::editingFinished, this, [this] { FTP_IPChange(); });
    // Each of these fields goes through FTP_IPChange, which writes the current kind's keys and
    // then re-applies the kind.
    for (IntField *s : {RzEdit_Eth_Port, RzEditSpin_Eth_Net, FTP_Port})
        connect(s, &IntField::valueChanged, this, [this] { FTP_IPChange(); });
    for (QCheckBox *c : {FTP_Passive, CheckBoxDelDataOnSrvr})
        connect(c, &QCheckBox::clicked, this, [this] { FTP_IPChange(); });
    // The address field stores the device's bus address directly (DevNumChange), except in client
    // mode.
    connect(DevNum, &IntField::valueChanged, this, [this] { DevNumChange(); });
    // The port list is refilled with its signals blocked (fillPortList, TimerRefreshCOMTimer), so
    // only a choice made in the combo reaches AddressCOMportChange.
    connect(AddressCOMport, &QComboBox::currentIndexChanged, this, [this] { AddressCOMportChange(); });
    // The data-file path goes to the settings file at every change; nothing in the device changes.
    connect(ImportPanel->File_PathData, &QLineEdit::textChanged, this, [this] { File_PathDataChange(); });
    connect(File_PathDataButton, &QToolButton::clicked, this, [this] { File_PathDataButtonClick(); });
    // Each import button passes itself as sender; the handlers ignore the sender and act on the
    // shown Device.
    connect(ImportPanel->BtnImportFTP, &QPushButton::clicked, this, [this] { BtnImportFTPClick(ImportPanel->BtnImportFTP); });
    connect(ImportPanel->BtnImportFTPCancel, &QPushButton::clicked, this,
            [this] { BtnImportFTPCancelClick(ImportPanel->BtnImportFTPCancel); });
    connect(ImportPanel->BtnImportFile, &QPushButton::clicked, this, [this] { BtnImportFileClick(ImportPanel->BtnImportFile); });
    connect(ImportPanel->BtnImportFileCancel, &QPushButton::clicked, this,
            [this] { BtnImportFileCancelClick(ImportPanel->BtnImportFileCancel); });
}

void TDeviceOptions::buildAlarmPage()
{
    RzPanelAlarm = panel(sTabSheetAlarm, "RzPanelAlarm");
    auto *layout = new QVBoxLayout(RzPanelAlarm);
    auto *group = Named(new QGroupBox(QStringLiteral("Аварийная сигнализация"), RzPanelAlarm), "GroupAlarm");
    auto *form = new QFormLayout(group);
    // Builds one edge field with two decimals. The bounds lie just inside the int range, so the
    // value FrameWidgets::TruncInt makes of it fits the device's whole-number work range.
    auto edge = [group](const char *name, double value) {
        auto *e = Named(new RealField(group), name);
        e->setDecimals(2);
        e->setRange(-2147483000.0, 2147483000.0);
        e->setValue(value);
        return e;
    };
    // 500 and -50 are only what the fields show before the first fill; ShowDevice overwrites them
    // with the device's work range.
    WHi_edge_edit = edge("WHi_edge_edit", 500);
    FrameWidgets::Row(form, "LabelWHi", "Верхнее значение", WHi_edge_edit);
    WLo_edge_edit = edge("WLo_edge_edit", -50);
    FrameWidgets::Row(form, "LabelWLo", "Нижнее значение", WLo_edge_edit);
    AlarmSoundDev = Named(new QCheckBox(QStringLiteral("Звуковое оповещение"), group), "AlarmSoundDev");
    form->addRow(AlarmSoundDev);
    AlarmEmailDev = Named(new QCheckBox(QStringLiteral("Оповещение на e-mail:"), group), "AlarmEmailDev");
    RzMaskEditAlarmEmail = Named(new QLineEdit(group), "RzMaskEditAlarmEmail");
    // Each address field is enabled only while its notification box is checked, both here and in
    // the fill and click handlers.
    RzMaskEditAlarmEmail->setEnabled(false);
    form->addRow(AlarmEmailDev, RzMaskEditAlarmEmail);
    AlarmSMSDev = Named(new QCheckBox(QStringLiteral("СМС-оповещение на номер:"), group), "AlarmSMSDev");
    RzMaskEditAlarmSMS = Named(new QLineEdit(group), "RzMaskEditAlarmSMS");
    RzMaskEditAlarmSMS->setEnabled(false);
    form->addRow(AlarmSMSDev, RzMaskEditAlarmSMS);
    auto *smsHint = Named(new QLabel(group), "LabelAlarmSMSHint");
    form->addRow(QString(), smsHint);
    // SmsNumbersField watches the SMS field and its hint label. Its callback reaches
    // RzMaskEditAlarmSMSChange only for an accepted text, and it is owned by the frame.
    new SmsNumbersField(RzMaskEditAlarmSMS, smsHint, [this](const QString &) { RzMaskEditAlarmSMSChange(); }, this);
    // Copies the device's edges and notification settings into every channel of the device
    // (RzBitBtnApplyClick).
    RzBitBtnApply = Named(new QPushButton(QStringLiteral("Применить для всех каналов"), group), "RzBitBtnApply");
    form->addRow(RzBitBtnApply);
    layout->addWidget(group);
    layout->addStretch();

    // Only the operator's edits store an edge: the program's own setValue calls do not emit
    // Edited.
    connect(WHi_edge_edit, &NumberField::Edited, this, [this] { WHi_edge_editChange(); });
    connect(WLo_edge_edit, &NumberField::Edited, this, [this] { WLo_edge_editChange(); });
    connect(AlarmSoundDev, &QCheckBox::clicked, this, [this] { AlarmSoundDevClick(); });
    connect(AlarmEmailDev, &QCheckBox::clicked, this, [this] { AlarmEmailDevClick(); });
    connect(AlarmSMSDev, &QCheckBox::clicked, this, [this] { AlarmSMSDevClick(); });
    connect(RzMaskEditAlarmEmail, &QLineEdit::textChanged, this, [this] { RzMaskEditAlarmEmailChange(); });
    connect(RzBitBtnApply, &QPushButton::clicked, this, [this] { RzBitBtnApplyClick(); });
}

// ---------------------------------------------------------------------------
// Helpers

QString TDeviceOptions::DefaultDataFile(const TLDevice &device)
{
    // Trailing spaces of the factory number are cut, e.g. "1234  " gives SettingsDir +
    // "Import/1234.txt". File_PathDataButtonClick trims the serial the same way for its suggested
    // name.
    QString serial = device.FACTORY_NUMB;
    while (!serial.isEmpty() && serial.back().isSpace())
        serial.chop(1);
    return Globals::SettingsDir + QStringLiteral("Import/") + serial + QStringLiteral(".txt");
}

QString TDeviceOptions::PortKindOf(int connectKind)
{
    // The index is the connection kind, and the strings are what the device's PortKind holds. An
    // index outside 0..4 gives an empty string (QStringList::value).
    static const QStringList kinds = {QStringLiteral("COM"), QStringLiteral("ETHERNET"), QStringLiteral("FILE"),
                                      QStringLiteral("FTP"), QStringLiteral("DEMO")};
    return kinds.value(connectKind);
}

// The inverse of PortKindOf by linear search: "ETHERNET" gives ConnectNet, while "NET" or any
// unknown text gives -1.
int TDeviceOptions::ConnectKindOf(const QString &portKind)
{
    for (int i = ConnectCom; i <= ConnectDemo; ++i)
        if (PortKindOf(i) == portKind)
            return i;
    return -1;
}

// Storing from handlers that do not check Filling themselves: nothing is stored while a fill
// writes the controls.
void TDeviceOptions::save()
{
    if (Device && !Filling)
        store();
}

// Stores regardless of Filling; a refused row sends the frame back to the device's stored values
// through rowNotStored.
void TDeviceOptions::store()
{
    if (Device && !Device->SaveSettings())
        rowNotStored();
}

// Rewrites the edited fields from the device inside a FillBlocker scope, so the rewrite is not
// taken as a new edit that would store again. It then puts the warning from the database's last
// row error in front of the operator.
void TDeviceOptions::rowNotStored()
{
    // The device is back as its row holds it: so are the fields, the
    // connection kind the page shows with them.
    {
        FrameWidgets::FillBlocker block(this, {ChartPage, ViewPeriod});
        ShortDevName->setText(Device->NAME_SHORT);
        DevSerial->setText(Device->FACTORY_NUMB);
        DevDscr->setPlainText(Device->DESCRIPTION);
        DevRqstInt->setValue(Device->PERIOD_REQUEST);
        // Out-of-range addresses are clamped for display, e.g. an RS_ADDRESS of 0 shows as 1 and
        // one of 300 as 255.
        DevNum->setValue(std::clamp(Device->RS_ADDRESS, 1, 255));
        RzEditSpin_Eth_Net->setValue(std::clamp(Device->RS_ADDRESS, 1, 255));
        const int kind = ConnectKindOf(Device->PortKind);
        // The combo, the sub-page and the settings key are changed only for a known kind that
        // differs from the shown one, keeping all three in agreement.
        if (kind >= 0 && kind != RzComboBoxTypeConnect->currentIndex()) {
            RzComboBoxTypeConnect->setCurrentIndex(kind);
            RzPageControlConnect->setCurrentIndex(kind);
            IniFile ini(Globals::SettingsFile);
            ini.writeInteger(Device->SettingsSection(), kConnectType, kind);
        }
        if (Device->GetKind() == TLDevice::Kind::Com)
            AddressCOMport->setCurrentIndex(AddressCOMport->findText(Device->PortName));
    }
    m_host.FrameWarning(NetworkEditor::ChangeNotStoredText(DB().LastRowWriteError()),
                        LangText(QStringLiteral("Common"), QStringLiteral("MsgError"), QStringLiteral("Ошибка")));
}

// Remembers the state and colours the port combo: green for a port that exists, red for a stored
// port not found, white when the device is not on a serial port. Both the Base and the Button
// roles are set.
void TDeviceOptions::setPortState(PortState state)
{
    m_portState = state;
    QPalette pal = AddressCOMport->palette();
    const QColor colour = state == PortState::Present ? QColor(Qt::green)
                          : state == PortState::Missing ? QColor(Qt::red)
                                                        : QColor(Qt::white);
    pal.setColor(QPalette::Base, colour);
    pal.setColor(QPalette::Button, colour);
    AddressCOMport->setPalette(pal);
}

void TDeviceOptions::fillPortList()
{
    QStringList ports;
    TLDispatcher::EnumComPorts(ports);
    // The refill runs with the combo's signals blocked, so clearing and adding items never reaches
    // AddressCOMportChange and never changes the device's port.
    const QSignalBlocker block(AddressCOMport);
    AddressCOMport->clear();
    AddressCOMport->addItems(ports);
    // A device on any other kind keeps the list but has no port selected or coloured as present.
    if (!Device || Device->GetKind() != TLDevice::Kind::Com) {
        setPortState(PortState::NotSerial);
        return;
    }
    int at = AddressCOMport->findText(Device->PortName);
    if (at >= 0) {
        setPortState(PortState::Present);
    } else {
        // The stored port stays visible, marked missing.
        AddressCOMport->addItem(Device->PortName);
        // The missing port was appended last, so it is the last index.
        at = AddressCOMport->count() - 1;
        setPortState(PortState::Missing);
    }
    AddressCOMport->setCurrentIndex(at);
}

// ---------------------------------------------------------------------------
// Fill, access and pages

void TDeviceOptions::ShowDevice(QWidget *panel, TLDevice *device)
{
    // Without a panel or a device the frame keeps what it shows.
    if (!panel || !device)
        return;
    // A selection while the frame still fills leaves it as it is, current
    // device included.
    if (m_host.DeviceFrameFillGuard())
        return;
    Device = device;
    // Raised before any control is written: GroupChDisableChange and a second ShowDevice both
    // check it and do nothing until it is lowered near the end.
    m_host.SetDeviceFrameFillGuard(true);
    // Keeps FTP_IPChange from writing the settings file while the connection fields are being
    // loaded.
    ConnectionLoading = true;
    // The import logs of the previous device are cleared; UpdateAccess then shows the new device's
    // log if the connection page is current.
    ImportPanel->RzListBox_FTP->clear();
    ImportPanel->RzListBox_File->clear();
    UpdateAccess();
    applyRights();
    Filling = true;
    // In client mode the serial port list is not filled and the connection step changes nothing of
    // the device.
    RunContext *run = m_host.FrameRun();
    const bool client = run && run->ClientMode;
    // The two flags carry decisions out of the FillBlocker scopes, so the storing they trigger
    // runs after the block ends.
    bool pathChanged = false;
    bool workRangeChanged = false;
    {
        // The chart page and view period group are left out of the block; they are filled by their
        // own steps below.
        FrameWidgets::FillBlocker block(this, {ChartPage, ViewPeriod});

        DevID->setValue(device->GetFactoryId());
        DevNum->setValue(std::clamp(device->RS_ADDRESS, 1, 255));
        DevDscr->setPlainText(device->DESCRIPTION);
        FrameWidgets::SetFieldText(DevName, device->GetTypeName());
        ShortDevName->setText(device->NAME_SHORT);
        DevRqst->setChecked(device->DoRequest);
        DevRqstInt->setValue(device->PERIOD_REQUEST);
        DevWtInt->setValue(device->WaitInterval);
        DevSerial->setText(device->FACTORY_NUMB);

        AlarmSoundDev->setChecked(device->AlarmNotificationSound);
        AlarmEmailDev->setChecked(device->AlarmNotificationEmail);
        AlarmSMSDev->setChecked(device->AlarmNotificationSMS);
        RzMaskEditAlarmEmail->setEnabled(device->AlarmNotificationEmail);
        RzMaskEditAlarmSMS->setEnabled(device->AlarmNotificationSMS);
        RzMaskEditAlarmEmail->setText(device->AlarmEmail);
        RzMaskEditAlarmSMS->setText(device->AlarmSMS);
    }
    // The logger page: yesterday to today.
    LoggerPage->ShowDevice(device);
    // Client instances do not poll, so their port list is neither enumerated nor coloured.
    if (!client)
        fillPortList();
    {
        FrameWidgets::FillBlocker block(this, {ChartPage, ViewPeriod});
        const int pageIndex = m_host.FramePageIndex(FrameHost::Frame::Device);
        const QSignalBlocker pageBlock(PageControlDev);
        // The stored page index is taken only when it names an existing tab; otherwise the first
        // tab is shown.
        PageControlDev->setCurrentIndex(pageIndex >= 0 && pageIndex < PageControlDev->count() ? pageIndex : 0);

        const IniFile ini(Globals::SettingsFile);
        const QString section = device->SettingsSection();
        // Without the key the device's own kind holds (a device stored as
        // DEMO is not turned into a COM device by being shown).
        const int ownKind = ConnectKindOf(device->PortKind);
        // A settings value outside the kinds, e.g. 7, falls back to ConnectCom.
        int kind = ini.readInteger(section, kConnectType, ownKind >= 0 ? ownKind : ConnectCom);
        if (kind < ConnectCom || kind > ConnectDemo)
            kind = ConnectCom;
        RzComboBoxTypeConnect->setCurrentIndex(kind);
        const FtpSettings ftp = FtpSettings::Load(ini, section);
        const QString path = ini.readString(section, QStringLiteral("File_PathData"), DefaultDataFile(*device));
        // Compared before writing, so pathChanged is true only when the text actually changes,
        // e.g. for a device with no stored path that shows its default file for the first time.
        pathChanged = ImportPanel->File_PathData->text() != path;
        ImportPanel->File_PathData->setText(path);
        RzEdit_Eth_IP->setText(device->ETH_IP);
        // A stored port that is no port shows as nothing, not as some number.
        if (const int port = TModBusETH_Thread::PortNumber(device->ETH_Port))
            RzEdit_Eth_Port->setValue(port);
        else
            RzEdit_Eth_Port->clear();
        RzEditSpin_Eth_Net->setValue(std::clamp(device->RS_ADDRESS, 1, 255));
        FTP_IP->setText(ftp.FTP_IP);
        FTP_Path->setText(ftp.FTP_Path);
        FTP_Login->setText(ftp.FTP_Login);
        FTP_Password->setText(ftp.FTP_Password);
        FTP_Port->setValue(ftp.FTP_Port);
        FTP_Passive->setChecked(ftp.FTP_Passive);
        CheckBoxDelDataOnSrvr->setChecked(ftp.FTP_DelData);
    }
    // The data-file path is written whenever the fill changed it, so the
    // default path gets stored.
    if (pathChanged)
        File_PathDataChange();
    // Runs with Filling still set. It selects the sub-page, sets the polling and period controls,
    // writes the kind key and applies the kind to the device outside client mode, but returns
    // before storing.
    RzComboBoxTypeConnectChange(nullptr);
    ViewPeriod->Fill(device->GetNode());
    {
        FrameWidgets::FillBlocker block(this, {ChartPage, ViewPeriod});
        // Compared as doubles against the device's int edges before the fields are overwritten, so
        // only a real difference leads to the store below.
        workRangeChanged = WHi_edge_edit->value() != double(device->GetWorkRangeHi()) ||
                           WLo_edge_edit->value() != double(device->GetWorkRangeLo());
        WHi_edge_edit->setValue(device->GetWorkRangeHi());
        WLo_edge_edit->setValue(device->GetWorkRangeLo());
        // The channel list is rebuilt inside the blocking scope, so its check states are not taken
        // as edits.
        rebuildChannelList();
    }
    // A work range other than the edits showed is stored, as a change of the
    // edits would store it.
    if (workRangeChanged)
        store();
    // Run again now that the tab and connection kind are set, so the import log matches the
    // restored page.
    UpdateAccess();
    // The guard and both flags are lowered before the chart page fills, so what that fill stores
    // goes through.
    m_host.SetDeviceFrameFillGuard(false);
    Filling = false;
    ConnectionLoading = false;
    show();
    update();
    // The timer runs only if the restored sub-page is COM, and hideEvent stopped it when the frame
    // was last hidden.
    updatePortTimer();
    // Theme, series, the scale (storing ChartAxesYAuto) and the axes.
    ChartPage->Fill(device->GetNode());
}

void TDeviceOptions::rebuildChannelList()
{
    // Also run from ShowDevice for each fill; with no device the list stays empty.
    GroupChDisable->clear();
    if (!Device)
        return;
    // The device's own channels; a channel its description lists but the
    // device never made is left out.
    for (int i = 0; i < Device->GetChannelCount(); ++i) {
        TLChannel *channel = Device->GetChannel(i);
        if (!channel)
            continue;
        // Rows are numbered from 1 by channel index, e.g. the third channel reads "3: " followed
        // by its name; the checkmark is the inverse of the channel's hide flag.
        auto *item = new QListWidgetItem(QString::number(i + 1) + QStringLiteral(": ") + channel->GetName());
        item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsUserCheckable | Qt::ItemIsSelectable);
        item->setCheckState(channel->GetHide() ? Qt::Unchecked : Qt::Checked);
        item->setData(Qt::UserRole, i);
        GroupChDisable->addItem(item);
    }
}

void TDeviceOptions::UpdateAccess()
{
    // The import log lines are shown only while the connection tab is current, for a device of the
    // FTP or file kind; any other kind gets both lists cleared.
    if (PageControlDev->currentWidget() == sTabSheetConnect && Device) {
        const TLDevice::Kind kind = Device->GetKind();
        if (kind == TLDevice::Kind::Ftp) {
            SetImportLines(FtpPage, Device->ImportLog);
        } else if (kind == TLDevice::Kind::File) {
            SetImportLines(FilePage, Device->ImportLog);
        } else {
            ImportPanel->RzListBox_FTP->clear();
            ImportPanel->RzListBox_File->clear();
        }
    }
    // Only the administrator may edit the information and parameters panels.
    const bool admin = Globals::AdminFlag != 0;
    RunContext *run = m_host.FrameRun();
    for (QWidget *w : {static_cast<QWidget *>(RzPanelParam), static_cast<QWidget *>(RzPanelDopParam)})
        w->setEnabled(admin);
    // In client mode the connection belongs to the instance that polls.
    RzPanelConnect->setEnabled(admin && !(run && run->ClientMode));
    // A second press while an import runs is refused by the request ring.
    ImportPanel->BtnImportFTP->setEnabled(admin);
    ImportPanel->BtnImportFile->setEnabled(admin);
}

// Sets the panels' enabled state from the administrator flag, adding the chart and alarm panels,
// and records the result in EditingEnabled.
void TDeviceOptions::applyRights()
{
    RunContext *run = m_host.FrameRun();
    const bool admin = Globals::AdminFlag != 0;
    EditingEnabled = admin;
    RzPanelConnect->setEnabled(admin && !(run && run->ClientMode));
    for (QWidget *w : {static_cast<QWidget *>(RzPanelDopParam), static_cast<QWidget *>(ChartPage->RzPanelGraph),
                       static_cast<QWidget *>(RzPanelParam), static_cast<QWidget *>(RzPanelAlarm)})
        w->setEnabled(admin);
}

void TDeviceOptions::PageControlDevChange(QObject *sender)
{
    Q_UNUSED(sender);
    // The index is kept per frame by the host, so the next ShowDevice opens the same tab.
    m_host.SetFramePageIndex(FrameHost::Frame::Device, PageControlDev->currentIndex());
    UpdateAccess();
    applyRights();
    updatePortTimer();
}

void TDeviceOptions::RefreshChart()
{
    // The chart page may have no series builder; then there is nothing to redraw or set up.
    if (SeriesBuilder *b = ChartPage->Builder())
        b->RefreshChart();
}

void TDeviceOptions::SetupChartAxes()
{
    if (SeriesBuilder *b = ChartPage->Builder())
        b->SetupChartAxes();
}

// ---------------------------------------------------------------------------
// "Информация" and "Параметры"

void TDeviceOptions::ShortDevNameChange()
{
    if (!Device)
        return;
    // Stored through save(), so a fill's setText does not store it again.
    Device->SetShortName(ShortDevName->text()); // relabels the node with its status
    save();
    RunContext *run = m_host.FrameRun();
    // Each channel's monitor tile has its texts set again after the device's name changes.
    if (run && run->Monitor)
        for (int i = 0; i < Device->GetChannelCount(); ++i)
            if (TLChannel *c = Device->GetChannel(i))
                run->Monitor->SetTileTexts(c);
}

void TDeviceOptions::DevSerialChange()
{
    if (!Device)
        return;
    Device->SetSerialNumber(DevSerial->text());
    save();
}

void TDeviceOptions::DevDscrChange()
{
    if (!Device)
        return;
    Device->SetDescription(DevDscr->toPlainText());
    save();
}

void TDeviceOptions::RzComboBoxDomainDropDown()
{
    // Lists the root's direct domains other than the device's own, with no item preselected, so
    // Move acts only on a target chosen in this opening.
    RzComboBoxDomain->clear();
    RunContext *run = m_host.FrameRun();
    TLDomain *root = run ? run->RootDomain.get() : nullptr;
    if (!root || !Device)
        return;
    // Each target carries its DOMAIN_IDX: two domains of one name stay apart.
    for (int i = 0; i < root->GetDomainCount(); ++i) {
        TLDomain *d = root->GetDomain(i);
        if (d && d->DOMAIN_IDX != Device->DOMAIN_ID)
            RzComboBoxDomain->addItem(d->GetName(), d->DOMAIN_IDX);
    }
    RzComboBoxDomain->setCurrentIndex(-1);
}

void TDeviceOptions::BtnMoveDevToNewDomainClick()
{
    RunContext *run = m_host.FrameRun();
    TLDomain *root = run ? run->RootDomain.get() : nullptr;
    if (!Device || !root)
        return;
    // With no item chosen, target is invalid and domain stays null, so the move is skipped and
    // only the network reload below runs.
    const QVariant target = RzComboBoxDomain->currentIndex() >= 0 ? RzComboBoxDomain->currentData() : QVariant();
    TLDomain *domain = target.isValid() ? root->FindDomain(target.toInt()) : nullptr;
    if (domain && domain->DOMAIN_IDX != Device->DOMAIN_ID) {
        TreeNode *node = domain->GetNode();
        // Only the target domain's direct child nodes are searched; a device of the same short
        // name there refuses the move before anything is changed.
        for (int i = 0; node && i < node->ChildCount(); ++i) {
            const TLDevice *other = node->Child(i)->Device();
            if (other && other != Device && other->NAME_SHORT == Device->NAME_SHORT) {
                m_host.FrameWarning(LangText(kSection, QStringLiteral("MsgMoveDuplicat"),
                                             QStringLiteral("Прибор с таким именем уже есть в домене")),
                                    LangText(QStringLiteral("Common"), QStringLiteral("MsgError"), QStringLiteral("Ошибка")));
                return;
            }
        }
        // The new domain id is set on the device and its row is written at once with SaveRow, not
        // through store().
        Device->SetDomainId(domain->DOMAIN_IDX);
        if (!Device->SaveRow()) {
            // Not moved: the tree stays as it is stored.
            RzComboBoxDomain->setCurrentIndex(-1);
            m_host.FrameWarning(NetworkEditor::ChangeNotStoredText(DB().LastRowWriteError()),
                                LangText(QStringLiteral("Common"), QStringLiteral("MsgError"), QStringLiteral("Ошибка")));
            return;
        }
    }
    // The network is reloaded after a stored move and also when no target was chosen.
    RzComboBoxDomain->setCurrentIndex(-1);
    // The reload frees this device; nothing of it is touched afterwards.
    m_host.ReloadNetwork();
}

void TDeviceOptions::DevRqstClick(QObject *sender)
{
    Q_UNUSED(sender);
    RunContext *run = m_host.FrameRun();
    // Nothing happens while a fill runs or without a run context, since PollingSwitch needs the
    // run.
    if (!Device || Filling || !run)
        return;
    PollingSwitch::SwitchDevice(*run, Device, DevRqst->isChecked());
    // The tree's enable caption follows the polling flag the switch left on the device.
    m_host.SetTreeEnableCaption(Device->DoRequest);
}

void TDeviceOptions::DevMassRqstClick()
{
    if (!Device || Filling)
        return;
    // 1 polls the device as a whole, 0 polls channel by channel; the tree labels are refreshed
    // right after.
    const bool whole = DevMassRqst->isChecked();
    Device->SetMassRequest(whole ? 1 : 0);
    Device->SetLabel(Device->NAME_SHORT);
    TreeNode *node = Device->GetNode();
    int shown = 0;
    // The device node's children are visible channels only, in channel order, so the shown counter
    // maps them: with channel 0 hidden, child 0 takes channel 1's name.
    for (int i = 0; i < Device->GetChannelCount(); ++i) {
        TLChannel *c = Device->GetChannel(i);
        if (!c || c->GetHide())
            continue;
        if (node && shown < node->ChildCount())
            node->Child(shown)->SetText(c->GetName());
        ++shown;
    }
    // The countdown restarts from a full period before polling restarts, so the first poll in the
    // new mode waits one period.
    Device->Countdown = Device->PERIOD_REQUEST;
    Device->Start();
    // The period and answer wait apply only to whole-device polling, so they are enabled only with
    // it.
    for (QWidget *w : {static_cast<QWidget *>(LabelRequest), static_cast<QWidget *>(DevRqstInt),
                       static_cast<QWidget *>(LabelReqAnswer), static_cast<QWidget *>(DevWtInt)})
        w->setEnabled(whole);
    store();
}

void TDeviceOptions::DevRqstIntChange()
{
    if (!Device || Filling)
        return;
    // The countdown takes the new period too, so a shorter period applies from now rather than
    // after the old countdown runs out.
    Device->PERIOD_REQUEST = DevRqstInt->value();
    Device->Countdown = DevRqstInt->value();
    store();
    SetupChartAxes();
}

void TDeviceOptions::DevWtIntChange()
{
    if (!Device)
        return;
    // Stored through save(), which skips during a fill.
    Device->WaitInterval = DevWtInt->value();
    save();
}

void TDeviceOptions::GroupChDisableChange(int index, bool checked)
{
    // Also refused while the host's fill guard is up, so rebuilding the list during ShowDevice
    // changes no channel.
    if (!Device || Filling || m_host.DeviceFrameFillGuard())
        return;
    TLChannel *channel = Device->GetChannel(index);
    if (!channel)
        return;
    channel->Hide = !checked;
    TreeNode *deviceNode = Device->GetNode();
    SeriesBuilder *builder = ChartPage->Builder();
    // A re-checked channel gets a tree node under the device only if it has none, and its log is
    // queried for the chart. An unchecked channel loses its node.
    if (checked) {
        if (deviceNode && !channel->GetNode()) {
            channel->SetNode(deviceNode->AddChild(channel->GetName()));
            if (builder)
                builder->QueryChannelLog(channel);
        }
    } else if (TreeNode *node = channel->GetNode()) {
        if (node->Parent())
            node->Parent()->DeleteChild(node);
    }
    if (builder)
        builder->ShowChannelSeries(channel);
    // The monitor is rebuilt and both the channel's settings and the device's hidden-channel list
    // are saved, so the choice survives a reload.
    m_host.RebuildMonitor();
    channel->SaveSettings();
    Device->SaveHiddenChannels();
}

// ---------------------------------------------------------------------------
// "Подключение"

// Files are imported every so many minutes, devices polled every so many
// seconds.
void TDeviceOptions::sayRequestPeriod()
{
    // File and FTP kinds are worded in minutes, all others in seconds; the default texts apply
    // when the language has no entry.
    const int kind = RzComboBoxTypeConnect->currentIndex();
    const bool fileKind = kind == ConnectFile || kind == ConnectFtp;
    LabelRequest->setText(fileKind ? LangText(kSection, QStringLiteral("MsgInterrPeriodMin"), QStringLiteral("Период опроса, мин"))
                                   : LangText(kSection, QStringLiteral("MsgInterrPeriodSec"), QStringLiteral("Период опроса, сек")));
}

// Re-words the period label after a language change, since the label's text depends on the
// connection kind.
void TDeviceOptions::LanguageApplied()
{
    sayRequestPeriod();
}

void TDeviceOptions::RzComboBoxTypeConnectChange(QObject *sender)
{
    Q_UNUSED(sender);
    if (!Device)
        return;
    RunContext *run = m_host.FrameRun();
    const bool client = run && run->ClientMode;
    RzPanelConnect->setEnabled(Globals::AdminFlag != 0 && !client);
    // The combo may report -1 with no item selected; clamping makes that ConnectCom.
    const int kind = std::clamp(RzComboBoxTypeConnect->currentIndex(), int(ConnectCom), int(ConnectDemo));
    RzPageControlConnect->setCurrentIndex(kind);
    // The import panel is told which of its FTP and file parts apply to the kind.
    ImportPanel->ShowKind(kind == ConnectFtp, kind == ConnectFile);
    // In client mode the device's connection is another instance's: the
    // step shows it and changes nothing of it.
    if (!client) {
        switch (kind) {
        case ConnectCom: {
            Device->RS_ADDRESS = DevNum->value();
            const QString port = AddressCOMport->currentText();
            // A COM device with no port in the list is given "COM1".
            Device->SetComDomain(port.isEmpty() ? QStringLiteral("COM1") : port);
            break;
        }
        case ConnectNet:
            // The network kind is stored on the device as "ETHERNET" (PortKindOf), and its address
            // comes from the network sub-page's field.
            Device->SetComDomain(PortKindOf(ConnectNet));
            Device->RS_ADDRESS = RzEditSpin_Eth_Net->value();
            break;
        default:
            // FILE, FTP and DEMO store their kind name as the device's port kind.
            Device->SetComDomain(PortKindOf(kind));
            break;
        }
    }
    const bool fileKind = kind == ConnectFile || kind == ConnectFtp;
    sayRequestPeriod();
    // File and FTP devices are forced to whole-device polling with the switch locked. During a
    // fill only the box is checked: DevMassRqstClick, and with it the device's MassRequest, waits
    // for the operator.
    if (fileKind) {
        const bool was = DevMassRqst->isChecked();
        {
            const QSignalBlocker block(DevMassRqst);
            DevMassRqst->setChecked(true);
        }
        // A device that imports files is polled as a whole.
        if (!was && !Filling)
            DevMassRqstClick();
        DevMassRqst->setEnabled(false);
        LabelRequest->setEnabled(true);
        DevRqstInt->setEnabled(true);
        LabelReqAnswer->setEnabled(false);
        DevWtInt->setEnabled(false);
    } else {
        // Other kinds show the device's own MassRequest, with the period and wait fields enabled
        // only for whole-device polling.
        const bool whole = Device->MassRequest != 0;
        {
            const QSignalBlocker block(DevMassRqst);
            DevMassRqst->setChecked(whole);
        }
        DevMassRqst->setEnabled(true);
        for (QWidget *w : {static_cast<QWidget *>(LabelRequest), static_cast<QWidget *>(DevRqstInt),
                           static_cast<QWidget *>(LabelReqAnswer), static_cast<QWidget *>(DevWtInt)})
            w->setEnabled(whole);
    }
    {
        // The kind key is written even during a fill, so the settings file follows what the combo
        // shows.
        IniFile ini(Globals::SettingsFile);
        ini.writeInteger(Device->SettingsSection(), kConnectType, kind);
    }
    // A fill stops here: the device is stored and the chart redrawn only for the operator's
    // change.
    if (Filling)
        return;
    store();
    SetupChartAxes();
    RefreshChart();
}

void TDeviceOptions::FTP_IPChange()
{
    // Loading the connection fields during a fill must not write them back.
    if (ConnectionLoading || !Device)
        return;
    RunContext *run = m_host.FrameRun();
    const bool client = run && run->ClientMode;
    {
        // The IniFile lives only in this block, so it is gone before RzComboBoxTypeConnectChange
        // opens its own.
        IniFile ini(Globals::SettingsFile);
        const QString s = Device->SettingsSection();
        switch (RzComboBoxTypeConnect->currentIndex()) {
        case ConnectCom:
            // In client mode only the settings file is written; the device's address stays the
            // polling instance's.
            if (!client)
                Device->RS_ADDRESS = DevNum->value();
            break;
        case ConnectNet: {
            // A port field left without a port keeps the stored one.
            const QString port =
                RzEdit_Eth_Port->Typed() ? Device->ETH_Port : QString::number(RzEdit_Eth_Port->value());
            ini.writeString(s, QStringLiteral("ETH_IP"), RzEdit_Eth_IP->text());
            ini.writeString(s, QStringLiteral("ETH_Port"), port);
            ini.writeString(s, QStringLiteral("ETH_Net"), QString::number(RzEditSpin_Eth_Net->value()));
            if (!client) {
                Device->SetEthAddress(RzEdit_Eth_IP->text(), port);
                Device->RS_ADDRESS = RzEditSpin_Eth_Net->value();
            }
            break;
        }
        case ConnectFile:
            // The same key File_PathDataChange writes at every keystroke.
            ini.writeString(s, QStringLiteral("File_PathData"), ImportPanel->File_PathData->text());
            break;
        case ConnectFtp: {
            FtpSettings f;
            f.FTP_IP = FTP_IP->text();
            f.FTP_Login = FTP_Login->text();
            f.FTP_Password = FTP_Password->text();
            f.FTP_Path = FTP_Path->text();
            f.FTP_Port = FTP_Port->value();
            f.FTP_Passive = FTP_Passive->isChecked();
            f.FTP_DelData = CheckBoxDelDataOnSrvr->isChecked();
            // The FTP settings live only in the settings file, not in the device.
            f.SaveFtpKeys(ini, s);
            break;
        }
        default:
            break;
        }
    }
    // Re-applies the kind, which stores the device and redraws the chart outside a fill.
    RzComboBoxTypeConnectChange(nullptr);
}

void TDeviceOptions::DevNumChange()
{
    if (!Device)
        return;
    RunContext *run = m_host.FrameRun();
    // In client mode the address belongs to the polling instance and is left as it is.
    if (run && run->ClientMode)
        return;
    Device->RS_ADDRESS = DevNum->value();
    save();
}

void TDeviceOptions::AddressCOMportChange()
{
    if (!Device)
        return;
    const QString name = AddressCOMport->currentText();
    RunContext *run = m_host.FrameRun();
    // Only a name the host reports as an existing port is taken, and never in client mode. Any
    // other choice colours the combo red and leaves the device's port as it was.
    if (!name.isEmpty() && m_host.ComPortPresent(name) && !(run && run->ClientMode)) {
        Device->SetComDomain(name);
        if (lCP *slot = Device->Slot) {
            // Settings the port library cannot take are put right in the
            // file; a worker using the port keeps them until polling
            // restarts. An exchange may hold the slot: no waiting for it.
            SlotLock::WhenFree(*slot, run, [](lCP &s) {
                // The next request opens the port afresh. Under the slot's
                // lock: the RTU worker reads and writes it while it holds it.
                s.Opened = 0;
                // Loading turns "Custom" into 57600 and "1.5" into 1; the
                // file keeps them until the slot is stored.
                const IniFile ini(Globals::SettingsFile);
                // The slot's port name is the settings section its serial settings are read from.
                const QString section = s.GetPortName();
                const ComPortSettings defaults;
                // Compared case-insensitively, so "custom" and "CUSTOM" count as well.
                const bool custom = ini.readString(section, QStringLiteral("BaudRate"), defaults.BaudRate)
                                        .compare(QLatin1String("Custom"), Qt::CaseInsensitive) == 0;
                const bool oneAndHalf = ini.readString(section, QStringLiteral("StopBits"), defaults.StopBits) ==
                                        QLatin1String("1.5");
                s.LoadSettings(Globals::SettingsFile);
                if (custom || oneAndHalf)
                    s.SaveSettings(Globals::SettingsFile);
            });
        }
        // The countdown restarts from a full period, so the next poll on the new port waits one
        // period.
        Device->Countdown = Device->PERIOD_REQUEST;
        setPortState(PortState::Present);
    } else {
        setPortState(PortState::Missing);
    }
    // Stored outside a fill in both branches, through save().
    save();
}

void TDeviceOptions::updatePortTimer()
{
    RunContext *run = m_host.FrameRun();
    // The refresh runs only on the COM sub-page of a non-client run; a running timer is not
    // restarted, so its interval is not reset by each page change.
    const bool on = RzPageControlConnect->currentWidget() == TabSheetCOM && !(run && run->ClientMode);
    if (on && !TimerRefreshCOM->isActive())
        TimerRefreshCOM->start();
    else if (!on)
        TimerRefreshCOM->stop();
}

void TDeviceOptions::hideEvent(QHideEvent *event)
{
    // Stopped on hiding; ShowDevice and PageControlDevChange start it again through
    // updatePortTimer.
    TimerRefreshCOM->stop();
    QFrame::hideEvent(event);
}

void TDeviceOptions::TimerRefreshCOMTimer()
{
    // A tick does nothing unless both the connection tab and its COM sub-page are current and the
    // frame is visible.
    if (RzPageControlConnect->currentWidget() != TabSheetCOM || PageControlDev->currentWidget() != sTabSheetConnect ||
        isHidden())
        return;
    QStringList ports;
    TLDispatcher::EnumComPorts(ports);
    const QSignalBlocker block(AddressCOMport);
    // The shown text is kept so that a missing stored port leaves the operator's last choice
    // selected if that port is still listed.
    const QString shown = AddressCOMport->currentText();
    AddressCOMport->clear();
    AddressCOMport->addItems(ports);
    if (!Device || Device->GetKind() != TLDevice::Kind::Com) {
        setPortState(PortState::NotSerial);
        return;
    }
    // Unlike fillPortList, a missing stored port is not added back here; the combo then falls back
    // to the shown text, or to no item if that port is gone too.
    const int at = AddressCOMport->findText(Device->PortName);
    if (at >= 0) {
        AddressCOMport->setCurrentIndex(at);
        setPortState(PortState::Present);
    } else {
        AddressCOMport->setCurrentIndex(AddressCOMport->findText(shown));
        setPortState(PortState::Missing);
    }
}

void TDeviceOptions::File_PathDataChange()
{
    if (!Device)
        return;
    IniFile ini(Globals::SettingsFile);
    // Written without checking Filling; the fill relies on this to store a default path it
    // changed.
    ini.writeString(Device->SettingsSection(), QStringLiteral("File_PathData"), ImportPanel->File_PathData->text());
}

void TDeviceOptions::File_PathDataButtonClick()
{
    if (!Device)
        return;
    QString serial = DevSerial->text();
    while (!serial.isEmpty() && serial.back().isSpace())
        serial.chop(1);
    // The dialog opens in the import folder and suggests the trimmed factory number as the file
    // name.
    const QString file = m_host.ChooseOpenFile(LangText(kSection, QStringLiteral("MsgChooseDataFile"), QStringLiteral("Файл данных")),
                                               Globals::SettingsDir + QStringLiteral("Import/"),
                                               QStringLiteral("*.txt"), serial);
    if (!file.isEmpty())
        ImportPanel->File_PathData->setText(file); // stored by its change handler
}

void TDeviceOptions::BtnImportFTPClick(QObject *sender)
{
    Q_UNUSED(sender);
    if (!Device)
        return;
    // The global stop flag and the device's cancel flag are both cleared before queueing, so a
    // past stop or cancel does not end the new import.
    Globals::PollStopFlag = 0;
    Device->ImportCancel = 0;
    // Import is disabled and Cancel enabled at once, before the request is queued.
    SetImportButtons(FtpPage, false, true);
    // Refused (a request of the device is under way, or the ring is full):
    // the buttons come back unless that request will bring them back.
    if (Device->QueueFtpRequest(PollRequest::QueuedByImportButton) != 0 && !Device->FileRequestPending)
        SetImportButtons(FtpPage, true, false);
}

void TDeviceOptions::BtnImportFTPCancelClick(QObject *sender)
{
    Q_UNUSED(sender);
    if (!Device)
        return;
    // FTP cancel sets the flag and gives the buttons back at once. The file cancel below only sets
    // the flag and leaves the buttons as they are.
    Device->ImportCancel = 1;
    SetImportButtons(FtpPage, true, false);
}

void TDeviceOptions::BtnImportFileClick(QObject *sender)
{
    Q_UNUSED(sender);
    if (!Device)
        return;
    Globals::PollStopFlag = 0;
    Device->ImportCancel = 0;
    SetImportButtons(FilePage, false, true);
    // The file list is emptied for the new import's lines; the FTP import leaves its list.
    ImportPanel->RzListBox_File->clear();
    if (Device->QueueFileRequest(PollRequest::QueuedByImportButton) != 0 && !Device->FileRequestPending)
        SetImportButtons(FilePage, true, false);
}

void TDeviceOptions::BtnImportFileCancelClick(QObject *sender)
{
    Q_UNUSED(sender);
    if (Device)
        Device->ImportCancel = 1;
}

// ---------------------------------------------------------------------------
// "Сигнализация"

void TDeviceOptions::WHi_edge_editChange()
{
    if (!Device)
        return;
    // The field's value is made an int with FrameWidgets::TruncInt before it reaches the device
    // and is stored.
    Device->SetWorkRangeHi(FrameWidgets::TruncInt(WHi_edge_edit->value()));
    store();
    // Whole numbers: the edit says what the device holds.
    const QSignalBlocker block(WHi_edge_edit);
    // The field is rewritten from the device with its signals blocked, so it shows the stored
    // whole number rather than the typed fraction, and the rewrite is not taken as another edit.
    WHi_edge_edit->setValue(Device->GetWorkRangeHi());
}

void TDeviceOptions::WLo_edge_editChange()
{
    if (!Device)
        return;
    Device->SetWorkRangeLo(FrameWidgets::TruncInt(WLo_edge_edit->value()));
    store();
    const QSignalBlocker block(WLo_edge_edit);
    // Same as the upper edge: it is rewritten with its signals blocked so it shows the stored
    // value.
    WLo_edge_edit->setValue(Device->GetWorkRangeLo());
}

void TDeviceOptions::AlarmSoundDevClick()
{
    if (!Device || Filling)
        return;
    // The flags are stored as 1 or 0, and only for the operator's click, since a fill sets the
    // boxes with Filling raised.
    Device->AlarmNotificationSound = AlarmSoundDev->isChecked() ? 1 : 0;
    store();
}

void TDeviceOptions::AlarmEmailDevClick()
{
    if (!Device || Filling)
        return;
    Device->AlarmNotificationEmail = AlarmEmailDev->isChecked() ? 1 : 0;
    // The address field follows its box, as in the fill.
    RzMaskEditAlarmEmail->setEnabled(AlarmEmailDev->isChecked());
    store();
}

void TDeviceOptions::AlarmSMSDevClick()
{
    if (!Device || Filling)
        return;
    Device->AlarmNotificationSMS = AlarmSMSDev->isChecked() ? 1 : 0;
    RzMaskEditAlarmSMS->setEnabled(AlarmSMSDev->isChecked());
    store();
}

void TDeviceOptions::RzMaskEditAlarmEmailChange()
{
    if (!Device || Filling)
        return;
    // Stored at every keystroke outside a fill; the text is taken as typed.
    Device->AlarmEmail = RzMaskEditAlarmEmail->text();
    store();
}

void TDeviceOptions::RzMaskEditAlarmSMSChange()
{
    // Called for an accepted text only (SmsNumbersField).
    const QString text = RzMaskEditAlarmSMS->text().trimmed();
    // The trimmed text is compared with the stored one, so whitespace-only changes and repeats
    // store nothing.
    if (!Device || Filling || text == Device->AlarmSMS)
        return;
    Device->AlarmSMS = text;
    store();
}

void TDeviceOptions::RzBitBtnApplyClick()
{
    if (!Device)
        return;
    // Edges still typed are taken first; a refused one keeps every channel
    // as it is.
    if (NumberField *refused = NumberField::FirstRefused(RzPanelAlarm)) {
        // The refused field names its own refusal for the warning.
        m_host.FrameWarning(refused->NamedRefusal(),
                            LangText(QStringLiteral("Common"), QStringLiteral("MsgError"), QStringLiteral("Ошибка")));
        return;
    }
    // The edges are taken as ints, as the edge handlers store them, and the same pair goes to
    // every channel.
    const int hi = FrameWidgets::TruncInt(WHi_edge_edit->value());
    const int lo = FrameWidgets::TruncInt(WLo_edge_edit->value());
    for (int i = 0; i < Device->GetChannelCount(); ++i) {
        TLChannel *c = Device->GetChannel(i);
        // Indices without a channel object are skipped; every other channel gets the same edges,
        // flags and addresses and saves its settings.
        if (!c)
            continue;
        c->WORKING_RANGE_HI = hi;
        c->WORKING_RANGE_LO = lo;
        c->AlarmNotificationSound = AlarmSoundDev->isChecked();
        c->AlarmNotificationEmail = AlarmEmailDev->isChecked();
        c->AlarmNotificationSMS = AlarmSMSDev->isChecked();
        // The e-mail is taken as typed, while the SMS numbers come from the device, which holds
        // only the accepted text.
        c->SetAlarmEmail(RzMaskEditAlarmEmail->text());
        c->SetAlarmSms(Device->AlarmSMS); // the accepted numbers, not text still refused
        c->SaveSettings();
    }
}

// ---------------------------------------------------------------------------
// IImportFrameView

TLDevice *TDeviceOptions::ShownDevice() const
{
    // A hidden frame reports no device, so the import process has no frame to write its lines,
    // progress and buttons into.
    return isHidden() ? nullptr : Device;
}

void TDeviceOptions::SetImportLines(Page page, const QStringList &lines)
{
    // FtpPage selects the FTP list; any other page selects the file list, as in the two methods
    // below.
    QListWidget *list = page == FtpPage ? ImportPanel->RzListBox_FTP : ImportPanel->RzListBox_File;
    list->clear();
    // The list is replaced, not appended to, and scrolled to its last line, so the newest import
    // line shows.
    list->addItems(lines);
    list->scrollToBottom();
}

void TDeviceOptions::SetImportProgress(Page page, int total, int done)
{
    QProgressBar *bar = page == FtpPage ? ImportPanel->RzProgressBarFTP : ImportPanel->RzProgressBarFILE;
    // A total below 1 is shown as a range of 1, and done is clamped into it: total 0 with done 5
    // shows 1 of 1, and total 10 with done 12 shows 10 of 10.
    bar->setRange(0, std::max(1, total));
    bar->setValue(std::clamp(done, 0, std::max(1, total)));
}

void TDeviceOptions::SetImportButtons(Page page, bool importEnabled, bool cancelEnabled)
{
    const bool ftp = page == FtpPage;
    (ftp ? ImportPanel->BtnImportFTP : ImportPanel->BtnImportFile)->setEnabled(importEnabled);
    (ftp ? ImportPanel->BtnImportFTPCancel : ImportPanel->BtnImportFileCancel)->setEnabled(cancelEnabled);
}

bool TDeviceOptions::DeleteDataFile() const
{
    // Read by the import process from the import panel's checkbox.
    return ImportPanel->DeleteDataFile->isChecked();
}

QString TDeviceOptions::File_PathData() const
{
    // The path as shown, which may be text still being typed; the stored value is in the device's
    // settings section.
    return ImportPanel->File_PathData->text();
}
