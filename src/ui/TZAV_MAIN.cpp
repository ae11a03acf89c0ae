#include "TZAV_MAIN.h"

#include "report/ReportController.h"

#include "AdminPassword.h"
#include "AppLog.h"
#include "AppSettings.h"
#include "DatabaseSettings.h"
#include "DisplayFormat.h"
#include "Globals.h"
#include "LeftThreads.h"
#include "LongOperations.h"
#include "ProgramClose.h"
#include "IniFile.h"
#include "LanguageApply.h"
#include "OperatorNotices.h"
#include "MainSettings.h"
#include "MessageBoxes.h"
#include "frames/TChanOptions.h"
#include "frames/TDeviceOptions.h"
#include "frames/TDomainOptions.h"
#include "TFormPwdAdmin.h"
#include "frames/TNetOptions.h"
#include "SchemeDocument.h"
#include "TSchemeFrame.h"
#include "copies/DatabaseCopyCommands.h"
#include "settings/SettingsCommands.h"
#include "chart/ChartCommands.h"
#include "chart/ChartSettingsPage.h"
#include "chart/MainChart.h"
#include "chart/SeriesBuilder.h"
#include "model/TLDispatcher.h"
#include "views/HelpFile.h"
#include "views/HelpViewer.h"
#include "views/ToolBarLook.h"
#include "views/ToolCommands.h"
#include "device/DeviceTools.h"
#include "views/TrayAnimation.h"
#include "views/ViewCommands.h"
#include "scheme/SchemeController.h"
#include "TSplashScreen.h"
#include "ScreenFit.h"
#include "layout/MainSplitters.h"
#include "tree/NetworkTree.h"
#include "poll/PollControl.h"
#include "settings/LanguageMenu.h"
#include "admin/ExitController.h"
#include "admin/RegulatorController.h"
#include "treeedit/TreeEditController.h"
#include "storage/ServerWaitStatus.h"
#include "storage/TStoreStatus.h"
#include "poll/TPollStatus.h"
#include "alarms/TAlarmStatus.h"

#include "client/ClientRefresh.h"
#include "monitor/TMonitorFrm.h"
#include "import/TModBusFTP_Thread.h"
#include "poll/TModBusETH_Thread.h"
#include "poll/TModBusRTU_Thread.h"
#include "sound/QtSoundOutput.h"

#include "model/RunContext.h"
#include "model/TLDevice.h"
#include "model/TLDomain.h"
#include "model/TreeNode.h"
#include "storage/Database.h"

#include <QActionGroup>
#include <QApplication>
#include <QChart>
#include <QChartView>
#include <QCloseEvent>
#include <QDesktopServices>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPainter>
#include <QScrollArea>
#include <QShortcut>
#include <QSplitter>
#include <QStackedLayout>
#include <QStatusBar>
#include <QSystemTrayIcon>
#include <QTabWidget>
#include <QThread>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QTreeWidget>
#include <QUrl>
#include <QVBoxLayout>

#include <algorithm>
#include <climits>
#include <stdexcept>
#include <utility>

namespace {

TZAV_MAIN *s_instance = nullptr;

const QString kSection = QStringLiteral("TZAV_MAIN");
const QString kFormState = QStringLiteral("FormState");

// The caption's built-in default and the tray hint: the product's Russian name.
QString productCaption()
{
    return TSplashScreen::ProductName(QStringLiteral("Русский")) + QStringLiteral(" TOLVAN®");
}

int secondsToMs(qint64 seconds)
{
    return int(std::clamp<qint64>(seconds * 1000, 0, INT_MAX));
}

// Date and time as the status bar shows them: the date alone at midnight.
QString dateTimeText(const QDateTime &dt)
{
    if (!dt.isValid())
        return QString();
    const QLocale locale = InterfaceLocale();
    if (dt.time() == QTime(0, 0))
        return DisplayFormat::Date(dt.date(), locale);
    return DisplayFormat::DateTime(dt, locale);
}

void setLed(QFrame *led, const char *colour)
{
    led->setStyleSheet(QStringLiteral("background-color: %1; border: 1px solid #606060;").arg(QLatin1String(colour)));
}

QPixmap trayPixmap()
{
    QPixmap pm(16, 16);
    pm.fill(QColor(0x10, 0x3a, 0x6b));
    QPainter p(&pm);
    p.setPen(QPen(Qt::white, 2));
    p.drawPolyline(QPolygon({QPoint(1, 12), QPoint(5, 7), QPoint(9, 10), QPoint(14, 3)}));
    return pm;
}
}

TZAV_MAIN::TZAV_MAIN(TSplashScreen *splash, QWidget *parent) : QMainWindow(parent), m_splash(splash)
{
    s_instance = this;
    // The run begins: a close without questions of an earlier window (tests
    // make several in one process) holds no more.
    ProgramClose::Reset();
    setObjectName(QStringLiteral("ZAV_MAIN"));
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(QStringLiteral("ZAV"));
    ResizeWithinScreen(this, QSize(1024, 700));
    buildForm();
    Splits = new MainSplitters(*this);
    Tree = new NetworkTree(*this);
    Polling = new PollControl(*this);
    Languages = new LanguageMenu(*this);

    StartTime = QDateTime();
    ViewSpan = 0;
    createFrames();
    createPortSlots();
    createWorkers();
    // The client-mode cycle owns TimerRefreshSeries; nothing else listens to it.
    Copies = new DatabaseCopyCommands(this);
    Settings = new SettingsCommands(*this);
    Views = new ViewCommands(*this);
    Scheme = new SchemeController(*this);
    Scheme->AttachWorker(m_rtuWorker);
    Charts = new ChartCommands(*this);
    Tools = new ToolCommands(*this);
    TrayAnimator = new TrayAnimation(TrayIcon, QIcon(trayPixmap()), this);
    for (ChartSettingsPage *page : {NetOptions->ChartPage, DomainOptions->ChartPage, DeviceOptions->ChartPage, ChanOptions->ChartPage}) {
        page->SetChart(Charts->Chart());
        page->Builder()->ChartShown = [this] { return BtnViewChart->isChecked(); };
        page->Builder()->NetSpan = [this] { return PeriodToDays(NetIntervalMeas, NetInterval); };
    }
    m_run->Charts = Charts->Chart();
    ClientRefresher = new ClientRefresh(*m_run, TimerRefreshSeries, this);
    ClientRefresher->SetHost(this);
    ClientRefresher->SetChartRows(Charts->Chart());
    connect(ClientRefresher, &ClientRefresh::RefreshActiveChanged, NOffLine, &QAction::setChecked);
    connect(ClientRefresher, &ClientRefresh::ClientModeChanged, this, [this](bool on) {
        ClientMode = on;
        UpdateCaption();
    });
    connect(NOffLine, &QAction::triggered, Polling, &PollControl::NOffLineClick);
    Reports = new ReportController(this);
    Tools->Reporter = Reports;
    ExpandState.clear();
    RegulatorCommands = new RegulatorController(this);
    Tools->ParameterEditor = new ParamEditorTool(this, this, this, RegulatorCommands);
    TreeEdits = new TreeEditController(this);
    Tools->MemoryReader = new MemoryReaderTool(this);
    TreeEdits->SetDeviceSearch(new DeviceSearchTool(this));
    ExitCommands = new ExitController(this);

    FormCreate();
}

TZAV_MAIN::~TZAV_MAIN()
{
    // The helpers' event filters come off the widgets before those go: a
    // widget sends events while it is destroyed, when this window is half
    // gone.
    SplitterRight->removeEventFilter(Splits);
    DevicesList->viewport()->removeEventFilter(TreeEdits);
    DBChartMain->removeEventFilter(Charts->Chart());
    OperatorNotices::SetListener({});
    // The view stops mirroring before the network goes, and the core's
    // message and lamp views go with the window.
    // Workers first (a no-op after the close), then whatever reports to
    // the run context.
    stopWorkers();
    delete ClientRefresher;
    ClientRefresher = nullptr;
    if (MonitorFrame)
        delete MonitorFrame.data();
    Tree->Unmirror();
    if (m_run) {
        m_run->Messages = nullptr;
        m_run->Lamps = nullptr;
        m_run->Monitor = nullptr;
        m_run->Charts = nullptr;
        m_run->Sound = nullptr;
        m_run->AlarmSender = nullptr;
        m_run->ImportFrame = nullptr;
        m_run->ChannelFrame = nullptr;
        if (m_workerLeft) {
            // A worker still runs on the network: nothing it reads is freed
            // (the program's end joins it or ends with it); the storage
            // closes all the same, so what was queued is stored or journaled.
            DB().Close();
        } else {
            delete m_run;
        }
        m_run = nullptr;
    }
    if (s_instance == this)
        s_instance = nullptr;
}

TZAV_MAIN *TZAV_MAIN::instance()
{
    return s_instance;
}

// ---------------------------------------------------------------------------
// The form

