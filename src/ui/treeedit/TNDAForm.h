#pragma once

#include "edit/NetworkEditor.h"

#include <QDialog>
#include <QStringList>

#include <functional>

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class IntField;
class QStackedWidget;
class QTimer;
class QToolButton;
class lCP;

// The add-device dialog: name, type, factory number, description, poll
// period, answer time and connection of a new device, with the live
// identification of the type over Modbus RTU or TCP. It only collects and
// checks; the caller adds the device from Params() after Execute() gave OK.
class TNDAForm : public QDialog
{
    Q_OBJECT
public:
    explicit TNDAForm(QWidget *parent = nullptr);

    // The serial settings dialog of a port slot (true when it ended with
    // OK). Until one is set, "Параметры" stays disabled.
    using ComSettingsEditor = std::function<bool(lCP &slot, QWidget *parent)>;
    static void SetComSettingsEditor(ComSettingsEditor editor);
    static bool HasComSettingsEditor();
    // The port "COMn" of the text: its slot reloaded, the dialog run on it
    // and, on OK, the settings stored and the port closed so that it opens
    // afresh. False when there is no such slot, no dialog, or no OK.
    static bool EditPortSettings(const QString &portText, QWidget *parent);

    // Prepare() and the modal run; QDialog::Accepted once the input passed.
    int Execute();
    // Defaults, the type lists from the description database and the port
    // list; the port-list refresh starts.
    void Prepare();
    // What the caller reads after OK.
    NewDeviceParams Params() const;

    // Handlers.
    void RzComboBoxTypeConnectChange();
    void DevDscrChange();   // the operator chose a description
    void DevIDChange();     // the operator typed or chose an id
    void DevSerialChange();
    void TimerRefreshCOMTimer();
    void BtnConnectToDeviceClick();
    void BtnParamCOMClick();
    void File_PathDataBrowse();
    void RzBitBtn1Click();

    // The type lists, by the same index: ids and descriptions.
    QStringList TypeIds;
    QStringList TypeDescriptions;

    QLabel *LabelName;
    QLineEdit *EditName;
    QLabel *LabelDscr;
    QComboBox *DevDscr;
    QLabel *LabelID;
    QComboBox *DevID;
    QToolButton *BtnConnectToDevice;
    QLabel *LabelSerial;
    QLineEdit *DevSerial;
    QLabel *LabelRqstInt;
    IntField *DevRqstInt;
    QLabel *LabelWtInt;
    IntField *DevWtInt;
    QLabel *LabelDescription;
    QLineEdit *RzEdit1;
    QLabel *LabelTypeConnect;
    QComboBox *RzComboBoxTypeConnect;
    QStackedWidget *RzPageControlConnect;
    QWidget *TabSheetCOM;
    QLabel *LabelCOMport;
    QComboBox *AddressCOMport;
    QLabel *LabelDevNum;
    IntField *DevNum;
    QPushButton *BtnParamCOM;
    QWidget *TabSheetNET;
    QLabel *LabelEthIP;
    QLineEdit *RzEdit_Eth_IP;
    QLabel *LabelEthPort;
    QLineEdit *RzEdit_Eth_Port;
    QLabel *LabelEthNet;
    IntField *RzEditSpin_Eth_Net;
    QWidget *TabSheetFILE;
    QLabel *LabelFilePath;
    QLineEdit *File_PathData;
    QToolButton *BtnFilePath;
    QWidget *TabSheetFTP;
    QLabel *LabelFtpIP;
    QLineEdit *FTP_IP;
    QLabel *LabelFtpLogin;
    QLineEdit *FTP_Login;
    QLabel *LabelFtpPassword;
    QLineEdit *FTP_Password;
    QLabel *LabelFtpPath;
    QLineEdit *FTP_Path;
    QWidget *TabSheetDEMO;
    QTimer *TimerRefreshCOM;
    QPushButton *RzBitBtn1;
    QPushButton *RzBitBtn2;

private:
    void fillPorts();
    void showError(const QString &section, const QString &key, const QString &def);
};
