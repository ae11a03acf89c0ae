#pragma once

#include "client/ClientRefresh.h"
#include "frames/FrameHost.h"
#include "model/ViewInterfaces.h"
#include "NotifyAlarmSender.h"

#include <QDateTime>
#include <QHash>
#include <QMainWindow>
#include <QPointer>
#include <QStringList>

#include <cstdint>
#include <memory>

class QAction;
class QActionGroup;
class QChartView;
class QFrame;
class QLabel;
class QMenu;
class QMenuBar;
class QScrollArea;
class QSplitter;
class QStatusBar;
class QSystemTrayIcon;
class QTimer;
class QToolBar;
class QToolButton;
class QTreeWidget;
class QTreeWidgetItem;
class QtSoundOutput;
class ExitController;
class MainSplitters;
class NetworkTree;
class PollControl;
class LanguageMenu;
class RegulatorController;
class TreeEditController;
class RunContext;
class TChanOptions;
class DatabaseCopyCommands;
class SettingsCommands;
class ChartCommands;
class ToolCommands;
class ToolBarLook;
class TrayAnimation;
class ViewCommands;
class TLChannel;
class TLDevice;
class TLDomain;
class TModBusETH_Thread;
class TModBusFTP_Thread;
class TModBusRTU_Thread;
class TMonitorFrm;
class TreeNode;
class TDeviceOptions;
class TDomainOptions;
class TNetOptions;
class TSchemeFrame;
class SchemeController;
class ServerWaitStatus;
class TSplashScreen;
struct MainSettings;

// The main window of the run. The splash's wait timer creates it once; it
// hosts the device tree, the chart, the monitor's panel, the four properties
// frames and the scheme frame, and closing it ends the program.
//
// Components are public, under their component names, because the frames,
// dialogs and the poll road reach them through the window (polling runs
// exactly while StartAutoRequest is disabled, the frames live in
// RzPanelRight, and so on).
class TZAV_MAIN : public QMainWindow, public IMessageView, public ILampView, public IClientHost, public FrameHost
{
    Q_OBJECT
public:
    // Builds the window, creates the frames, then runs the start-up (FormCreate).
    explicit TZAV_MAIN(TSplashScreen *splash, QWidget *parent = nullptr);
    ~TZAV_MAIN() override;

    // The window of the run; null before it exists and after it is gone.
    static TZAV_MAIN *instance();

    // (Re)builds the object tree and the device tree from the databases and
    // loads the last scheme. Throws std::exception (UTF-8 message) when the
    // measurement database cannot be opened: SafeModeFlag is then set and no
    // network is left. A close asked while it serves events stops it there:
    // it returns with no network left, and the close follows.
    void LoadNetwork();

    // A step that serves events (the network load, the start of polling,
    // the code that called them) runs: the window, which frees itself on
    // closing, is not closed under it, nor while a dialog's or a wait's own
    // loop runs on the stack. A close that comes meanwhile is asked again
    // once they have returned; the program's own close (not the operator's,
    // which asks first) has the step stop at its next point.
    class ServingStep
    {
    public:
        explicit ServingStep(TZAV_MAIN &window);
        ~ServingStep();
        ServingStep(const ServingStep &) = delete;
        ServingStep &operator=(const ServingStep &) = delete;

    private:
        TZAV_MAIN &m_window;
    };
    // The program closes (or waits to close for a step or a dialog's loop):
    // a step stops at its next point and asks nothing.
    bool CloseAsked() const { return m_closing || m_closeAsked; }
    // The close without questions is coming once the steps and dialogs on
    // the stack have returned: they are asked to stop (long operations too),
    // and from now on nothing asks (ProgramClose).
    void AskClose();
    // The window system asked to close the window while a modal dialog
    // blocked it (Qt drops such a close): it is asked, as the close button
    // asks, once the dialogs and the steps under them have gone.
    void CloseRequestedWhileBlocked();
    // The splitter positions stored in SetPos.ini, as the start-up sets them.
    void LoadSplitterPositions();
    // Safe mode ends: the databases answer at last (the settings dialog's new
    // settings connect, or the server that did not answer is back). The run
    // begins as a start with its databases begins it: the panes the operator
    // left, client mode as stored, the network loaded, the administrator
    // session ended, what safe mode disabled enabled again, and polling
    // started as [Dispatcher] StartAutoRequest says. Throws as LoadNetwork
    // does when the load fails: safe mode then goes on (waiting again for a
    // server that did not answer).
    void EndSafeMode();