void TZAV_MAIN::buildForm()
{
    buildActions();
    buildMenus();
    buildToolBar();
    buildStatusBar();
    buildTimers();

    // Left: the tree; right: the chart and monitor over each other, then the
    // properties frames.
    SplitterLeft = new QSplitter(Qt::Horizontal, this);
    SplitterLeft->setObjectName(QStringLiteral("SplitterLeft"));
    SplitterLeft->setProperty("designPosition", 214);
    setCentralWidget(SplitterLeft);

    RzPanel1 = new QFrame(SplitterLeft);
    RzPanel1->setObjectName(QStringLiteral("RzPanel1"));
    auto *l1 = new QVBoxLayout(RzPanel1);
    l1->setContentsMargins(0, 0, 0, 0);
    ScrollBox1 = new QScrollArea(RzPanel1);
    ScrollBox1->setObjectName(QStringLiteral("ScrollBox1"));
    ScrollBox1->setWidgetResizable(true);
    l1->addWidget(ScrollBox1);
    DevicesList = new QTreeWidget;
    DevicesList->setObjectName(QStringLiteral("DevicesList"));
    DevicesList->setHeaderHidden(true);
    DevicesList->setColumnCount(1);
    DevicesList->setEditTriggers(QAbstractItemView::NoEditTriggers);
    DevicesList->setDragDropMode(QAbstractItemView::NoDragDrop);
    DevicesList->setContextMenuPolicy(Qt::CustomContextMenu);
    ScrollBox1->setWidget(DevicesList);

    SplitterRight = new QSplitter(Qt::Horizontal, SplitterLeft);
    SplitterRight->setObjectName(QStringLiteral("SplitterRight"));
    SplitterRight->setProperty("designPosition", 870);

    // The scheme frame lies over RzSplitterTop; a splitter would take it as
    // a third pane, so both sit in a host that stacks them.
    RzSplitterTopHost = new QWidget(SplitterRight);
    RzSplitterTopHost->setObjectName(QStringLiteral("RzSplitterTopHost"));
    auto *stack = new QStackedLayout(RzSplitterTopHost);
    stack->setStackingMode(QStackedLayout::StackAll);
    RzSplitterTop = new QSplitter(Qt::Vertical);
    RzSplitterTop->setObjectName(QStringLiteral("RzSplitterTop"));
    RzSplitterTop->setProperty("designPosition", 662);
    stack->addWidget(RzSplitterTop);

    RzPanel2 = new QFrame(RzSplitterTop);
    RzPanel2->setObjectName(QStringLiteral("RzPanel2"));
    auto *l2 = new QVBoxLayout(RzPanel2);
    l2->setContentsMargins(0, 0, 0, 0);
    ScrollBox2 = new QScrollArea(RzPanel2);
    ScrollBox2->setObjectName(QStringLiteral("ScrollBox2"));
    ScrollBox2->setWidgetResizable(true);
    l2->addWidget(ScrollBox2);
    DBChartMain = new QChartView(new QChart);
    DBChartMain->setObjectName(QStringLiteral("DBChartMain"));
    DBChartMain->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(DBChartMain, &QWidget::customContextMenuRequested, this,
            [this](const QPoint &p) { PopupMenuPrintGraf->popup(DBChartMain->mapToGlobal(p)); });
    ScrollBox2->setWidget(DBChartMain);

    RzPanelMonitor = new QFrame(RzSplitterTop);
    RzPanelMonitor->setObjectName(QStringLiteral("RzPanelMonitor"));
    new QVBoxLayout(RzPanelMonitor);

    RzPanelRight = new QFrame(SplitterRight);
    RzPanelRight->setObjectName(QStringLiteral("RzPanelRight"));
    auto *lr = new QVBoxLayout(RzPanelRight);
    lr->setContentsMargins(0, 0, 0, 0);
    ScrollBoxRight = new QScrollArea(RzPanelRight);
    ScrollBoxRight->setObjectName(QStringLiteral("ScrollBoxRight"));
    ScrollBoxRight->setFrameShape(QFrame::NoFrame);
    ScrollBoxRight->setWidgetResizable(true);
    auto *frames = new QWidget;
    frames->setObjectName(QStringLiteral("RzPanelRightFrames"));
    (new QVBoxLayout(frames))->setContentsMargins(0, 0, 0, 0);
    ScrollBoxRight->setWidget(frames);
    lr->addWidget(ScrollBoxRight);

    // The tree keeps its width when the window grows; the other two keep
    // their proportions (74 % and 90 % at design).
    SplitterLeft->setStretchFactor(0, 0);
    SplitterLeft->setStretchFactor(1, 1);
    SplitterLeft->setSizes({214, 810});
    SplitterRight->setStretchFactor(0, 3);
    SplitterRight->setStretchFactor(1, 1);
    SplitterRight->setSizes({74, 26});
    RzSplitterTop->setStretchFactor(0, 9);
    RzSplitterTop->setStretchFactor(1, 1);
    RzSplitterTop->setSizes({90, 10});

    buildTray();
}

void TZAV_MAIN::buildActions()
{
    auto action = [this](const char *name, const QString &caption, const QString &hint = QString()) {
        auto *a = new QAction(caption, this);
        a->setObjectName(QString::fromLatin1(name));
        a->setToolTip(hint);
        a->setStatusTip(hint);
        addAction(a);  // shortcuts work wherever the window has focus
        return a;
    };
    StartAutoRequest = action("StartAutoRequest", QStringLiteral("Запуск автоматического опроса"),
                              QStringLiteral("Запуск автоматического опроса"));
    StopAutoRequest = action("StopAutoRequest", QStringLiteral("Остановка автоматического опроса"),
                             QStringLiteral("Остановка автоматического опроса"));
    StartAutoRequest->setVisible(false);
    StopAutoRequest->setVisible(false);
    StopAutoRequest->setEnabled(false);
    EndWork = action("EndWork", QStringLiteral("&Выход"), QStringLiteral("Выход из программы"));
    EndWork->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_X));
    ChaneOptions = action("ChaneOptions", QStringLiteral("Настройки"), QStringLiteral("Настройки программы"));
    ReporterAct = action("ReporterAct", QStringLiteral("Отчеты"), QStringLiteral("Генератор отчетов"));
    RescanAct = action("RescanAct", QStringLiteral("Обновить сеть"), QStringLiteral("Перечитать сеть из базы данных"));
    RRPEEditorLaunch = action("RRPEEditorLaunch", QStringLiteral("Редактор параметров"), QStringLiteral("Редактор параметров прибора"));
    LinkToDevice = action("LinkToDevice", QStringLiteral("Запустить процесс"));
    UnlinkFromDevice = action("UnlinkFromDevice", QStringLiteral("Остановить процесс"));
    HelpLaunchAction = action("HelpLaunchAction", QStringLiteral("Справка по ZAV"), QStringLiteral("Справка по ZAV"));
    Action1 = action("Action1", QStringLiteral("Action1"));
    connect(HelpLaunchAction, &QAction::triggered, this, &TZAV_MAIN::HelpLaunchActionExecute);
    connect(StartAutoRequest, &QAction::triggered, this, &TZAV_MAIN::StartAutoRequestExecute);
    connect(StopAutoRequest, &QAction::triggered, this, &TZAV_MAIN::StopAutoRequestExecute);
}

