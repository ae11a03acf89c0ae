#pragma once

#include "model/ViewInterfaces.h"

#include <QComboBox>
#include <QFrame>

#include <functional>

class ChartSettingsPage;
class FrameHost;
class IntField;
class QCheckBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QListWidgetItem;
class QPlainTextEdit;
class QPushButton;
class QStackedWidget;
class QTabWidget;
class QTimer;
class RealField;
class QToolButton;
class TDeviceImportPanel;
class TLoggerPage;
class TLDevice;
class ViewPeriodGroup;

// A list that says when it is about to drop down (the frame refills it then).
class DropDownComboBox : public QComboBox
{
    Q_OBJECT
public:
    using QComboBox::QComboBox;
    std::function<void()> OnDropDown;
    void showPopup() override;
};

// The device's property frame: identity and domain, polling and the channel
// list, chart, connection (with the data-file imports), alarm notification
// and the logger page. One instance for the run in the main window's right
// panel. Every edit goes into the device and is stored (TLDevice::SaveSettings,
// or the device's section of Settings.ini) once it is done: a text field's
// or number field's when the operator leaves it or presses Return (a port or
// an address half typed reaches no poll), a box's at its click; only the
// administrator edits.
//
// A fill writes the controls with their signals blocked, then runs the steps
// that belong to it (connection kind, the device stored when its work range
// differs from what the edits showed, the data-file path, view period, chart
// page), so it stores only what those steps store.
class TDeviceOptions : public QFrame, public IImportFrameView
{
    Q_OBJECT
public:
    // Connection kinds: the item index of RzComboBoxTypeConnect, stored as
    // ConnectType.
    enum ConnectKind : int { ConnectCom = 0, ConnectNet = 1, ConnectFile = 2, ConnectFtp = 3, ConnectDemo = 4 };

    TDeviceOptions(FrameHost &host, QWidget *parent = nullptr);
    ~TDeviceOptions() override;

    // Fills the frame from device and shows it; nothing without a panel or a
    // device, nor while the main window's fill guard is set.
    void ShowDevice(QWidget *panel, TLDevice *device);
    // Page change: remembers the page, applies the rights.
    void PageControlDevChange(QObject *sender = nullptr);
    // Per-page state and the administrator rule of the editing panels.
    void UpdateAccess();
    void RefreshChart();
    void SetupChartAxes();

    // "Информация" and "Параметры".
    void ShortDevNameChange();
    void DevSerialChange();
    void DevDscrChange();
    void RzComboBoxDomainDropDown();
    void BtnMoveDevToNewDomainClick();
    void DevRqstClick(QObject *sender = nullptr);
    void DevMassRqstClick();
    void DevRqstIntChange();
    void DevWtIntChange();
    void GroupChDisableChange(int index, bool checked);

    // "Подключение".
    void RzComboBoxTypeConnectChange(QObject *sender = nullptr);
    void FTP_IPChange();
    void DevNumChange();
    void AddressCOMportChange();
    void TimerRefreshCOMTimer();
    void File_PathDataChange();
    void File_PathDataButtonClick();
    void BtnImportFTPClick(QObject *sender = nullptr);
    void BtnImportFTPCancelClick(QObject *sender = nullptr);
    void BtnImportFileClick(QObject *sender = nullptr);
    void BtnImportFileCancelClick(QObject *sender = nullptr);

    // After a language switch: the words that follow the connection kind.
    Q_INVOKABLE void LanguageApplied();

    // "Сигнализация".
    void WHi_edge_editChange();
    void WLo_edge_editChange();
    void AlarmSoundDevClick();
    void AlarmEmailDevClick();
    void AlarmSMSDevClick();
    void RzMaskEditAlarmEmailChange();
    void RzMaskEditAlarmSMSChange();
    void RzBitBtnApplyClick();

    // The default data file of a device: the settings folder's "Import"
    // folder, its factory number without trailing blanks, ".txt".
    static QString DefaultDataFile(const TLDevice &device);
    // The port kind of a connection kind ("COM", "ETHERNET", ...), and back
    // (-1 for a kind outside the table).
    static QString PortKindOf(int connectKind);
    static int ConnectKindOf(const QString &portKind);
    // Colour state of the port list.
    enum class PortState { Present, Missing, NotSerial };
    PortState PortListState() const { return m_portState; }

