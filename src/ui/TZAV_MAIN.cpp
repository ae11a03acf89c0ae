#include "TZAV_MAIN.h"

#include "report/ReportController.h"

#include "AdminPassword.h"
#include "AppLog.h"
#include "AppSettings.h"
#include "Globals.h"
#include "LongOperations.h"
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
#include "model/TreeDevices.h"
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
#include "TTreeMirror.h"
#include "admin/ExitController.h"
#include "admin/RegulatorController.h"
#include "treeedit/TreeEditController.h"
#include "storage/TStoreStatus.h"
#include "poll/TPollStatus.h"
#include "alarms/TAlarmStatus.h"

#include "client/ClientRefresh.h"
#include "client/ShownChannels.h"
#include "monitor/TMonitorFrm.h"
#include "import/TModBusFTP_Thread.h"
#include "poll/TModBusETH_Thread.h"
#include "poll/TModBusRTU_Thread.h"
#include "sound/QtSoundOutput.h"

#include "model/DDevice.h"
#include "model/RunContext.h"
#include "model/TLChannel.h"
#include "model/TLDevice.h"
#include "model/TLDispatcher.h"
#include "model/TLDomain.h"
#include "model/TreeNode.h"
#include "model/lCP.h"

#include <QActionGroup>
#include <QApplication>
#include <QChart>
#include <QChartView>
#include <QCloseEvent>
#include <QDateTimeAxis>
#include <QDesktopServices>
#include <QDir>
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
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QTreeWidget>
#include <QUrl>
#include <QVBoxLayout>

#include <algorithm>
#include <climits>
#include <functional>
#include <mutex>
#include <stdexcept>

namespace {

TZAV_MAIN *s_instance = nullptr;

const QString kSection = QStringLiteral("TZAV_MAIN");
const QString kFormState = QStringLiteral("FormState");
const QString kPropertyStore = QStringLiteral("RzPropertyStoreZAV");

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
    const QString date = InterfaceLocale().toString(dt.date(), QLocale::ShortFormat);
    if (dt.time() == QTime(0, 0))
        return date;
    return date + QLatin1Char(' ') + dt.time().toString(QStringLiteral("HH:mm:ss"));
}

int splitterTotal(const QSplitter *s)
{
    int total = 0;
    for (int v : s->sizes())
        total += v;
    if (total <= 0)
        total = (s->orientation() == Qt::Horizontal ? s->width() : s->height()) - s->handleWidth();
    return std::max(total, 0);
}