void TZAV_MAIN::buildMenus()
{
    // Menu items carry "menuItem": a caption missing from the language file
    // turns them into separators, as the old menus did.
    auto item = [](QMenu *menu, const char *name, const QString &caption) {
        auto *a = new QAction(caption, menu);
        a->setObjectName(QString::fromLatin1(name));
        a->setProperty("menuItem", true);
        menu->addAction(a);
        return a;
    };
    auto separator = [](QMenu *menu, const char *name) {
        auto *a = new QAction(menu);
        a->setObjectName(QString::fromLatin1(name));
        a->setProperty("menuItem", true);
        a->setSeparator(true);
        a->setText(QStringLiteral("-"));
        menu->addAction(a);
        return a;
    };
    auto submenu = [this](const char *name, const QString &caption) {
        auto *m = new QMenu(caption, this);
        m->setObjectName(QString::fromLatin1(name));
        m->setProperty("menuItem", true);
        return m;
    };
    auto popup = [this](const char *name) {
        auto *m = new QMenu(this);
        m->setObjectName(QString::fromLatin1(name));
        return m;
    };

    MainMenu = new QMenuBar(this);
    MainMenu->setObjectName(QStringLiteral("MainMenu"));
    setMenuBar(MainMenu);

    F1 = submenu("F1", QStringLiteral("Файл"));
    MAddDomain = item(F1, "MAddDomain", QStringLiteral("Добавить домен"));
    MDelDomain = item(F1, "MDelDomain", QStringLiteral("Удалить домен"));
    FAutoSearch = item(F1, "FAutoSearch", QStringLiteral("Автопоиск"));
    MAddDev = item(F1, "MAddDev", QStringLiteral("Добавить прибор"));
    MDelDev = item(F1, "MDelDev", QStringLiteral("Удалить прибор"));
    NPrinter = submenu("NPrinter", QStringLiteral("Печать"));
    F1->addMenu(NPrinter);
    NChartPreview = item(NPrinter, "NChartPreview", QStringLiteral("Предварительный просмотр"));
    NChartPrint = item(NPrinter, "NChartPrint", QStringLiteral("Печать графика"));
    NExit = item(F1, "NExit", QStringLiteral("Выход"));
    NExit->setShortcut(QKeySequence(Qt::ALT | Qt::Key_F4));
    NExit->setShortcutContext(Qt::WidgetShortcut);  // shown only; the window manager owns Alt+F4
    bindToAction(NExit, EndWork);
    MainMenu->addMenu(F1);

    N13 = submenu("N13", QStringLiteral("Вид"));
    NStructure = item(N13, "NStructure", QStringLiteral("Структура"));
    NChart = item(N13, "NChart", QStringLiteral("График"));
    NMonitor = item(N13, "NMonitor", QStringLiteral("Монитор"));
    NScheme = item(N13, "NScheme", QStringLiteral("Мнемосхема"));
    NInfo = item(N13, "NInfo", QStringLiteral("Параметры"));
    for (QAction *a : {NStructure, NChart, NMonitor, NScheme, NInfo}) {
        a->setCheckable(true);
        a->setChecked(a != NScheme);
    }
    connect(NStructure, &QAction::triggered, this, &TZAV_MAIN::NStructureClick);
    connect(NInfo, &QAction::triggered, this, &TZAV_MAIN::NInfoClick);
    MainMenu->addMenu(N13);

    NContr = submenu("NContr", QStringLiteral("Управление"));
    N4 = item(NContr, "N4", QStringLiteral("Запуск автоматического опроса"));
    bindToAction(N4, StartAutoRequest);
    N5 = item(NContr, "N5", QStringLiteral("Остановка автоматического опроса"));
    bindToAction(N5, StopAutoRequest);
    N12 = item(NContr, "N12", QStringLiteral("Обновить сеть"));
    bindToAction(N12, RescanAct);
    NOffLine = item(NContr, "NOffLine", QStringLiteral("Работать автономно"));
    NOffLine->setCheckable(true);
    NOffLine->setVisible(false);
    NDataLogger = item(NContr, "NDataLogger", QStringLiteral("Данные логгера"));
    NParamDev = item(NContr, "NParamDev", QStringLiteral("Параметры прибора"));
    MainMenu->addMenu(NContr);

    NDB = submenu("NDB", QStringLiteral("БД"));
    NImport = item(NDB, "NImport", QStringLiteral("Импорт"));
    NExport = item(NDB, "NExport", QStringLiteral("Экспорт"));
    MainMenu->addMenu(NDB);

    NReport = submenu("NReport", QStringLiteral("Отчет"));
    N20 = item(NReport, "N20", QStringLiteral("Генератор отчетов..."));
    bindToAction(N20, ReporterAct);
    MainMenu->addMenu(NReport);

    AdminInp = submenu("AdminInp", QStringLiteral("Конфигурация"));
    NParam = item(AdminInp, "NParam", QStringLiteral("Настройки..."));
    bindToAction(NParam, ChaneOptions);
    NChartSetting = item(AdminInp, "NChartSetting", QStringLiteral("Настройка графика"));
    LangMenu = submenu("LangMenu", QStringLiteral("Язык интерфейса"));
    AdminInp->addMenu(LangMenu);
    LangMenu->menuAction()->setVisible(false);  // until language files are found
    LangGroup = new QActionGroup(LangMenu);
    LangGroup->setExclusive(true);
    MainMenu->addMenu(AdminInp);

    NAdmin = submenu("NAdmin", QStringLiteral("Админ"));
    NAdminEnter = item(NAdmin, "NAdminEnter", QStringLiteral("Начать сеанс"));
    NAdminExit = item(NAdmin, "NAdminExit", QStringLiteral("Завершить сеанс"));
    AdjusterScheme = item(NAdmin, "AdjusterScheme", QStringLiteral("Сеанс наладчика"));
    AdjusterScheme->setCheckable(true);
    connect(NAdminEnter, &QAction::triggered, this, &TZAV_MAIN::NAdminEnterClick);
    connect(NAdminExit, &QAction::triggered, this, &TZAV_MAIN::NAdminExitClick);
    MainMenu->addMenu(NAdmin);

    N7 = submenu("N7", QStringLiteral("Помощь"));
    NHelp = item(N7, "NHelp", QStringLiteral("Справка по ZAV"));
    // The menu item alone owns F10, so the menu shows it: two actions holding
    // one key in the same window make it ambiguous, and then neither fires.
    NHelp->setShortcut(QKeySequence(Qt::Key_F10));
    bindToAction(NHelp, HelpLaunchAction);
    NCheckUpdate = item(N7, "NCheckUpdate", QStringLiteral("Проверить обновления"));
    // Updates come with the system's packages; there is no update service
    // to ask.
    NCheckUpdate->setEnabled(false);
    About = item(N7, "About", QStringLiteral("О программе"));
    connect(About, &QAction::triggered, this, &TZAV_MAIN::AboutClick);
    MainMenu->addMenu(N7);

    PopupMenuTree = popup("PopupMenuTree");
    NTreeEnable = item(PopupMenuTree, "NTreeEnable", QStringLiteral("Опрос включен"));
    NTreeSearch = item(PopupMenuTree, "NTreeSearch", QStringLiteral("Автопоиск"));
    NTreeAdd = item(PopupMenuTree, "NTreeAdd", QStringLiteral("Добавить"));
    NTreeDel = item(PopupMenuTree, "NTreeDel", QStringLiteral("Удалить"));
    // Captioned by the selected node's kind and polling flag, from their own
    // keys (UpdateTreeCommands), also after a language switch.
    for (QAction *a : {NTreeEnable, NTreeAdd, NTreeDel})
        a->setProperty("keepText", true);
    NTreeDelData = item(PopupMenuTree, "NTreeDelData", QStringLiteral("Удалить данные"));
    NLine1 = separator(PopupMenuTree, "NLine1");
    NMoveTop = item(PopupMenuTree, "NMoveTop", QStringLiteral("На верх"));
    NMoveUp = item(PopupMenuTree, "NMoveUp", QStringLiteral("Вверх"));
    NMoveDown = item(PopupMenuTree, "NMoveDown", QStringLiteral("Вниз"));
    NMoveBottom = item(PopupMenuTree, "NMoveBottom", QStringLiteral("В низ"));
    // Nodes are reordered by dragging; these items stay hidden.
    for (QAction *a : {NMoveTop, NMoveUp, NMoveDown, NMoveBottom})
        a->setVisible(false);

    PopupMenuExit = popup("PopupMenuExit");
    NRestoreForm = item(PopupMenuExit, "NRestoreForm", QStringLiteral("Восстановить"));
    NRestoreForm->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_R));
    PopupMenuExit->setDefaultAction(NRestoreForm);
    NExitZAV = item(PopupMenuExit, "NExitZAV", QStringLiteral("Выход"));
    NExitZAV->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_X));

    PopupMenuChart = popup("PopupMenuChart");
    NClearSetingChar = item(PopupMenuChart, "NClearSetingChar", QStringLiteral("Сбросить настройки графика"));
    NDelAllSettingChart = item(PopupMenuChart, "NDelAllSettingChart", QStringLiteral("Удалить все настройки графиков"));

    PopupMenuAutoSearchDev = popup("PopupMenuAutoSearchDev");
    NAutoSearch = item(PopupMenuAutoSearchDev, "NAutoSearch", QStringLiteral("Автопоиск приборов"));

    // The chart's own menu offers the print commands of the File menu.
    PopupMenuPrintGraf = popup("PopupMenuPrintGraf");
    PopupMenuPrintGraf->addAction(NChartPreview);
    PopupMenuPrintGraf->addAction(NChartPrint);
}

