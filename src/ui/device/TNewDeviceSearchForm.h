#pragma once

#include <QDialog>

#include <functional>

class QComboBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QSpinBox;
class QStackedWidget;
class QTimer;
class RunContext;
class TLDevice;
class TreeNode;

// The automatic device search ("Сканирование сети"): scans an address range
// of one COM port through DeviceSearch and adds the devices that answer to
// the domain selected in the device tree.
class TNewDeviceSearchForm : public QDialog
{
    Q_OBJECT
public:
    // selected: the device tree's selected node at the time of a search;
    // added: runs for each device added (the tree shows it).
    TNewDeviceSearchForm(RunContext &run, std::function<TreeNode *()> selected,
                         std::function<void(TLDevice *)> added, QWidget *parent = nullptr);

    int Execute();

    void RzComboBoxTypeConnectChange();
    void TimerRefreshCOMTimer();
    void BtnParamCOMClick();
    void BtnSearchDevicesClick();

    bool Searching() const { return m_searching; }

    QComboBox *RzComboBoxTypeConnect;
    QStackedWidget *RzPageControlConnect;
    QComboBox *AddressCOMport;
    QPushButton *BtnParamCOM;
    QLineEdit *RzEdit_Eth_IP, *RzEdit_Eth_Port;
    QSpinBox *StartAdrrDev, *EndAdrrDev, *DevRqstInt, *DevWtInt;
    QProgressBar *RzProgressStatusSearch;
    QLabel *RzStatusPaneFound, *RzFoundDev;
    QPushButton *BtnSearchDevices;
    QTimer *TimerRefreshCOM;

protected:
    void closeEvent(QCloseEvent *event) override;
    void reject() override;

private:
    void FillPorts();
    void SearchEnded();

    RunContext &m_run;
    std::function<TreeNode *()> m_selected;
    std::function<void(TLDevice *)> m_added;
    bool m_searching = false;
};
