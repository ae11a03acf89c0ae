/*
 * Drives the main window through its view features and checks both what is shown and what lands in
 * Settings.ini or the chart setting files. The features are the device and channel charts, stored
 * rows loaded on a background fill, the view period, the monitor and scheme panes, printing, help
 * lookup and the tray animation. Each test gets a fresh TestEnv in init, and restoring a database
 * point on start is switched off before any window opens. Tests open the window through
 * WindowKit::Window and reach tree nodes with firstAt. chartedOf gives the channels the device
 * chart is expected to show, in order.
 */
#include "Globals.h"
#include "IniFile.h"
#include "TSchemeFrame.h"
#include "frames/TChanOptions.h"
#include "frames/TDeviceOptions.h"
#include "model/TLDomain.h"
#include "monitor/TMonitorFrm.h"
#include <QCheckBox>
#include <QSlider>
#include "TZAV_MAIN.h"
#include "TestEnv.h"
#include "WindowKit.h"
#include "chart/ChartCommands.h"
#include "chart/ChartSettingsPage.h"
#include "chart/MainChart.h"
#include "chart/SeriesBuilder.h"
#include "model/RunContext.h"
#include "model/TLChannel.h"
#include "model/TLDevice.h"
#include "model/TreeNode.h"
#include "storage/Database.h"
#include "chart/ViewPeriodGroup.h"
#include "views/TrayAnimation.h"
#include <QComboBox>
#include "NumberField.h"
#include "views/ViewCommands.h"
#include "views/HelpViewer.h"
#include <QTextBrowser>

#include <QDesktopServices>
#include <QDialog>
#include <QImage>
#include <QLineSeries>
#include <QPrinter>
#include <QProcess>
#include <QSplitter>
#include <QToolButton>
#include <QtTest>

using WindowKit::BoxCatcher;
using WindowKit::Window;

namespace {

// Starts at the first child of DevicesList as level 0 and goes down by the first child level
// times. It returns null as soon as a level has no child. In these tests level 2 is a device node
// and level 3 a channel node.
TreeNode *firstAt(TZAV_MAIN *w, int level)
{
    TreeNode *node = w->Run()->DevicesList.ChildCount() ? w->Run()->DevicesList.Child(0) : nullptr;
    for (int l = 0; node && l < level; ++l)
        node = node->ChildCount() ? node->Child(0) : nullptr;
    return node;
}

// Keeps channel index order, because callers compare the result with ShownChannels as an ordered
// list.
QList<TLChannel *> chartedOf(TLDevice *device)
{
    QList<TLChannel *> out;
    for (int i = 0; i < device->GetChannelCount(); ++i)
        if (!device->GetChannel(i)->GetHide() && device->GetChannel(i)->GetChartDev())
            out << device->GetChannel(i);
    return out;
}

} // namespace

// Registered as the handler for file URLs, so opening the manual records the URL instead of
// launching anything. The slot name must match the "open" string passed to setUrlHandler.
class UrlCatcher : public QObject
{
    Q_OBJECT
public:
    QList<QUrl> urls;
public slots:
    void open(const QUrl &url) { urls << url; }
};

class TestViews : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void deviceChartSeries();
    void storedRowsAndLivePoints();
    void staleFillIsNeverShown();
    void chartSwitchRefreshesOnce();
    void viewPeriod();
    void monitorButton();
    void schemeViewRestoresPanes();
    void schemeViewGivesThePropertiesBack();
    void editorWritesTheNodesFile();
    void printedPdfShowsTheSeries();
    void help_data();
    void help();
    void helpWithoutBrowser();
    void trayAnimation();

private:
    // Held by pointer so init can build a new environment for each test and cleanup can drop it.
    std::unique_ptr<TestEnv> m_env;
};

void TestViews::init()
{
    m_env = std::make_unique<TestEnv>();
    QVERIFY(m_env->isValid());
    WindowKit::setupProgram(*m_env);
    // Written before any Window is built, so no test starts by restoring a stored point.
    IniFile(Globals::SettingsFile).writeBool(QStringLiteral("RestoreDB"), QStringLiteral("RestorePointOnStart"), false);
}

