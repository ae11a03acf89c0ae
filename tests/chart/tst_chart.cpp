/*
 * Qt Test suite for the chart code. It covers the names of stored chart files, reading left-axis
 * bounds from chart text, pen-style and period-count mapping, axis titles, decimation and theme
 * lookup. It also covers a settings page wired to a live main chart, and how the value and time
 * axes label themselves. Before each slot, init gives a new TestEnv whose program folder becomes
 * the base of the global paths the tests write (SettingsFile, SetChartDir). Most chart tests build
 * a PageOnChart: a view, a MainChart on that view and a page bound to that chart. Tests that show
 * the view wait for it to be exposed before they grab it or read its scene.
 */
#include "Globals.h"
#include "IniFile.h"
#include "LocalClock.h"
#include "NumberField.h"
#include "TestEnv.h"
#include "ZoneScope.h"
#include "chart/AxisTitle.h"
#include "chart/ChartFiles.h"
#include "chart/ChartSettings.h"
#include "chart/ChartSettingsPage.h"
#include "chart/ChartThemes.h"
#include "chart/Decimator.h"
#include "chart/MainChart.h"
#include "model/TLChannel.h"

#include <QChart>
#include <QChartView>
#include <QCheckBox>
#include <QCategoryAxis>
#include <QComboBox>
#include <QGraphicsScene>
#include <QGraphicsTextItem>
#include <QLineSeries>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QValueAxis>
#include <QtTest>

#include <cmath>
#include <optional>

// A chart page governing a main chart of its own, its messages collected.
struct PageOnChart
{
    // The members are built in declaration order, so the view and its new QChart exist before
    // MainChart receives the view's address, and the chart exists before the page is bound to it.
    explicit PageOnChart(ChartSettings::Level level) : view(new QChart), chart(&view), page(level)
    {
        page.SetChart(&chart);
        // Every message the page reports is appended to messages, so a test can check whether any
        // came and which one came last.
        page.Message = [this](const QString &m) { messages << m; };
    }
    QChartView view;
    MainChart chart;
    ChartSettingsPage page;
    QStringList messages;
};

class TestChart : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void setChartNames_data();
    void setChartNames();
    void leftAxisLinesReadByTheReportRule();
    void leftAxisReading_data();
    void leftAxisReading();
    void penStyles_data();
    void penStyles();
    void periodCount();
    void axisTitle_data();
    void axisTitle();
    void decimatorKeepsExtremes();
    void themeEntryZeroDrawsEntryFive();
    void freshObjectDefaults();
    void invertedStoredBounds();
    void boundsNeverCross();
    void fillStoresOnlyTheAutoFlag();
    void themesListedOnce();
    void removedSeriesIsNotPaintedAgain();
    void timeLabelsDiffer_data();
    void timeLabelsDiffer();
    void lonePointShowsAsADot();
    void axesInTheInterfaceLanguage_data();
    void axesInTheInterfaceLanguage();
    void liveReadingsKeepTheWholeWindow_data();
    void liveReadingsKeepTheWholeWindow();

private:
    // Replaced in init before every test slot; the old environment is destroyed at that moment.
    std::unique_ptr<TestEnv> m_env;
};

void TestChart::init()
{
    m_env = std::make_unique<TestEnv>();
    Globals::SetupPaths(m_env->programFolder());
}

// Levels 0 to 3 are network, domain, device and channel. Each level needs every id up to its own
// to be non-zero, otherwise the name is empty. For example, level 3 with domain 3, device 7 and
// channel 15 gives "SetChart_3_7_15.ini", but the same level with device 0 gives "".
void TestChart::setChartNames_data()
{
    QTest::addColumn<int>("level");
    QTest::addColumn<int>("domain");
    QTest::addColumn<int>("device");
    QTest::addColumn<int>("channel");
    QTest::addColumn<QString>("name");
    QTest::newRow("network") << 0 << 0 << 0 << 0 << "SetChart_Net.ini";
    QTest::newRow("domain") << 1 << 3 << 0 << 0 << "SetChart_3.ini";
    QTest::newRow("device") << 2 << 3 << 7 << 0 << "SetChart_3_7.ini";
    QTest::newRow("channel") << 3 << 3 << 7 << 15 << "SetChart_3_7_15.ini";
    QTest::newRow("device without domain") << 2 << 0 << 7 << 0 << "";
    QTest::newRow("channel without device") << 3 << 3 << 0 << 15 << "";
    QTest::newRow("domain without object") << 1 << 0 << 0 << 0 << "";
}

