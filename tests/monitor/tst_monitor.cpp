// The digital monitor built from a real object tree (the demo network of an
// embedded database): tiles per selection, their texts and look, updates by
// tile index, the tiles' menu and the monitor switch of the main window; a
// plant-sized selection filled with its stored values.

#include "DbFixture.h"
#include "MonitorKit.h"
#include "ProgramSetup.h"
#include "TestEnv.h"

#include "AppSettings.h"
#include "Globals.h"
#include "IniFile.h"
#include "client/ClientRefresh.h"
#include "client/ShownChannels.h"
#include "fb/Connection.h"
#include "fb/Transaction.h"
#include "model/RunContext.h"
#include "model/TLChannel.h"
#include "model/TLDevice.h"
#include "model/TLDispatcher.h"
#include "model/TLDomain.h"
#include "model/TreeNode.h"
#include "monitor/TChViz.h"
#include "monitor/TMonitorFrm.h"
#include "storage/Database.h"

#include <QAction>
#include <QMenu>
#include <QPointer>
#include <QScopeGuard>
#include <QScrollArea>
#include <QTest>
#include <QToolTip>
#include <QVBoxLayout>

#include <memory>

using MonitorKit::channel;
using MonitorKit::device;

// Checks the digital monitor against a run context built once from the demo database: initTestCase
// builds the network and tree, init resets the options and every demo channel's monitor flags and
// gives each test a fresh panel, and cleanup destroys the panel and checks that the monitor and
// RunContext::Monitor are gone. Tests build a monitor with build(), which passes the node chosen
// by node() to ToggleMonitorFrame, then read the tiles' texts through markers() or Tile(). The run
// context, GlobalOptions, Globals::AdminFlag and the channels' fields are shared by all tests, so
// a test that changes what init does not reset puts it back itself. plantSizedSelection adds
// database rows and relies on a scope guard to remove them and rebuild the network.
class TestMonitor : public QObject
{
    Q_OBJECT
private slots:
    // Runs once, in this order: globals first, then the demo database, which is registered before
    // BuildNetwork reads it, then fillTree. The check for three devices backs the ids the tests
    // use: devices 1 to 3 with channels 1 to 12, four per device.
    void initTestCase();
    // Runs before each test and undoes what the tests change in options, the admin flag and the
    // channel flags.
    void init();
    // Runs after each test and proves that destroying the panel frees the monitor and unregisters
    // it from the run context.
    void cleanup();
    void cleanupTestCase();

    void layout_data();
    void layout();
    void buildValues_data();
    void buildValues();
    void showValueAndTileTexts();
    void tileOutOfSight_data();
    void tileOutOfSight();
    void look();
    void tileFitsItsTexts_data();
    void tileFitsItsTexts();
    void menuFollowsAdministratorMode();
    void switchReplacesAndFrees();
    void plantSizedSelection();
    void viewSpan();

private:
    TreeNode *node(const QString &which);
    // Builds or replaces the monitor for the selection named as in node() and fails the test if
    // none comes back.
    void build(const QString &which);
    // Gives the text of one marker for every tile, in tile order.
    QStringList markers(int marker) const;

    // Test environment. Its validity is checked before anything else is set up.
    TestEnv m_env;
    // Demo database fixture, held for the whole run.
    std::unique_ptr<DbFixture> m_db;
    // Shared run context whose channels, devices and domain the tests change.
    std::unique_ptr<RunContext> m_run;
    // Parent of the monitor. It is recreated in init, and destroying it in cleanup takes the
    // monitor with it.
    std::unique_ptr<QWidget> m_panel;
    // QPointer, so it turns null once the monitor is deleted; cleanup and switchReplacesAndFrees
    // rely on that to prove the monitor was freed.
    QPointer<TMonitorFrm> m_monitor;
};

void TestMonitor::initTestCase()
{
    QVERIFY(m_env.isValid());
    MonitorKit::setupGlobals(m_env);
    m_db = std::make_unique<DbFixture>(DbCreate::Kind::Demo);
    QVERIFY2(m_db->isValid(), qPrintable(m_db->error()));
    ProgramSetup::useDatabases(*m_db);
    m_run = std::make_unique<RunContext>();
    QString error;
    QVERIFY2(m_run->BuildNetwork(&error), qPrintable(error));
    MonitorKit::fillTree(*m_run);
    QCOMPARE(m_run->PollDispatcher->GetDeviceCount(), 3);
}

void TestMonitor::init()
{
    // Default options, so a column count or look set by one test does not leak into the next.
    GlobalOptions = AppSettings();
    // C locale, so numbers formatted through the default locale use a dot, as in the expected
    // "21.5".
    QLocale::setDefault(QLocale::c());
    // Not in administrator mode; menuFollowsAdministratorMode starts from this.
    Globals::AdminFlag = 0;
    // Every channel as the options leave it.
    for (int id = 1; id <= 12; ++id) {
        TLChannel *ch = channel(*m_run, id);
        QVERIFY(ch);
        ch->Hide = false;
        ch->MonitorNet = false;
        ch->MonitorDom = false;
        ch->MonitorDev = true;
        ch->MonitorCh = true;
        ch->Value = 0;
    }
    m_panel = std::make_unique<QWidget>();
    // The layout is owned by the panel; the monitor is placed in it, and switchReplacesAndFrees
    // checks that it holds a single item.
    new QVBoxLayout(m_panel.get());
    m_panel->resize(600, 400);
}