void TestViews::cleanup()
{
    // Deferred deletions run before the environment is dropped, so no window object outlives it.
    WindowKit::flushDeletes();
    m_env.reset();
}

void TestViews::deviceChartSeries()
{
    Window w;
    TreeNode *deviceNode = firstAt(w.get(), 2);
    QVERIFY(deviceNode && deviceNode->Device());
    TLDevice *device = deviceNode->Device();
    QVERIFY(device->GetChannelCount() >= 3);
    w->SelectNode(deviceNode);
    MainChart *chart = w->Charts->Chart();
    // Selecting a device shows exactly its visible, device-charted channels, in index order.
    QCOMPARE(chart->ShownChannels(), chartedOf(device));

    // Colours drawn for the channels are stored and kept.
    TLChannel *first = device->GetChannel(0);
    const QString section = QStringLiteral("CHANNEL_%1").arg(first->CHANNEL_ID);
    const QString colour = IniFile(Globals::SettingsFile).readString(section, QStringLiteral("ColorChartCh"));
    QVERIFY(!colour.isEmpty());
    const QColor drawn = chart->FindSeries(first)->pen().color();
    // Selecting the root and then the device again redraws the chart. The colour stored in the
    // channel's CHANNEL_<id> section, and the pen drawn from it, must both come back unchanged.
    w->SelectNode(firstAt(w.get(), 0));
    w->SelectNode(deviceNode);
    QCOMPARE(IniFile(Globals::SettingsFile).readString(section, QStringLiteral("ColorChartCh")), colour);
    QCOMPARE(chart->FindSeries(first)->pen().color(), drawn);

    // A hidden channel and one off the device chart get no series; their
    // series objects stay with them.
    TLChannel *hidden = device->GetChannel(1);
    TLChannel *uncharted = device->GetChannel(2);
    // Captured before hiding: after RefreshChart the same series object must still be found,
    // though not shown.
    QLineSeries *kept = chart->FindSeries(hidden);
    QVERIFY(kept);
    hidden->Hide = true;
    uncharted->ChartDev = false;
    SeriesBuilder *builder = w->DeviceOptions->ChartPage->Builder();
    builder->RefreshChart();
    QVERIFY(!chart->IsShown(hidden));
    QVERIFY(!chart->IsShown(uncharted));
    QCOMPARE(chart->FindSeries(hidden), kept);
    QCOMPARE(chart->ShownChannels(), chartedOf(device));
    // Shown again, it comes last.
    hidden->Hide = false;
    builder->ShowChannelSeries(hidden);
    QCOMPARE(chart->ShownChannels().last(), hidden);

    // With the chart button up nothing is added or removed.
    const QList<TLChannel *> before = chart->ShownChannels();
    // With the chart button up, neither RefreshChart nor ShowChannelSeries changes the shown list.
    // The button is set down again so the channel checks below see a live chart.
    w->BtnViewChart->setChecked(false);
    uncharted->ChartDev = true;
    builder->RefreshChart();
    builder->ShowChannelSeries(uncharted);
    QCOMPARE(chart->ShownChannels(), before);
    w->BtnViewChart->setChecked(true);

    // The channel level styles the channel's own series.
    TreeNode *channelNode = deviceNode->Child(1);
    w->SelectNode(channelNode);
    TLChannel *channel = channelNode->Channel();
    QCOMPARE(chart->ShownChannels(), QList<TLChannel *>{channel});
    ChartSettingsPage *page = w->ChanOptions->ChartPage;
    // The width spin box applies at once to the pen and is stored in the channel's section.
    page->WidthLineChartCh->setValue(5);
    QCOMPARE(chart->FindSeries(channel)->pen().width(), 5);
    QCOMPARE(IniFile(Globals::SettingsFile).readInteger(QStringLiteral("CHANNEL_%1").arg(channel->CHANNEL_ID),
                                                       QStringLiteral("WidthLineChartCh")), 5);
    // Blanks a name was typed with stay out of the legend.
    TLDevice *owner = channel->GetDevice();
    const QString shortName = owner->NAME_SHORT;
    // Trailing blanks are added and then removed again. Title trims both parts, so a short name
    // "AB   " gives "AB: " followed by the trimmed channel name.
    owner->NAME_SHORT = shortName + QStringLiteral("   ");
    QCOMPARE(page->Builder()->Title(*channel), shortName.trimmed() + QStringLiteral(": ") + channel->GetName().trimmed());
    owner->NAME_SHORT = shortName;

    // A channel that is freed takes its series with it.
    QPointer<QLineSeries> gone = chart->FindSeries(channel);
    w->Run()->Charts->ChannelGone(channel);
    QVERIFY(gone.isNull());
    QVERIFY(!chart->FindSeries(channel));
    QVERIFY(chart->ShownChannels().isEmpty());
}