    // The run's shared objects: rings, port slots, dispatcher, root domain
    // and the core's device tree, which DevicesList mirrors.
    RunContext *Run() const { return m_run; }

    // --- Device tree: forwarded to Tree (tree/NetworkTree), which says what each does ---
    void FillTree();
    void UpdateTreeCommands(TreeNode *node);
    void DevicesListChange(TreeNode *node) override;
    TreeNode *SelectedNode() const;  // none before the tree exists
    // IClientHost.
    TreeNode *SelectedNode() override { return static_cast<const TZAV_MAIN *>(this)->SelectedNode(); }
    TreeNode *SelectFirstVisibleNode() override;
    QTreeWidgetItem *ItemOf(const TreeNode *node) const;
    TreeNode *NodeOf(const QTreeWidgetItem *item) const;
    void SelectNode(TreeNode *node);
    int AbsoluteIndex(const TreeNode *node) const;
    TreeNode *NodeAtAbsoluteIndex(int index) const;
    void SaveRestoreExpandState(bool save);
    // A COM port of that name is present now.
    bool IsComPortPresent(const QString &portName);
    QString networkName() const;
    // Tree dragging (used by the tree editing): automatic in administrator
    // mode with polling stopped.
    bool TreeDragAutomatic() const;
    // The monitor's panel hidden and what it holds freed.
    void DropMonitorPanel();

    // --- Polling (Polling: poll/PollControl) ---
    // Polling runs exactly while StartAutoRequest is disabled; the run
    // context's IsPollingOn() follows it.
    bool IsPollingOn() const;
    // Starts polling (or the client-mode refresh); nothing in safe mode.
    void StartPolling();
    // Stops polling (or the client-mode refresh) and resets the tree's
    // state display.
    void StopPolling();

    // IMessageView: the core's message boxes.
    void ShowMessage(const QString &text) override;
    void ShowError(const QString &text, const QString &title) override;
    bool Confirm(const QString &text, const QString &title) override;
    void ShowInfo(const QString &text, const QString &title) override;
    bool AskYesNo(const QString &text, const QString &title) override;
    // ILampView: the port activity lamps.
    void TxLamp() override { TxLedOn(); }
    void RxLamp() override { RxLedOn(); }
    // Caption: the product name, then the client-mode and administrator marks.
    void UpdateCaption();
    // The start-up's moment in the status bar, in the language's date form.
    void ShowStartTime();

    // Settings.ini: the window's own keys and the application-wide options.
    void LoadSettings();
    void SaveSettings();
    // [GLOBAL_NET] Interval and IntervalMeas: the network's view period.
    void LoadNetInterval();
    void SaveNetInterval();

    // Language: texts of a form or frame from the current language file.
    static void ApplyLanguage(QWidget *form);
    // Forwarded to Languages (settings/LanguageMenu).
    void FillLanguageMenu();
    void LangMenuClick(QAction *item);

    // FrameHost: what the property frames reach of the window
    // (frames/MainFrameHost.cpp).
    RunContext *FrameRun() const override { return m_run; }
    bool DeviceFrameFillGuard() const override { return DeviceFrameFilling != 0; }
    void SetDeviceFrameFillGuard(bool on) override { DeviceFrameFilling = on ? 1 : 0; }
    int FramePageIndex(Frame frame) const override;
    void SetFramePageIndex(Frame frame, int index) override;
    void SetViewSpan(double days) override;
    void NetViewPeriod(int &count, int &unit) const override;
    void SetNetViewPeriod(int count, int unit) override;
    void LoadNetViewPeriod() override { LoadNetInterval(); }
    void SaveNetViewPeriod() override { SaveNetInterval(); }
    void SetTreeEnableCaption(bool pollingOn) override;
    bool ChartViewOn() const override;
    MainChart *FrameChart() const override;
    void RebuildMonitor() override { toggleMonitorFrame(0x8088); }
    void ReshowSelection() override { DevicesListChange(SelectedNode()); }
    void ReloadNetwork() override;
    bool ComPortPresent(const QString &name) override { return IsComPortPresent(name); }
    void FrameWarning(const QString &text, const QString &title) override;
    QString ChooseOpenFile(const QString &title, const QString &dir, const QString &filter,
                           const QString &proposed) override;

    // 0x8088: a new monitor for the selection; 0x8000: the monitor freed.
    void ToggleMonitorFrame(int code) { toggleMonitorFrame(code); }