void TestMonitor::cleanup()
{
    m_panel.reset(); // the monitor with it
    // Widgets deleted with deleteLater go only when DeferredDelete events are delivered. Without
    // this the QPointer could still hold the monitor.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY(!m_monitor);
    // The run context must not keep a pointer to a monitor that is gone.
    QCOMPARE(m_run->Monitor, nullptr);
}

void TestMonitor::cleanupTestCase()
{
    m_run.reset();
}

// Maps a selection string to a tree node: "net" is the network node and "dom" its first child.
// "devN" and "chN" look up the device or channel by number, so "ch3" gives mid(2) = "3". Anything
// else gives null.
TreeNode *TestMonitor::node(const QString &which)
{
    if (which == QLatin1String("net"))
        return MonitorKit::networkNode(*m_run);
    if (which == QLatin1String("dom"))
        return MonitorKit::networkNode(*m_run)->Child(0);
    if (which.startsWith(QLatin1String("dev")))
        return device(*m_run, which.mid(3).toInt())->GetNode();
    if (which.startsWith(QLatin1String("ch")))
        return channel(*m_run, which.mid(2).toInt())->GetNode();
    return nullptr;
}

void TestMonitor::build(const QString &which)
{
    // 0x8088 is the code that builds a monitor. The current monitor is passed so that the toggle
    // can replace it, and the monitor now shown is returned. switchReplacesAndFrees shows that
    // 0x8000 removes the monitor and that other codes change nothing.
    m_monitor = TMonitorFrm::ToggleMonitorFrame(0x8088, m_monitor, m_panel.get(), node(which));
    QVERIFY(m_monitor);
}

// Marker indexes as these tests check them: 0 value, 1 unit, 2 quantity, 3 time, 4 name, 5 device.
QStringList TestMonitor::markers(int marker) const
{
    QStringList out;
    for (int i = 0; i < m_monitor->TileCount(); ++i)
        out << m_monitor->Tile(i)->MarkerText(marker);
    return out;
}

// Each row gives the flags to change, the column option, and the expected tiles and grid. For
// example, dev1 has four channels and three columns, so 4/3 rounds up to two rows; with column
// count 0 the four tiles stand in one column of four rows.
void TestMonitor::layout_data()
{
    QTest::addColumn<QString>("selection");
    QTest::addColumn<QList<int>>("hidden");
    QTest::addColumn<QList<int>>("onNetOrDomain"); // MonitorNet / MonitorDom set
    QTest::addColumn<QList<int>>("offAtChannel");  // MonitorCh cleared
    QTest::addColumn<int>("countCol");
    QTest::addColumn<QList<int>>("tiles");         // channel ids in tile order
    QTest::addColumn<int>("columns");
    QTest::addColumn<int>("rows");

    using L = QList<int>;
    QTest::newRow("device, three columns") << "dev1" << L{} << L{} << L{} << 3 << L{1, 2, 3, 4} << 3 << 2;
    QTest::newRow("device, one hidden") << "dev1" << L{2} << L{} << L{} << 3 << L{1, 3, 4} << 3 << 1;
    QTest::newRow("device, four columns") << "dev2" << L{} << L{} << L{} << 4 << L{5, 6, 7, 8} << 4 << 1;
    QTest::newRow("device, no column count") << "dev3" << L{} << L{} << L{} << 0 << L{9, 10, 11, 12} << 1 << 4;
    // Selecting a channel shows the channels of its device that keep MonitorCh; channel 1 has it
    // cleared, so the tiles are 2, 3 and 4.
    QTest::newRow("channel shows its device's channel-level ones")
        << "ch3" << L{} << L{} << L{1} << 3 << L{2, 3, 4} << 3 << 1;
    // The flags are set in the order 9, 1, 6, but the tiles follow tree order. Three tiles in two
    // columns make two rows.
    QTest::newRow("network by its flag, in tree order")
        << "net" << L{} << L{9, 1, 6} << L{} << 2 << L{1, 6, 9} << 2 << 2;
    QTest::newRow("domain by its flag") << "dom" << L{} << L{5, 6, 7, 12} << L{} << 3 << L{5, 6, 7, 12} << 3 << 2;
    // With no tile the grid reports 0 columns and 1 row.
    QTest::newRow("nothing qualifies") << "net" << L{} << L{} << L{} << 3 << L{} << 0 << 1;
}

void TestMonitor::layout()
{
    QFETCH(QString, selection);
    QFETCH(QList<int>, hidden);
    QFETCH(QList<int>, onNetOrDomain);
    QFETCH(QList<int>, offAtChannel);
    QFETCH(int, countCol);
    QFETCH(QList<int>, tiles);

    GlobalOptions.CountColMonitor = countCol;
    for (int id : hidden)
        channel(*m_run, id)->Hide = true;
    for (int id : onNetOrDomain)
        (selection == QLatin1String("net") ? channel(*m_run, id)->MonitorNet : channel(*m_run, id)->MonitorDom) = true;
    for (int id : offAtChannel)
        channel(*m_run, id)->MonitorCh = false;
    // A stale index from an earlier monitor must not survive the build.
    channel(*m_run, 11)->MonitorTile = 7;

    build(selection);
    QCOMPARE(m_monitor->TileCount(), tiles.size());
    QTEST(m_monitor->GridColumns(), "columns");
    QTEST(m_monitor->GridRows(), "rows");
    // The run context points at the monitor that was just built.
    QCOMPARE(m_run->Monitor, m_monitor.data());
    // Building a monitor shows the panel.
    QVERIFY(!m_panel->isHidden());
    QCOMPARE(m_monitor->parentWidget(), m_panel.get());

    QStringList names, units, quantities, devices;
    for (int i = 0; i < tiles.size(); ++i) {
        const TLChannel *ch = channel(*m_run, tiles[i]);
        names << ch->GetName();
        units << ch->GetUnit();
        quantities << ch->GetQuantity();
        devices << ch->GetDevice()->NAME_SHORT;
        // Each shown channel records its tile's position.
        QCOMPARE(ch->MonitorTile, i);
        QVERIFY(ch->IsOnMonitor());
        QVERIFY(m_monitor->Tile(i)->objectName().startsWith(QLatin1String("BOARD")));
    }
    QCOMPARE(markers(4), names);
    QCOMPARE(markers(1), units);
    QCOMPARE(markers(2), quantities);
    QCOMPARE(markers(5), devices);
    // No reading has arrived yet, so every time text is empty.
    QCOMPARE(markers(3), QStringList(QList<QString>(tiles.size())));
    // Channels without a tile hold -1. That includes channel 11 with its stale 7, unless it is on
    // a tile, as in the dev3 row.
    for (int id = 1; id <= 12; ++id)
        if (!tiles.contains(id))
            QCOMPARE(channel(*m_run, id)->MonitorTile, -1);
}