void TestViews::storedRowsAndLivePoints()
{
    Window w;
    TreeNode *deviceNode = firstAt(w.get(), 2);
    TLChannel *channel = deviceNode->Device()->GetChannel(0);
    const QDateTime now = QDateTime::currentDateTime();
    // Fifty rows one minute apart going back: i = 0 is at now minus 60 s with value 10, and i = 49
    // is at now minus 3000 s with value 59. So the newest value is 10, the oldest 59, and the
    // extremes are 10 and 59.
    for (int i = 0; i < 50; ++i)
        QCOMPARE(DB().AddLogValue(channel->CHANNEL_ID, now.addSecs(-60 * (i + 1)), 10 + i), 1);
    // Values are committed by the measurement writer; wait for them.
    QVERIFY(DB().Flush());
    w->SelectNode(deviceNode);
    MainChart *chart = w->Charts->Chart();
    // The rows are read on the fill's own thread and arrive afterwards.
    QVERIFY(chart->FillJob().WorkerThread() && chart->FillJob().WorkerThread() != QThread::currentThread());
    // The fill ends on its worker thread; up to 20 s is allowed before the rows are checked.
    QTRY_VERIFY_WITH_TIMEOUT(!chart->IsFilling(), 20000);
    QLineSeries *series = chart->FindSeries(channel);
    QVERIFY(series);
    // Thinned to the plot, with the newest, oldest and extreme rows kept.
    QVERIFY(series->count() > 0 && series->count() <= 50);
    double lo = 1e9, hi = -1e9;
    for (const QPointF &p : series->points()) {
        lo = std::min(lo, p.y());
        hi = std::max(hi, p.y());
    }
    QCOMPARE(lo, 10.0);
    QCOMPARE(hi, 59.0);
    // The last point holds the newest row, value 10, the same as LastValueDB.
    QCOMPARE(series->at(series->count() - 1).y(), 10.0);
    QCOMPARE(channel->LastValueDB, 10.0);
    QVERIFY(channel->LastRowCount > 0); // the window holds rows
    // A live reading lands on the series the run context knows.
    const int count = series->count();
    // One second after the newest stored row, so the live point is appended at index count with
    // value 99.
    w->Run()->Charts->AddPoint(channel, now.addSecs(1), 99);
    QCOMPARE(series->count(), count + 1);
    QCOMPARE(series->at(count).y(), 99.0);
}