void TZAV_MAIN::buildToolBar()
{
    tbrMain = new QToolBar(this);
    tbrMain->setObjectName(QStringLiteral("tbrMain"));
    tbrMain->setMovable(false);
    tbrMain->setToolButtonStyle(Qt::ToolButtonTextOnly);
    addToolBar(Qt::TopToolBarArea, tbrMain);

    auto label = [this](const char *name, const QString &caption) {
        auto *l = new QLabel(caption, tbrMain);
        l->setObjectName(QString::fromLatin1(name));
        l->setContentsMargins(6, 0, 4, 0);
        tbrMain->addWidget(l);
        return l;
    };
    auto button = [this](const char *name, const QString &caption, const QString &hint, bool sticky = false) {
        auto *b = new QToolButton(tbrMain);
        b->setObjectName(QString::fromLatin1(name));
        b->setText(caption);
        b->setToolTip(hint);
        b->setCheckable(sticky);
        b->setToolButtonStyle(Qt::ToolButtonTextOnly);
        m_toolActions.insert(b, tbrMain->addWidget(b));
        return b;
    };

    LabelManual = label("LabelManual", QStringLiteral("Регулятор"));
    BtnStart = button("BtnStart", QStringLiteral("Пуск"), QStringLiteral("Пуск регулятора"));
    BtnStop = button("BtnStop", QStringLiteral("Стоп"), QStringLiteral("Стоп регулятора"));
    BtnStart->setEnabled(false);
    BtnStop->setEnabled(false);
    tbrMain->addSeparator();
    RzLabel8 = label("RzLabel8", QStringLiteral("Опрос"));
    ButtonGo = button("ButtonGo", QStringLiteral("Старт"), QStringLiteral("Запуск автоматического опроса"));
    bindToAction(ButtonGo, StartAutoRequest);
    ButtonStop = button("ButtonStop", QStringLiteral("Стоп"), QStringLiteral("Остановка автоматического опроса"));
    bindToAction(ButtonStop, StopAutoRequest);
    tbrMain->addSeparator();
    RzLabel9 = label("RzLabel9", QStringLiteral("Вид"));
    BtnViewMonitor = button("BtnViewMonitor", QStringLiteral("Монитор"), QStringLiteral("Показать монитор"), true);
    BtnViewChart = button("BtnViewChart", QStringLiteral("График"), QStringLiteral("Показать график"), true);
    BtnViewScheme = button("BtnViewScheme", QStringLiteral("Мнемосхема"), QStringLiteral("Показать мнемосхему"), true);
    BtnViewInfo = button("BtnViewInfo", QStringLiteral("Параметры"), QStringLiteral("Показать параметры"), true);
    // "Структура" as in the View menu: "Сеть" names the group of the tree's
    // own commands.
    BtnViewTree = button("BtnViewTree", QStringLiteral("Структура"), QStringLiteral("Показать структуру сети"), true);
    for (QToolButton *b : {BtnViewMonitor, BtnViewChart, BtnViewInfo, BtnViewTree})
        b->setChecked(true);
    connect(BtnViewTree, &QToolButton::clicked, this, &TZAV_MAIN::BtnViewTreeClick);
    connect(BtnViewInfo, &QToolButton::clicked, this, &TZAV_MAIN::BtnViewInfoClick);
    tbrMain->addSeparator();
    RzLabel11 = label("RzLabel11", QStringLiteral("Прибор"));
    ButtonLogerImportData = button("ButtonLogerImportData", QStringLiteral("Логгер"), QStringLiteral("Считать данные логгера прибора"));
    ButtonDevParam = button("ButtonDevParam", QStringLiteral("Параметры прибора"), QStringLiteral("Параметры прибора"));
    tbrMain->addSeparator();
    RzLabel12 = label("RzLabel12", QStringLiteral("Отчеты"));
    ButtonGenerat = button("ButtonGenerat", QStringLiteral("Отчеты"), QStringLiteral("Генератор отчетов"));
    bindToAction(ButtonGenerat, ReporterAct);
    tbrMain->addSeparator();
    LabelNet = label("LabelNet", QStringLiteral("Сеть"));
    NAddTreeNode = button("NAddTreeNode", QStringLiteral("Добавить"), QStringLiteral("Добавить узел"));
    NDelTreeNode = button("NDelTreeNode", QStringLiteral("Удалить"), QStringLiteral("Удалить узел"));
    ToolLook = new ToolBarLook(tbrMain, {{LabelManual, {BtnStart, BtnStop}},
                                         {RzLabel8, {ButtonGo, ButtonStop}},
                                         {RzLabel9, {BtnViewMonitor, BtnViewChart, BtnViewScheme, BtnViewInfo, BtnViewTree}},
                                         {RzLabel11, {ButtonLogerImportData, ButtonDevParam}},
                                         {RzLabel12, {ButtonGenerat}},
                                         {LabelNet, {NAddTreeNode, NDelTreeNode}}});
}

void TZAV_MAIN::buildStatusBar()
{
    RzStatusBar1 = new QStatusBar(this);
    RzStatusBar1->setObjectName(QStringLiteral("RzStatusBar1"));
    setStatusBar(RzStatusBar1);

    auto pane = [this](const char *name, const QString &caption) {
        auto *l = new QLabel(caption, RzStatusBar1);
        l->setObjectName(QString::fromLatin1(name));
        RzStatusBar1->addWidget(l);
        return l;
    };
    auto led = [this](const char *name) {
        auto *f = new QFrame(RzStatusBar1);
        f->setObjectName(QString::fromLatin1(name));
        f->setFixedSize(14, 14);
        setLed(f, "grey");
        RzStatusBar1->addWidget(f);
        return f;
    };

    RzClockStatus1 = pane("RzClockStatus1", QString());
    RzClockStatus1->setProperty("keepText", true);  // a clock, not a caption
    auto *clock = new QTimer(this);
    auto tick = [this] { RzClockStatus1->setText(dateTimeText(QDateTime::currentDateTime())); };
    connect(clock, &QTimer::timeout, this, tick);
    tick();
    clock->start(1000);

    new TStoreStatus(pane("RzStatusStore", QString()), this);
    RzStatusServerWait = pane("RzStatusServerWait", QString());
    ServerWait = new ServerWaitStatus(RzStatusServerWait, this);
    connect(ServerWait, &ServerWaitStatus::ServerBack, this, &TZAV_MAIN::serverBack);
    connect(ServerWait, &ServerWaitStatus::ReasonChanged, this, &TZAV_MAIN::UpdateCaption);
    new TPollStatus(pane("RzStatusPoll", QString()), this);
    new TAlarmStatus(pane("RzStatusAlarms", QString()), [this] { return m_alarmSender.Waiting(); }, this);
    RzStatusPane1 = pane("RzStatusPane1", QStringLiteral("Активность портов"));
    RzStatusPaneTx = pane("RzStatusPaneTx", QStringLiteral("Tx"));
    ShapeTxLed = led("ShapeTxLed");
    RzStatusPaneRx = pane("RzStatusPaneRx", QStringLiteral("Rx"));
    ShapeRxLed = led("ShapeRxLed");
    RzStatusPaneStatrUpTimeLabel = pane("RzStatusPaneStatrUpTimeLabel", QStringLiteral("Время запуска:"));
    RzStatusPaneStatrUpTime = pane("RzStatusPaneStatrUpTime", QString());
    RzStatusPaneStatrUpTime->setProperty("keepText", true);  // the start time, not a caption
}

void TZAV_MAIN::buildTimers()
{
    auto timer = [this](const char *name, int interval) {
        auto *t = new QTimer(this);
        t->setObjectName(QString::fromLatin1(name));
        t->setInterval(interval);
        return t;
    };
    TimerFirstStart = timer("TimerFirstStart", 3000);
    TimerRefreshSeries = timer("TimerRefreshSeries", 10000);
    TimerTxLed = timer("TimerTxLed", 250);
    TimerRxLed = timer("TimerRxLed", 250);
    TimerStatusDevWithManualRun = timer("TimerStatusDevWithManualRun", 5000);
    TimerReservationDB = timer("TimerReservationDB", 24 * 3600 * 1000);
    connect(TimerFirstStart, &QTimer::timeout, this, &TZAV_MAIN::TimerFirstStartTimer);
    connect(TimerTxLed, &QTimer::timeout, this, &TZAV_MAIN::TimerTxLedTimer);
    connect(TimerRxLed, &QTimer::timeout, this, &TZAV_MAIN::TimerRxLedTimer);
}

void TZAV_MAIN::buildTray()
{
    EnsureTrayIcon();
}

QSystemTrayIcon *TZAV_MAIN::EnsureTrayIcon()
{
    // The desktop's panel may come up after the program (an autostart racing
    // it): the icon is made the first time a notification area is there.
    if (TrayIcon || !QSystemTrayIcon::isSystemTrayAvailable())
        return TrayIcon;
    TrayIcon = new QSystemTrayIcon(QIcon(trayPixmap()), this);
    TrayIcon->setObjectName(QStringLiteral("TrayIcon"));
    TrayIcon->setToolTip(productCaption());
    TrayIcon->setContextMenu(PopupMenuExit);
    if (TrayAnimator)
        TrayAnimator->SetTray(TrayIcon);
    emit TrayIconCreated(TrayIcon);
    return TrayIcon;
}

void TZAV_MAIN::createFrames()
{
    QWidget *frames = ScrollBoxRight->widget();
    NetOptions = new TNetOptions(*this, frames);
    DomainOptions = new TDomainOptions(*this, frames);
    DeviceOptions = new TDeviceOptions(*this, frames);
    ChanOptions = new TChanOptions(*this, frames);
    SchemeFrame = new TSchemeFrame(RzSplitterTopHost);

    NetOptions->PageControlNet->setCurrentIndex(0);
    DomainOptions->PageControlDom->setCurrentIndex(0);
    DeviceOptions->PageControlDev->setCurrentIndex(0);
    ChanOptions->PageControl->setCurrentIndex(0);
    for (QWidget *f : std::initializer_list<QWidget *>{NetOptions, DomainOptions, DeviceOptions, ChanOptions}) {
        f->hide();
        frames->layout()->addWidget(f);
    }
    SchemeFrame->hide();
    RzSplitterTopHost->layout()->addWidget(SchemeFrame);
    SchemeFrame->raise();
}