// The first value text depends on the selection level. Zero is left blank at device and channel
// level but shown as "0" at network level. Two-state channel 4 shows one text for 1, another for
// 0, and any other value formatted with one decimal, as 5 becomes "5.0" and 21.456 becomes "21.5".
void TestMonitor::buildValues_data()
{
    QTest::addColumn<QString>("selection");
    QTest::addColumn<int>("channelId");
    QTest::addColumn<double>("value");
    QTest::addColumn<QString>("text");

    QTest::newRow("value at device level") << "dev1" << 1 << 21.456 << "21.5";
    QTest::newRow("zero at device level") << "dev1" << 2 << 0.0 << "";
    QTest::newRow("zero at channel level") << "ch2" << 2 << 0.0 << "";
    QTest::newRow("zero at network level") << "net" << 2 << 0.0 << "0";
    QTest::newRow("two-state on") << "dev1" << 4 << 1.0 << "On";   // its ACCURACY
    QTest::newRow("two-state off") << "dev1" << 4 << 0.0 << "Off"; // its DIGITIZATION
    QTest::newRow("two-state neither: the value") << "dev1" << 4 << 5.0 << "5.0";
}

void TestMonitor::buildValues()
{
    QFETCH(QString, selection);
    QFETCH(int, channelId);
    QFETCH(double, value);
    TLChannel *ch = channel(*m_run, channelId);
    ch->Value = value;
    // MonitorNet lets the channel qualify in the network rows; at device and channel level it
    // already qualifies through MonitorDev and MonitorCh.
    ch->MonitorNet = true;
    build(selection);
    // Fails the row instead of indexing with -1 when the channel got no tile.
    QVERIFY(ch->MonitorTile >= 0);
    QTEST(m_monitor->Tile(ch->MonitorTile)->MarkerText(0), "text");
}

void TestMonitor::showValueAndTileTexts()
{
    build(QStringLiteral("dev1"));
    QCOMPARE(m_monitor->TileCount(), 4);
    // Tile 1 is channel 2, since dev1's tiles are channels 1 to 4 in order.
    TChViz *tile = m_monitor->Tile(1);
    const QDateTime at(QDate(2024, 5, 6), QTime(7, 8, 9));

    // Goes through the run context's pointer, which is this monitor. The value is shown with one
    // decimal, Red becomes Qt::red, and the time is written as date, "\n\r", and time with
    // seconds.
    m_run->Monitor->ShowValue(1, QStringLiteral("21.456"), ViewColours::Red, at, QStringLiteral("подсказка"));
    QCOMPARE(tile->MarkerText(0), QStringLiteral("21.5"));
    QCOMPARE(tile->ValueColour(), QColor(Qt::red));
    QCOMPARE(tile->MarkerText(3), QStringLiteral("06/05/24\n\r07:08:09"));
    QCOMPARE(tile->Hint(), QStringLiteral("подсказка"));
    QCOMPARE(m_monitor->Tile(0)->MarkerText(0), QString()); // the others keep theirs

    // With the seconds option off, the next reading's time is written without seconds.
    GlobalOptions.Monitor.MonitorShowSecond = false;
    // A value that is not a number is shown as given, with the colour passed.
    m_monitor->ShowValue(1, QStringLiteral("Err.3"), ViewColours::Maroon, at, QString());
    QCOMPARE(tile->MarkerText(0), QStringLiteral("Err.3"));
    QCOMPARE(tile->ValueColour(), QColor(128, 0, 0));
    QCOMPARE(tile->MarkerText(3), QStringLiteral("06/05/24\n\r07:08"));
    // A language switch writes the shown moment again in the new format.
    {
        // The guard restores the language file even if a check below fails, because QCOMPARE
        // returns from the function early.
        const auto restore = qScopeGuard([previous = Globals::LanguageFileName] {
            Globals::LanguageFileName = previous;
            Globals::OpenLanguageFile();
        });
        Globals::LanguageFileName = QStringLiteral("Український.lng");
        Globals::OpenLanguageFile();
        m_monitor->ApplyLanguage();
        // The date is written again in the new file's format for the reading already shown.
        QCOMPARE(tile->MarkerText(3), QStringLiteral("06.05.24\n\r07:08"));
        QCOMPARE(m_monitor->Tile(0)->MarkerText(3), QString()); // nothing shown: nothing to write
    }

    // Indexes outside the tiles are ignored.
    m_monitor->ShowValue(-1, QStringLiteral("1"), ViewColours::Grey, at, QString());
    // 4 is one past the last tile of dev1's monitor, whose tiles are 0 to 3.
    m_monitor->ShowValue(4, QStringLiteral("1"), ViewColours::Grey, at, QString());
    m_monitor->SetTileTexts(-1, QStringLiteral("x"), QStringLiteral("x"), QStringLiteral("x"), QStringLiteral("x"));
    m_monitor->SetTileTexts(4, QStringLiteral("x"), QStringLiteral("x"), QStringLiteral("x"), QStringLiteral("x"));
    // Tile 1 shows "Err.3", so any '1' would have come from the ignored calls.
    for (int i = 0; i < 4; ++i)
        QVERIFY(!m_monitor->Tile(i)->MarkerText(0).contains(QLatin1Char('1')));
    // The device texts are untouched by the ignored SetTileTexts calls.
    QCOMPARE(markers(5), QStringList(4, QStringLiteral("Демо 1")));

    // "0" leaves a text as it is: only the unit changes.
    m_monitor->SetTileTexts(1, QStringLiteral("0"), QStringLiteral("кПа"), QStringLiteral("0"), QStringLiteral("0"));
    QCOMPARE(tile->MarkerText(1), QStringLiteral("кПа"));
    QCOMPARE(tile->MarkerText(2), QStringLiteral("Давление"));
    QCOMPARE(tile->MarkerText(4), QStringLiteral("Давление"));
    QCOMPARE(tile->MarkerText(5), QStringLiteral("Демо 1"));

    // A renamed channel through the core's view of the monitor.
    TLChannel *ch = channel(*m_run, 2);
    ch->NAME = QStringLiteral("Давление на входе");
    ch->GetDevice()->NAME_SHORT = QStringLiteral("Котёл");
    // This overload takes the texts from the channel and its device and rewrites only the tile
    // held in the channel's MonitorTile. Tile 0 belongs to the same device and keeps the old
    // device text.
    m_run->Monitor->SetTileTexts(ch);
    QCOMPARE(tile->MarkerText(4), QStringLiteral("Давление на входе"));
    QCOMPARE(tile->MarkerText(5), QStringLiteral("Котёл"));
    QCOMPARE(m_monitor->Tile(0)->MarkerText(5), QStringLiteral("Демо 1"));
    // The run context is shared and init does not reset names, so the demo names are put back for
    // later tests.
    ch->NAME = QStringLiteral("Давление");
    ch->GetDevice()->NAME_SHORT = QStringLiteral("Демо 1");
}