// Another selection while a fill is under way: the old one's rows never
// reach the chart; the chart says it is loading until the new rows are in.
void TestViews::staleFillIsNeverShown()
{
    Window w;
    TreeNode *first = firstAt(w.get(), 2);
    // The sibling device under the same parent, so switching to it starts a fill for another
    // device.
    TreeNode *second = first->Parent()->Child(1);
    QVERIFY(second && second->Device());
    TLChannel *channel = first->Device()->GetChannel(0);
    const QDateTime now = QDateTime::currentDateTime();
    for (int i = 0; i < 20; ++i)
        QCOMPARE(DB().AddLogValue(channel->CHANNEL_ID, now.addSecs(-60 * (i + 1)), 10 + i), 1);
    QVERIFY(DB().Flush());
    MainChart *chart = w->Charts->Chart();
    w->SelectNode(first);
    QVERIFY(chart->IsShown(channel));
    w->SelectNode(second);
    // The second selection drops the first device's channels at once, while the fill is still
    // running.
    QVERIFY(!chart->IsShown(channel));
    QVERIFY(chart->IsFilling());
    const QString loading =
        LangText(QStringLiteral("TZAV_MAIN"), QStringLiteral("MsgChartLoading"), QStringLiteral("Загрузка данных..."));
    QCOMPARE(chart->Chart()->title(), loading);
    QTRY_VERIFY_WITH_TIMEOUT(!chart->IsFilling(), 20000);
    // The job and the chart each hear of the end by a call of its own, which
    // the fill's thread posts one after the other.
    QTRY_COMPARE_WITH_TIMEOUT(chart->Chart()->title(), QString(), 2000);
    // The series of the first channel exists but stays empty: rows read for the dropped selection
    // are discarded.
    QCOMPARE(chart->FindSeries(channel)->count(), 0);

    // Selected again, its rows come.
    w->SelectNode(first);
    QTRY_VERIFY_WITH_TIMEOUT(!chart->IsFilling(), 20000);
    QVERIFY(chart->FindSeries(channel)->count() > 0);
}

void TestViews::chartSwitchRefreshesOnce()
{
    Window w;
    TreeNode *deviceNode = firstAt(w.get(), 2);
    w->SelectNode(deviceNode);
    MainChart *chart = w->Charts->Chart();
    // ChartShownOnce starts false. The first click turns the chart off, hides its pane and stores
    // StartChart as "0".
    QVERIFY(!w->Views->ChartShownOnce);
    w->BtnViewChart->click();
    QVERIFY(!w->RzPanel2->isVisible());
    QCOMPARE(IniFile(Globals::SettingsFile).readString(QStringLiteral("Chart"), QStringLiteral("StartChart")), QStringLiteral("0"));
    // Emptied so that a refresh, if one happens, shows as channels coming back.
    chart->HideAll();
    w->BtnViewChart->click();  // first time on: the selection is refreshed
    QVERIFY(w->Views->ChartShownOnce);
    QVERIFY(w->NChart->isChecked());
    QCOMPARE(chart->ShownChannels(), chartedOf(deviceNode->Device()));
    // The menu item and the button stay in step: triggering the item raises the button.
    w->NChart->trigger();
    QVERIFY(!w->BtnViewChart->isChecked());
    chart->HideAll();
    // A later switch-on leaves the shown list empty, so only the first switch-on refreshes.
    w->NChart->trigger();  // later: no refresh
    QVERIFY(w->BtnViewChart->isChecked());
    QVERIFY(chart->ShownChannels().isEmpty());
}

void TestViews::viewPeriod()
{
    Window w;
    TreeNode *deviceNode = firstAt(w.get(), 2);
    TLDevice *device = deviceNode->Device();
    w->SelectNode(deviceNode);
    // A standalone group for device settings; its SetViewSpan callback records the span it
    // reports.
    ViewPeriodGroup group(ChartSettings::Device);
    group.SetPage(w->DeviceOptions->ChartPage);
    double span = -1;
    group.SetViewSpan = [&](double days) { span = days; };
    group.Fill(deviceNode);
    QCOMPARE(group.RzComboBoxlMeasInterval->count(), 5);
    QCOMPARE(group.RzSpinEditlInterval->value(), device->Interval);
    // Fill reports the span at once. Interval is either absent from Settings.ini or equal to the
    // device's value, so Fill stores nothing.
    QCOMPARE(span, device->PeriodDays());  // the span follows at once, nothing is stored
    const QString section = device->SettingsSection();
    QVERIFY(!IniFile(Globals::SettingsFile).valueExists(section, QStringLiteral("Interval")) ||
            IniFile(Globals::SettingsFile).readInteger(section, QStringLiteral("Interval")) == device->Interval);
    group.RzComboBoxlMeasInterval->setCurrentIndex(3);  // hours
    group.RzSpinEditlInterval->setValue(5000);  // typed beyond the limit
    // 5000 typed with the hours unit is clamped to 1000. The device takes 1000 and unit index 3,
    // reports the new span and stores Interval under its section.
    QCOMPARE(group.RzSpinEditlInterval->value(), 1000);
    QCOMPARE(device->Interval, 1000);
    QCOMPARE(device->IntervalMeas, 3);
    QCOMPARE(span, device->PeriodDays());
    // Stored with the device: a fresh read of its section gives it back.
    QCOMPARE(IniFile(Globals::SettingsFile).readInteger(device->SettingsSection(), QStringLiteral("Interval")), 1000);
    // The main chart's span follows the device's period.
    QCOMPARE(w->Charts->Chart()->SpanDays(), device->PeriodDays());
}