    // Help file of the current language; shows or hides HelpLaunchAction.
    QString ResolveHelpFile();

    // The tray icon, made now if a notification area has appeared since;
    // null while the desktop has none.
    QSystemTrayIcon *EnsureTrayIcon();

    // Database copies: one copy (a box tells how it went when the command
    // has a sender); the oldest copies beyond CountCopiesReservationDB go.
    void BackupDatabase(bool withSender);
    void PruneBackups();

    // [Skin] Enable and Name, stored by SaveSettings.
    bool SkinEnabled() const { return m_skinEnable; }
    QString SkinName() const { return m_skinName; }
    void SetSkin(bool enable, const QString &name) { m_skinEnable = enable; m_skinName = name; }

    // Port activity lamps: transmit before sending, receive after an answer.
    // GUI thread only (workers go through a queued call).
    void TxLedOn();
    void RxLedOn();

signals:
    void TrayIconCreated(QSystemTrayIcon *icon);

public slots:
    void AboutClick();
    void NAdminEnterClick();
    void NAdminExitClick();
    void StartAutoRequestExecute();
    void StopAutoRequestExecute();
    void HelpLaunchActionExecute();
    void BtnViewTreeClick();
    void BtnViewInfoClick();
    void NStructureClick();
    void NInfoClick();
    void TimerFirstStartTimer();
    void TimerRefreshSeriesTimer();
    void TimerReservationDBTimer();
    void TimerTxLedTimer();
    void TimerRxLedTimer();

public:
    // --- State of the window ---
    QStringList ExpandState;            // expand flags of the tree nodes
    int SelectedNodeIndex = 0;          // absolute index of the selected node
    int SelectedLevel = 0;              // 0 network, 1 domain, 2 device, 3 channel
    int RegulatorStatusRetries = 0;
    QDateTime StartTime;                // moment the start-up began
    int CountCopiesReservationDB = 5;   // database copies to keep
    int ImportLinesRead = 0;            // counters of the current data-file import
    int ImportLinesWithErrors = 0;
    int RegulatorCommand = 0;
    uint8_t DeviceFrameFilling = 0;     // set while the device frame fills itself
    int PageNumbChannel = 0;            // active pages of the channel and device frames
    int PageNumbDevice = 0;
    int NetInterval = 0;                // the network's view period: count ...
    int NetIntervalMeas = 0;            // ... and unit (0 years ... 4 minutes)
    double ViewSpan = 0;                // days shown on the chart's time axis
    bool ClientMode = false;            // shows what another instance stores (mirrors RunContext::ClientMode)

    // --- Command families ---
    RegulatorController *RegulatorCommands = nullptr;  // regulator start, stop and status
    TreeEditController *TreeEdits = nullptr;           // adding, deleting, moving and switching nodes
    ExitController *ExitCommands = nullptr;            // leaving the program, the tray
    MainSplitters *Splits = nullptr;                   // the splitters' positions, tree and properties panes
    NetworkTree *Tree = nullptr;                       // DevicesList: filling, selection, expand state
    PollControl *Polling = nullptr;                    // polling's start and stop, client mode's switch
    LanguageMenu *Languages = nullptr;                 // LangMenu: the interface language

    // --- Views and workers of the run ---
    QPointer<TMonitorFrm> MonitorFrame;   // the monitor in RzPanelMonitor, or none
    ClientRefresh *ClientRefresher = nullptr;  // channel status from the database, client mode
    DatabaseCopyCommands *Copies = nullptr;    // copies of the measurement database
    SettingsCommands *Settings = nullptr;      // the settings dialog, the serial-port dialog, copy schedule
    ViewCommands *Views = nullptr;             // chart, monitor and scheme views, hot spots
    SchemeController *Scheme = nullptr;        // the scheme frame's keys, files and live update
    ChartCommands *Charts = nullptr;           // the main chart, its pages, editor and print
    ToolCommands *Tools = nullptr;             // reports and the device tools
    ToolBarLook *ToolLook = nullptr;           // icons, captions and fit of tbrMain
    TrayAnimation *TrayAnimator = nullptr;     // the tray icon while polling runs
    class ReportController *Reports = nullptr;  // ReporterAct: the report form
    ServerWaitStatus *ServerWait = nullptr;    // safe mode waiting for the database server
    // The poll workers; null before they are made and after they are freed.
    TModBusRTU_Thread *RtuWorker() const { return m_rtuWorker; }
    TModBusETH_Thread *EthWorker() const { return m_ethWorker; }
    TModBusFTP_Thread *FileThread() const { return m_fileWorker; }
    // How long the close waits for each worker to finish (ms).
    static constexpr int WorkerStopTimeoutMs = 15000;