namespace {

// Counts the paints of a widget.
class PaintCounter : public QObject
{
public:
    // Installs itself as an event filter on the watched widget, whose paints it counts.
    explicit PaintCounter(QWidget *w) { w->installEventFilter(this); }
    // Number of paint events seen since construction.
    int paints = 0;

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::Paint)
            ++paints;
        // Returns false so that the widget still paints.
        return false;
    }
};

} // namespace

// Three ways in which the last tile comes into view after its readings.
void TestMonitor::tileOutOfSight_data()
{
    QTest::addColumn<QString>("comesIntoView"); // how the last tile comes into sight
    QTest::newRow("scrolled to") << "scroll";
    QTest::newRow("the panel grows") << "resize";
    QTest::newRow("the monitor is shown again") << "show";
}

// A tile out of sight keeps its texts current without painting; it shows
// the last reading when it comes into view. Readings of a tile on screen in
// one pass paint it once.
void TestMonitor::tileOutOfSight()
{
    QFETCH(QString, comesIntoView);
    // One column of 12 tiles in a 120 px tall panel puts tile 11 below the visible part of the
    // scroll area.
    GlobalOptions.CountColMonitor = 1;
    for (int id = 1; id <= 12; ++id)
        channel(*m_run, id)->MonitorDom = true;
    m_panel->resize(300, 120);
    build(QStringLiteral("dom"));
    QCOMPARE(m_monitor->TileCount(), 12);
    m_panel->show();
    // Visibility is only real once the window is exposed; otherwise every tile would count as out
    // of sight.
    QVERIFY(QTest::qWaitForWindowExposed(m_panel.get()));
    // Lets the pending layout and paint work finish before the counters start, so they count only
    // what the readings cause.
    QCoreApplication::processEvents();
    TChViz *first = m_monitor->Tile(0);
    TChViz *last = m_monitor->Tile(11);
    // The counters watch the face widget of each tile, where the paint happens.
    PaintCounter firstPaints(first->ChartMonitor);
    PaintCounter lastPaints(last->ChartMonitor);
    // Hiding the monitor puts the first tile out of sight as well.
    if (comesIntoView == QLatin1String("show"))
        m_monitor->hide();

    const QDateTime at(QDate(2024, 5, 6), QTime(7, 8, 9));
    // Five readings per tile. The last tile's fifth reading is five seconds after at, so its
    // seconds show 09 + 5 = 14.
    for (int v = 1; v <= 5; ++v) {
        m_run->Monitor->ShowValue(0, QString::number(v), ViewColours::Red, at, QStringLiteral("h%1").arg(v));
        m_run->Monitor->ShowValue(11, QString::number(v), ViewColours::Red, at.addSecs(v), QStringLiteral("h%1").arg(v));
    }
    QCoreApplication::processEvents();
    // The texts are the last reading's wherever the tile is.
    QCOMPARE(last->MarkerText(0), QStringLiteral("5.0"));
    QCOMPARE(last->MarkerText(3), QStringLiteral("06/05/24\n\r07:08:14"));
    QCOMPARE(last->Hint(), QStringLiteral("h5"));
    QCOMPARE(last->ValueColour(), QColor(Qt::red));
    // A tile out of sight is marked stale instead of painting.
    QVERIFY(last->IsStale());
    QCOMPARE(lastPaints.paints, 0);
    if (comesIntoView == QLatin1String("show")) {
        QVERIFY(first->IsStale());
        QCOMPARE(firstPaints.paints, 0);
    } else {
        QVERIFY(!first->IsStale());
        QCOMPARE(firstPaints.paints, 1); // five readings, one paint
    }

    if (comesIntoView == QLatin1String("scroll")) {
        // The scroll area scrolls until the last tile is visible.
        m_monitor->ScrollBox1->ensureWidgetVisible(last);
    } else if (comesIntoView == QLatin1String("resize")) {
        m_panel->resize(300, 600);
    } else {
        // The panel is made tall enough before the monitor is shown again, so that the last tile
        // is in sight.
        m_panel->resize(300, 600);
        m_monitor->show();
    }
    QCoreApplication::processEvents();
    // Coming into view clears the stale mark and paints the tile with the texts it already holds.
    QVERIFY(!last->IsStale());
    QVERIFY(lastPaints.paints >= 1);
    QCOMPARE(last->MarkerText(0), QStringLiteral("5.0"));
}