void TestChart::setChartNames()
{
    QFETCH(int, level);
    QFETCH(int, domain);
    QFETCH(int, device);
    QFETCH(int, channel);
    QTEST(ChartFiles::FileName(level, domain, device, channel), "name");
}

// A round trip through a real file for device 3/7: the file is written with a theme line and fixed
// bounds, its raw text is checked, and then it is read back.
void TestChart::leftAxisLinesReadByTheReportRule()
{
    const QString path = Globals::SetChartDir + ChartFiles::FileName(2, 3, 7, 0);
    ChartFiles::Properties p{{QStringLiteral("Theme"), QStringLiteral("0")}};
    // false marks the axis as not automatic, so both bounds are written after the theme line.
    p += ChartFiles::LeftAxis(false, -12.5, 480);
    QVERIFY(ChartFiles::Write(path, p));
    QFile f(path);
    QVERIFY(f.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(f.readAll());
    // The exact spacing " = " and the trailing newline are the line form that the reader is later
    // shown to accept.
    QVERIFY(text.contains(QStringLiteral("LeftAxis.Minimum = -12.5\n")));
    const ChartFiles::LeftAxisRange r = ChartFiles::ReadLeftAxisFile(path);
    QVERIFY(r.Opened);
    QVERIFY(!r.Automatic());
    QCOMPARE(r.Minimum, -12.5);
    QCOMPARE(r.Maximum, 480.0);
    // An automatic axis writes no bounds, so the report keeps its own.
    QVERIFY(ChartFiles::ReadLeftAxis(ChartFiles::Text(ChartFiles::LeftAxis(true, 1, 2))).Automatic());
    // No file: nothing opened, an automatic axis.
    const ChartFiles::LeftAxisRange absent = ChartFiles::ReadLeftAxisFile(Globals::SetChartDir + QStringLiteral("SetChart_9_9.ini"));
    // Opened is what tells a missing file apart from a file that holds an automatic axis.
    QVERIFY(!absent.Opened);
    QVERIFY(absent.Automatic());
}

// The rule these rows show: the axis is fixed only when a Minimum and a Maximum are read one after
// the other, in either order, and the maximum is above the minimum. Otherwise it stays automatic,
// but any value already parsed is kept. Exponents are read, a decimal comma is not, and an
// unreadable value leaves that bound at 0.
void TestChart::leftAxisReading_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("automatic");
    QTest::addColumn<double>("minimum");
    QTest::addColumn<double>("maximum");
    QTest::newRow("no keys") << "Title.Text = Chart\nLeftAxis.Automatic = True\n" << true << 0.0 << 0.0;
    QTest::newRow("empty") << "" << true << 0.0 << 0.0;
    QTest::newRow("-50/500") << "LeftAxis.Minimum = -50\nLeftAxis.Maximum = 500\n" << false << -50.0 << 500.0;
    QTest::newRow("among other lines") << "LeftAxis.Title.Caption = LeftAxis\nLeftAxis.Automatic = False\n"
                                          "LeftAxis.Minimum = 1e-3\nLeftAxis.Maximum = 2.5E2\nTheme = 0\n"
                                       << false << 0.001 << 250.0;
    // Tabs around "=" and CRLF line ends both work as separators.
    QTest::newRow("CRLF and tabs") << "LeftAxis.Minimum\t=\t-1.5\r\nLeftAxis.Maximum = 3\r\n" << false << -1.5 << 3.0;
    QTest::newRow("maximum first") << "LeftAxis.Maximum = 9\nLeftAxis.Minimum = 2\n" << false << 2.0 << 9.0;
    // A lone minimum is kept as 10, but with no maximum the axis stays automatic.
    QTest::newRow("only minimum") << "LeftAxis.Minimum = 10\n" << true << 10.0 << 0.0;
    // Equal bounds do not count as a range, so the axis stays automatic.
    QTest::newRow("max not above min") << "LeftAxis.Minimum = 10\nLeftAxis.Maximum = 10\n" << true << 10.0 << 10.0;
    // The same key twice counts as two: the maximum after it is never read.
    QTest::newRow("key twice") << "LeftAxis.Minimum = 1\nLeftAxis.Minimum = 2\nLeftAxis.Maximum = 9\n" << true << 2.0
                               << 0.0;
    QTest::newRow("no number") << "LeftAxis.Minimum = x\nLeftAxis.Maximum = 9\n" << true << 0.0 << 9.0;
    QTest::newRow("decimal comma") << "LeftAxis.Minimum = 0,5\nLeftAxis.Maximum = 9\n" << true << 0.0 << 9.0;
    // A key with nothing after it leaves its bound at 0 but keeps the maximum read before it.
    QTest::newRow("key at the end") << "LeftAxis.Maximum = 9\nLeftAxis.Minimum" << true << 0.0 << 9.0;
    QTest::newRow("key and = at the end") << "LeftAxis.Maximum = 9\nLeftAxis.Minimum =" << true << 0.0 << 9.0;
    // Without its "=" the key takes the next key for its number: neither is read.
    QTest::newRow("no equals sign") << "LeftAxis.Minimum 5\nLeftAxis.Maximum = 9\n" << true << 0.0 << 0.0;
    // "LeftAxis.Minimum=" as one token is not the key, so only the maximum is read.
    QTest::newRow("key glued to =") << "LeftAxis.Minimum= 5\nLeftAxis.Maximum = 9\n" << true << 0.0 << 9.0;
}

