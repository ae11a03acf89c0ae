#pragma once

#include "device/DeviceSearch.h"

#include <QDialog>

#include <functional>
#include <memory>

class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class IntField;
class QStackedWidget;
class QTimer;
class RunContext;
class TLDevice;
class TreeNode;

// The automatic device search ("Сканирование сети"): scans an address range
// of one COM port through DeviceSearch and adds the devices that answer to
// the domain selected in the device tree. The scan runs on a thread of its
// own (DeviceSearchScan) while the form stays live: "Остановить" ends it at
// its next request, and so does a close of the form, which then closes once
// the scan has ended.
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
    // Starts the scan; it goes on after the call returns (Searching()).
    void BtnSearchDevicesClick();
    void BtnStopSearchClick();

    bool Searching() const { return m_scan != nullptr; }

    QComboBox *RzComboBoxTypeConnect;
    QStackedWidget *RzPageControlConnect;
    QComboBox *AddressCOMport;
    QPushButton *BtnParamCOM;
    QLineEdit *RzEdit_Eth_IP, *RzEdit_Eth_Port;
    IntField *StartAdrrDev, *EndAdrrDev, *DevRqstInt, *DevWtInt;
    // What the scan itself waits at each address (tries and answer wait);
    // the poll period and answer wait below it are the devices' it adds.
    QLabel *LabelSearchTries;
    QGroupBox *GroupAddedDevices;
    QProgressBar *RzProgressStatusSearch;
    QLabel *RzStatusPaneFound, *RzFoundDev;
    QPushButton *BtnSearchDevices, *BtnStopSearch;
    QTimer *TimerRefreshCOM;

protected:
    void closeEvent(QCloseEvent *event) override;
    void reject() override;

private:
    void FillPorts();
    // The scan's answers, handed back to the GUI thread.
    void Found(int typeId, int address);
    void SearchEnded(int outcome);
    // Not while scanning: the scan is stopped and the form closes once it
    // has ended.
    bool mayClose();

    std::function<TreeNode *()> m_selected;
    std::function<void(TLDevice *)> m_added;
    DeviceSearch m_search;
    DeviceSearch::Options m_options;  // of the scan under way
    TreeNode *m_domainNode = nullptr; // where its devices go
    std::unique_ptr<DeviceSearchScan> m_scan;
    bool m_closeWhenEnded = false;
};