// A menu item or button on an action follows the action's enabled and
// visible state and runs it; its caption stays its own (the language file
// keys them separately).
void TZAV_MAIN::bindToAction(QAction *item, QAction *action)
{
    item->setEnabled(action->isEnabled());
    item->setVisible(action->isVisible());
    connect(action, &QAction::enabledChanged, item, &QAction::setEnabled);
    connect(action, &QAction::visibleChanged, item, [item, action] { item->setVisible(action->isVisible()); });
    connect(item, &QAction::triggered, action, [action] { action->trigger(); });
}

void TZAV_MAIN::bindToAction(QToolButton *button, QAction *action)
{
    button->setEnabled(action->isEnabled());
    setToolVisible(button, action->isVisible());
    connect(action, &QAction::enabledChanged, button, &QToolButton::setEnabled);
    connect(action, &QAction::visibleChanged, button, [this, button, action] { setToolVisible(button, action->isVisible()); });
    connect(button, &QToolButton::clicked, action, [action] { action->trigger(); });
}

// A tool bar shows and hides its widgets through their slot actions; a
// change of that action also resets the widget's enabled state, which stays
// the button's own.
void TZAV_MAIN::setToolVisible(QToolButton *button, bool visible)
{
    if (QAction *slot = m_toolActions.value(button)) {
        const bool enabled = button->isEnabled();
        slot->setVisible(visible);
        button->setEnabled(enabled);
    }
}



// ---------------------------------------------------------------------------
// Start-up

void TZAV_MAIN::FormCreate()
{
    const ServingStep step(*this);
    StartTime = QDateTime::currentDateTime();
    // The start-up reads Settings.ini for the window, every object of the
    // network and the tree: one parse serves them all.
    IniFile::SharedRead settings(Globals::SettingsFile);

    // Undo, redo and delete of the scheme editor. Window shortcuts: a
    // focused edit keeps these keys for itself, and other programs keep them.
    const QKeySequence keys[] = {QKeySequence(Qt::CTRL | Qt::Key_Z), QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Z),
                                 QKeySequence(Qt::Key_Delete)};
    for (int i = 0; i < 3; ++i) {
        auto *sc = new QShortcut(keys[i], this);
        sc->setContext(Qt::WindowShortcut);
        connect(sc, &QShortcut::activated, this, [this, i] { hotKey(128 + i); });
    }

    // The scheme's undo journal and scratch file of the previous run.
    removeSchemeScratchFiles();

    Languages->ApplyStored();

    StartupFlags flags;
    try {
        ResolveHelpFile();
        LoadSettings();
        restoreFormState();
        Splits->LoadStore();

        show();
        raise();
        activateWindow();
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
        Splits->ApplyPending();

        StartAutoRequest->setVisible(true);
        StopAutoRequest->setVisible(true);
        LinkToDevice->setVisible(false);
        UnlinkFromDevice->setVisible(false);
        RRPEEditorLaunch->setVisible(false);

        {
            IniFile ini(Globals::SettingsFile);
            flags.load(ini);
            ClientRefresher->SetClientMode(flags.AutoRefresh);
            ClientMode = m_run->ClientMode;
            NOffLine->setChecked(ClientMode);
            ClientRefresher->SetInterval(GlobalOptions.RefreshDB);
            SchemeFrame->TimerUpdate->setInterval(secondsToMs(GlobalOptions.RefreshScheme));

            BtnViewInfoClick();
            BtnViewTreeClick();
            applyStartupViews(flags.StartMonitor, flags.StartChart);

            if (flags.FirstStart) {
                showMaximized();
                ini.writeBool(QStringLiteral("Main"), QStringLiteral("FirstStart"), false);
            }
        }

        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
        Splits->LoadStore();
        beginRun(flags.StartAutoRequest);
        copyAtStart();
    } catch (const std::exception &e) {
        reportStartupError(QString::fromUtf8(e.what()));
    } catch (...) {
        reportStartupError(QString());
    }

    if (!isVisible())
        show();  // safe mode or not, the operator needs the window
    ShowStartTime();
    NAdminEnter->setEnabled(true);
    NAdminExit->setEnabled(false);

    // What the start-up found wrong is told once the window stands; later
    // notices as they come.
    QPointer<TZAV_MAIN> self(this);
    OperatorNotices::SetListener([self] {
        QMetaObject::invokeMethod(qApp, [self] { if (self) self->showNotices(); }, Qt::QueuedConnection);
    });
    QTimer::singleShot(0, this, &TZAV_MAIN::showNotices);
}

void TZAV_MAIN::showNotices()
{
    const QStringList texts = OperatorNotices::Take();
    if (texts.isEmpty() || CloseAsked())
        return;
    ShowMessageBox(this, QMessageBox::Warning,
                   LangText(QStringLiteral("Common"), QStringLiteral("MsgWarning"), QStringLiteral("Предупреждение")),
                   texts.join(QStringLiteral("\n\n")));
}

void TZAV_MAIN::reportStartupError(const QString &message)
{
    // The window is set as the failure leaves it before the box: the box
    // waits for the operator, and a server waited for may answer meanwhile.
    if (Globals::SafeModeFlag)
        enterSafeMode();
    ReporterAct->setEnabled(false);
    RescanAct->setEnabled(false);
    UpdateCaption();
    if (CloseAsked())
        return;  // nobody is asked while the program closes
    QString text = message;
    if (Globals::SafeModeFlag && ServerWait->IsWaiting())
        text += QStringLiteral("\n\n") + ServerWait->RemedyText();
    m_safeModeBoxText = text;
    ShowMessageBox(this, QMessageBox::Critical,
                   LangText(QStringLiteral("Common"), QStringLiteral("MsgCriticalError"), QStringLiteral("Критическая ошибка")),
                   text);
    m_safeModeBoxText.clear();
}

void TZAV_MAIN::beginRun(bool autoStart)
{
    LoadNetwork();
    if (CloseAsked())
        return;  // nothing starts in a window that closes
    // A first start shows the tree's labels where the screen has room.
    Splits->FitTreeOnFirstStart([this] { return Tree->LabelsWidth(); });

    NAdminExitClick();
    StartAutoRequest->setEnabled(!autoStart);
    StopAutoRequest->setEnabled(autoStart);
    if (autoStart)
        TimerFirstStart->start();
}

void TZAV_MAIN::enterSafeMode()
{
    ButtonLogerImportData->setEnabled(false);
    ButtonDevParam->setEnabled(false);
    ButtonGenerat->setEnabled(false);
    ClientRefresher->SetClientMode(false);
    ClientMode = false;
    for (QMenu *m : {NContr, NDB, NReport})
        m->setEnabled(false);
    ReporterAct->setEnabled(false);
    // A server that did not answer may answer later, and a database shut
    // down may be brought online; a wrong path, account or file waits for
    // the operator.
    if (m_run->ServerAway() || m_run->DatabaseShutDown()) {
        if (!ServerWait->IsWaiting())
            ServerWait->Begin(m_run->DatabaseShutDown());
    } else {
        ServerWait->End();
    }
    UpdateCaption();
}

void TZAV_MAIN::EndSafeMode()
{
    ServerWait->End();
    // A start without database kept the window as it was; the run that
    // begins now gets the panes the operator left.
    LoadSplitterPositions();
    StartupFlags flags;
    {
        IniFile ini(Globals::SettingsFile);
        flags.load(ini);
    }
    ClientRefresher->SetClientMode(flags.AutoRefresh);
    ClientMode = m_run->ClientMode;
    NOffLine->setChecked(ClientMode);
    try {
        beginRun(flags.StartAutoRequest);
    } catch (...) {
        if (Globals::SafeModeFlag)
            enterSafeMode();
        throw;
    }
    if (CloseAsked())
        return;
    for (QMenu *m : {NContr, NDB, NReport})
        m->setEnabled(true);
    ButtonGenerat->setEnabled(true);
    ReporterAct->setEnabled(true);
    UpdateCaption();
    copyAtStart();
    // The start-up's box, should it still wait for the operator, tells of a
    // safe mode that is over.
    if (!m_safeModeBoxText.isEmpty())
        for (QMessageBox *box : findChildren<QMessageBox *>(Qt::FindDirectChildrenOnly))
            if (box->text() == m_safeModeBoxText)
                box->reject();
    AppLog::WriteAlways(QStringLiteral("Safe mode ended: the network of the database %1 is loaded%2")
                            .arg(DatabaseSettings::Path(),
                                 flags.StartAutoRequest ? QStringLiteral("; polling starts") : QString()));
}

void TZAV_MAIN::serverBack(const QString &refusal)
{
    Q_UNUSED(refusal);  // the load names the engine's reason itself
    if (CloseAsked() || !Globals::SafeModeFlag || (m_run && m_run->RootDomain))
        return;  // the run began meanwhile (the settings dialog's Apply)
    const ServingStep step(*this);
    try {
        EndSafeMode();
    } catch (const std::exception &e) {
        // A server that stopped again is waited for again without a box;
        // any other failure is the operator's to mend, and told as at start.
        if (!ServerWait->IsWaiting())
            reportStartupError(QString::fromUtf8(e.what()));
    } catch (...) {
        reportStartupError(QString());
    }
}