    // --- Panes ---
    QSplitter *SplitterLeft;
    QFrame *RzPanel1;
    QScrollArea *ScrollBox1;
    QTreeWidget *DevicesList;
    QSplitter *SplitterRight;
    QWidget *RzSplitterTopHost;         // RzSplitterTop with the scheme frame laid over it
    QSplitter *RzSplitterTop;
    QFrame *RzPanel2;
    QScrollArea *ScrollBox2;
    QChartView *DBChartMain;
    QFrame *RzPanelMonitor;
    QFrame *RzPanelRight;
    // The property frames scroll inside the pane: the widest of them never
    // widens it at the chart's expense.
    QScrollArea *ScrollBoxRight;

    // --- Status bar ---
    QStatusBar *RzStatusBar1;
    QLabel *RzClockStatus1;
    QLabel *RzStatusPane1;
    QLabel *RzStatusPaneTx;
    QFrame *ShapeTxLed;
    QLabel *RzStatusPaneRx;
    QFrame *ShapeRxLed;
    QLabel *RzStatusPaneStatrUpTimeLabel;
    QLabel *RzStatusPaneStatrUpTime;
    QLabel *RzStatusServerWait;         // shown while waiting for the database server

    // --- Tool bar ---
    QToolBar *tbrMain;
    QLabel *LabelManual;
    QToolButton *BtnStart;
    QToolButton *BtnStop;
    QLabel *RzLabel8;
    QToolButton *ButtonGo;
    QToolButton *ButtonStop;
    QLabel *RzLabel9;
    QToolButton *BtnViewMonitor;
    QToolButton *BtnViewChart;
    QToolButton *BtnViewScheme;
    QToolButton *BtnViewInfo;
    QToolButton *BtnViewTree;
    QLabel *RzLabel11;
    QToolButton *ButtonLogerImportData;
    QToolButton *ButtonDevParam;
    QLabel *RzLabel12;
    QToolButton *ButtonGenerat;
    QLabel *LabelNet;
    QToolButton *NAddTreeNode;
    QToolButton *NDelTreeNode;

    // --- Main menu ---
    QMenuBar *MainMenu;
    QMenu *F1;
    QAction *MAddDomain, *MDelDomain, *FAutoSearch, *MAddDev, *MDelDev;
    QMenu *NPrinter;
    QAction *NChartPreview, *NChartPrint, *NExit;
    QMenu *N13;
    QAction *NStructure, *NChart, *NMonitor, *NScheme, *NInfo;
    QMenu *NContr;
    QAction *N4, *N5, *N12, *NOffLine, *NDataLogger, *NParamDev;
    QMenu *NDB;
    QAction *NImport, *NExport;
    QMenu *NReport;
    QAction *N20;
    QMenu *AdminInp;
    QAction *NParam, *NChartSetting;
    QMenu *LangMenu;
    QActionGroup *LangGroup;
    QMenu *NAdmin;
    QAction *NAdminEnter, *NAdminExit, *AdjusterScheme;
    QMenu *N7;
    QAction *NHelp, *NCheckUpdate, *About;

    // --- Popup menus ---
    QMenu *PopupMenuTree;
    QAction *NTreeEnable, *NTreeSearch, *NTreeAdd, *NTreeDel, *NTreeDelData, *NLine1;
    QAction *NMoveTop, *NMoveUp, *NMoveDown, *NMoveBottom;
    QMenu *PopupMenuExit;
    QAction *NRestoreForm, *NExitZAV;
    QMenu *PopupMenuChart;
    QAction *NClearSetingChar, *NDelAllSettingChart;
    QMenu *PopupMenuAutoSearchDev;
    QAction *NAutoSearch;
    QMenu *PopupMenuPrintGraf;

    // --- Actions ---
    QAction *StartAutoRequest, *StopAutoRequest, *EndWork, *ChaneOptions, *ReporterAct, *RescanAct;
    QAction *RRPEEditorLaunch, *LinkToDevice, *UnlinkFromDevice, *HelpLaunchAction, *Action1;