    // IImportFrameView: the connection page as the data-file import uses it.
    TLDevice *ShownDevice() const override;
    void SetImportLines(Page page, const QStringList &lines) override;
    void SetImportProgress(Page page, int total, int done) override;
    void SetImportButtons(Page page, bool importEnabled, bool cancelEnabled) override;
    bool DeleteDataFile() const override;
    QString File_PathData() const override;

    // The device shown; cleared when the network is rebuilt.
    TLDevice *Device = nullptr;
    // Set while ShowDevice writes the controls.
    bool Filling = false;
    // Set for the whole ShowDevice: the connection keys are not written back.
    bool ConnectionLoading = false;
    // The editing panels were enabled by the last fill or page change.
    bool EditingEnabled = false;

    QTabWidget *PageControlDev;
    QWidget *sTabSheet1;
    QWidget *sTabSheet3;
    QWidget *sTabSheet2;
    QWidget *sTabSheetConnect;
    QWidget *sTabSheetAlarm;
    QWidget *sTabSheetLogger;

    // "Информация"
    QFrame *RzPanelParam;
    QLineEdit *DevSerial;
    QLineEdit *ShortDevName;
    QLineEdit *DevName;
    IntField *DevID;
    QPlainTextEdit *DevDscr;
    DropDownComboBox *RzComboBoxDomain;
    QPushButton *BtnMoveDevToNewDomain;

    // "Параметры"
    QFrame *RzPanelDopParam;
    QCheckBox *DevRqst;
    QCheckBox *DevMassRqst;
    QLabel *LabelRequest;
    IntField *DevRqstInt;
    QLabel *LabelReqAnswer;
    IntField *DevWtInt;
    QListWidget *GroupChDisable;
    ViewPeriodGroup *ViewPeriod;

    // "График"
    ChartSettingsPage *ChartPage;

    // "Подключение"
    QFrame *RzPanelConnect;
    QComboBox *RzComboBoxTypeConnect;
    QStackedWidget *RzPageControlConnect;
    QWidget *TabSheetCOM;
    QWidget *TabSheet1;
    QWidget *TabSheetFILE;
    QWidget *TabSheetFTP;
    QWidget *TabSheetDEMO;
    QComboBox *AddressCOMport;
    IntField *DevNum;
    QLineEdit *RzEdit_Eth_IP;
    IntField *RzEdit_Eth_Port;
    IntField *RzEditSpin_Eth_Net;
    QToolButton *File_PathDataButton;
    QLineEdit *FTP_IP;
    QLineEdit *FTP_Path;
    QLineEdit *FTP_Login;
    QLineEdit *FTP_Password;
    IntField *FTP_Port;
    QCheckBox *FTP_Passive;
    QCheckBox *CheckBoxDelDataOnSrvr;
    QTimer *TimerRefreshCOM;
    TDeviceImportPanel *ImportPanel; // its FTP box on TabSheetFTP, its FILE box on TabSheetFILE

    // "Сигнализация"
    QFrame *RzPanelAlarm;
    RealField *WHi_edge_edit;
    RealField *WLo_edge_edit;
    QCheckBox *AlarmSoundDev;
    QCheckBox *AlarmEmailDev;
    QLineEdit *RzMaskEditAlarmEmail;
    QCheckBox *AlarmSMSDev;
    QLineEdit *RzMaskEditAlarmSMS;
    QPushButton *RzBitBtnApply;

    // "Логгер": the logger import's page.
    TLoggerPage *LoggerPage;

protected:
    // The port list is refreshed only while the frame shows.
    void hideEvent(QHideEvent *event) override;

private:
    void buildInfoPage();
    void buildParamsPage();
    void buildConnectPage();
    void buildAlarmPage();
    void sayRequestPeriod();
    void applyRights();
    void fillPortList();
    void setPortState(PortState state);
    void updatePortTimer();
    void rebuildChannelList();
    void save();
    // The device and its row now, and what follows a row the database did
    // not take: the fields back as stored, and the operator told.
    void store();
    void rowNotStored();

    FrameHost &m_host;
    PortState m_portState = PortState::NotSerial;
};