void TZAV_MAIN::applyStartupViews(bool startMonitor, bool startChart)
{
    RzPanelMonitor->setVisible(startMonitor);
    NMonitor->setChecked(startMonitor);
    BtnViewMonitor->setChecked(startMonitor);
    // The monitor button's handler builds tiles for the selected node; no
    // node exists before the network load, so there is nothing to build yet.

    DBChartMain->setVisible(startChart);
    NChart->setChecked(startChart);
    BtnViewChart->setChecked(startChart);
    RzPanel2->setVisible(BtnViewChart->isChecked());
}

void TZAV_MAIN::LoadNetwork()
{
    const ServingStep step(*this);
    if (CloseAsked())
        return;
    // The old devices stop before they go: nothing new is queued for them
    // and the workers drop what is; a request still in a worker's hands
    // keeps its device alive until it comes back (RunContext::Dispose).
    if (IsPollingOn() && m_run->PollDispatcher && !m_run->ClientMode)
        StopPolling();
    dropNetwork();
    Tree->BeginRebuild();
    try {
        buildNetwork();
    } catch (...) {
        Tree->EndRebuild();
        throw;
    }

    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    if (CloseAsked()) {
        // The close waits for this load: what it loaded goes as a failed
        // load's does, and the empty tree leaves its stored state alone.
        m_run->ClearNetwork();
        Tree->EndRebuild();
        return;
    }
    DevicesList->hide();
    DevicesList->setUpdatesEnabled(false);

    DeviceFrameFilling = 0;
    // The network's view period before the first selection: the selection
    // computes the views' time window from it.
    LoadNetInterval();
    Tree->EndRebuild();  // FillTree's selection runs the selection handler
    FillTree();
    SaveRestoreExpandState(false);

    DevicesList->setUpdatesEnabled(true);
    DevicesList->show();
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    if (CloseAsked())
        return;  // no scheme for a window that closes

    // [Scheme] File: a full path, or a bare name in the scheme folder; the
    // load names one that is missing.
    const QString path = SchemeFiles::StartupSchemePath();
    SchemeFrame->ClearPages();
    if (!path.isEmpty())
        loadScheme(path);
}

void TZAV_MAIN::UpdateCaption()
{
    // One blank before each mark: a double one reads as a typing slip.
    const QString common = QStringLiteral("Common");
    const auto mark = [](const QString &text) { return QStringLiteral(" (") + text + QLatin1Char(')'); };
    QString caption = LangText(common, QStringLiteral("MsgDataGathSystem"), productCaption());
    if (ClientMode)
        caption += mark(LangText(common, QStringLiteral("MsgClientMode"), QStringLiteral("Режим клиента")));
    if (Globals::SafeModeFlag)
        caption += mark(LangText(QStringLiteral("OperatorNotices"), QStringLiteral("MsgSafeMode"),
                                 QStringLiteral("Безопасный режим")));
    if (ServerWait && ServerWait->IsWaiting()) {
        caption += mark(ServerWait->CaptionMark());
        ServerWait->Retext();  // the language may have changed
    }
    if (Globals::AdminFlag)
        caption += mark(LangText(common, QStringLiteral("MsgAdminMode"), QStringLiteral("Администратор")));
    setWindowTitle(caption);
}

void TZAV_MAIN::AboutClick()
{
    if (m_splash)
        m_splash->ShowInfo();
}

void TZAV_MAIN::NAdminEnterClick()
{
    bool granted = true;
    if (AdminPassword::IsSet()) {
        TFormPwdAdmin dialog(this);
        granted = dialog.Execute() == QDialog::Accepted;
    }
    Globals::AdminFlag = granted ? 1 : 0;
    Tree->SetTreeDrag(granted && !IsPollingOn());
    UpdateCaption();
    UpdateTreeCommands(SelectedNode());
    Tree->ApplyFrameRights();
}

void TZAV_MAIN::NAdminExitClick()
{
    Globals::AdminFlag = 0;
    Tree->SetTreeDrag(false);
    UpdateCaption();
    UpdateTreeCommands(SelectedNode());
    Tree->ApplyFrameRights();
}

void TZAV_MAIN::TimerFirstStartTimer()
{
    Polling->TimerFirstStartTimer();
}

void TZAV_MAIN::TimerRefreshSeriesTimer()
{
    ClientRefresher->TimerRefreshSeriesTimer();
}

void TZAV_MAIN::TimerReservationDBTimer()
{
    makeDatabaseCopy();
}

void TZAV_MAIN::hotKey(int id)
{
    if (SchemeFrame->isVisible() && Globals::AdjusterSessionFlag)
        forwardSchemeHotKey(id);
}

void TZAV_MAIN::ShowStartTime()
{
    RzStatusPaneStatrUpTime->setText(dateTimeText(StartTime));
}

void TZAV_MAIN::removeSchemeScratchFiles()
{
    SchemeController::RemoveScratchFiles();
}

// ---------------------------------------------------------------------------
// Settings

MainSettings TZAV_MAIN::currentMainSettings() const
{
    MainSettings ms;
    ms.State = isMinimized() ? 1 : isMaximized() ? 2 : 0;
    const QRect g = geometry();
    ms.Top = g.top();
    ms.Left = g.left();
    ms.Height = g.height();
    ms.Width = g.width();
    ms.SplitterLeft = Splits->Position(SplitterLeft);
    ms.SplitterRight = Splits->Position(SplitterRight);
    ms.RzSplitterTop = Splits->Position(RzSplitterTop);
    ms.PageNumbChannel = PageNumbChannel;
    ms.PageNumbDevice = PageNumbDevice;
    ms.TreeNode = SelectedNodeIndex;
    ms.TreeNodeSelected = DevicesList->currentItem() != nullptr;
    ms.ViewInfo = BtnViewInfo->isChecked();
    ms.ViewTree = BtnViewTree->isChecked();
    ms.SkinEnable = m_skinEnable;
    ms.SkinName = m_skinName;
    ms.CountCopiesReservationDB = CountCopiesReservationDB;
    return ms;
}

void TZAV_MAIN::LoadSettings()
{
    MainSettings ms = currentMainSettings();
    {
        IniFile ini(Globals::SettingsFile);
        ms.load(ini);
        GlobalOptions.load(ini);
    }

    if (ms.State != 2 && ms.Width > 0 && ms.Height > 0)
        setGeometry(WithinScreen(QRect(ms.Left, ms.Top, ms.Width, ms.Height)));
    setWindowState(ms.State == 2 ? Qt::WindowMaximized : ms.State == 1 ? Qt::WindowMinimized : Qt::WindowNoState);
    Splits->SetPosition(SplitterLeft, ms.SplitterLeft);
    Splits->SetTreeWidthStored(ms.SplitterLeftStored);
    Splits->SetPosition(SplitterRight, ms.SplitterRight);
    Splits->SetPosition(RzSplitterTop, ms.RzSplitterTop);

    ClientRefresher->SetInterval(GlobalOptions.RefreshDB);
    SchemeFrame->TimerUpdate->setInterval(secondsToMs(GlobalOptions.RefreshScheme));

    PageNumbChannel = ms.PageNumbChannel;
    PageNumbDevice = ms.PageNumbDevice;
    SelectedNodeIndex = ms.TreeNode;
    BtnViewInfo->setChecked(ms.ViewInfo);
    BtnViewTree->setChecked(ms.ViewTree);
    m_skinEnable = ms.SkinEnable;
    m_skinName = ms.SkinName;
    CountCopiesReservationDB = ms.CountCopiesReservationDB;

    NExit->setEnabled(!GlobalOptions.ExitOnlyAdmin);

    Settings->ApplySkin(m_skinEnable, m_skinName);
    // The copy at start is made once the database has opened: of the file as
    // this version opens it, and never reading an old database's tables
    // while their indexes are built (it would wait behind the build, and a
    // close during the build behind it).
    m_copyAtStart = ms.RestorePointOnStart;
    Settings->SetCopyPeriod(ms.PeriodReservationDB);
}

void TZAV_MAIN::SaveSettings()
{
    const MainSettings ms = currentMainSettings();
    IniFile ini(Globals::SettingsFile);
    ms.save(ini);
    GlobalOptions.save(ini);
    if (!ini.flush())
        AppLog::Write(QStringLiteral("Saving the settings to %1 failed: %2").arg(ini.fileName(), ini.lastError()));
}

void TZAV_MAIN::LoadNetInterval()
{
    IniFile ini(Globals::SettingsFile);
    NetInterval = ini.readInteger(QStringLiteral("GLOBAL_NET"), QStringLiteral("Interval"), 1);
    NetIntervalMeas = ini.readInteger(QStringLiteral("GLOBAL_NET"), QStringLiteral("IntervalMeas"), 2);
}

void TZAV_MAIN::SaveNetInterval()
{
    IniFile ini(Globals::SettingsFile);
    ini.writeInteger(QStringLiteral("GLOBAL_NET"), QStringLiteral("Interval"), NetInterval);
    ini.writeInteger(QStringLiteral("GLOBAL_NET"), QStringLiteral("IntervalMeas"), NetIntervalMeas);
}