void TestViews::monitorButton()
{
    Window w;
    TreeNode *deviceNode = firstAt(w.get(), 2);
    w->SelectNode(deviceNode);
    TLChannel *channel = deviceNode->Device()->GetChannel(0);
    // Polling stopped: the new tiles are filled from the database.
    w->BtnViewMonitor->click();
    QVERIFY(!w->RzPanelMonitor->isVisible());
    QVERIFY(!w->MonitorFrame);
    QVERIFY(!w->NMonitor->isChecked());
    // "0" marks the query text, so a database fill of the new tiles shows as a changed text.
    channel->SetQueryText(QStringLiteral("0"));
    w->BtnViewMonitor->click();
    QVERIFY(w->MonitorFrame);
    QVERIFY(w->NMonitor->isChecked());
    QVERIFY(channel->GetQueryText() != QLatin1String("0"));
    QCOMPARE(IniFile(Globals::SettingsFile).readString(QStringLiteral("Monitor"), QStringLiteral("StartMonitor")), QStringLiteral("1"));
    // Polling running: tiles without a database refresh.
    w->StartAutoRequest->setEnabled(false);
    w->BtnViewMonitor->click();
    channel->SetQueryText(QStringLiteral("0"));
    w->BtnViewMonitor->click();
    QVERIFY(w->MonitorFrame);
    QCOMPARE(channel->GetQueryText(), QStringLiteral("0"));
    w->StartAutoRequest->setEnabled(true);
}

void TestViews::schemeViewRestoresPanes()
{
    Window w;
    QTRY_VERIFY(w->isVisible());
    w->SelectNode(firstAt(w.get(), 2));
    // The monitor is turned off first, so after leaving the scheme it must still be hidden.
    w->BtnViewMonitor->click();  // monitor pane off before the scheme
    QVERIFY(!w->RzPanelMonitor->isVisible());
    w->BtnViewScheme->click();
    QVERIFY(w->SchemeFrame->isVisible());
    QVERIFY(!w->RzPanel1->isVisible());
    QVERIFY(!w->RzPanelRight->isVisible());
    for (QToolButton *b : {w->BtnViewChart, w->BtnViewMonitor, w->BtnViewTree, w->BtnViewInfo})
        QVERIFY(!b->isEnabled());
    QVERIFY(w->NScheme->isChecked());
    // With the properties button up when the scheme closes, the properties pane comes back
    // collapsed to size 0.
    w->BtnViewInfo->setChecked(false);  // as if it had been up
    w->NScheme->trigger();
    QVERIFY(!w->SchemeFrame->isVisible());
    QVERIFY(w->RzPanel1->isVisible());
    QVERIFY(w->RzPanel2->isVisible());
    QVERIFY(!w->RzPanelMonitor->isVisible());
    for (QToolButton *b : {w->BtnViewChart, w->BtnViewMonitor, w->BtnViewTree, w->BtnViewInfo})
        QVERIFY(b->isEnabled());
    QCOMPARE(w->SplitterRight->sizes().value(1), 0);  // properties pane left collapsed
    // The hot spots toggle their buttons.
    QVERIFY(w->Views->HotSpotLeft);
    const bool tree = w->BtnViewTree->isChecked();
    // The left hot spot flips the tree button.
    w->Views->HotSpotLeft->click();
    QCOMPARE(w->BtnViewTree->isChecked(), !tree);
    // The scheme editing session shows the palette.
    w->AdjusterScheme->setEnabled(true);
    // Each trigger toggles AdjusterSessionFlag between 1 and 0; while it is 1 the palette is
    // shown.
    w->AdjusterScheme->trigger();
    QCOMPARE(int(Globals::AdjusterSessionFlag), 1);
    QVERIFY(!w->SchemeFrame->Panel_SchemePalette->isHidden());
    w->AdjusterScheme->trigger();
    QCOMPARE(int(Globals::AdjusterSessionFlag), 0);
}