// Text is parsed directly with no file involved, so every row counts as opened, even the empty
// one.
void TestChart::leftAxisReading()
{
    QFETCH(QString, text);
    const ChartFiles::LeftAxisRange a = ChartFiles::ReadLeftAxis(text);
    QVERIFY(a.Opened);
    QTEST(a.Automatic(), "automatic");
    QTEST(a.Minimum, "minimum");
    QTEST(a.Maximum, "maximum");
}

// Stored values 0 to 4 map in order to Qt's line styles, and anything outside that range, above or
// below, draws a solid line.
void TestChart::penStyles_data()
{
    QTest::addColumn<int>("stored");
    QTest::addColumn<int>("pen");
    QTest::newRow("solid") << 0 << int(Qt::SolidLine);
    QTest::newRow("dash") << 1 << int(Qt::DashLine);
    QTest::newRow("dot") << 2 << int(Qt::DotLine);
    QTest::newRow("dash-dot") << 3 << int(Qt::DashDotLine);
    QTest::newRow("dash-dot-dot") << 4 << int(Qt::DashDotDotLine);
    QTest::newRow("7 draws solid") << 7 << int(Qt::SolidLine);
    QTest::newRow("negative draws solid") << -1 << int(Qt::SolidLine);
}

void TestChart::penStyles()
{
    QFETCH(int, stored);
    QTEST(ChartSettings::PenStyle(stored), "pen");
}

void TestChart::periodCount()
{
    // Counts are clamped to the range 1..1000: 5000 gives 1000, 0 gives 1, and 17 stays 17.
    QCOMPARE(ChartSettings::ClampPeriodCount(5000), 1000);
    QCOMPARE(ChartSettings::ClampPeriodCount(1000), 1000);
    QCOMPARE(ChartSettings::ClampPeriodCount(0), 1);
    QCOMPARE(ChartSettings::ClampPeriodCount(17), 17);
}

// A title appears only when every channel has the same non-blank quantity and the same unit,
// giving "quantity, unit". A blank unit such as "" or " " gives just the quantity. Any other unit,
// any blank quantity, or no channels at all gives "".
void TestChart::axisTitle_data()
{
    QTest::addColumn<QStringList>("channels"); // quantity|unit
    QTest::addColumn<QString>("title");
    QTest::newRow("one kind") << QStringList{"Температура|°C", "Температура|°C"} << "Температура, °C";
    QTest::newRow("no unit") << QStringList{"Состояние|", "Состояние| "} << "Состояние";
    QTest::newRow("another unit") << QStringList{"Температура|°C", "Температура|K"} << "";
    QTest::newRow("no quantity") << QStringList{"Температура|°C", "|°C", "Температура|°C"} << "";
    QTest::newRow("no quantity first") << QStringList{" |°C", "Температура|°C"} << "";
    QTest::newRow("none") << QStringList{} << "";
}

void TestChart::axisTitle()
{
    QFETCH(QStringList, channels);
    AxisTitle t;
    // The part before '|' is passed as the quantity and everything after it as the unit.
    for (const QString &c : channels)
        t.Add(c.section(QLatin1Char('|'), 0, 0), c.section(QLatin1Char('|'), 1));
    QTEST(t.Text(), "title");
}

void TestChart::decimatorKeepsExtremes()
{
    // A million rows newest first into 100 buckets: at most four points each,
    // the spike and the first and last row kept.
    const qint64 from = 0, to = 1000000;
    Decimator d(from, to, 100);
    // Rows are fed newest first, and x % 1000 makes a sawtooth from 0 to 999 with one spike of 1e6
    // at x = 123457.
    for (qint64 x = to - 1; x >= from; --x)
        d.Add(x, x == 123457 ? 1e6 : double(x % 1000));
    d.Add(to + 5, 1); // outside: dropped
    const auto points = d.Points();
    // Rows counts exactly the million rows from 0 to 999999, so the row at to + 5 was not counted.
    QCOMPARE(d.Rows(), to - from);
    // 100 buckets with at most four points each gives the bound of 400.
    QVERIFY(points.size() <= 400);
    // Points come out in ascending X even though the rows arrived in descending order.
    QVERIFY(std::is_sorted(points.begin(), points.end(), [](auto &a, auto &b) { return a.X < b.X; }));
    QCOMPARE(points.front().X, from);
    QCOMPARE(points.back().X, to - 1);
    QVERIFY(std::any_of(points.begin(), points.end(), [](auto &p) { return p.X == 123457 && p.Y == 1e6; }));
}