    // --- Timers (all stopped at creation) ---
    QTimer *TimerFirstStart;              // 3000 ms: automatic polling start
    QTimer *TimerRefreshSeries;           // client-mode refresh, [Monitor] RefreshDB s
    QTimer *TimerTxLed;                   // 250 ms
    QTimer *TimerRxLed;                   // 250 ms
    QTimer *TimerStatusDevWithManualRun;  // 5000 ms
    QTimer *TimerReservationDB;           // database copies, [RestoreDB] PeriodReservationDB h

    // Null where the desktop has no notification area.
    QSystemTrayIcon *TrayIcon = nullptr;

    // --- Frames: one instance each for the run ---
    TNetOptions *NetOptions;
    TDomainOptions *DomainOptions;
    TDeviceOptions *DeviceOptions;
    TChanOptions *ChanOptions;
    TSchemeFrame *SchemeFrame;

protected:
    // The close button asks as "Выход" does; the program's own closes
    // (after "Выход", a termination signal, the session's end) ask nothing.
    void closeEvent(QCloseEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void buildForm();
    void buildMenus();
    void buildToolBar();
    void buildStatusBar();
    void buildActions();
    void buildTimers();
    void buildTray();
    void createFrames();
    void bindToAction(QAction *item, QAction *action);
    void bindToAction(QToolButton *button, QAction *action);
    void setToolVisible(QToolButton *button, bool visible);

    void FormCreate();
    void FormClose();
    void hotKey(int id);
    void reportStartupError(const QString &message);
    // The network loads and the run begins: the administrator session ends,
    // polling starts 3 s later when autoStart says so.
    void beginRun(bool autoStart);
    // SafeModeFlag is set: the database functions are disabled, client mode
    // is off, and a server that did not answer is waited for.
    void enterSafeMode();
    // The server waited for answers: the run begins, or safe mode goes on
    // with the reason the server gave.
    void serverBack(const QString &refusal);
    void showNotices();             // what OperatorNotices holds, in one box
    void applyStartupViews(bool startMonitor, bool startChart);
    void restoreFormState();
    void saveFormState();
    MainSettings currentMainSettings() const;
    static void removeSchemeScratchFiles();

    // Steps of the start-up, the network load and the shut-down.
    void createPortSlots();         // the run context with its 256 serial-port slots "COM0".."COM255"
    void createWorkers();           // request rings cleared, RTU, TCP and file threads running
    void dropNetwork();             // selection, frames and monitor forget the old network
    void buildNetwork();            // dispatcher (opens the databases), root domain, devices, channels
    void stopWorkers();             // RTU, TCP, file threads: terminate, wait (serving their calls), free
    void loadScheme(const QString &indexFile);  // the scheme's pages, then rebinding to the tree
    // The copy at start, once, when the run has begun.
    void copyAtStart();
    void makeDatabaseCopy();        // one copy of the measurement database, then pruning
    void forwardSchemeHotKey(int id);  // undo (128), redo (129), delete (130) in scheme editing

    void toggleMonitorFrame(int code);        // 0x8088: the monitor's tiles for the selection; 0x8000: none

    QPointer<TSplashScreen> m_splash;
    QHash<QToolButton *, QAction *> m_toolActions;  // tool bar slot of each button
    // [RestoreDB] RestorePointOnStart: a copy once the database has opened.
    bool m_copyAtStart = false;
    bool m_skinEnable = false;
    QString m_skinName;
    // A step or a loop of the window's own code is on the stack.
    bool stepUnderway() const;
    // The close that came during one, asked again once they have returned.
    void closeWhenStepsReturn();
    static constexpr int PendingCloseLookMs = 50;

    bool m_closing = false;
    bool m_closeAsked = false;
    int m_servingSteps = 0;  // ServingStep nesting
    // A close that came during a step: the operator's (asked again as the
    // close button asks) or the program's (without questions).
    enum class PendingClose { None, Operator, Program } m_pendingClose = PendingClose::None;
    QString m_safeModeBoxText;  // the start-up's safe-mode box, closed when the run begins meanwhile

    RunContext *m_run = nullptr;                 // owned
    TModBusRTU_Thread *m_rtuWorker = nullptr;    // owned (child)
    TModBusETH_Thread *m_ethWorker = nullptr;    // owned (child)
    TModBusFTP_Thread *m_fileWorker = nullptr;   // owned (child)
    // A worker that did not finish in time still uses the run context: then
    // neither is freed (the process is ending anyway).
    bool m_workerLeft = false;
    std::unique_ptr<QtSoundOutput> m_sound;      // the run's alarm sounds
    NotifyAlarmSender m_alarmSender;             // the run's e-mail and SMS announcements
};