// SetPos.ini keeps the window's placement and the splitters; both are
// restored after Settings.ini and so win over it.
void TZAV_MAIN::restoreFormState()
{
    IniFile pos(Globals::SetPosFile);
    if (!pos.sectionExists(kFormState))
        return;
    const QRect cur = geometry();
    const QRect g(pos.readInteger(kFormState, QStringLiteral("Left"), cur.left()),
                  pos.readInteger(kFormState, QStringLiteral("Top"), cur.top()),
                  pos.readInteger(kFormState, QStringLiteral("Width"), cur.width()),
                  pos.readInteger(kFormState, QStringLiteral("Height"), cur.height()));
    const int state = pos.readInteger(kFormState, QStringLiteral("WindowState"), 0);
    if (g.width() > 0 && g.height() > 0)
        setGeometry(WithinScreen(g));
    setWindowState(state == 2 ? Qt::WindowMaximized : state == 1 ? Qt::WindowMinimized : Qt::WindowNoState);
}

void TZAV_MAIN::saveFormState()
{
    const int state = isMinimized() ? 1 : isMaximized() ? 2 : 0;
    QRect g = geometry();
    if (state != 0 && normalGeometry().isValid())
        g = normalGeometry();  // restored bounds of a maximised window
    IniFile pos(Globals::SetPosFile);
    pos.writeInteger(kFormState, QStringLiteral("Left"), g.left());
    pos.writeInteger(kFormState, QStringLiteral("Top"), g.top());
    pos.writeInteger(kFormState, QStringLiteral("Width"), g.width());
    pos.writeInteger(kFormState, QStringLiteral("Height"), g.height());
    pos.writeInteger(kFormState, QStringLiteral("WindowState"), state);
}

// ---------------------------------------------------------------------------
// Language

void TZAV_MAIN::ApplyLanguage(QWidget *form)
{
    ::ApplyLanguage(form);
}

void TZAV_MAIN::FillLanguageMenu()
{
    Languages->FillLanguageMenu();
}

void TZAV_MAIN::LangMenuClick(QAction *item)
{
    Languages->LangMenuClick(item);
}

// ---------------------------------------------------------------------------
// Views, help, lamps

void TZAV_MAIN::LoadSplitterPositions()
{
    Splits->LoadStore();
}

void TZAV_MAIN::BtnViewTreeClick()
{
    Splits->BtnViewTreeClick();
}

void TZAV_MAIN::BtnViewInfoClick()
{
    Splits->BtnViewInfoClick();
}

void TZAV_MAIN::NStructureClick()
{
    BtnViewTree->setChecked(!BtnViewTree->isChecked());
    BtnViewTreeClick();
}

void TZAV_MAIN::NInfoClick()
{
    BtnViewInfo->setChecked(!BtnViewInfo->isChecked());
    BtnViewInfoClick();
}

QString TZAV_MAIN::ResolveHelpFile()
{
    const QString found = HelpFile::Resolve(Globals::HelpDir, Globals::LanguageFileName);
    HelpLaunchAction->setVisible(!found.isEmpty());
    return found;
}

void TZAV_MAIN::HelpLaunchActionExecute()
{
    const QString file = ResolveHelpFile();
    if (file.isEmpty())
        return;
    // The desktop's browser where there is one; the manual is plain HTML, so
    // a machine without one still shows it in a window of our own.
    if (!QDesktopServices::openUrl(QUrl::fromLocalFile(file)) && file.endsWith(QLatin1String(".html"), Qt::CaseInsensitive))
        HelpViewer::Show(this, file);
}

void TZAV_MAIN::TxLedOn()
{
    setLed(ShapeTxLed, "yellow");
    TimerTxLed->start();
}

void TZAV_MAIN::RxLedOn()
{
    setLed(ShapeRxLed, "red");
    TimerRxLed->start();
}

void TZAV_MAIN::TimerTxLedTimer()
{
    TimerTxLed->stop();
    setLed(ShapeTxLed, "grey");
}

void TZAV_MAIN::TimerRxLedTimer()
{
    TimerRxLed->stop();
    setLed(ShapeRxLed, "grey");
}

// ---------------------------------------------------------------------------
// Shut-down

void TZAV_MAIN::closeEvent(QCloseEvent *event)
{
    if (!m_closing && stepUnderway()) {
        // Code below serves events (a step, a dialog's or a wait's loop) and
        // touches the window once they are served: the window goes once it
        // has returned. The program's close has it stop at its next point;
        // the operator's is asked afterwards.
        const bool none = m_pendingClose == PendingClose::None;
        if (!event->spontaneous()) {
            m_pendingClose = PendingClose::Program;
            AskClose();
        } else if (none) {
            m_pendingClose = PendingClose::Operator;
        }
        if (none)
            closeWhenStepsReturn();
        event->ignore();
        return;
    }
    if (!m_closing && event->spontaneous() && ExitCommands && !ExitCommands->CloseButtonPressed()) {
        event->ignore();
        return;
    }
    if (!m_closing) {
        m_closing = true;
        FormClose();
    }
    event->accept();
}

TZAV_MAIN::ServingStep::ServingStep(TZAV_MAIN &window) : m_window(window)
{
    ++m_window.m_servingSteps;
}

TZAV_MAIN::ServingStep::~ServingStep()
{
    --m_window.m_servingSteps;
}

bool TZAV_MAIN::stepUnderway() const
{
    // A loop above the application's own (QApplication::exec) is a dialog's
    // or a wait's, and its caller is still on the stack.
    return m_servingSteps > 0 || QThread::currentThread()->loopLevel() > 1;
}

void TZAV_MAIN::closeWhenStepsReturn()
{
    // Looked at from the event loop until nothing of the window's own is
    // left on the stack.
    QTimer::singleShot(PendingCloseLookMs, this, [this] {
        if (m_closing || m_pendingClose == PendingClose::None)
            return;
        if (stepUnderway()) {
            closeWhenStepsReturn();
            return;
        }
        if (m_pendingClose == PendingClose::Operator && QApplication::activeModalWidget()) {
            // A dialog shown without a loop of its own: the operator's close
            // is asked once it is gone, not forgotten.
            closeWhenStepsReturn();
            return;
        }
        if (std::exchange(m_pendingClose, PendingClose::None) == PendingClose::Program)
            ExitCommands->CloseWithoutQuestions();
        else if (ExitCommands->CloseButtonPressed())
            close();  // asked as the close button asks
    });
}

void TZAV_MAIN::CloseRequestedWhileBlocked()
{
    if (m_closing || m_pendingClose != PendingClose::None)
        return;
    m_pendingClose = PendingClose::Operator;
    closeWhenStepsReturn();
}

void TZAV_MAIN::AskClose()
{
    m_closeAsked = true;
    // Nothing asks any more, and a report, a copy, a restore's tool, a
    // device tool's step: stopped, not waited for.
    ProgramClose::Ask();
}

void TZAV_MAIN::changeEvent(QEvent *event)
{
    QMainWindow::changeEvent(event);
    if (event->type() == QEvent::WindowStateChange && ExitCommands)
        ExitCommands->WindowStateChanged(static_cast<QWindowStateChangeEvent *>(event)->oldState());
}

void TZAV_MAIN::FormClose()
{
    // What the storage still holds when closing begins; the writer's own
    // line at its end says what became of it.
    if (const MeasurementWriter *writer = DB().Writer())
        AppLog::WriteAlways(QStringLiteral("Closing: %1 operation(s) waiting to be stored (%2 in memory, %3 in the "
                                           "journal, the rest under way).")
                                .arg(writer->Waiting())
                                .arg(writer->InMemory())
                                .arg(writer->InJournal()));
    // CloseFlushMs counts from here, not from when the network is freed.
    DB().BeginClose();
    Polling->HaltForClose();
    // A report or a load still running is stopped, not waited for.
    LongOperations::CancelAll();
    Globals::ClosingFlag = 1;  // the scheme's live update stops
    saveFormState();
    Splits->SaveStore();
    SaveSettings();
    SaveRestoreExpandState(true);
    stopWorkers();
    removeSchemeScratchFiles();
    for (QTimer *t : findChildren<QTimer *>())
        t->stop();
    if (TrayIcon)
        TrayIcon->hide();
    // The hidden splash is the application's main form: closing it ends the run.
    if (m_splash)
        m_splash->close();
    QCoreApplication::quit();
}

// ---------------------------------------------------------------------------
// The run context and the network

void TZAV_MAIN::createPortSlots()
{
    // The run context makes the 256 slots with their defaults ("COMn",
    // Custom, 1.5, 8, None, 10 ms delays, closed).
    m_run = new RunContext;
    m_run->Messages = this;
    m_run->Lamps = this;
    m_sound = std::make_unique<QtSoundOutput>();
    m_run->Sound = m_sound.get();
    m_run->AlarmSender = &m_alarmSender;
    m_run->SetPollingOn(!StartAutoRequest->isEnabled());
    connect(StartAutoRequest, &QAction::enabledChanged, this, [this](bool enabled) {
        if (m_run)
            m_run->SetPollingOn(!enabled);
    });
    Tree->Mirror(&m_run->DevicesList);
}