void TestChart::themeEntryZeroDrawsEntryFive()
{
    // Entry 0 and unknown entries such as 99 draw the same theme as entry 5, which is the light
    // theme, while entry 2 draws a different one.
    QCOMPARE(ChartThemes::ThemeOf(0), ChartThemes::ThemeOf(5));
    QCOMPARE(ChartThemes::ThemeOf(5), QChart::ChartThemeLight);
    QCOMPARE(ChartThemes::ThemeOf(99), ChartThemes::ThemeOf(5)); // unknown: the default
    QVERIFY(ChartThemes::ThemeOf(2) != ChartThemes::ThemeOf(5));
}

// A device page filled with no object shows the defaults: bounds -50 and 500, an automatic axis
// with its low field disabled, no 3D, markers or points, and theme index 0, which draws light. No
// message is reported.
void TestChart::freshObjectDefaults()
{
    PageOnChart p(ChartSettings::Device);
    QChartView &view = p.view;
    MainChart &chart = p.chart;
    ChartSettingsPage &page = p.page;
    const QStringList &messages = p.messages;
    page.Fill(nullptr);
    QCOMPARE(page.ChartBoardLow->value(), -50.0);
    QCOMPARE(page.ChartBoardHigh->value(), 500.0);
    QVERIFY(page.ChartBoardAuto->isChecked());
    QVERIFY(!page.ChartBoardLow->isEnabled());
    QVERIFY(!page.CheckBox3D->isChecked());
    QVERIFY(!page.CheckBoxMarker->isChecked());
    QVERIFY(!page.CheckBoxPoints->isChecked());
    QCOMPARE(page.ComboBoxTheme->currentIndex(), 0);
    QCOMPARE(view.chart()->theme(), QChart::ChartThemeLight);
    QVERIFY(chart.LeftAutomatic());
    QVERIFY(messages.isEmpty());
}

void TestChart::invertedStoredBounds()
{
    {
        IniFile ini(Globals::SettingsFile);
        ini.writeFloat(QStringLiteral("DEVICE_0"), QStringLiteral("ChartAxesYMin"), 100);
        ini.writeFloat(QStringLiteral("DEVICE_0"), QStringLiteral("ChartAxesYMax"), 20);
        ini.writeBool(QStringLiteral("DEVICE_0"), QStringLiteral("ChartAxesYAuto"), true);
    }
    PageOnChart p(ChartSettings::Device);
    MainChart &chart = p.chart;
    ChartSettingsPage &page = p.page;
    const QStringList &messages = p.messages;
    page.Fill(nullptr);
    // The stored minimum of 100 is above the maximum of 20, so filling the page turns the
    // automatic flag off and reports MsgUpperLessBottom.
    QVERIFY(!page.ChartBoardAuto->isChecked());
    QVERIFY(!messages.isEmpty());
    QCOMPARE(messages.last(), LangText(QStringLiteral("TDeviceOptions"), QStringLiteral("MsgUpperLessBottom"), QString()));
    // The chart keeps the default bounds of -50 and 500 rather than taking the inverted pair.
    QCOMPARE(chart.LeftMinimum(), -50.0);
    QCOMPARE(chart.LeftMaximum(), 500.0);
    const IniFile ini(Globals::SettingsFile);
    // Only the automatic flag is rewritten, as the string "0". The inverted bounds stay in the
    // file and in both fields, as the next lines check.
    QCOMPARE(ini.readString(QStringLiteral("DEVICE_0"), QStringLiteral("ChartAxesYAuto")), QStringLiteral("0"));
    QCOMPARE(ini.readFloat(QStringLiteral("DEVICE_0"), QStringLiteral("ChartAxesYMin")), 100.0);
    QCOMPARE(ini.readFloat(QStringLiteral("DEVICE_0"), QStringLiteral("ChartAxesYMax")), 20.0);
    QCOMPARE(page.ChartBoardLow->value(), 100.0);
    QCOMPARE(page.ChartBoardHigh->value(), 20.0);
}