// Back from the scheme after an editing session, with no position stored
// in Settings.ini yet: the properties pane, whose button is down, comes back
// where it was; it came back empty.
void TestViews::schemeViewGivesThePropertiesBack()
{
    Window w;
    // A real size and show give the splitter nonzero pane sizes, so the properties width can be
    // recorded.
    w->resize(1024, 700);
    w->show();
    QTRY_VERIFY(w->isVisible());
    w->SelectNode(firstAt(w.get(), 2));
    QVERIFY(w->BtnViewInfo->isChecked());
    QTRY_VERIFY(w->SplitterRight->sizes().value(1) > 0);
    const int info = w->SplitterRight->sizes().value(1);
    w->BtnViewScheme->click();
    w->AdjusterScheme->setEnabled(true);
    w->AdjusterScheme->trigger();
    // Adding and deleting a tab during the editing session is the sequence that brings the
    // properties pane back.
    w->SchemeFrame->Button_SchemeTabAddClick();
    w->SchemeFrame->Button_SchemeTabDelClick();
    w->AdjusterScheme->trigger();
    // Lets queued events from the closed session run before the scheme is left.
    QTest::qWait(50);
    w->BtnViewScheme->click();
    QVERIFY(w->RzPanelRight->isVisible());
    // Half the earlier width is accepted; the message gives both widths.
    QTRY_VERIFY2(w->SplitterRight->sizes().value(1) >= info / 2,
                 qPrintable(QStringLiteral("properties pane %1 px, was %2").arg(w->SplitterRight->sizes().value(1)).arg(info)));
}

void TestViews::editorWritesTheNodesFile()
{
    Window w;
    // At root level the editor's setting file is SetChart_Net.ini, written when the editor closes.
    w->SelectNode(firstAt(w.get(), 0));
    w->NChartSetting->setEnabled(true);
    w->NChartSetting->trigger();
    QVERIFY(w->Charts->ChartEditor1);
    // The title comes from the language texts with an empty default.
    QCOMPARE(w->Charts->ChartEditor1->windowTitle(), LangText(QStringLiteral("TZAV_MAIN"), QStringLiteral("ChartEditorTitle"), QString()));
    w->Charts->ChartEditor1->close();
    QVERIFY(QFile::exists(Globals::SetChartDir + QStringLiteral("SetChart_Net.ini")));

    TreeNode *channelNode = firstAt(w.get(), 3);
    w->SelectNode(channelNode);
    TLChannel *channel = channelNode->Channel();
    ChartSettingsPage *page = w->ChanOptions->ChartPage;
    page->ChartBoardAuto->setChecked(false);
    page->ChartBoardLow->setValue(-5);
    page->ChartBoardHigh->setValue(75);
    // Auto scaling off with bounds -5 and 75, applied through ChartBoardAutoClick before the
    // editor is opened again.
    page->ChartBoardAutoClick();
    w->NChartSetting->trigger();
    w->Charts->ChartEditor1->close();
    // Channel files are named SetChart_<domain index>_<device index>_<channel id>.ini.
    const QString name = QStringLiteral("SetChart_%1_%2_%3.ini")
                             .arg(channel->GetDevice()->GetDomain()->DOMAIN_IDX)
                             .arg(channel->GetDevice()->DEVICE_IDX)
                             .arg(channel->CHANNEL_ID);
    QFile f(Globals::SetChartDir + name);
    QVERIFY2(f.open(QIODevice::ReadOnly), qPrintable(name));
    const QString text = QString::fromUtf8(f.readAll());
    // Each bound is written as "Name = value" ending in a newline.
    QVERIFY2(text.contains(QStringLiteral("LeftAxis.Minimum = -5\n")), qPrintable(text));
    QVERIFY(text.contains(QStringLiteral("LeftAxis.Maximum = 75\n")));
}