int splitterPercent(const QSplitter *s)
{
    const int total = splitterTotal(s);
    return total > 0 ? qRound(s->sizes().value(0) * 100.0 / total) : 0;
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
    setObjectName(QStringLiteral("ZAV_MAIN"));
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(QStringLiteral("ZAV"));
    resize(1024, 700);
    buildForm();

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
    connect(NOffLine, &QAction::triggered, ClientRefresher, [this] { ClientRefresher->NOffLineClick(); });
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
    m_mirror.reset();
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
            // A worker still runs on it: leaving it is safer than freeing
            // what that thread reads.
            m_run->ClearNetwork();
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
    connect(DevicesList, &QWidget::customContextMenuRequested, this,
            [this](const QPoint &p) { PopupMenuTree->popup(DevicesList->viewport()->mapToGlobal(p)); });
    connect(DevicesList, &QTreeWidget::currentItemChanged, this,
            [this](QTreeWidgetItem *current) { onCurrentItemChanged(current); });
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
    NetOptions = new TNetOptions(*this, RzPanelRight);
    DomainOptions = new TDomainOptions(*this, RzPanelRight);
    DeviceOptions = new TDeviceOptions(*this, RzPanelRight);
    ChanOptions = new TChanOptions(*this, RzPanelRight);
    SchemeFrame = new TSchemeFrame(RzSplitterTopHost);

    NetOptions->PageControlNet->setCurrentIndex(0);
    DomainOptions->PageControlDom->setCurrentIndex(0);
    DeviceOptions->PageControlDev->setCurrentIndex(0);
    ChanOptions->PageControl->setCurrentIndex(0);
    for (QWidget *f : std::initializer_list<QWidget *>{NetOptions, DomainOptions, DeviceOptions, ChanOptions}) {
        f->hide();
        RzPanelRight->layout()->addWidget(f);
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


// Splitter positions asked for before the window has its size are kept and
// applied once it is shown: a splitter that is not laid out has no pixels to
// give.
int TZAV_MAIN::splitterPosition(const QSplitter *s) const
{
    const auto it = m_pendingSplits.constFind(s);
    if (it != m_pendingSplits.cend() && !it->percent)
        return it->value;
    if (!s->isVisible())
        return s->property("designPosition").toInt();
    return s->sizes().value(0);
}

void TZAV_MAIN::applySplit(QSplitter *s, PendingSplit p)
{
    if (!s->isVisible()) {
        m_pendingSplits.insert(s, p);
        return;
    }
    m_pendingSplits.remove(s);
    const int total = splitterTotal(s);
    int pos = p.percent ? total * p.value / 100 : p.value;
    pos = std::clamp(pos, 0, total);
    s->setSizes({pos, total - pos});
    if (s == RzSplitterTop)
        keepMonitorUsable();
}

void TZAV_MAIN::setSplitterPosition(QSplitter *s, int pos)
{
    applySplit(s, PendingSplit{false, pos});
}

void TZAV_MAIN::setSplitterPercent(QSplitter *s, int percent)
{
    applySplit(s, PendingSplit{true, std::clamp(percent, 0, 100)});
}

// While the monitor is on, its pane under the chart keeps a usable height: a
// position stored by a run that ended without the monitor (safe mode, the
// network node) or a window smaller than the design would leave it squeezed
// out of reach.
void TZAV_MAIN::keepMonitorUsable()
{
    if (!BtnViewMonitor->isChecked() || !RzSplitterTop->isVisible() || !RzPanelMonitor->isVisibleTo(RzSplitterTop) ||
        !RzPanel2->isVisibleTo(RzSplitterTop))
        return;
    const int total = splitterTotal(RzSplitterTop);
    const int usable = std::min(total / 2, std::max(total / 4, 150));
    if (RzSplitterTop->sizes().value(1) >= usable)
        return;
    RzSplitterTop->setSizes({total - usable, usable});
}

void TZAV_MAIN::applyPendingSplits()
{
    for (QSplitter *s : {SplitterLeft, SplitterRight, RzSplitterTop}) {
        const auto it = m_pendingSplits.constFind(s);
        if (it != m_pendingSplits.cend())
            applySplit(s, *it);
    }
}

// ---------------------------------------------------------------------------
// Start-up

void TZAV_MAIN::FormCreate()
{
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

    FillLanguageMenu();
    const QList<QAction *> languages = LangGroup->actions();
    if (!languages.isEmpty()) {
        LangMenu->menuAction()->setVisible(true);
        QString wanted;
        {
            IniFile ini(Globals::SettingsFile);
            wanted = ini.readString(kSection, QStringLiteral("Language"), QStringLiteral("Default"));
        }
        QAction *pick = languages.first();
        for (QAction *a : languages)
            if (a->objectName().compare(wanted, Qt::CaseInsensitive) == 0) {
                pick = a;
                break;
            }
        try {
            LangMenuClick(pick);
        } catch (...) {
            // The menu stays as built; the run goes on in the texts it has.
        }
    }

    StartupFlags flags;
    try {
        ResolveHelpFile();
        LoadSettings();
        restoreFormState();
        loadSplitterStore();

        show();
        raise();
        activateWindow();
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
        applyPendingSplits();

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
            m_trayAnimate = flags.StartAutoRequest;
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
        loadSplitterStore();
        LoadNetwork();

        NAdminExitClick();
        StartAutoRequest->setEnabled(!flags.StartAutoRequest);
        StopAutoRequest->setEnabled(flags.StartAutoRequest);
        if (flags.StartAutoRequest)
            TimerFirstStart->start();
    } catch (const std::exception &e) {
        reportStartupError(QString::fromUtf8(e.what()));
    } catch (...) {
        reportStartupError(QString());
    }

    if (!isVisible())
        show();  // safe mode or not, the operator needs the window
    showStartTime();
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
    if (texts.isEmpty() || m_closing)
        return;
    ShowMessageBox(this, QMessageBox::Warning,
                   LangText(QStringLiteral("Common"), QStringLiteral("MsgWarning"), QStringLiteral("Предупреждение")),
                   texts.join(QStringLiteral("\n\n")));
}

void TZAV_MAIN::reportStartupError(const QString &message)
{
    ShowMessageBox(this, QMessageBox::Critical,
                   LangText(QStringLiteral("Common"), QStringLiteral("MsgCriticalError"), QStringLiteral("Критическая ошибка")),
                   message);
    UpdateCaption();
    if (Globals::SafeModeFlag) {
        ButtonLogerImportData->setEnabled(false);
        ButtonDevParam->setEnabled(false);
        ButtonGenerat->setEnabled(false);
        ClientRefresher->SetClientMode(false);
        ClientMode = false;
        for (QMenu *m : {NContr, NDB, NReport})
            m->setEnabled(false);
    }
    ReporterAct->setEnabled(false);
    RescanAct->setEnabled(false);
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
    // The old devices stop before they go: nothing new is queued for them
    // and the workers drop what is; a request still in a worker's hands
    // keeps its device alive until it comes back (RunContext::Dispose).
    if (IsPollingOn() && m_run->PollDispatcher && !m_run->ClientMode)
        StopPolling();
    dropNetwork();
    ++m_treeUpdating;
    try {
        buildNetwork();
    } catch (...) {
        --m_treeUpdating;
        throw;
    }

    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    DevicesList->hide();
    DevicesList->setUpdatesEnabled(false);

    DeviceFrameFilling = 0;
    // The network's view period before the first selection: the selection
    // computes the views' time window from it.
    LoadNetInterval();
    --m_treeUpdating;  // FillTree's selection runs the selection handler
    FillTree();
    SaveRestoreExpandState(false);

    DevicesList->setUpdatesEnabled(true);
    DevicesList->show();
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);

    // [Scheme] File: a full path, or a bare name in the scheme folder.
    const QString path = SchemeFiles::StartupSchemePath();
    SchemeFrame->ClearPages();
    if (!path.isEmpty() && QFileInfo(path).isFile())
        loadScheme(path);
}

void TZAV_MAIN::UpdateCaption()
{
    QString caption = LangText(QStringLiteral("Common"), QStringLiteral("MsgDataGathSystem"), productCaption());
    if (ClientMode)
        caption += QStringLiteral("  (") +
                   LangText(QStringLiteral("Common"), QStringLiteral("MsgClientMode"), QStringLiteral("Режим клиента")) +
                   QLatin1Char(')');
    if (Globals::SafeModeFlag)
        caption += QStringLiteral("  (") +
                   LangText(QStringLiteral("OperatorNotices"), QStringLiteral("MsgSafeMode"), QStringLiteral("Безопасный режим")) +
                   QLatin1Char(')');
    if (Globals::AdminFlag)
        caption += QStringLiteral("  (") +
                   LangText(QStringLiteral("Common"), QStringLiteral("MsgAdminMode"), QStringLiteral("Администратор")) +
                   QLatin1Char(')');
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
    setTreeDrag(granted && !IsPollingOn());
    UpdateCaption();
    UpdateTreeCommands(SelectedNode());
    applyFrameRights();
}

void TZAV_MAIN::NAdminExitClick()
{
    Globals::AdminFlag = 0;
    setTreeDrag(false);
    UpdateCaption();
    UpdateTreeCommands(SelectedNode());
    applyFrameRights();
}

void TZAV_MAIN::TimerFirstStartTimer()
{
    TimerFirstStart->stop();
    StartPolling();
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

void TZAV_MAIN::showStartTime()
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
    ms.SplitterLeft = splitterPosition(SplitterLeft);
    ms.SplitterRight = splitterPosition(SplitterRight);
    ms.RzSplitterTop = splitterPosition(RzSplitterTop);
    ms.DBUserName = Globals::DatabaseUser;
    ms.DBUserPwd = Globals::DatabasePassword;
    ms.DBFilePath = Globals::DatabasePath;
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
        setGeometry(ms.Left, ms.Top, ms.Width, ms.Height);
    setWindowState(ms.State == 2 ? Qt::WindowMaximized : ms.State == 1 ? Qt::WindowMinimized : Qt::WindowNoState);
    setSplitterPosition(SplitterLeft, ms.SplitterLeft);
    setSplitterPosition(SplitterRight, ms.SplitterRight);
    setSplitterPosition(RzSplitterTop, ms.RzSplitterTop);

    Globals::DatabaseUser = ms.DBUserName;
    Globals::DatabasePassword = ms.DBUserPwd;
    Globals::DatabasePath = ms.DBFilePath;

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
    if (ms.RestorePointOnStart)
        TimerReservationDBTimer();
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
        setGeometry(g);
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

void TZAV_MAIN::loadSplitterStore()
{
    IniFile pos(Globals::SetPosFile);
    // SplitterRight and RzSplitterTop are held as percentages, the tree pane
    // by its width.
    const struct
    {
        QSplitter *s;
        bool byPercent;
    } all[] = {{SplitterLeft, false}, {SplitterRight, true}, {RzSplitterTop, true}};
    for (const auto &e : all) {
        const QString name = e.s->objectName();
        const QString percentKey = name + QStringLiteral(".Percent");
        const QString positionKey = name + QStringLiteral(".Position");
        if (e.byPercent && pos.valueExists(kPropertyStore, percentKey))
            setSplitterPercent(e.s, pos.readInteger(kPropertyStore, percentKey, 0));
        else if (pos.valueExists(kPropertyStore, positionKey))
            setSplitterPosition(e.s, pos.readInteger(kPropertyStore, positionKey, 0));
    }
}

void TZAV_MAIN::saveSplitterStore()
{
    IniFile pos(Globals::SetPosFile);
    for (QSplitter *s : {SplitterLeft, SplitterRight, RzSplitterTop}) {
        // With the monitor or the chart hidden the split says nothing of
        // how the operator wants them: the stored one stays.
        if (s == RzSplitterTop && (!RzPanelMonitor->isVisibleTo(s) || !RzPanel2->isVisibleTo(s)))
            continue;
        const QString name = s->objectName();
        pos.writeInteger(kPropertyStore, name + QStringLiteral(".Position"), splitterPosition(s));
        pos.writeInteger(kPropertyStore, name + QStringLiteral(".Percent"), splitterPercent(s));
    }
}

// ---------------------------------------------------------------------------
// Language

void TZAV_MAIN::ApplyLanguage(QWidget *form)
{
    ::ApplyLanguage(form);
}

void TZAV_MAIN::FillLanguageMenu()
{
    for (QAction *a : LangGroup->actions()) {
        LangGroup->removeAction(a);
        LangMenu->removeAction(a);
        a->deleteLater();
    }
    const QDir dir(Globals::LangDir);
    const QStringList files = dir.entryList({QStringLiteral("*.lng")}, QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
    for (const QString &f : files) {
        const QString name = f.left(f.size() - 4);  // the base name names the language
        QString caption;
        {
            IniFile lang(dir.filePath(f));
            caption = lang.readString(QStringLiteral("LANG"), QStringLiteral("Name"), name);
        }
        auto *a = new QAction(caption, LangMenu);
        a->setObjectName(name);
        a->setCheckable(true);
        a->setProperty("keepText", true);  // captioned from its file, not from the language
        LangGroup->addAction(a);
        LangMenu->addAction(a);
        connect(a, &QAction::triggered, this, [this, a] { LangMenuClick(a); });
    }
}

void TZAV_MAIN::LangMenuClick(QAction *item)
{
    if (!item || item == LangMenu->menuAction())
        return;
    Globals::LanguageFileName = item->objectName() + QStringLiteral(".lng");
    ApplyLanguage(this);
    ToolLook->Refresh();
    ApplyLanguage(NetOptions);
    ApplyLanguage(DomainOptions);
    ApplyLanguage(DeviceOptions);
    ApplyLanguage(ChanOptions);
    ApplyLanguage(SchemeFrame);
    m_run->ReloadTexts();
    if (m_run->DevicesList.ChildCount() > 0 && m_run->PollDispatcher)
        m_run->DevicesList.Child(0)->SetText(networkNodeText());
    if (MonitorFrame)
        MonitorFrame->ApplyLanguage();
    UpdateCaption();
    UpdateTreeCommands(SelectedNode());
    showStartTime();
    item->setChecked(true);
    {
        IniFile ini(Globals::SettingsFile);
        ini.writeString(kSection, QStringLiteral("Language"), item->objectName());
    }
    m_run->RetextStatuses();  // error texts go by the language the settings name
    ResolveHelpFile();
}

// ---------------------------------------------------------------------------
// Views, help, lamps

void TZAV_MAIN::BtnViewTreeClick()
{
    const int pos = splitterPosition(SplitterLeft);
    if (!BtnViewTree->isChecked()) {
        if (pos > 0) {
            m_treePosition = pos;
            setSplitterPosition(SplitterLeft, 0);
        }
    } else {
        if (pos <= 0)
            setSplitterPosition(SplitterLeft, m_treePosition);
        if (splitterPosition(SplitterLeft) <= 10)
            setSplitterPosition(SplitterLeft, 214);
    }
    NStructure->setChecked(BtnViewTree->isChecked());
}

void TZAV_MAIN::BtnViewInfoClick()
{
    const int total = splitterTotal(SplitterRight);
    const int pos = splitterPosition(SplitterRight);
    if (!BtnViewInfo->isChecked()) {
        if (SplitterRight->isVisible() && pos < total) {
            m_infoPosition = pos;
            setSplitterPosition(SplitterRight, total);
        }
    } else {
        if (SplitterRight->isVisible() && pos >= total && m_infoPosition > 0)
            setSplitterPosition(SplitterRight, m_infoPosition);
        if (SplitterRight->isVisible() && splitterPercent(SplitterRight) > 94)
            setSplitterPosition(SplitterRight, SplitterRight->width() - SplitterRight->handleWidth() - 248);
    }
    NInfo->setChecked(BtnViewInfo->isChecked());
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

void TZAV_MAIN::changeEvent(QEvent *event)
{
    QMainWindow::changeEvent(event);
    if (event->type() == QEvent::WindowStateChange && ExitCommands)
        ExitCommands->WindowStateChanged(static_cast<QWindowStateChangeEvent *>(event)->oldState());
}

void TZAV_MAIN::FormClose()
{
    // A report or a load still running is stopped, not waited for.
    LongOperations::CancelAll();
    Globals::ClosingFlag = 1;  // the scheme's live update stops
    saveFormState();
    saveSplitterStore();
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
    m_mirror = std::make_unique<TTreeMirror>(DevicesList, &m_run->DevicesList);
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
    // The file thread after them; a parse ends at its next record.
    finish(m_fileWorker);
}

void TZAV_MAIN::dropNetwork()
{
    // Nothing may keep pointing at the objects of the old network: the
    // selection, the frames and the monitor let go of them first.
    ++m_treeUpdating;
    DevicesList->setCurrentItem(nullptr);
    --m_treeUpdating;
    for (QWidget *f : std::initializer_list<QWidget *>{NetOptions, DomainOptions, DeviceOptions, ChanOptions})
        f->hide();
    DomainOptions->Domain = nullptr;
    DeviceOptions->Device = nullptr;
    ChanOptions->Channel = nullptr;
    if (Scheme)
        Scheme->NetworkGone();
    // The tiles and the chart's series point at channels of the old network.
    dropMonitorPanel();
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

void TZAV_MAIN::refreshShownChannels(TreeNode *node)
{
    ClientRefresher->RefreshShownChannels(node, {BtnViewMonitor->isChecked(), BtnViewChart->isChecked(), ViewSpan});
}

void TZAV_MAIN::readRegulatorStatus()
{
    RegulatorCommands->ReadRegulatorStatus();
}

void TZAV_MAIN::dropMonitorPanel()
{
    TMonitorFrm::ClearPanel(RzPanelMonitor);
    MonitorFrame = nullptr;
}

// ---------------------------------------------------------------------------
// Device tree

namespace {
// The state a device rests in while it is not polled: off when its polling
// is switched off, else ok, unless its description or channels are missing,
// which keeps showing the disabled state rather than a healthy device.
int restingState(TLDevice *device)
{
    if (!device->DoRequest)
        return TLDevice::StateOff;
    const DDevice *description = device->GetDescriptionModel();
    const int sets = description ? description->GetChannelSetCount() : 0;
    if (sets == 0 || device->GetChannelCount() < sets)
        return TLDevice::StateNoDescription;
    return TLDevice::StateOk;
}
}

// The network node's text: the network's name, or word that it is empty.
QString TZAV_MAIN::networkNodeText() const
{
    if (m_run && m_run->PollDispatcher && m_run->RootDomain && m_run->PollDispatcher->GetDeviceCount() == 0 &&
        m_run->RootDomain->GetDomainCount() == 0)
        return LangText(kSection, QStringLiteral("MsgDeviceNotFound"), QStringLiteral("Приборы не найдены..."));
    return networkName();
}

QString TZAV_MAIN::networkName() const
{
    return TNetOptions::ShownName(IniFile(Globals::SettingsFile)
                                      .readString(QStringLiteral("Net"), QStringLiteral("NetName"), TNetOptions::DefaultName()));
}

void TZAV_MAIN::FillTree()
{
    if (!m_run || !m_run->RootDomain || !m_run->PollDispatcher)
        return;
    TLDomain *root = m_run->RootDomain.get();
    TLDispatcher *dispatcher = m_run->PollDispatcher.get();

    for (QAction *a : {RescanAct, LinkToDevice, UnlinkFromDevice, RRPEEditorLaunch})
        a->setEnabled(false);
    TreeNode &top = m_run->DevicesList;
    const QString name = networkName();
    ++m_treeUpdating;
    if (top.ChildCount() == 0) {
        TreeNode *net = top.AddChild(name);
        net->SetBold(true);
        net->SetImages(0, 0);
    }
    TreeNode *net = top.Child(0);
    RescanAct->setEnabled(true);

    net->SetText(networkNodeText());
    if (dispatcher->GetDeviceCount() == 0 && root->GetDomainCount() == 0) {
        --m_treeUpdating;
        return;
    }

    DevicesList->setEnabled(true);
    if (IsPollingOn())
        StopPolling();
    for (QAction *a : {RescanAct, LinkToDevice, UnlinkFromDevice, RRPEEditorLaunch})
        a->setEnabled(true);
    net->SetImages(0, 0);
    Charts->Chart()->HideAll();

    // Domains and devices find their nodes by database id: names may repeat
    // or hold any character.
    QHash<int, TreeNode *> domainNodes;
    for (int i = 0; i < root->GetDomainCount(); ++i) {
        TLDomain *domain = root->GetDomain(i);
        if (!domain)
            continue;
        TreeNode *node = domain->GetNode();
        if (!node) {
            node = net->AddChild(domain->GetName());
            domain->TREE_ORDER = i;
            domain->SetNode(node);
            domain->LoadSettings();
            domain->SetState(domain->DoRequest ? TLDomain::StateNormal : TLDomain::StateOff);
        }
        domainNodes.insert(domain->DOMAIN_IDX, node);
    }

    // Devices whose domain is missing gather under a node named after their
    // own copy of the domain's name, one such node per domain id.
    QHash<int, TreeNode *> lostDomainNodes;
    for (int i = 0; i < dispatcher->GetDeviceCount(); ++i) {
        TLDevice *device = dispatcher->GetDevice(i);
        if (!device)
            continue;
        TreeNode *domainNode = nullptr;
        if (TLDomain *domain = device->GetDomain())
            domainNode = domainNodes.value(domain->DOMAIN_IDX);
        if (!domainNode)
            domainNode = domainNodes.value(device->DOMAIN_ID);
        if (!domainNode) {
            domainNode = lostDomainNodes.value(device->DOMAIN_ID);
            if (!domainNode) {
                domainNode = net->AddChild(device->DomainName);
                domainNode->SetImages(1, 1);
                domainNode->SetBold(true);
                lostDomainNodes.insert(device->DOMAIN_ID, domainNode);
            }
        }
        if (QTreeWidgetItem *item = ItemOf(domainNode))
            item->setExpanded(true);
        if (device->GetNode())
            continue;
        TreeNode *node = domainNode->AddChild(device->NAME_SHORT);
        device->SetNode(node);
        device->SetState(restingState(device));
        device->TREE_ORDER = i;

        const int channels = device->GetDescriptionModel() ? device->GetDescriptionModel()->GetChannelSetCount() : 0;
        for (int c = 0; c < channels; ++c) {
            TLChannel *channel = device->GetChannel(c);
            if (channel && !channel->GetHide())
                channel->SetNode(node->AddChild(channel->GetName()));
        }
    }
    --m_treeUpdating;

    TreeNode *selected = SelectedNodeIndex == 0 ? net : NodeAtAbsoluteIndex(SelectedNodeIndex);
    SelectNode(selected ? selected : net);
}

TreeNode *TZAV_MAIN::SelectedNode() const
{
    return m_mirror ? m_mirror->NodeOf(DevicesList->currentItem()) : nullptr;
}

TreeNode *TZAV_MAIN::SelectFirstVisibleNode()
{
    TreeNode *node = NodeOf(DevicesList->itemAt(0, 0));
    if (node)
        SelectNode(node);
    return node;
}

QTreeWidgetItem *TZAV_MAIN::ItemOf(const TreeNode *node) const
{
    return m_mirror && node ? m_mirror->ItemOf(node) : nullptr;
}

TreeNode *TZAV_MAIN::NodeOf(const QTreeWidgetItem *item) const
{
    return m_mirror && item ? m_mirror->NodeOf(item) : nullptr;
}

void TZAV_MAIN::SelectNode(TreeNode *node)
{
    QTreeWidgetItem *item = ItemOf(node);
    if (!item)
        return;
    if (DevicesList->currentItem() == item)
        DevicesListChange(node);  // no change signal for the same item
    else
        DevicesList->setCurrentItem(item);
}

void TZAV_MAIN::onCurrentItemChanged(QTreeWidgetItem *current)
{
    if (m_treeUpdating > 0)
        return;
    DevicesListChange(NodeOf(current));
}

int TZAV_MAIN::AbsoluteIndex(const TreeNode *node) const
{
    if (!m_run || !node)
        return -1;
    int index = 0;
    int found = -1;
    const std::function<bool(const TreeNode *)> walk = [&](const TreeNode *n) {
        if (n == node) {
            found = index;
            return true;
        }
        ++index;
        for (int i = 0; i < n->ChildCount(); ++i)
            if (walk(n->Child(i)))
                return true;
        return false;
    };
    const TreeNode &top = m_run->DevicesList;
    for (int i = 0; i < top.ChildCount(); ++i)
        if (walk(top.Child(i)))
            break;
    return found;
}

TreeNode *TZAV_MAIN::NodeAtAbsoluteIndex(int index) const
{
    if (!m_run || index < 0)
        return nullptr;
    int at = 0;
    TreeNode *found = nullptr;
    const std::function<bool(TreeNode *)> walk = [&](TreeNode *n) {
        if (at++ == index) {
            found = n;
            return true;
        }
        for (int i = 0; i < n->ChildCount(); ++i)
            if (walk(n->Child(i)))
                return true;
        return false;
    };
    TreeNode &top = m_run->DevicesList;
    for (int i = 0; i < top.ChildCount(); ++i)
        if (walk(top.Child(i)))
            break;
    return found;
}

void TZAV_MAIN::SaveRestoreExpandState(bool save)
{
    QList<QTreeWidgetItem *> items;
    const std::function<void(QTreeWidgetItem *)> collect = [&](QTreeWidgetItem *item) {
        items << item;
        for (int i = 0; i < item->childCount(); ++i)
            collect(item->child(i));
    };
    for (int i = 0; i < DevicesList->topLevelItemCount(); ++i)
        collect(DevicesList->topLevelItem(i));

    if (save) {
        // Without a tree (safe mode) the stored flags of the real network stay.
        if (items.isEmpty())
            return;
        ExpandState.clear();
        for (QTreeWidgetItem *item : items)
            ExpandState << (item->isExpanded() ? QStringLiteral("1") : QStringLiteral("0"));
        IniFile ini(Globals::SettingsFile);
        ini.writeString(QStringLiteral("StructureTree"), QStringLiteral("Expand"), ExpandState.join(QLatin1Char(' ')));
        return;
    }
    {
        IniFile ini(Globals::SettingsFile);
        ExpandState = ini.readString(QStringLiteral("StructureTree"), QStringLiteral("Expand"))
                          .split(QLatin1Char(' '), Qt::SkipEmptyParts);
    }
    for (int i = 0; i < items.size(); ++i)
        items[i]->setExpanded(i >= ExpandState.size() || ExpandState[i] == QLatin1String("1"));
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

void TZAV_MAIN::setTreeDrag(bool automatic)
{
    // Nodes are dragged within the tree; where they may land is the tree
    // editing's decision (it filters the view's drag events), never the
    // view's own.
    m_treeDragAutomatic = automatic;
    DevicesList->setDragDropMode(automatic ? QAbstractItemView::DragDrop : QAbstractItemView::NoDragDrop);
}

bool TZAV_MAIN::TreeDragAutomatic() const
{
    return m_treeDragAutomatic;
}

void TZAV_MAIN::UpdateTreeCommands(TreeNode *node)
{
    const bool admin = Globals::AdminFlag != 0;
    for (QAction *a : {NParamDev, NDataLogger})
        a->setEnabled(false);
    for (QToolButton *b : {ButtonDevParam, ButtonLogerImportData})
        b->setEnabled(false);
    for (QAction *a : {NParam, NAdminExit, NChartSetting, NLine1, NTreeEnable, NTreeSearch, NTreeAdd, NTreeDel, AdjusterScheme})
        a->setEnabled(admin);
    NAdminEnter->setEnabled(!admin);
    Globals::OperatorControlFlag = admin ? 1 : 0;
    if (!admin) {
        Globals::AdjusterSessionFlag = 0;
        AdjusterScheme->setChecked(false);
        SchemeFrame->Panel_SchemePalette->hide();
        SchemeFrame->Splitter_SchemePalette->hide();
    }
    if (Scheme)
        Scheme->AdminChanged(admin);
    NExit->setEnabled(!GlobalOptions.ExitOnlyAdmin || admin);

    if (!node || !DevicesList->currentItem()) {
        // Nothing to caption them by (an empty tree in safe mode): their own
        // texts, in the language now in use.
        NTreeEnable->setText(LangText(kSection, QStringLiteral("NTreeEnable.Caption"), QStringLiteral("Опрос включен")));
        NTreeAdd->setText(LangText(kSection, QStringLiteral("NTreeAdd.Caption"), QStringLiteral("Добавить")));
        NTreeDel->setText(LangText(kSection, QStringLiteral("NTreeDel.Caption"), QStringLiteral("Удалить")));
        return;
    }

    const bool safe = Globals::SafeModeFlag != 0;
    auto requestCaption = [](bool on) {
        return on ? LangText(kSection, QStringLiteral("TreeRequestOn"), QStringLiteral("Опрос включен"))
                  : LangText(kSection, QStringLiteral("TreeRequestOff"), QStringLiteral("Опрос выключен"));
    };
    auto addButton = [this](bool dropDown, bool enabled) {
        NAddTreeNode->setMenu(dropDown ? PopupMenuAutoSearchDev : nullptr);
        NAddTreeNode->setPopupMode(dropDown ? QToolButton::MenuButtonPopup : QToolButton::DelayedPopup);
        NAddTreeNode->setEnabled(enabled);
    };
    auto fileItems = [this](bool addDomain, bool delDomain, bool addDev, bool delDev) {
        MAddDomain->setEnabled(addDomain);
        MDelDomain->setEnabled(delDomain);
        MAddDev->setEnabled(addDev);
        MDelDev->setEnabled(delDev);
    };
    auto show = [](QAction *a, bool visible, bool enabled) {
        a->setVisible(visible);
        a->setEnabled(enabled);
    };

    NChartSetting->setEnabled(true);
    switch (node->Level()) {
    case 0:
        addButton(false, admin);
        NDelTreeNode->setEnabled(false);
        fileItems(admin, false, false, false);
        FAutoSearch->setEnabled(false);
        show(NTreeAdd, admin, admin);
        NTreeAdd->setText(LangText(kSection, QStringLiteral("TreeAddDomen"), QStringLiteral("Добавить домен")));
        NTreeDel->setVisible(false);
        NTreeSearch->setVisible(false);
        NTreeDelData->setVisible(false);
        NLine1->setVisible(false);
        NTreeEnable->setVisible(false);
        BtnStart->setEnabled(false);
        BtnStop->setEnabled(false);
        break;
    case 1: {
        addButton(true, admin);
        NDelTreeNode->setEnabled(admin);
        fileItems(false, admin, admin, false);
        FAutoSearch->setEnabled(admin);
        show(NTreeAdd, admin, admin);
        NTreeAdd->setText(LangText(kSection, QStringLiteral("TreeAddDevice"), QStringLiteral("Добавить прибор")));
        show(NTreeDel, admin, admin);
        NTreeDel->setText(LangText(kSection, QStringLiteral("TreeDelDomen"), QStringLiteral("Удалить домен")));
        show(NTreeSearch, admin, admin);
        NTreeDelData->setVisible(false);
        NLine1->setVisible(false);
        show(NTreeEnable, true, admin);
        TLDomain *domain = node->Domain();
        NTreeEnable->setText(requestCaption(domain && domain->DoRequest));
        break;
    }
    case 2: {
        addButton(false, false);
        NDelTreeNode->setEnabled(admin);
        fileItems(false, false, false, admin);
        FAutoSearch->setEnabled(false);
        NTreeAdd->setVisible(false);
        show(NTreeDel, admin, admin);
        NTreeDel->setText(LangText(kSection, QStringLiteral("TreeDelDevice"), QStringLiteral("Удалить прибор")));
        NTreeSearch->setVisible(false);
        show(NTreeDelData, true, admin);
        NLine1->setVisible(true);
        show(NTreeEnable, true, admin);
        TLDevice *device = node->Device();
        NTreeEnable->setText(requestCaption(device && device->DoRequest));
        NDataLogger->setEnabled(admin && !safe);
        NParamDev->setEnabled(admin && !safe);
        ButtonDevParam->setEnabled(admin && !safe);
        ButtonLogerImportData->setEnabled(admin && !safe && device && device->GetKind() == TLDevice::Kind::Com);
        break;
    }
    case 3: {
        addButton(false, false);
        NDelTreeNode->setEnabled(false);
        fileItems(false, false, false, false);
        FAutoSearch->setEnabled(false);
        NTreeAdd->setVisible(false);
        NTreeDel->setVisible(false);
        show(NTreeDelData, true, admin);
        NLine1->setVisible(false);
        TLChannel *channel = node->Channel();
        TLDevice *device = channel ? channel->GetDevice() : nullptr;
        // A channel of a device polled as a whole is switched with its device.
        show(NTreeEnable, true, admin && device && !device->MassRequest);
        NTreeEnable->setText(requestCaption(channel && channel->DoRequest));
        BtnStart->setEnabled(false);
        BtnStop->setEnabled(false);
        break;
    }
    default:
        break;
    }
}

void TZAV_MAIN::setChartSpan(double days)
{
    QChart *chart = DBChartMain->chart();
    QDateTimeAxis *axis = nullptr;
    for (QAbstractAxis *a : chart->axes(Qt::Horizontal))
        if ((axis = qobject_cast<QDateTimeAxis *>(a)))
            break;
    if (!axis) {
        axis = new QDateTimeAxis;
        axis->setObjectName(QStringLiteral("BottomAxis"));
        chart->addAxis(axis, Qt::AlignBottom);
    }
    const QDateTime now = QDateTime::currentDateTime();
    axis->setRange(now.addMSecs(-qint64(days * 86400000.0)), now);
}

void TZAV_MAIN::DevicesListChange(TreeNode *node)
{
    if (RegulatorCommands)
        RegulatorCommands->SelectionChanged();
    UpdateTreeCommands(node);
    if (!node || !DevicesList->currentItem())
        return;

    node->SetImages(node->ImageIndex(), node->ImageIndex());
    SelectedNodeIndex = AbsoluteIndex(node);
    for (QWidget *f : std::initializer_list<QWidget *>{NetOptions, DomainOptions, DeviceOptions, ChanOptions})
        f->hide();
    SelectedLevel = node->Level();
    const bool monitor = BtnViewMonitor->isChecked();
    ViewSpan = ShownChannels::ViewSpan(node, NetIntervalMeas, NetInterval, ViewSpan);

    switch (SelectedLevel) {
    case 0:
        NetOptions->ShowNet(RzPanelRight);
        RzPanelMonitor->setVisible(monitor);
        if (m_run->RootDomain && m_run->RootDomain->GetDomainCount() > 0 && monitor)
            toggleMonitorFrame(0x8088);
        else
            dropMonitorPanel();
        refreshShownChannels(node);
        break;
    case 1: {
        TLDomain *domain = node->Domain();
        if (!domain)
            break;
        DomainOptions->ShowDomain(RzPanelRight, domain);
        RzPanelMonitor->setVisible(monitor);
        if (node->ChildCount() > 0 && monitor)
            toggleMonitorFrame(0x8088);
        else
            dropMonitorPanel();
        refreshShownChannels(node);
        break;
    }
    case 2: {
        TLDevice *device = node->Device();
        if (!device)
            break;
        BtnStart->setEnabled(false);
        BtnStop->setEnabled(false);
        if (device->GetDescriptionModel() && device->GetDescriptionModel()->GetManualRun() != 0) {
            RegulatorStatusRetries = 0;
            readRegulatorStatus();
        }
        RzPanelMonitor->setVisible(monitor);
        if (!DeviceFrameFilling)
            DeviceOptions->ShowDevice(RzPanelRight, device);
        if (monitor)
            toggleMonitorFrame(0x8088);
        refreshShownChannels(node);
        break;
    }
    case 3: {
        TLChannel *channel = node->Channel();
        if (!channel)
            break;
        RzPanelMonitor->setVisible(monitor);
        ChanOptions->ShowChannel(RzPanelRight, channel);
        if (monitor)
            toggleMonitorFrame(0x8088);
        refreshShownChannels(node);
        break;
    }
    default:
        break;
    }
    keepMonitorUsable();
    setChartSpan(ViewSpan);
}

void TZAV_MAIN::applyFrameRights()
{
    TreeNode *node = SelectedNode();
    if (!node)
        return;
    switch (node->Level()) {
    case 0:
        NetOptions->PageControlNetChange();
        break;
    case 1:
        DomainOptions->PageControlDomChange();
        break;
    case 2:
        DeviceOptions->PageControlDevChange();
        break;
    case 3:
        ChanOptions->PageControlChange();
        break;
    default:
        break;
    }
}

// ---------------------------------------------------------------------------
// Polling

bool TZAV_MAIN::IsPollingOn() const
{
    return !StartAutoRequest->isEnabled();
}

bool TZAV_MAIN::rightsForPolling()
{
    if (!GlobalOptions.ExitOnlyAdmin || Globals::AdminFlag)
        return true;
    ShowMessageBox(this, QMessageBox::Warning,
                   LangText(QStringLiteral("Common"), QStringLiteral("MsgWarning"), QStringLiteral("Предупреждение")),
                   LangText(kSection, QStringLiteral("MsgOnlyAdmin"), QStringLiteral("Доступно только в режиме администратора")));
    return false;
}

void TZAV_MAIN::StartAutoRequestExecute()
{
    if (!rightsForPolling())
        return;
    setTreeDrag(false);
    StartPolling();
}

void TZAV_MAIN::StopAutoRequestExecute()
{
    if (!rightsForPolling())
        return;
    if (Globals::AdminFlag)
        setTreeDrag(true);
    StopPolling();
}

void TZAV_MAIN::StartPolling()
{
    if (Globals::SafeModeFlag)
        return;
    // Recorded whoever starts it, the automatic start included: the next
    // run starts polling by itself exactly when this one was polling.
    {
        IniFile ini(Globals::SettingsFile);
        ini.writeBool(QStringLiteral("Dispatcher"), QStringLiteral("StartAutoRequest"), true);
    }
    if (QAbstractButton *move = DeviceOptions->findChild<QAbstractButton *>(QStringLiteral("BtnMoveDevToNewDomain")))
        move->setEnabled(false);
    ButtonDevParam->setEnabled(false);
    StartAutoRequest->setEnabled(false);
    StopAutoRequest->setEnabled(true);
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);

    m_run->SetPollingOn(true);
    if (m_run->ClientMode) {
        ClientRefresher->StartRefresh();
        return;
    }

    Globals::PollStopFlag = 0;
    forEachTreeDevice(m_run, [this](TLDomain *, TLDevice *device) {
        device->SetState(TLDevice::StateOk);
        lCP *slot = nullptr;
        if (device->GetKind() == TLDevice::Kind::Com) {
            // Only COM1..COM255 have a slot; a device on another number has
            // none and its requests fail with the port-number error.
            const int n = TLDispatcher::PortNumberFromName(device->PortName);
            slot = n >= 1 ? m_run->PortSlot(n) : nullptr;
            if (!slot)
                AppLog::Write(QStringLiteral("Device %1: no serial-port slot for \"%2\"").arg(device->DEVICE_IDX).arg(device->PortName));
        } else {
            slot = m_run->PortSlot(0);
        }
        device->Slot = slot;
        if (slot) {
            // A context kept open from an earlier run is closed, not just
            // marked closed: the first request opens it afresh with the
            // settings loaded here.
            std::lock_guard<std::mutex> guard(slot->Lock);
            if (device->GetKind() == TLDevice::Kind::Com)
                slot->LoadSettings(Globals::SettingsFile);
            slot->CloseContext();
        }
        device->RtuRequestPending = 0;
        device->EthRequestPending = 0;
        device->FileRequestPending = 0;
        device->ImportCancel = 0;
    });
    TLDispatcher::RestartDevices();
    m_trayAnimate = true;
    TrayAnimator->SetRunning(true);
}

void TZAV_MAIN::StopPolling()
{
    TimerFirstStart->stop();
    {
        IniFile ini(Globals::SettingsFile);
        ini.writeBool(QStringLiteral("Dispatcher"), QStringLiteral("StartAutoRequest"), false);
    }
    if (QAbstractButton *move = DeviceOptions->findChild<QAbstractButton *>(QStringLiteral("BtnMoveDevToNewDomain")))
        move->setEnabled(true);
    ButtonDevParam->setEnabled(Globals::AdminFlag != 0);
    StartAutoRequest->setEnabled(true);
    StopAutoRequest->setEnabled(false);

    if (m_run->ClientMode) {
        ClientRefresher->StopRefresh();
        NOffLine->setChecked(false);
    } else {
        // The workers drop what is queued before the devices stop.
        Globals::PollStopFlag = 1;
        TLDispatcher::StopDevices();
        m_trayAnimate = false;
        TrayAnimator->SetRunning(false);
        forEachTreeDevice(m_run, [this](TLDomain *, TLDevice *device) { CloseDevicePort(*m_run, device); });
    }

    if (!m_run || !m_run->RootDomain)
        return;
    TLDomain *root = m_run->RootDomain.get();
    for (int d = 0; d < root->GetDomainCount(); ++d) {
        TLDomain *domain = root->GetDomain(d);
        if (domain)
            domain->SetState(domain->DoRequest ? TLDomain::StateNormal : TLDomain::StateOff);
    }
    forEachTreeDevice(m_run, [](TLDomain *, TLDevice *device) {
        if (TreeNode *node = device->GetNode())
            node->SetText(device->NAME_SHORT);
        device->SetState(restingState(device));
        TreeNode *node = device->GetNode();
        for (int i = 0; node && i < node->ChildCount(); ++i) {
            TreeNode *channelNode = node->Child(i);
            if (TLChannel *channel = channelNode->Channel()) {
                channelNode->SetText(channel->GetName());
                channel->SetState(TLChannel::StateOk);
            }
        }
    });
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