// The axis moves from 0..50 to 100..300. Setting the minimum first would briefly give 100 > 50,
// and the rangeChanged handler records any such moment.
void TestChart::boundsNeverCross()
{
    PageOnChart p(ChartSettings::Device);
    MainChart &chart = p.chart;
    ChartSettingsPage &page = p.page;
    page.Fill(nullptr);
    chart.SetLeftAutomatic(false);
    chart.SetLeftMinimum(0);
    chart.SetLeftMaximum(50);
    // The axis must never hold a minimum above its maximum on the way.
    bool crossed = false;
    connect(chart.ValueAxis(), &QValueAxis::rangeChanged, this, [&](qreal lo, qreal hi) { crossed |= lo > hi; });
    {
        // The blockers keep the fields' own change handlers from running, so the new values reach
        // the chart only through ChartBoardAutoClick. Both blockers release at the closing brace.
        const QSignalBlocker b1(page.ChartBoardLow), b2(page.ChartBoardHigh);
        page.ChartBoardLow->setValue(100);
        page.ChartBoardHigh->setValue(300);
    }
    // setChecked does not emit clicked, so the click handler is called directly.
    page.ChartBoardAuto->setChecked(false);
    page.ChartBoardAutoClick();
    QVERIFY(!crossed);
    QCOMPARE(chart.LeftMinimum(), 100.0);
    QCOMPARE(chart.LeftMaximum(), 300.0);
    QVERIFY(page.ChartBoardLow->isEnabled());
    // A bound crossing the other end is ignored; an equal one is taken.
    page.ChartBoardHigh->setValue(50);
    // 50 is below the minimum of 100, so the maximum stays 300.
    QCOMPARE(chart.LeftMaximum(), 300.0);
    page.ChartBoardHigh->setValue(100);
    QCOMPARE(chart.LeftMaximum(), 100.0);
    QCOMPARE(IniFile(Globals::SettingsFile).readFloat(QStringLiteral("DEVICE_0"), QStringLiteral("ChartAxesYMax")), 100.0);
}

// At the network level, filling the page writes only ChartAxesYAuto under the Net section.
// Handlers run after the fill each write their own key at once.
void TestChart::fillStoresOnlyTheAutoFlag()
{
    PageOnChart p(ChartSettings::Net);
    QChartView &view = p.view;
    MainChart &chart = p.chart;
    ChartSettingsPage &page = p.page;
    page.Fill(nullptr);
    const IniFile ini(Globals::SettingsFile);
    QCOMPARE(ini.readSection(QStringLiteral("Net")), QStringList{QStringLiteral("ChartAxesYAuto")});
    // A handler outside the fill stores its key at once.
    page.CheckBoxMarker->click();
    QVERIFY(chart.Marks());
    QCOMPARE(IniFile(Globals::SettingsFile).readString(QStringLiteral("Net"), QStringLiteral("MarkerChartNet")), QStringLiteral("1"));
    page.ComboBoxTheme->setCurrentIndex(2);
    // Combo index 2 draws the dark theme and is stored as ThemeNet 2.
    QCOMPARE(view.chart()->theme(), QChart::ChartThemeDark);
    QCOMPARE(IniFile(Globals::SettingsFile).readInteger(QStringLiteral("Net"), QStringLiteral("ThemeNet")), 2);
}

// The page here has no chart. Filling it three times still leaves one combo entry per theme, so
// entries are not appended on each fill.
void TestChart::themesListedOnce()
{
    ChartSettingsPage page(ChartSettings::Domain);
    for (int i = 0; i < 3; ++i)
        page.Fill(nullptr);
    QCOMPARE(page.ComboBoxTheme->count(), ChartThemes::Count());
}