void TestViews::printedPdfShowsTheSeries()
{
    Window w;
    QTRY_VERIFY(w->isVisible());
    TreeNode *channelNode = firstAt(w.get(), 3);
    w->SelectNode(channelNode);
    TLChannel *channel = channelNode->Channel();
    MainChart *chart = w->Charts->Chart();
    // Waits for the fill first; rows arriving later would replace the points set below.
    QTRY_VERIFY_WITH_TIMEOUT(!chart->IsFilling(), 20000); // the stored rows would replace the points below
    QLineSeries *series = chart->FindSeries(channel);
    QVERIFY(series);
    const QDateTime now = QDateTime::currentDateTime();
    QList<QPointF> points;
    for (int i = 0; i <= 20; ++i)
        points << QPointF(double(now.addSecs(-i * 3600).toMSecsSinceEpoch()), i % 2 ? 100.0 : 300.0);
    series->replace(points);
    QPen pen(QColor(255, 0, 0), 6);
    series->setPen(pen);
    chart->SetLeftAutomatic(true);
    w->DBChartMain->resize(800, 500);

    QTemporaryDir dir;
    QPrinter printer(QPrinter::HighResolution);
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setOutputFileName(dir.filePath(QStringLiteral("chart.pdf")));
    w->Charts->PrintChart(&printer);
    QVERIFY(QFileInfo(dir.filePath(QStringLiteral("chart.pdf"))).size() > 0);

    QProcess render;
    // Renders the PDF at 40 dpi into a single page.png. The test is skipped when the renderer does
    // not start within 5 s.
    render.start(QStringLiteral("pdftoppm"), {QStringLiteral("-png"), QStringLiteral("-r"), QStringLiteral("40"),
                                              QStringLiteral("-singlefile"), dir.filePath(QStringLiteral("chart.pdf")),
                                              dir.filePath(QStringLiteral("page"))});
    if (!render.waitForStarted(5000))
        QSKIP("pdftoppm (poppler-utils) is not installed");
    QVERIFY(render.waitForFinished(60000));
    QCOMPARE(render.exitCode(), 0);
    const QImage page(dir.filePath(QStringLiteral("page.png")));
    QVERIFY(!page.isNull());
    int red = 0;
    for (int y = 0; y < page.height(); ++y)
        for (int x = 0; x < page.width(); ++x) {
            const QColor c = page.pixelColor(x, y);
            // A pixel counts as red when red is above 200 and green and blue are below 60. More
            // than 50 such pixels must appear.
            red += c.red() > 200 && c.green() < 60 && c.blue() < 60;
        }
    QVERIFY2(red > 50, qPrintable(QString::number(red)));
}

void TestViews::help_data()
{
    QTest::addColumn<QString>("language");
    QTest::addColumn<QStringList>("files");
    QTest::addColumn<QString>("opened");
    // English maps to the zav_en files. An html file wins over chm and pdf files of the same
    // language.
    QTest::newRow("html first") << "English" << QStringList{"zav_en.chm", "zav_en.html", "zav_en.pdf"} << "zav_en.html";
    // Русский maps to zav_ru. A pdf of the language wins over its hlp and over a common ZAV.html.
    QTest::newRow("pdf before chm") << "Русский" << QStringList{"zav_ru.hlp", "zav_ru.pdf", "ZAV.html"} << "zav_ru.pdf";
    // A language file wins over a common ZAV file, even a chm.
    QTest::newRow("hlp when no chm") << "English" << QStringList{"zav_en.hlp", "ZAV.chm"} << "zav_en.hlp";
    // Files of another language are ignored and the common ZAV file is used.
    QTest::newRow("common file") << "English" << QStringList{"zav_ru.html", "ZAV.chm"} << "ZAV.chm";
    QTest::newRow("other language") << "Deutsch" << QStringList{"zav_en.html", "ZAV.pdf"} << "ZAV.pdf";
    // With no file for the language and no common file, nothing is found.
    QTest::newRow("none") << "Український" << QStringList{"zav_en.html"} << "";
}