void TestMonitor::look()
{
    // These options must be set before the build, because the tiles take their look when they are
    // made.
    GlobalOptions.Monitor.ActiveDev = false;
    GlobalOptions.Monitor.ActiveMeasTime = false;
    GlobalOptions.Monitor.FontValueSize = 30;
    GlobalOptions.Monitor.FontValueColor = 0xFF0000; // blue in the settings' order
    // The second channel has a look file of its own that overrides two keys.
    {
        // The file is written and flushed before the build and removed right after it, so that it
        // affects only this monitor.
        IniFile ini(Globals::SetChartDir + QStringLiteral("SetMon_1_2.ini"));
        ini.writeInteger(QStringLiteral("Monitor"), QStringLiteral("FontValueColor"), 0x0000FF);
        ini.writeBool(QStringLiteral("Monitor"), QStringLiteral("MonitorGradient"), false);
        QVERIFY(ini.flush());
    }
    build(QStringLiteral("dev1"));
    QFile::remove(Globals::SetChartDir + QStringLiteral("SetMon_1_2.ini"));

    const TChViz *plain = m_monitor->Tile(0);
    // ActiveDev off hides the device marker, and ActiveMeasTime off hides the time marker.
    QVERIFY(!plain->MarkerVisible(5));
    QVERIFY(!plain->MarkerVisible(3));
    QVERIFY(plain->MarkerVisible(0));
    QVERIFY(plain->MarkerVisible(4));
    QCOMPARE(plain->MarkerFont(0).pointSize(), 30);
    QCOMPARE(plain->ValueColour(), QColor(Qt::blue));
    QVERIFY(plain->ChartMonitor->Gradient);
    // Start colour of the face's gradient when the look names none.
    QCOMPARE(plain->ChartMonitor->StartColour, QColor(170, 170, 130));
    QCOMPARE(QColor::fromRgba(m_monitor->ValueColor()), QColor(Qt::blue));

    const TChViz *own = m_monitor->Tile(1);
    // The file's 0x0000FF is read in the same colour order and becomes red.
    QCOMPARE(own->ValueColour(), QColor(Qt::red));
    QVERIFY(!own->ChartMonitor->Gradient);
    QCOMPARE(own->MarkerFont(0).pointSize(), 30); // keys it does not name come from section Monitor
    QVERIFY(!own->MarkerVisible(5));

    // A tile is never laid out smaller than its minimum size.
    QVERIFY(plain->minimumWidth() >= TChViz::MinWidth);
    QVERIFY(plain->minimumHeight() >= TChViz::MinHeight);
    // The face paints without a fault at its smallest size.
    m_panel->show();
    m_monitor->Tile(0)->resize(TChViz::MinWidth, TChViz::MinHeight);
    // A null pixmap would mean that the tile could not be rendered.
    QVERIFY(!m_monitor->Tile(0)->grab().isNull());
}

// wholeFonts marks sizes at which every marker must keep its settings' font size and be shown
// uncut.
void TestMonitor::tileFitsItsTexts_data()
{
    QTest::addColumn<QSize>("size");
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("wholeFonts");  // room for the settings' sizes
    const QString name = QStringLiteral("Температура");
    const QString longName = QStringLiteral("Температура подачи теплоносителя на второй контур");
    // Three columns of the monitor at 1920, 1366 and 1024 px across.
    QTest::newRow("1920 wide") << QSize(500, 260) << QStringLiteral("21.5") << name << true;
    QTest::newRow("1366 wide") << QSize(330, 170) << QStringLiteral("-1234.5") << name << true;
    QTest::newRow("1024 wide") << QSize(220, 120) << QStringLiteral("-1234.5") << name << false;
    QTest::newRow("1024 wide, long name") << QSize(220, 120) << QStringLiteral("21.5") << longName << false;
    // Enough width, but too little height for all six texts.
    QTest::newRow("flat") << QSize(260, 60) << QStringLiteral("21.5") << name << false;
    // Narrower than the long value and the long name.
    QTest::newRow("narrow") << QSize(80, 160) << QStringLiteral("-98765.4") << longName << false;
    QTest::newRow("smallest") << QSize(TChViz::MinWidth, TChViz::MinHeight) << QStringLiteral("21.5") << name << false;
}