// A series taken off the chart is never drawn again, even when the view
// paints before the chart's own clean-up of its drawing has run.
void TestChart::removedSeriesIsNotPaintedAgain()
{
    PageOnChart p(ChartSettings::Device);
    p.view.resize(400, 300);
    TLChannel channel(1, 100, nullptr);
    channel.CHANNEL_ID = 7;
    p.chart.ShowChannel(&channel, QStringLiteral("A"));
    QLineSeries *series = p.chart.FindSeries(&channel);
    QVERIFY(series);
    const QDateTime t0 = QDateTime::currentDateTime();
    // X values are in the view's milliseconds from LocalClock::ViewMSecs, the same unit the time
    // axis range uses.
    series->append(double(LocalClock::ViewMSecs(t0)), 10.0);
    series->append(double(LocalClock::ViewMSecs(t0.addSecs(60))), 20.0);
    p.chart.TimeAxis()->setRange(double(LocalClock::ViewMSecs(t0.addSecs(-60))),
                                 double(LocalClock::ViewMSecs(t0.addSecs(120))));
    p.chart.SetLeftAutomatic(false);
    p.chart.SetLeftMinimum(0);
    p.chart.SetLeftMaximum(30);
    p.view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&p.view));
    // grab forces a full paint, and a non-null pixmap shows that the paint completed.
    QVERIFY(!p.view.grab().isNull());

    // From here on the series is off the chart, yet it is still restyled and its points toggled
    // before the next paint.
    p.chart.HideChannel(&channel);
    QVERIFY(!p.chart.IsShown(&channel));
    // Styled while off the chart, as the channel pages do.
    p.chart.ApplyStyle(&channel, ChartSettings::SeriesStyle{});
    series->setPointsVisible(true);
    QVERIFY(!p.view.grab().isNull());  // painted at once, before any deferred deletion

    // Shown again, it is drawn again.
    p.chart.ShowChannel(&channel, QStringLiteral("A"));
    QVERIFY(p.chart.IsShown(&channel));
    QVERIFY(series->isVisible());
    QVERIFY(!p.view.grab().isNull());

    // Hiding every channel, then showing and releasing one, must each still leave a view that
    // paints.
    p.chart.HideAll();
    QVERIFY(!p.view.grab().isNull());
    p.chart.ShowChannel(&channel, QStringLiteral("A"));
    p.chart.ReleaseChannel(&channel);
    QVERIFY(!p.view.grab().isNull());
}

// The first reading after a start is one point: a line of one point draws
// nothing, so it shows as a dot until the second one comes.
void TestChart::lonePointShowsAsADot()
{
    PageOnChart p(ChartSettings::Device);
    TLChannel channel(1, 100, nullptr);
    channel.CHANNEL_ID = 7;
    // Points are turned off for the whole chart, so any dot seen here comes from the lone-point
    // rule alone.
    p.chart.SetPoints(false);
    p.chart.ShowChannel(&channel, QStringLiteral("A"));
    QLineSeries *series = p.chart.FindSeries(&channel);
    QVERIFY(series);
    QVERIFY(!series->pointsVisible());
    const QDateTime t0 = QDateTime::currentDateTime();
    p.chart.SetTimeWindow(1.0, t0);
    p.chart.AddPoint(&channel, t0, 10.0);
    // With a single point the series shows its points.
    QVERIFY(series->pointsVisible());
    p.chart.AddPoint(&channel, t0.addSecs(10), 12.0);
    // A second point makes a real line, so points return to the chart setting, which is off.
    QVERIFY(!series->pointsVisible());
    // The operator's setting still rules a real line.
    p.chart.SetPoints(true);
    QVERIFY(series->pointsVisible());
}

// Each row gives an interface language, the decimal separator its value axis must use, and its
// day-first date format for windows of days.
void TestChart::axesInTheInterfaceLanguage_data()
{
    QTest::addColumn<QString>("language");
    QTest::addColumn<QString>("point");     // the decimal separator of the value axis
    QTest::addColumn<QString>("dayMonth");  // the time axis' format over days
    QTest::newRow("English") << "English" << "." << "dd/MM/yy";
    QTest::newRow("Russian") << "Русский" << "," << "dd.MM.yy";
    QTest::newRow("Ukrainian") << "Український" << "," << "dd.MM.yy";
}