void TestViews::help()
{
    QFETCH(QString, language);
    QFETCH(QStringList, files);
    QFETCH(QString, opened);
    Window w;
    for (const QString &f : files) {
        // Empty files are enough; only their names are checked. The Window is built first, before
        // HelpDir is used.
        QFile file(Globals::HelpDir + f);
        QVERIFY(file.open(QIODevice::WriteOnly));
    }
    Globals::LanguageFileName = language + QStringLiteral(".lng");
    UrlCatcher catcher;
    // The handler is removed right after the launch, before any compare can end the test early and
    // leave it registered.
    QDesktopServices::setUrlHandler(QStringLiteral("file"), &catcher, "open");
    const QString found = w->ResolveHelpFile();
    QCOMPARE(QFileInfo(found).fileName(), opened);
    // The launch action is visible only when a file was found. Launching opens exactly that one
    // file URL, or nothing.
    QCOMPARE(w->HelpLaunchAction->isVisible(), !opened.isEmpty());
    w->HelpLaunchActionExecute();
    QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
    if (opened.isEmpty())
        QVERIFY(catcher.urls.isEmpty());
    else
        QCOMPARE(catcher.urls, QList<QUrl>{QUrl::fromLocalFile(Globals::HelpDir + opened)});
}

void TestViews::helpWithoutBrowser()
{
    // No program on PATH to open the manual: it shows in the program's own
    // window, and F10 is the one key that opens it.
    Window w;
    QFile file(Globals::HelpDir + QStringLiteral("zav_en.html"));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("<html><head><title>Operator's manual</title></head><body><h1 id=\"a\">First start</h1></body></html>");
    file.close();
    Globals::LanguageFileName = QStringLiteral("English.lng");
    QTemporaryDir emptyPath;
    const QByteArray path = qgetenv("PATH");
    // An empty folder as PATH and no BROWSER leave no outside program to open the manual.
    qputenv("PATH", emptyPath.path().toLocal8Bit());
    const QByteArray browser = qgetenv("BROWSER");
    qunsetenv("BROWSER");
    // ResolveHelpFile runs in this environment: F10 goes to NHelp and the launch action gets no
    // shortcut.
    w->ResolveHelpFile();
    QCOMPARE(w->NHelp->shortcut(), QKeySequence(Qt::Key_F10));
    QVERIFY(w->HelpLaunchAction->shortcut().isEmpty());
    w->NHelp->trigger();
    qputenv("PATH", path);
    // BROWSER is restored only when it had a nonempty value.
    if (!browser.isEmpty())
        qputenv("BROWSER", browser);
    auto *viewer = w->findChild<HelpViewer *>();
    QVERIFY(viewer);
    QVERIFY(viewer->isVisible());
    // The viewer's title comes from the html title element.
    QCOMPARE(viewer->windowTitle(), QStringLiteral("Operator's manual"));
    QVERIFY(viewer->Browser()->toPlainText().contains(QStringLiteral("First start")));
    // Again: the same window.
    w->HelpLaunchActionExecute();
    // A second launch reuses the one viewer window.
    QCOMPARE(w->findChildren<HelpViewer *>().size(), 1);
    file.remove();
}

void TestViews::trayAnimation()
{
    QIcon still(QPixmap(16, 16));
    TrayAnimation tray(nullptr, still);
    // Index 0 is the still frame.
    QCOMPARE(tray.Index(), 0);
    tray.SetRunning(true);
    QVERIFY(tray.IsRunning());
    // FrameCount + 2 steps force a wrap past the last frame. While running, the index stays
    // between 1 and FrameCount - 1 and never returns to 0.
    for (int i = 0; i < tray.FrameCount() + 2; ++i) {
        tray.Step();
        QVERIFY(tray.Index() >= 1 && tray.Index() < tray.FrameCount());
    }
    tray.SetRunning(false);
    QVERIFY(!tray.IsRunning());
    // Stopping returns to the still frame.
    QCOMPARE(tray.Index(), 0);
    // The window runs it with polling.
    Window w;
    // A fresh window starts with the animation stopped.
    QVERIFY(!w->TrayAnimator->IsRunning());
}

QTEST_MAIN(TestViews)
#include "tst_views.moc"
