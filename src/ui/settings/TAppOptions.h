#pragma once

#include "OptionsValues.h"

#include "maintenance/DatabaseMaintenance.h"
#include "maintenance/MaintenanceSteps.h"
#include "model/ViewInterfaces.h"

#include <QComboBox>
#include <QDialog>
#include <QToolButton>

class ErrorCodesModel;
class ErrorCodesNavigator;
class IAppOptionsHost;
class IntField;
class PortList;
class QCheckBox;
class QDateEdit;
class QFontComboBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPlainTextEdit;
class QPushButton;
class QTabWidget;
class QTableView;
class QTimer;
class TLDispatcher;

// A colour box: shows a colour kept as a settings value (red in the low
// byte) and lets the operator pick another.
class ColourBox : public QToolButton
{
    Q_OBJECT
public:
    explicit ColourBox(QWidget *parent = nullptr);
    int Value() const { return m_value; }
    void SetValue(int value);
signals:
    void Changed();
private:
    void pick();
    int m_value = 0;
};

// A drop-down list that says when it is about to open.
class DropDownBox : public QComboBox
{
    Q_OBJECT
public:
    using QComboBox::QComboBox;
    void showPopup() override;
signals:
    void DropDown();
};

// The settings dialog: password, start and exit, polling retries, database
// path and copies with the database maintenance, the monitor's look, the
// ports, the error codes, the proxy, the alarm e-mail and SMS accounts with
// their test messages, the skin. Apply saves; closing saves nothing and
// asks first while Apply is enabled (the mark of unsaved changes).
class TAppOptions : public QDialog
{
    Q_OBJECT
public:
    explicit TAppOptions(IAppOptionsHost &host, QWidget *parent = nullptr);
    ~TAppOptions() override;

    // Fills every control, opens on the first page with Apply disabled and
    // runs the dialog; its result.
    int Execute(TLDispatcher *dispatcher);
    // Execute's filling alone (tests and Execute).
    void Fill(TLDispatcher *dispatcher);

    bool ConnectionTestPassed = false;

    // --- Pages ---
    QTabWidget *RzPageControl1;
    QWidget *TabSheetMain, *TabSheet1, *TabSheet2, *TabSheet4, *TabSheetError, *TabSheetPorts, *TabSheetProxy,
        *TabSheetEmail, *TabSheetSMS;
    // Основные
    QLineEdit *iPwdInp;
    QCheckBox *NoPassword;
    QCheckBox *Logging, *NAutoStart, *CheckBoxExitCommit, *CheckBoxCloseTray, *CheckBoxExitOnlyAdmin;
    QComboBox *sSkinSelector;
    // Диспетчер
    IntField *RzGlobalCountReplyAnswer, *RzGlobalIntervalReplyAnswer, *EditRefreshDB, *EditRefreshScheme;
    QCheckBox *ClientRegimeCheckBox;
    IntField *RzNumericEdit1; // hidden: the dispatcher's WaitInterval
    // База данных
    QLineEdit *RzEditPathDB;
    QPushButton *RzBitBtn1, *RzBitBtn2;
    QLabel *StatusDB;
    IntField *EditPeriodReservationDB, *EditCountCopiesReservationDB;
    QCheckBox *CheckBoxRestorePointOnStart;
    QListWidget *RzShellBackupList;
    QPushButton *BtnCreateBackup, *BtnRestoreBackup, *BtnDelOldFiles;
    QDateEdit *RzDateTimeEditDiap;
    QPushButton *BtnCleanData, *BtnClearAll;
    // Монитор
    IntField *RzCountColMonitor;
    struct MonitorRow
    {
        QFontComboBox *Font;
        IntField *Size;
        ColourBox *Colour;
        QCheckBox *Shown; // none for the value row
    };
    MonitorRow MonitorRows[6]; // device, channel, value, parameter, unit, time
    IntField *ChMonitorDigit;
    ColourBox *ChMonitorStartColor, *ChMonitorMidColor, *ChMonitorEndColor;
    QLabel *LabelMidColor, *LabelEndColor;
    QCheckBox *ChMonitorGradient, *ChMonitorShowSecond;
    // Коды ошибок
    QTableView *DBGridErrorCode;
    ErrorCodesModel *DataSource1;
    ErrorCodesNavigator *DBNavigator1;
    // Порты
    QListWidget *PortListBox; // objectName "PortList"
    QPushButton *BtnParamCOM;
    QTimer *TimerRefreshCOM;
    // Прокси
    QComboBox *ProxyType;
    QLineEdit *ProxyHost, *ProxyUserName, *ProxyPassword;
    IntField *ProxyPort, *ReadTimeout, *TransferTimeout, *ConnectTimeout;
    // E-mail
    QLineEdit *eSMTP, *eSender, *eUser, *ePassword;
    IntField *ePort;
    QCheckBox *eSSL;
    QLabel *eCleartext; // the password would go in clear text
    QPlainTextEdit *eRecipient, *eSubjects, *eLetter;
    QPushButton *btnSenTestEmail;
    // SMS
    DropDownBox *AddressCOMportSMS;
    IntField *TimeOutCOMportSMS;
    QLineEdit *EditAlarmSMS, *BodySMS;
    QPushButton *RzBitBtnTestSMS;