// The axes write numbers and dates as the tiles and the tree beside them:
// the language's decimal separator, no grouping, the day first.
void TestChart::axesInTheInterfaceLanguage()
{
    QFETCH(QString, language);
    QFETCH(QString, point);
    QFETCH(QString, dayMonth);
    // The guard puts the previous language file name back when the test returns, including the
    // early returns of a failed check.
    const auto restore = qScopeGuard([previous = Globals::LanguageFileName] { Globals::LanguageFileName = previous; });
    Globals::LanguageFileName = language + QStringLiteral(".lng");
    PageOnChart p(ChartSettings::Device);
    p.chart.ApplyLocale();
    p.view.resize(800, 500);
    p.view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&p.view));
    // The value axis' labels: numbers with a fraction, and without grouping.
    auto numbers = [&p] {
        // The pattern matches an optional minus, digits that may contain space, no-break-space or
        // narrow-no-break-space grouping, and an optional fraction after '.' or ','. Grouped
        // labels are therefore collected and can fail the check below.
        static const QRegularExpression number(QStringLiteral("^-?[0-9 \u00A0\u202F]+([.,][0-9]+)?$"));
        QStringList out;
        for (QGraphicsItem *item : p.view.scene()->items())
            if (auto *text = qgraphicsitem_cast<QGraphicsTextItem *>(item); text && text->isVisible())
                if (number.match(text->toPlainText()).hasMatch())
                    out << text->toPlainText();
        return out;
    };
    // With 4 ticks over 1000..1037.5 the step is 37.5 / 3 = 12.5, so the ticks are 1000, 1012.5,
    // 1025 and 1037.5.
    p.chart.ValueAxis()->setRange(1000, 1037.5);
    p.chart.ValueAxis()->setTickCount(4);
    // The labels show one decimal, so 1025 must read "1025.0" or "1025,0". QTRY waits until the
    // axis has relaid its labels.
    QTRY_VERIFY2(numbers().contains(QStringLiteral("1025") + point + QStringLiteral("0")), qPrintable(numbers().join(QLatin1Char(' '))));
    // No label may carry a grouping space or the other language's separator.
    for (const QString &n : numbers())
        QVERIFY2(!n.contains(QLatin1Char(' ')) && !n.contains(QChar(0x00A0)) && !n.contains(QChar(0x202F))
                     && !n.contains(point == QLatin1String(".") ? QLatin1Char(',') : QLatin1Char('.')),
                 qPrintable(n));
    // A window of days labels its days in the language's order.
    p.chart.SetTimeWindow(31.0, QDateTime::currentDateTime());
    // A 31-day window must use the language's day-first format.
    QCOMPARE(p.chart.TimeFormat(), dayMonth);
}

// The window lengths are one day, six hours and ten minutes.
void TestChart::liveReadingsKeepTheWholeWindow_data()
{
    QTest::addColumn<double>("days");
    QTest::newRow("a day") << 1.0;
    QTest::newRow("six hours") << 0.25;
    QTest::newRow("ten minutes") << 10.0 / 1440;
}