// Whatever the tile's size, its six texts never cover each other nor run
// off the face: their fonts shrink, no larger than the settings say, and a
// text that cannot be shown whole is elided or left out and shown in the
// tool tip.
void TestMonitor::tileFitsItsTexts()
{
    QFETCH(QSize, size);
    QFETCH(QString, value);
    QFETCH(QString, name);
    QFETCH(bool, wholeFonts);
    // Default look, independent of GlobalOptions.
    const MonitorLook look;
    // A tile on its own, with no monitor and no channel.
    TChViz tile;
    tile.ApplyLook(look);
    const QStringList texts{value, QStringLiteral("°C"), QStringLiteral("Температура воды"),
                            QStringLiteral("14.12.26\n\r13:45:07"), name, QStringLiteral("Котёл 1")};
    // The texts go in marker order: value, unit, quantity, time, name, device.
    for (int m = 0; m < TMonitorFace::MarkerCount; ++m)
        tile.SetMarkerText(m, texts[m]);
    // The hint is the value, so the tool tip must begin with it.
    tile.SetHint(value);
    tile.resize(size);
    tile.show();
    QVERIFY(QTest::qWaitForWindowExposed(&tile));
    const TMonitorFace *face = tile.ChartMonitor;
    // For each marker, the arrangement holds the font used, its box, the text shown and whether it
    // was cut.
    const TMonitorFace::Arrangement &a = face->Arranged();
    // The settings' font sizes, in the same marker order.
    const int lookSizes[] = {look.FontValueSize, look.FontMeasSize, look.FontSizeParam,
                             look.FontMeasTimeSize, look.FontTitleSize, look.FontSizeDev};
    QStringList cut;
    for (int m = 0; m < TMonitorFace::MarkerCount; ++m) {
        const TMonitorFace::Placed &p = a[std::size_t(m)];
        const QString what = QStringLiteral("marker %1").arg(m);
        // The layout may shrink a font but never enlarge it.
        QVERIFY2(p.Font.pointSize() <= lookSizes[m], qPrintable(what));
        if (wholeFonts)
            QVERIFY2(p.Font.pointSize() == lookSizes[m] && !p.Cut, qPrintable(what));
        if (p.Cut) {
            // Left out, elided, or a part of it (the time of day without its date).
            QVERIFY2(p.Box.isEmpty() || p.Shown.contains(QStringLiteral("…")) || texts[m].contains(p.Shown),
                     qPrintable(what));
            // A marker left out has no box to check further.
            if (p.Box.isEmpty())
                continue;
        }
        QVERIFY2(!p.Box.isEmpty(), qPrintable(what));
        // Every shown box lies inside the face.
        QVERIFY2(face->rect().contains(p.Box), qPrintable(what));
        const QFontMetrics fm(p.Font);
        // The time text has two lines, and each must fit the box's width on its own.
        for (const QString &line : p.Shown.split(QLatin1Char('\n')))
            QVERIFY2(fm.horizontalAdvance(line) <= p.Box.width(), qPrintable(what));
        // Each marker is checked against every earlier one, so every pair is tested once.
        for (int o = 0; o < m; ++o)
            QVERIFY2(!a[std::size_t(o)].Box.intersects(p.Box),
                     qPrintable(QStringLiteral("markers %1 and %2 overlap").arg(o).arg(m)));
    }
    // In reading order: the device, the name, value and unit, the bottom line.
    for (int m : {5, 4, 0, 1, 2, 3})
        if (a[std::size_t(m)].Cut)
            cut << QString(texts[m]).remove(QLatin1Char('\r'));
    // The value is the one thing a tile must show.
    if (size.height() >= 2 * TChViz::MinHeight)
        QVERIFY(!a[TMonitorFace::Value].Box.isEmpty());
    // The hint, then what could not be shown whole.
    QHelpEvent help(QEvent::ToolTip, QPoint(5, 5), face->mapToGlobal(QPoint(5, 5)));
    QCoreApplication::sendEvent(const_cast<TMonitorFace *>(face), &help);
    if (cut.isEmpty()) {
        // With nothing cut, the tip, if one shows, is only the hint.
        QVERIFY(!QToolTip::isVisible() || QToolTip::text() == value);
    } else {
        // The hint comes first, then each cut text in reading order. With markers 5 and 4 cut,
        // that gives hint, device text, name text.
        QCOMPARE(QToolTip::text(), (QStringList{value} + cut).join(QLatin1Char('\n')));
    }
    // Hidden so that the tip does not carry into the next row.
    QToolTip::hideText();
    // Composing the tip leaves the tile's hint unchanged.
    QCOMPARE(tile.Hint(), value);
}

void TestMonitor::menuFollowsAdministratorMode()
{
    build(QStringLiteral("dev1"));
    TChViz *tile = m_monitor->Tile(0);
    QCOMPARE(tile->NEditor->text(), QStringLiteral("Настройка отображения"));
    // The editor entry is disabled outside administrator mode.
    QVERIFY(!tile->NEditor->isEnabled());

    tile->PopupMenuMonitor->popup(QPoint(0, 0));
    QVERIFY(!tile->NEditor->isEnabled());
    tile->PopupMenuMonitor->hide();

    Globals::AdminFlag = 1;
    // The entry follows the flag only when the menu opens: with AdminFlag now 1, popping it up
    // enables the entry.
    tile->PopupMenuMonitor->popup(QPoint(0, 0));
    QVERIFY(tile->NEditor->isEnabled());
    tile->PopupMenuMonitor->hide();

    Globals::AdminFlag = 0;
    // Calling the menu's popup handler directly updates the entry the same way without showing the
    // menu.
    tile->PopupMenuMonitorPopup();
    QVERIFY(!tile->NEditor->isEnabled());
}