    QPushButton *BtnApply;

    // How long a test message may take before the dialog stops waiting (ms).
    int TestSendBoundMs = 150000;

public slots:
    void BtnApplyClick();
    void SaveSettings();
    void ApplyAndNoRestart();
    void RzBitBtn1Click();
    void RzBitBtn2Click();
    void LoggingClick();
    void NAutoStartClick();
    void ProxyTypeChange();
    void ChMonitorGradientClick();
    void EditCountCopiesReservationDBChange();
    void sSkinSelectorChange();
    void RzPageControl1Change();
    void TimerRefreshCOMTimer();
    void PortListDblClick();
    void btnSenTestEmailClick();
    void RzBitBtnTestSMSClick();
    void AddressCOMportSMSDropDown();
    void BtnCleanDataClick();
    void BtnClearAllClick();
    void BtnCreateBackupClick();
    void BtnRestoreBackupClick();
    void RzShellBackupListClick();
    void BtnDelOldFilesClick();
    // Says on the e-mail page when the password would go in clear text.
    void ShowCleartextWarning();

    // The port list's states (tests).
    const PortList &Ports() const { return *m_ports; }

protected:
    void closeEvent(QCloseEvent *event) override;
    void reject() override;

private:
    void buildForm();
    // Sized to show every tab where the screen allows, before it opens.
    void openWide();
    void connectMarks();
    // Apply enabled (a change not saved): asks whether it may go, unless the
    // program closes without questions (then it goes, logged).
    bool mayClose();
    // Every number typed is taken; false (the operator told which field and
    // why, its page shown) when one is refused.
    bool numbersTaken();
    // A new error code not posted may go: nothing pending, a close without
    // questions (logged), or the operator's "Yes".
    bool mayDropNewCode();
    QString newCodeText() const;
    void fillCopies();
    void cleanData(bool all);
    // Hands the test message over, waits (bounded) for the sender's report
    // and tells it in the fixed English boxes.
    void testSend(const std::function<bool(IAlarmSender &, AlarmSendReport)> &send);
    // The end of a rebuild or restore: done, or what failed.
    // A file work's end: done only where the database opened again on the
    // file put in place.
    void showOutcome(const MaintenanceSteps::Outcome &outcome, const QString &doneKey, const QString &failTitle);
    QString gbakPath();
    void showError(const QString &key, const QString &def, const QString &detail = QString());

    IAppOptionsHost &m_host;
    TLDispatcher *m_dispatcher = nullptr;
    OptionsValues m_values;
    bool m_filling = false;
    bool m_hadNoPassword = false;
    bool m_closeAnswered = false;
    QWidget *m_shownPage = nullptr; // the page the last page change showed
    PortList *m_ports;
    QString m_gbak; // the tool chosen by the operator this session
};