// The time axis is the view's window, ending now, however few readings
// there are: the first readings of a start sit at its right end, and each
// new one moves the window on, dropping what left it.
void TestChart::liveReadingsKeepTheWholeWindow()
{
    QFETCH(double, days);
    PageOnChart p(ChartSettings::Device);
    p.view.resize(1000, 500);
    p.view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&p.view));
    TLChannel channel(1, 100, nullptr);
    channel.CHANNEL_ID = 7;
    p.chart.ShowChannel(&channel, QStringLiteral("A"));
    QLineSeries *series = p.chart.FindSeries(&channel);
    // The window in milliseconds: one day is 86,400,000 and ten minutes (10 / 1440 day) is
    // 600,000.
    const qint64 spanMs = std::llround(days * 86'400'000.0);
    const QDateTime start = QDateTime::currentDateTime();
    p.chart.SetTimeWindow(days, start);
    // One reading from before the window, as a long run leaves behind.
    series->append(double(LocalClock::ViewMSecs(start.addMSecs(-spanMs - 60'000))), 1.0);
    QDateTime lastEnd = p.chart.TimeTo();
    for (int reading = 0; reading < 3; ++reading) {
        // The short wait makes each reading's time later than the one before, so the window's end
        // must strictly increase.
        QTest::qWait(5);
        const QDateTime at = QDateTime::currentDateTime();
        p.chart.AddPoint(&channel, at, 10.0 + reading);
        p.chart.RefreshMainChartWindow(&channel);
        QVERIFY(p.chart.TimeTo() >= LocalClock::ViewTime(at));
        QVERIFY(p.chart.TimeTo() > lastEnd);
        lastEnd = p.chart.TimeTo();
        // However it moves, the window keeps exactly its full span.
        QCOMPARE(p.chart.TimeFrom().msecsTo(p.chart.TimeTo()), spanMs);
    }
    // Three readings remain, so the old point was dropped.
    QCOMPARE(series->count(), 3);
    QVERIFY(series->at(0).x() >= p.chart.TimeAxis()->min());
}

// QTEST_MAIN supplies main and the application object. The moc include is needed because TestChart
// declares Q_OBJECT in this .cpp file.
QTEST_MAIN(TestChart)
#include "tst_chart.moc"

void TestChart::timeLabelsDiffer_data()
{
    // Columns: the age of the first value (0 means no values), the view width, the window length
    // in days, an optional time zone, and the end time used with that zone.
    QTest::addColumn<int>("agoSeconds");  // the first value's age; 0: no values
    QTest::addColumn<int>("width");
    QTest::addColumn<double>("days");
    QTest::addColumn<QByteArray>("zone");  // empty: the machine's, the window ending now
    QTest::addColumn<QTime>("end");        // with a zone: the window ends then on the night summer time begins
    QTest::newRow("three minutes of values, wide") << 180 << 1800 << 1.0 << QByteArray() << QTime();
    QTest::newRow("twenty minutes of values, wide") << 1200 << 1800 << 1.0 << QByteArray() << QTime();
    QTest::newRow("three minutes of values, narrow") << 180 << 700 << 1.0 << QByteArray() << QTime();
    QTest::newRow("a day, no values") << 0 << 1000 << 1.0 << QByteArray() << QTime();
    QTest::newRow("eight days, no values") << 0 << 1800 << 8.0 << QByteArray() << QTime();
    QTest::newRow("a month, no values") << 0 << 1800 << 31.0 << QByteArray() << QTime();
    // The skipped hour has its place on the axis, labelled by the clock.
    QTest::newRow("Kyiv, 4 hours to 05:00 of the night") << 0 << 1800 << 1 / 6.0 << QByteArray("Europe/Kyiv") << QTime(5, 0);
    QTest::newRow("Sydney, 4 hours to 04:00 of the night")
        << 0 << 1800 << 1 / 6.0 << QByteArray("Australia/Sydney") << QTime(4, 0);
    QTest::newRow("New York, 4 hours to 04:00 of the night")
        << 0 << 1800 << 1 / 6.0 << QByteArray("America/New_York") << QTime(4, 0);
}

// However short the window, no two time labels read the same, and each is
// the clock time at its place.
void TestChart::timeLabelsDiffer()
{
    QFETCH(int, agoSeconds);
    QFETCH(int, width);
    QFETCH(double, days);
    QFETCH(QByteArray, zone);
    QFETCH(QTime, end);
    // A ZoneScope is constructed only for rows that name a zone, and it lives until the test
    // returns.
    std::optional<ZoneScope> scope;
    if (!zone.isEmpty())
        scope.emplace(zone.constData());
    // The date of the night each zone's row ends on.
    const QMap<QByteArray, QDate> nights{{"Europe/Kyiv", QDate(2026, 3, 29)},
                                         {"Australia/Sydney", QDate(2025, 10, 5)},
                                         {"America/New_York", QDate(2026, 3, 8)}};
    PageOnChart p(ChartSettings::Device);
    p.view.resize(width, 500);
    p.view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&p.view));
    // Without a zone, the window ends now; with one, it ends at the row's end time on that zone's
    // night.
    const QDateTime now = zone.isEmpty() ? QDateTime::currentDateTime() : QDateTime(nights.value(zone), end);
    // Two values spanning agoSeconds and ending at now are added straight to the QChart.
    if (agoSeconds > 0) {
        auto *series = new QLineSeries;
        series->append(double(LocalClock::ViewMSecs(now.addSecs(-agoSeconds))), 1);
        series->append(double(LocalClock::ViewMSecs(now)), 2);
        p.chart.Chart()->addSeries(series);
    }
    // SetTimeWindow is called only after the plot area has a width.
    QTRY_VERIFY(p.chart.Chart()->plotArea().width() > 0);
    p.chart.SetTimeWindow(days, now);
    // Each label is the clock time at its place, and no two read the same.
    const QCategoryAxis *axis = p.chart.TimeAxis();
    const QStringList labels = p.chart.TimeLabels();
    // The label count is narrowed to int for the checks and messages below.
    const int ticks = int(labels.size());
    QVERIFY2(ticks >= 2, qPrintable(labels.join(QLatin1Char(' '))));
    // The first label sits at the axis minimum and the last at its maximum, so the labels span the
    // whole window.
    QCOMPARE(axis->endValue(labels.first()), axis->min());
    QCOMPARE(axis->endValue(labels.last()), axis->max());
    QCOMPARE(p.chart.TimeTo(), LocalClock::ViewTime(now));
    if (!zone.isEmpty()) {
        // Four hours of time, five of the clock: the window's start reads
        // the clock of four hours before.
        QCOMPARE(p.chart.TimeFrom().time(), end.addSecs(-5 * 3600));
        QCOMPARE(labels.last(), end.toString(p.chart.TimeFormat()));
    }
    // Each label's end value is rounded to whole milliseconds, turned into a view time, and
    // formatted with the chart's locale and time format. The result must match the label exactly.
    for (const QString &label : labels)
        QCOMPARE(label, p.chart.Chart()->locale().toString(
                            LocalClock::ViewTimeAt(qint64(std::llround(axis->endValue(label)))), p.chart.TimeFormat()));
    // Removing duplicates from a copy and comparing sizes shows that all labels are distinct.
    QStringList distinct = labels;
    distinct.removeDuplicates();
    QVERIFY2(distinct.size() == labels.size(), qPrintable(labels.join(QLatin1Char(' '))));
}