void TestMonitor::switchReplacesAndFrees()
{
    build(QStringLiteral("dev1"));
    QPointer<TMonitorFrm> first = m_monitor;

    // Another selection: a new monitor, the old one goes with its tiles.
    build(QStringLiteral("dev2"));
    QVERIFY(m_monitor != first);
    QCOMPARE(m_run->Monitor, m_monitor.data());
    // The replaced monitor is deleted later, so the pending deletions are delivered before
    // checking that it is gone.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY(!first);
    // Only one monitor remains under the panel.
    QCOMPARE(m_panel->findChildren<TMonitorFrm *>().size(), 1);
    // The old selection's channels lose their tiles.
    QCOMPARE(channel(*m_run, 1)->MonitorTile, -1);
    QCOMPARE(channel(*m_run, 5)->MonitorTile, 0);

    // The same monitor built again for another selection starts afresh.
    m_monitor->Build(node(QStringLiteral("dev3")), m_panel.get());
    QCOMPARE(m_monitor->TileCount(), 4);
    QCOMPARE(m_monitor->GridRows(), 2);
    QCOMPARE(m_panel->findChildren<TMonitorFrm *>().size(), 1);
    // Building again does not leave the old grid in the panel's layout.
    QCOMPARE(m_panel->layout()->count(), 1);
    QCOMPARE(channel(*m_run, 5)->MonitorTile, -1);
    QCOMPARE(channel(*m_run, 9)->MonitorTile, 0);
    QCOMPARE(m_monitor->Tile(0)->MarkerText(5), QStringLiteral("Демо 3"));
    // Back to dev2, so that the checks below start with channel 5 on tile 0.
    m_monitor->Build(node(QStringLiteral("dev2")), m_panel.get());

    // No selected node: the monitor on screen stays.
    TMonitorFrm *kept = TMonitorFrm::ToggleMonitorFrame(0x8088, m_monitor, m_panel.get(), nullptr);
    QCOMPARE(kept, m_monitor.data());
    QCOMPARE(m_monitor->TileCount(), 4);
    // Other codes change nothing.
    QCOMPARE(TMonitorFrm::ToggleMonitorFrame(0x1234, m_monitor, m_panel.get(), node(QStringLiteral("dev1"))),
             m_monitor.data());
    // Channel 5 still holds tile 0, so neither call built dev1.
    QCOMPARE(channel(*m_run, 5)->MonitorTile, 0);

    // Off: the monitor goes, and no channel is on a monitor any more.
    QVERIFY(!TMonitorFrm::ToggleMonitorFrame(0x8000, m_monitor, m_panel.get(), node(QStringLiteral("dev2"))));
    QCOMPARE(m_run->Monitor, nullptr);
    QVERIFY(!channel(*m_run, 5)->IsOnMonitor());
    // The monitor is deleted later; delivering the deletions lets the QPointer turn null.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY(!m_monitor);

    // A selection without tiles empties and hides the panel.
    build(QStringLiteral("dev3"));
    // ClearPanel hides the panel, clears the run context's pointer and deletes the monitor later.
    TMonitorFrm::ClearPanel(m_panel.get());
    QVERIFY(m_panel->isHidden());
    QCOMPARE(m_run->Monitor, nullptr);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY(!m_monitor);
}

