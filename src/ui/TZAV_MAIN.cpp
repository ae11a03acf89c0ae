#include "TZAV_MAIN.h"

#include "AppLog.h"
#include "AppSettings.h"
#include "Globals.h"
#include "IniFile.h"
#include "LanguageApply.h"
#include "MainSettings.h"
#include "MessageBoxes.h"
#include "PollTexts.h"
#include "TChanOptions.h"
#include "TDeviceOptions.h"
#include "TDomainOptions.h"
#include "TNetOptions.h"
#include "TSchemeFrame.h"
#include "TSplashScreen.h"

#include <QActionGroup>
#include <QApplication>
#include <QChart>
#include <QChartView>
#include <QCloseEvent>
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
    const QLocale loc;
    const QString date = loc.toString(dt.date(), QLocale::ShortFormat);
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
    ExpandState.clear();

    FormCreate();
}

TZAV_MAIN::~TZAV_MAIN()
{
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
    HelpLaunchAction->setShortcut(QKeySequence(Qt::Key_F10));
    Action1 = action("Action1", QStringLiteral("Action1"));
    connect(HelpLaunchAction, &QAction::triggered, this, &TZAV_MAIN::HelpLaunchActionExecute);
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
    connect(NAdminExit, &QAction::triggered, this, &TZAV_MAIN::NAdminExitClick);
    MainMenu->addMenu(NAdmin);

    N7 = submenu("N7", QStringLiteral("Помощь"));
    NHelp = item(N7, "NHelp", QStringLiteral("Справка по ZAV"));
    NHelp->setShortcut(QKeySequence(Qt::Key_F10));
    NHelp->setShortcutContext(Qt::WidgetShortcut);  // the action carries the shortcut
    bindToAction(NHelp, HelpLaunchAction);
    NCheckUpdate = item(N7, "NCheckUpdate", QStringLiteral("Проверить обновления"));
    About = item(N7, "About", QStringLiteral("О программе"));
    connect(About, &QAction::triggered, this, &TZAV_MAIN::AboutClick);
    MainMenu->addMenu(N7);

    PopupMenuTree = popup("PopupMenuTree");
    NTreeEnable = item(PopupMenuTree, "NTreeEnable", QStringLiteral("Опрос включен"));
    NTreeSearch = item(PopupMenuTree, "NTreeSearch", QStringLiteral("Автопоиск"));
    NTreeAdd = item(PopupMenuTree, "NTreeAdd", QStringLiteral("Добавить"));
    NTreeDel = item(PopupMenuTree, "NTreeDel", QStringLiteral("Удалить"));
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
    BtnViewTree = button("BtnViewTree", QStringLiteral("Сеть"), QStringLiteral("Показать структуру сети"), true);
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
    connect(TimerReservationDB, &QTimer::timeout, this, &TZAV_MAIN::TimerReservationDBTimer);
    connect(TimerTxLed, &QTimer::timeout, this, &TZAV_MAIN::TimerTxLedTimer);
    connect(TimerRxLed, &QTimer::timeout, this, &TZAV_MAIN::TimerRxLedTimer);
}

void TZAV_MAIN::buildTray()
{
    if (!QSystemTrayIcon::isSystemTrayAvailable())
        return;
    TrayIcon = new QSystemTrayIcon(QIcon(trayPixmap()), this);
    TrayIcon->setObjectName(QStringLiteral("TrayIcon"));
    TrayIcon->setToolTip(productCaption());
    TrayIcon->setContextMenu(PopupMenuExit);
}

void TZAV_MAIN::createFrames()
{
    NetOptions = new TNetOptions(RzPanelRight);
    DomainOptions = new TDomainOptions(RzPanelRight);
    DeviceOptions = new TDeviceOptions(RzPanelRight);
    ChanOptions = new TChanOptions(RzPanelRight);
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
}

void TZAV_MAIN::setSplitterPosition(QSplitter *s, int pos)
{
    applySplit(s, PendingSplit{false, pos});
}

void TZAV_MAIN::setSplitterPercent(QSplitter *s, int percent)
{
    applySplit(s, PendingSplit{true, std::clamp(percent, 0, 100)});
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
            ClientMode = flags.AutoRefresh;
            m_trayAnimate = flags.StartAutoRequest;
            NOffLine->setChecked(ClientMode);
            TimerRefreshSeries->setInterval(secondsToMs(GlobalOptions.RefreshDB));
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
}

void TZAV_MAIN::reportStartupError(const QString &message)
{
    ShowMessageBox(this, QMessageBox::Critical,
                   LangText(QStringLiteral("Common"), QStringLiteral("MsgCriticalError"), QStringLiteral("Критическая ошибка")),
                   message);
    if (Globals::SafeModeFlag) {
        ButtonLogerImportData->setEnabled(false);
        ButtonDevParam->setEnabled(false);
        ButtonGenerat->setEnabled(false);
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
    dropNetwork();
    createDispatcher();
    if (Globals::SafeModeFlag)
        throw std::runtime_error(LangText(QStringLiteral("ZavTlac"), QStringLiteral("MsgRunInSafeMode"),
                                          QStringLiteral("БД не открыта. Приложение будет работать в безопасном режиме"))
                                     .toStdString());

    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    DevicesList->hide();
    DevicesList->setUpdatesEnabled(false);
    DevicesList->clear();

    loadObjectTree();
    DeviceFrameFilling = 0;
    fillTree();
    restoreExpandState();

    DevicesList->setUpdatesEnabled(true);
    DevicesList->show();
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);

    QString file;
    {
        IniFile ini(Globals::SettingsFile);
        file = ini.readString(QStringLiteral("Scheme"), QStringLiteral("File")).trimmed();
    }
    SchemeFrame->ClearPages();
    const QString path = Globals::SchemeDir + file;
    if (!file.isEmpty() && QFileInfo(path).isFile())
        loadScheme(path);
}