void TZAV_MAIN::createWorkers()
{
    // Nothing is queued before the network exists; the workers look at
    // their rings from now on (and drop what comes while polling is off).
    m_run->RtuRing.clear();
    m_run->EthRing.clear();
    m_run->FileRing.clear();
    m_rtuWorker = new TModBusRTU_Thread(*m_run, this);
    m_rtuWorker->setObjectName(QStringLiteral("ModBusRTU_Thread"));
    m_ethWorker = new TModBusETH_Thread(*m_run, this);
    m_ethWorker->setObjectName(QStringLiteral("ModBusETH_Thread"));
    m_rtuWorker->start();
    m_ethWorker->start();
    m_run->ImportFrame = DeviceOptions;
    m_run->ChannelFrame = ChanOptions;
    m_fileWorker = new TModBusFTP_Thread(*m_run, this);
    m_fileWorker->setObjectName(QStringLiteral("ModBusFTP_Thread"));
    m_fileWorker->SetClientHost(this);
    m_fileWorker->start();
}

void TZAV_MAIN::stopWorkers()
{
    // Each wait serves the hand-back its worker may be blocked in.
    const auto finish = [this](auto *&w) {
        if (!w)
            return;
        if (w->stopAndWait(WorkerStopTimeoutMs)) {
            delete w;
        } else {
            // Still running (a hung port, or a close from inside its own
            // hand-back): it is neither freed nor freed with the window.
            AppLog::WriteAlways(QStringLiteral("%1 did not stop within %2 ms; left running")
                                    .arg(w->TextSection())
                                    .arg(WorkerStopTimeoutMs));
            w->setParent(nullptr);
            LeftThreads::Adopt(w, true);
            m_workerLeft = true;
        }
        w = nullptr;
    };
    // Both Modbus workers are asked first so that they wind down together.
    for (TModBusWorker *w : {static_cast<TModBusWorker *>(m_rtuWorker), static_cast<TModBusWorker *>(m_ethWorker)})
        if (w)
            w->requestStop();
    finish(m_rtuWorker);
    finish(m_ethWorker);
    // The file thread after them; a parse ends at its next record, an FTP
    // transfer within about a second.
    finish(m_fileWorker);
}

void TZAV_MAIN::dropNetwork()
{
    // Nothing may keep pointing at the objects of the old network: the
    // selection, the frames and the monitor let go of them first.
    Tree->BeginRebuild();
    DevicesList->setCurrentItem(nullptr);
    Tree->EndRebuild();
    for (QWidget *f : std::initializer_list<QWidget *>{NetOptions, DomainOptions, DeviceOptions, ChanOptions})
        f->hide();
    DomainOptions->Domain = nullptr;
    DeviceOptions->Device = nullptr;
    ChanOptions->Channel = nullptr;
    if (Scheme)
        Scheme->NetworkGone();
    // The tiles and the chart's series point at channels of the old network.
    DropMonitorPanel();
    for (ChartSettingsPage *page : {NetOptions->ChartPage, DomainOptions->ChartPage, DeviceOptions->ChartPage, ChanOptions->ChartPage})
        page->Forget();
    Charts->ReleaseSeries();
    if (m_run)
        m_run->Monitor = nullptr;
}

void TZAV_MAIN::buildNetwork()
{
    QString error;
    bool built = false;
    try {
        built = m_run->BuildNetwork(&error);
    } catch (const std::exception &e) {
        // A database failure half-way leaves no half network behind.
        m_run->ClearNetwork();
        AppLog::Write(QStringLiteral("An exception occured during the network load: %1").arg(QString::fromUtf8(e.what())));
        throw;
    }
    if (!built) {
        Globals::SafeModeFlag = 1;
        if (error.isEmpty())
            error = LangText(QStringLiteral("ZavTlac"), QStringLiteral("MsgRunInSafeMode"),
                             QStringLiteral("БД не открыта. Приложение будет работать в безопасном режиме"));
        throw std::runtime_error(error.toStdString());
    }
}

void TZAV_MAIN::loadScheme(const QString &indexFile)
{
    Scheme->LoadScheme(indexFile);
}

void TZAV_MAIN::copyAtStart()
{
    if (std::exchange(m_copyAtStart, false) && !CloseAsked())
        TimerReservationDBTimer();
}

void TZAV_MAIN::makeDatabaseCopy()
{
    Copies->BackupDatabase(false, CountCopiesReservationDB);
}

void TZAV_MAIN::BackupDatabase(bool withSender)
{
    Copies->BackupDatabase(withSender);
}

void TZAV_MAIN::PruneBackups()
{
    Copies->PruneBackups(CountCopiesReservationDB);
}

void TZAV_MAIN::forwardSchemeHotKey(int id)
{
    Scheme->HotKey(id);
}

void TZAV_MAIN::toggleMonitorFrame(int code)
{
    MonitorFrame = TMonitorFrm::ToggleMonitorFrame(code, MonitorFrame, RzPanelMonitor, SelectedNode());
}

void TZAV_MAIN::DropMonitorPanel()
{
    TMonitorFrm::ClearPanel(RzPanelMonitor);
    MonitorFrame = nullptr;
}

// ---------------------------------------------------------------------------
// Device tree (tree/NetworkTree)

void TZAV_MAIN::FillTree()
{
    Tree->FillTree();
}

void TZAV_MAIN::UpdateTreeCommands(TreeNode *node)
{
    Tree->UpdateTreeCommands(node);
}

void TZAV_MAIN::DevicesListChange(TreeNode *node)
{
    Tree->DevicesListChange(node);
}

TreeNode *TZAV_MAIN::SelectedNode() const
{
    return Tree ? Tree->SelectedNode() : nullptr;
}

TreeNode *TZAV_MAIN::SelectFirstVisibleNode()
{
    return Tree->SelectFirstVisibleNode();
}

QTreeWidgetItem *TZAV_MAIN::ItemOf(const TreeNode *node) const
{
    return Tree ? Tree->ItemOf(node) : nullptr;
}

TreeNode *TZAV_MAIN::NodeOf(const QTreeWidgetItem *item) const
{
    return Tree ? Tree->NodeOf(item) : nullptr;
}

void TZAV_MAIN::SelectNode(TreeNode *node)
{
    Tree->SelectNode(node);
}

int TZAV_MAIN::AbsoluteIndex(const TreeNode *node) const
{
    return Tree->AbsoluteIndex(node);
}

TreeNode *TZAV_MAIN::NodeAtAbsoluteIndex(int index) const
{
    return Tree->NodeAtAbsoluteIndex(index);
}

void TZAV_MAIN::SaveRestoreExpandState(bool save)
{
    Tree->SaveRestoreExpandState(save);
}

QString TZAV_MAIN::networkName() const
{
    return Tree->NetworkName();
}

bool TZAV_MAIN::TreeDragAutomatic() const
{
    return Tree->TreeDragAutomatic();
}

bool TZAV_MAIN::IsComPortPresent(const QString &portName)
{
    QStringList ports;
    TLDispatcher::EnumComPorts(ports);
    for (QString &p : ports) {
        const qsizetype nul = p.indexOf(QChar(0));
        if (nul >= 0)
            p.truncate(nul);
    }
    return ports.contains(portName, Qt::CaseInsensitive);
}

// ---------------------------------------------------------------------------
// Polling

bool TZAV_MAIN::IsPollingOn() const
{
    return Polling->IsPollingOn();
}

void TZAV_MAIN::StartAutoRequestExecute()
{
    Polling->StartAutoRequestExecute();
}

void TZAV_MAIN::StopAutoRequestExecute()
{
    Polling->StopAutoRequestExecute();
}

void TZAV_MAIN::StartPolling()
{
    Polling->StartPolling();
}

void TZAV_MAIN::StopPolling()
{
    Polling->StopPolling();
}

// ---------------------------------------------------------------------------
// The core's message boxes

void TZAV_MAIN::ShowMessage(const QString &text)
{
    ShowMessageBox(this, QMessageBox::NoIcon, QString(), text);
}

void TZAV_MAIN::ShowError(const QString &text, const QString &title)
{
    ShowMessageBox(this, QMessageBox::Critical, title, text);
}

bool TZAV_MAIN::Confirm(const QString &text, const QString &title)
{
    return ShowMessageBox(this, QMessageBox::Information, title, text, QMessageBox::Ok | QMessageBox::Cancel) ==
           QMessageBox::Ok;
}

void TZAV_MAIN::ShowInfo(const QString &text, const QString &title)
{
    ShowMessageBox(this, QMessageBox::Information, title, text);
}

bool TZAV_MAIN::AskYesNo(const QString &text, const QString &title)
{
    return ShowMessageBox(this, QMessageBox::Warning, title, text, QMessageBox::Yes | QMessageBox::No) ==
           QMessageBox::Yes;
}