void TestMonitor::plantSizedSelection()
{
    // A plant's domain: 400 more demo devices of 4 channels each (1612
    // channels with the demo's own), every new channel with one stored value
    // a minute old. The station is stopped and not a client.
    {
        Database &db = DB();
        fb::Transaction tx(db.MainConnection());
        // 400 devices of 4 channels each. Each new channel gets one LOG row a minute old, with
        // value 1 + k / 10.0, where k is that channel's id.
        db.MainConnection().executeImmediate(
            tx, QStringLiteral("EXECUTE BLOCK AS DECLARE i INTEGER = 0; DECLARE d INTEGER; DECLARE c INTEGER;"
                               " DECLARE k INTEGER; BEGIN"
                               " WHILE (i < 400) DO BEGIN"
                               "  INSERT INTO DEVICE (DOMAIN_ID, NAME, NAME_SHORT, FACTORY_ID, RS_ADDRESS, COM_DOMAIN,"
                               "   NUMB_CHANNEL, TREE_ORDER) VALUES (1, 'Демо-прибор', 'Д' || :i, 1000, 1, 'DEMO', 4,"
                               "   10 + :i) RETURNING DEVICE_IDX INTO :d;"
                               "  c = 1; WHILE (c <= 4) DO BEGIN"
                               "   INSERT INTO CHANNELS (DEVICE_ID, NAME, DEV_CHANNEL, TREE_ORDER)"
                               "    VALUES (:d, 'К' || :c, :c, :c) RETURNING CHANNEL_IDX INTO :k;"
                               "   INSERT INTO LOG (CHANNEL_ID, LOG_TIME, LOG_VALUE)"
                               "    VALUES (:k, DATEADD(-1 MINUTE TO LOCALTIMESTAMP), 1 + :k / 10.0);"
                               "   c = c + 1; END"
                               "  i = i + 1; END END"));
        // Committed so that BuildNetwork sees the new rows.
        tx.commit();
    }
    // Runs on every exit, even after a failed check. It deletes every device with DEVICE_IDX above
    // 3, the demo's three, and rebuilds the network so that later tests see only the demo.
    const auto restore = qScopeGuard([this] {
        Database &db = DB();
        fb::Transaction tx(db.MainConnection());
        db.MainConnection().executeImmediate(tx, QStringLiteral("DELETE FROM DEVICE WHERE DEVICE_IDX > 3"));
        tx.commit();
        QString error;
        QVERIFY2(m_run->BuildNetwork(&error), qPrintable(error));
        MonitorKit::fillTree(*m_run);
    });
    QString error;
    QVERIFY2(m_run->BuildNetwork(&error), qPrintable(error));
    MonitorKit::fillTree(*m_run);
    m_run->SetPollingOn(false);
    m_run->ClientMode = false;
    QList<TLChannel *> stored;
    for (int i = 0; i < m_run->PollDispatcher->GetDeviceCount(); ++i) {
        TLDevice *dev = m_run->PollDispatcher->GetDevice(i);
        for (int c = 0; c < dev->GetChannelCount(); ++c) {
            // Every channel qualifies for the domain selection, but only the new ones have a
            // stored value to check.
            dev->GetChannel(c)->MonitorDom = true;
            if (dev->DEVICE_IDX > 3)
                stored << dev->GetChannel(c);
        }
    }
    // 400 devices times 4 channels.
    QCOMPARE(stored.size(), 1600);

    // The selection's way: the monitor is built, then the shown channels'
    // stored values are read and put on it.
    build(QStringLiteral("dom"));
    // The 1600 new channels plus the demo's 12.
    QCOMPARE(m_monitor->TileCount(), 1612);
    QVERIFY(!m_monitor->GridMinimumSize().isValid()); // 538 rows: too tall to hold
    // Reads the stored values of the shown channels and puts them on the monitor the run context
    // points to.
    ClientRefresh refresh(*m_run, nullptr);
    refresh.RefreshShownChannels(node(QStringLiteral("dom")), ClientViewState{true, false, 1.0});
    // Waits up to 60000 ms for the reading to finish.
    QVERIFY(refresh.Wait(60000));
    QStringList wrong;
    for (const TLChannel *ch : std::as_const(stored)) {
        // The stored value with one decimal; channel id 123 gives 1 + 12.3 = "13.3".
        const QString want = QString::number(1 + ch->CHANNEL_ID / 10.0, 'f', 1);
        const QString shown = m_monitor->Tile(ch->MonitorTile)->MarkerText(0);
        if (shown != want)
            wrong << QStringLiteral("tile %1: %2, stored %3").arg(ch->MonitorTile).arg(shown, want);
    }
    // Reports at most the first five mismatches.
    QVERIFY2(wrong.isEmpty(), qPrintable(wrong.mid(0, 5).join(QLatin1String("; "))));

    // Readings and renames reach the last tile as they reach the first.
    const int last = m_monitor->TileCount() - 1;
    m_monitor->ShowValue(last, QStringLiteral("5"), ViewColours::Red, QDateTime::currentDateTime(), QStringLiteral("h"));
    m_monitor->SetTileTexts(last, QStringLiteral("a"), QStringLiteral("0"), QStringLiteral("0"), QStringLiteral("d"));
    // "5" is shown with one decimal.
    QCOMPARE(m_monitor->Tile(last)->MarkerText(0), QStringLiteral("5.0"));
    QCOMPARE(m_monitor->Tile(last)->Hint(), QStringLiteral("h"));
    QCOMPARE(m_monitor->Tile(last)->MarkerText(5), QStringLiteral("a"));
    QCOMPARE(m_monitor->Tile(last)->MarkerText(4), QStringLiteral("d"));
}

void TestMonitor::viewSpan()
{
    // With no node, the fallback passed last is returned unchanged.
    QCOMPARE(ShownChannels::ViewSpan(nullptr, 3, 2, 7.5), 7.5);
    QCOMPARE(ShownChannels::ViewSpan(node(QStringLiteral("net")), 3, 12, 7.5), 0.5); // 12 hours
    QCOMPARE(ShownChannels::ViewSpan(node(QStringLiteral("net")), 0, 1, 7.5), 365.0);
    TLDomain *domain = node(QStringLiteral("dom"))->Domain();
    // Once the domain has its own intervals, they decide the span instead of the arguments, giving
    // 3.0.
    domain->IntervalMeas = 2;
    domain->Interval = 3;
    QCOMPARE(ShownChannels::ViewSpan(node(QStringLiteral("dom")), 3, 12, 7.5), 3.0);
    TLDevice *dev = device(*m_run, 2);
    // The device's own intervals give 62.0 for its node.
    dev->IntervalMeas = 1;
    dev->Interval = 2;
    QCOMPARE(ShownChannels::ViewSpan(node(QStringLiteral("dev2")), 3, 12, 7.5), 62.0);
    TLChannel *ch = channel(*m_run, 6);
    // A channel with IntervalMeas 4 and Interval 90 gives 90 / 1440.
    ch->IntervalMeas = 4;
    ch->Interval = 90;
    QCOMPARE(ShownChannels::ViewSpan(node(QStringLiteral("ch6")), 3, 12, 7.5), 90.0 / 1440);
    // These fields are not reset by init and the run context is shared, so they are set back to 2
    // and 1 for later tests.
    ch->IntervalMeas = 2;
    ch->Interval = 1;
    dev->IntervalMeas = 2;
    dev->Interval = 1;
    domain->Interval = 1;
}

// Generates main, which creates the application and runs the private slots in declaration order.
QTEST_MAIN(TestMonitor)
#include "tst_monitor.moc"