void TZAV_MAIN::UpdateCaption()
{
    QString caption = LangText(QStringLiteral("Common"), QStringLiteral("MsgDataGathSystem"), productCaption());
    if (ClientMode)
        caption += QStringLiteral("  (") +
                   LangText(QStringLiteral("Common"), QStringLiteral("MsgClientMode"), QStringLiteral("Режим клиента")) +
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

void TZAV_MAIN::NAdminExitClick()
{
    Globals::AdminFlag = 0;
    DevicesList->setDragDropMode(QAbstractItemView::NoDragDrop);
    UpdateCaption();
    updateTreeCommands();
    applyFrameRights();
}

void TZAV_MAIN::TimerFirstStartTimer()
{
    TimerFirstStart->stop();
    startPolling();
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
    QDir here = QDir::current();
    here.remove(QStringLiteral("temp.sch"));
    here.remove(QStringLiteral("temx.sch"));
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

    TimerRefreshSeries->setInterval(secondsToMs(GlobalOptions.RefreshDB));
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

    // A period beyond what a timer can hold (about 596 h) runs at that limit.
    TimerReservationDB->setInterval(secondsToMs(qint64(ms.PeriodReservationDB) * 3600));
    if (ms.RestorePointOnStart)
        TimerReservationDBTimer();
    if (ms.PeriodReservationDB != 0)
        TimerReservationDB->start();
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
    ApplyLanguage(NetOptions);
    ApplyLanguage(DomainOptions);
    ApplyLanguage(DeviceOptions);
    ApplyLanguage(ChanOptions);
    ApplyLanguage(SchemeFrame);
    Globals::ReloadPollTexts();
    UpdateCaption();
    showStartTime();
    item->setChecked(true);
    {
        IniFile ini(Globals::SettingsFile);
        ini.writeString(kSection, QStringLiteral("Language"), item->objectName());
    }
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
    QString language = Globals::LanguageFileName;
    if (language.endsWith(QLatin1String(".lng"), Qt::CaseInsensitive))
        language.chop(4);
    QString own;
    if (language == QLatin1String("English"))
        own = QStringLiteral("zav_en");
    else if (language == QStringLiteral("Русский"))
        own = QStringLiteral("zav_ru");
    else if (language == QStringLiteral("Український"))
        own = QStringLiteral("zav_ua");

    QStringList candidates;
    if (!own.isEmpty())
        candidates << own + QStringLiteral(".chm") << own + QStringLiteral(".hlp");
    candidates << QStringLiteral("ZAV.chm") << QStringLiteral("ZAV.hlp");
    QString found;
    for (const QString &c : candidates)
        if (QFileInfo(Globals::HelpDir + c).isFile()) {
            found = Globals::HelpDir + c;
            break;
        }
    HelpLaunchAction->setVisible(!found.isEmpty());
    return found;
}

void TZAV_MAIN::HelpLaunchActionExecute()
{
    const QString file = ResolveHelpFile();
    if (!file.isEmpty())
        QDesktopServices::openUrl(QUrl::fromLocalFile(file));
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
    if (!m_closing) {
        m_closing = true;
        FormClose();
    }
    event->accept();
}

void TZAV_MAIN::FormClose()
{
    Globals::ClosingFlag = 1;  // the scheme's live update stops
    saveFormState();
    saveSplitterStore();
    SaveSettings();
    saveExpandState();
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
// Steps filled by the object tree, the port slots, the rings and workers, the
// tree, the scheme and the database copies when they land.

void TZAV_MAIN::createPortSlots()
{
    // Filled with the port slots.
}

void TZAV_MAIN::createWorkers()
{
    // Filled with the request rings and the worker threads.
}

void TZAV_MAIN::dropNetwork()
{
    // Filled with the object tree.
}

void TZAV_MAIN::createDispatcher()
{
    // Filled with the object tree: the dispatcher opens the databases and
    // sets SafeModeFlag when it cannot.
}

void TZAV_MAIN::loadObjectTree()
{
    // Filled with the object tree.
}

void TZAV_MAIN::fillTree()
{
    // Filled with the device tree.
}

void TZAV_MAIN::restoreExpandState()
{
    // Filled with the device tree.
}

void TZAV_MAIN::saveExpandState()
{
    // Filled with the device tree.
}

void TZAV_MAIN::stopWorkers()
{
    // Filled with the worker threads.
}

void TZAV_MAIN::loadScheme(const QString &indexFile)
{
    Q_UNUSED(indexFile);  // filled with the scheme's loading and rebinding
}

void TZAV_MAIN::updateTreeCommands()
{
    // Filled with the device tree's selection handling.
}

void TZAV_MAIN::applyFrameRights()
{
    // Filled with the properties frames' page-change handlers.
}

void TZAV_MAIN::startPolling()
{
    // Filled with polling start and stop.
}

void TZAV_MAIN::makeDatabaseCopy()
{
    // Filled with the database copies.
}

void TZAV_MAIN::forwardSchemeHotKey(int id)
{
    Q_UNUSED(id);  // filled with the scheme editor
}
