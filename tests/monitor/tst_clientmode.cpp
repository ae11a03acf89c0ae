// Client mode against a Firebird server: one connection (the storage layer)
// writes values and error episodes, the program's own connection in client
// mode reads them and shows them on the monitor, in the tree and on the
// chart; switching client mode on and off; a server restart. The reads run
// on the refresh's own thread and attachment, across a slow link too, and a
// close never waits for one.

#include "DbFixture.h"
#include "FbServer.h"
#include "MonitorKit.h"
#include "PeerProcess.h"
#include "TestEnv.h"

#include "AppSettings.h"
#include "DatabaseSettings.h"
#include "Globals.h"
#include "IniFile.h"
#include "client/ChannelNewestReads.h"
#include "client/ChannelQueries.h"
#include "client/ChannelStatus.h"
#include "client/ClientReadJob.h"
#include "client/ClientRefresh.h"
#include "client/MonitorText.h"
#include "chart/ChartFillJob.h"
#include "chart/MainChart.h"
#include "model/RunContext.h"
#include "model/TLChannel.h"
#include "model/TLDevice.h"
#include "model/TreeNode.h"
#include "monitor/TChViz.h"
#include "monitor/TMonitorFrm.h"
#include "storage/Database.h"
#include "LongOperations.h"
#include "fb/Connection.h"
#include "fb/Transaction.h"

#include <QElapsedTimer>
#include <QFile>
#include <QChartView>
#include <QHash>
#include <QLineSeries>
#include <QPointer>
#include <QSet>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>

#include <memory>

using MonitorKit::channel;
using MonitorKit::device;
namespace Colours = ChannelStatus::Colours;

namespace {

// The main window as far as the client cycle needs it: a selection, the
// monitor in its panel and the refresh of the shown channels.
class Host : public IClientHost
{
public:
    Host(RunContext &run, ClientRefresh &refresh) : m_run(run), m_refresh(refresh)
    {
        new QVBoxLayout(&Panel);
    }
    ~Host() override
    {
        if (Monitor)
            delete Monitor.data();
    }
    TreeNode *SelectedNode() override { return Selected; }
    TreeNode *SelectFirstVisibleNode() override
    {
        Selected = TreeEmpty ? nullptr : m_run.DevicesList.Child(0);
        return Selected;
    }
    void DevicesListChange(TreeNode *node) override
    {
        ++Changes;
        if (View.MonitorShown)
            Monitor = TMonitorFrm::ToggleMonitorFrame(0x8088, Monitor, &Panel, node);
        m_refresh.RefreshShownChannels(node, View);
    }

    TreeNode *Selected = nullptr;
    bool TreeEmpty = false;
    int Changes = 0;
    ClientViewState View;
    QWidget Panel;
    QPointer<TMonitorFrm> Monitor;

private:
    RunContext &m_run;
    ClientRefresh &m_refresh;
};

// The main chart as the refresh sees it: series for some channels, filled by
// the program's own chart from the database.
class Chart : public IChartRowsView
{
public:
    bool HasSeries(const TLChannel *channel) const override { return Series.contains(channel); }
    void FillStoredRows(const QList<TLChannel *> &channels, double spanDays) override
    {
        for (TLChannel *c : channels)
            Asked.insert(c);
        Main.FillStoredRows(channels, spanDays);
    }
    // The channel's points once the fill has arrived, oldest first.
    QList<QPointF> Points(TLChannel *channel)
    {
        Main.FillJob().Wait();
        QLineSeries *series = Main.FindSeries(channel);
        return series ? series->points() : QList<QPointF>();
    }
    QSet<const TLChannel *> Series;
    QSet<TLChannel *> Asked;
    QChartView View;
    MainChart Main{&View};
};

QDateTime minutesAgo(const QDateTime &now, int minutes)
{
    // Whole seconds, as the database gives them back.
    QDateTime t = now.addSecs(-60 * minutes);
    t.setTime(QTime(t.time().hour(), t.time().minute(), t.time().second()));
    return t;
}

} // namespace

class TestClientMode : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanupTestCase();

    void showsWhatAnotherConnectionStored();
    void stoppedPollingShowsBlue();
    void switchingOnAndOff();
    void tickWithoutSelection();
    void nothingShownNothingRead();
    void dataPageQuery();
    void languageSwitchReSaysWhatIsShown();
    void survivesServerRestart();
    void statusesOfManyChannelsAtOnce();
    void slowLinkCloseDoesNotWait();
    void slowLinkChartFillCloseDoesNotWait();

private:
    TChViz *tile(int channelId);
    // One client-mode cycle, its reads handed back and applied.
    void tick();

    TestEnv m_env;
    DbFixture m_fx; // the description database, opened with the embedded engine
    FbServer m_server;
    QString m_remote;
    // The test's database through delay_proxy.py holding every packet 60 ms
    // each way; the proxy ends with proxy or after two minutes.
    void startSlowLink(QProcess &proxy, AttachParams &slow)
    {
        QString error;
        const quint16 port = PeerProcess::startPython(
            proxy, QStringLiteral("delay_proxy.py"),
            {QStringLiteral("--target-port"), QString::number(m_server.port()), QStringLiteral("--delay-ms"), QStringLiteral("60"),
             QStringLiteral("--max-seconds"), QStringLiteral("120")},
            10000, &error);
        QVERIFY2(port != 0, qPrintable(error));
        const QString path =
            QStringLiteral("127.0.0.1/%1:%2").arg(port).arg(m_remote.mid(m_remote.indexOf(QLatin1Char(':')) + 1));
        slow = AttachParams{path, m_server.user(), m_server.password()};
    }
    Database m_writer; // the storage layer of the instance that polls
    std::unique_ptr<RunContext> m_run;
    std::unique_ptr<ClientRefresh> m_refresh;
    std::unique_ptr<Host> m_host;
    Chart m_chart;
    QDateTime m_now;
};

void TestClientMode::initTestCase()
{
    QVERIFY(m_env.isValid());
    QVERIFY2(m_fx.isValid(), qPrintable(m_fx.error()));
    MonitorKit::setupGlobals(m_env);
    QLocale::setDefault(QLocale::c());
    {
        IniFile ini(Globals::SettingsFile);
        ini.writeString(QStringLiteral("TZAV_MAIN"), QStringLiteral("Language"), QStringLiteral("Русский"));
        QVERIFY(ini.flush());
    }
    if (!m_server.start())
        QSKIP(qPrintable(m_server.skipReason()));
    m_remote = m_server.remotePath(m_server.dataDir() + QStringLiteral("/TLDBase.fdb"));
    DbCreate::createMeasurement(m_remote, DbCreate::Kind::Demo, m_server.user(), m_server.password());

    QCOMPARE(m_writer.Open(m_remote, m_server.user(), m_server.password(), m_fx.descriptorsPath()), 1);

    // The client instance: its own connection, the program's Database.
    Globals::DescriptorsPath = m_fx.descriptorsPath();
    QVERIFY(DatabaseSettings::Save({m_remote, m_server.user(), m_server.password()}));
    m_run = std::make_unique<RunContext>();
    QString error;
    QVERIFY2(m_run->BuildNetwork(&error), qPrintable(error));
    MonitorKit::fillTree(*m_run);
    DB().SetReconnectInterval(200);

    m_refresh = std::make_unique<ClientRefresh>(*m_run);
    m_host = std::make_unique<Host>(*m_run, *m_refresh);
    m_refresh->SetHost(m_host.get());
    m_refresh->SetChartRows(&m_chart);
    m_chart.Series.insert(channel(*m_run, 1));

    // What the polling instance stored.
    m_now = QDateTime::currentDateTime();
    QCOMPARE(m_writer.AddLogValue(1, minutesAgo(m_now, 10), 20.0), 1);
    QCOMPARE(m_writer.AddLogValue(1, minutesAgo(m_now, 1), 21.456), 1);
    QCOMPARE(m_writer.AddLogValue(2, minutesAgo(m_now, 2), 5.0), 1);
    // An episode that began inside the view window.
    QVERIFY(m_writer.AddError(2, 32760, minutesAgo(m_now, 5), 0));
    QCOMPARE(m_writer.AddLogValue(3, minutesAgo(m_now, 1), 95.0), 1);
    // A high-edge alarm open since before the window.
    QVERIFY(m_writer.AddError(3, 32764, m_now.addDays(-2), 90.0f));
    // Channel 4 has stored nothing.
    QVERIFY(m_writer.Flush()); // the client sees committed rows only
}

void TestClientMode::init()
{
    GlobalOptions = AppSettings();
    m_run->ClientMode = true;
    m_run->SetPollingOn(true); // the client refresh runs
    m_host->TreeEmpty = false;
    m_host->Selected = device(*m_run, 1)->GetNode();
    m_host->View = ClientViewState{true, true, 1.0};
    m_refresh->StopRefresh();
    QVERIFY(m_refresh->Wait()); // what the test before left under way
    m_refresh->SetInterval(10);
}

void TestClientMode::cleanupTestCase()
{
    if (m_refresh)
        m_refresh->StopRefresh();
    m_host.reset();
    m_refresh.reset();
    m_run.reset();
    m_writer.Close();
}

void TestClientMode::tick()
{
    m_refresh->TimerRefreshSeriesTimer();
    QVERIFY(m_refresh->Wait());
}

TChViz *TestClientMode::tile(int channelId)
{
    const TLChannel *ch = channel(*m_run, channelId);
    return ch && m_host->Monitor ? m_host->Monitor->Tile(ch->MonitorTile) : nullptr;
}

void TestClientMode::showsWhatAnotherConnectionStored()
{
    QSignalSpy active(m_refresh.get(), &ClientRefresh::RefreshActiveChanged);
    m_refresh->StartRefresh();
    QVERIFY(m_refresh->IsRefreshActive());
    QCOMPARE(active.size(), 1);
    QCOMPARE(m_host->Changes, 1);
    QVERIFY(m_host->Monitor);
    QCOMPARE(m_host->Monitor->TileCount(), 4);
    // The values are read on the refresh's own thread and come back through
    // the event loop, never while the window waits; a tick meanwhile is
    // skipped rather than queued behind the read.
    QVERIFY(m_refresh->IsBusy());
    QCOMPARE(channel(*m_run, 1)->LastRowCount, 0.0);
    m_refresh->TimerRefreshSeriesTimer();
    QCOMPARE(m_host->Changes, 1);
    QVERIFY(m_refresh->Wait());
    QCOMPARE(ClientReadJob::RunningThreads(), 1);

    // The newest value, timed by its row.
    QCOMPARE(tile(1)->MarkerText(0), QStringLiteral("21.5"));
    QCOMPARE(tile(1)->ValueColour(), QColor::fromRgba(Colours::Black));
    QCOMPARE(tile(1)->MarkerText(3), MonitorText::TimeText(minutesAgo(m_now, 1), true));
    QCOMPARE(tile(1)->Hint(), QStringLiteral("21.456"));
    // The open device error, though it began inside the window.
    QCOMPARE(tile(2)->MarkerText(0), QStringLiteral("Err.8"));
    QCOMPARE(tile(2)->ValueColour(), QColor::fromRgba(Colours::Red));
    QCOMPARE(tile(2)->Hint(), QStringLiteral("Ошибка прибора Err.8"));
    // A high-edge alarm shows its value in white.
    QCOMPARE(tile(3)->MarkerText(0), QStringLiteral("95.0"));
    QCOMPARE(tile(3)->ValueColour(), QColor::fromRgba(Colours::White));
    // Nothing stored.
    QCOMPARE(tile(4)->MarkerText(0), QStringLiteral("---"));
    QCOMPARE(tile(4)->ValueColour(), QColor::fromRgba(Colours::Maroon));

    // The tree tells the same.
    const QString sep = LabelSeparator();
    QCOMPARE(channel(*m_run, 1)->GetNode()->Text(), QStringLiteral("Температура") + sep + QStringLiteral("21.456 °С"));
    QCOMPARE(channel(*m_run, 2)->GetNode()->Text(),
             QStringLiteral("Давление") + sep + QStringLiteral("Err.8: Ошибка прибора Err.8"));
    QCOMPARE(channel(*m_run, 4)->GetNode()->Text(), QStringLiteral("Состояние") + sep + QStringLiteral("---"));
    // Channels of other devices are not under the selection.
    QCOMPARE(channel(*m_run, 5)->GetNode()->Text(), QStringLiteral("Температура"));

    // The chart got the window's rows, read on the fill's own thread.
    QVERIFY(m_chart.Main.FillJob().WorkerThread() != QThread::currentThread());
    const QList<QPointF> rows = m_chart.Points(channel(*m_run, 1));
    QCOMPARE(rows.size(), 2);
    QCOMPARE(rows[1].y(), 21.456);
    QCOMPARE(qint64(rows[1].x()), minutesAgo(m_now, 1).toMSecsSinceEpoch());
    QCOMPARE(rows[0].y(), 20.0);
    QVERIFY(!m_chart.Asked.contains(channel(*m_run, 2)));

    // The polling instance goes on; the next tick of the timer shows it.
    const QDateTime later = QDateTime::currentDateTime();
    QCOMPARE(m_writer.AddLogValue(1, later, 22.04), 1);
    QVERIFY(m_writer.CloseError(2, 32760, later));
    QCOMPARE(m_writer.AddLogValue(2, later, 6.25), 1);
    QVERIFY(m_writer.Flush());
    m_refresh->SetInterval(1);
    QVERIFY(m_refresh->IsRefreshActive());
    QTRY_COMPARE_WITH_TIMEOUT(m_host->Changes, 2, 10000);
    QVERIFY(m_refresh->Wait());
    QCOMPARE(tile(1)->MarkerText(0), QStringLiteral("22.0"));
    QCOMPARE(tile(2)->MarkerText(0), QStringLiteral("6.3"));
    QCOMPARE(tile(2)->ValueColour(), QColor::fromRgba(Colours::Black));
    QCOMPARE(m_chart.Points(channel(*m_run, 1)).size(), 3);
    QVERIFY(m_refresh->IsRefreshActive()); // on again for the next cycle
    m_refresh->StopRefresh();
    QVERIFY(!m_refresh->IsRefreshActive());
    QCOMPARE(active.size(), 2);

    // Undo the second part for the tests that follow.
    QVERIFY(m_writer.AddError(2, 32760, later.addSecs(1), 0));
    QVERIFY(m_writer.Flush());
    tick();
    QCOMPARE(tile(2)->MarkerText(0), QStringLiteral("Err.8"));
}

void TestClientMode::stoppedPollingShowsBlue()
{
    m_run->SetPollingOn(false);
    m_host->DevicesListChange(m_host->Selected);
    QVERIFY(m_refresh->Wait());
    for (int id = 1; id <= 4; ++id)
        QCOMPARE(tile(id)->ValueColour(), QColor::fromRgba(Colours::Blue));
    QCOMPARE(tile(1)->MarkerText(0), QStringLiteral("22.0"));

    // Polling on, but the device is not polled.
    m_run->SetPollingOn(true);
    device(*m_run, 1)->DoRequest = 0;
    m_host->DevicesListChange(m_host->Selected);
    QVERIFY(m_refresh->Wait());
    device(*m_run, 1)->DoRequest = 1;
    QCOMPARE(tile(4)->ValueColour(), QColor::fromRgba(Colours::Blue));

    // Outside client mode the tree keeps what polling wrote there.
    m_run->ClientMode = false;
    channel(*m_run, 1)->SetLabel(QStringLiteral("Температура"));
    m_host->DevicesListChange(m_host->Selected);
    QVERIFY(m_refresh->Wait());
    QCOMPARE(channel(*m_run, 1)->GetNode()->Text(), QStringLiteral("Температура"));
    QCOMPARE(tile(1)->ValueColour(), QColor::fromRgba(Colours::Black));

    // A reading that polling shows while the database is read is fresher
    // than what the read brings: its tile keeps it, the others are shown.
    m_host->DevicesListChange(m_host->Selected);
    QVERIFY(m_refresh->IsBusy());
    channel(*m_run, 1)->LastRequestTime = QDateTime::currentDateTime().addSecs(1);
    m_host->Monitor->ShowValue(channel(*m_run, 1)->MonitorTile, QStringLiteral("77.7"), Colours::Black,
                               QDateTime::currentDateTime(), QString());
    QVERIFY(m_refresh->Wait());
    QCOMPARE(tile(1)->MarkerText(0), QStringLiteral("77.7"));
    QCOMPARE(tile(2)->MarkerText(0), QStringLiteral("Err.8"));
    QCOMPARE(channel(*m_run, 1)->LastValueDB, 22.04); // the channel still learns what is stored
}

void TestClientMode::switchingOnAndOff()
{
    QSignalSpy mode(m_refresh.get(), &ClientRefresh::ClientModeChanged);
    QSignalSpy active(m_refresh.get(), &ClientRefresh::RefreshActiveChanged);
    m_refresh->SetClientMode(false);
    QVERIFY(!m_refresh->IsClientMode());
    QCOMPARE(mode.size(), 1);

    // The hidden menu item switches both, without a refresh of its own.
    const int changes = m_host->Changes;
    QVERIFY(m_refresh->NOffLineClick());
    QVERIFY(m_refresh->IsRefreshActive());
    QVERIFY(m_run->ClientMode);
    QCOMPARE(m_host->Changes, changes);
    QVERIFY(!m_refresh->NOffLineClick());
    QVERIFY(!m_refresh->IsRefreshActive());
    QVERIFY(!m_run->ClientMode);
    QCOMPARE(mode.size(), 3);
    QCOMPARE(active.size(), 2);

    // Client mode switched off by the settings while the refresh runs: the
    // next tick still refreshes, then the timer stays off.
    m_refresh->SetClientMode(true);
    m_refresh->StartRefresh();
    QVERIFY(m_refresh->Wait());
    QVERIFY(m_refresh->IsRefreshActive());
    m_refresh->SetClientMode(false);
    QVERIFY(m_refresh->IsRefreshActive());
    active.clear();
    tick();
    QVERIFY(!m_refresh->IsRefreshActive());
    QCOMPARE(active.size(), 1);
    QCOMPARE(active.at(0).at(0).toBool(), false);
    QCOMPARE(m_host->Changes, changes + 2);

    // Stop in client mode stops the timer only.
    m_refresh->SetClientMode(true);
    m_refresh->StartRefresh();
    m_refresh->StopRefresh();
    QVERIFY(!m_refresh->IsRefreshActive());
    QVERIFY(m_run->ClientMode);
    QCOMPARE(m_refresh->Interval(), 10);
    m_refresh->SetInterval(0);
    QCOMPARE(m_refresh->Interval(), 1);
}

void TestClientMode::tickWithoutSelection()
{
    // No node selected: the first visible one is selected and refreshed.
    m_host->Selected = nullptr;
    channel(*m_run, 9)->SetLabel(QStringLiteral("Температура"));
    channel(*m_run, 9)->SetQueryText(QStringLiteral("not read"), {});
    m_refresh->StartRefresh();
    QVERIFY(m_refresh->Wait());
    QCOMPARE(m_host->Selected, MonitorKit::networkNode(*m_run));
    QVERIFY(m_host->Monitor);
    QCOMPARE(m_host->Monitor->TileCount(), 0); // no channel has its network flag
    // Shown by no view: not read, its label as it was.
    QCOMPARE(channel(*m_run, 9)->QueryText, QStringLiteral("not read"));
    QCOMPARE(channel(*m_run, 9)->GetNode()->Text(), QStringLiteral("Температура"));

    // An empty tree: the tick returns at once and leaves the timer on.
    m_host->Selected = nullptr;
    m_host->TreeEmpty = true;
    const int changes = m_host->Changes;
    tick();
    QCOMPARE(m_host->Changes, changes);
    QVERIFY(m_refresh->IsRefreshActive());
    m_refresh->StopRefresh();
}

// With the monitor hidden the client refresh reads only for the chart, and
// with both hidden nothing at all.
void TestClientMode::nothingShownNothingRead()
{
    for (int id = 1; id <= 4; ++id)
        channel(*m_run, id)->SetQueryText(QStringLiteral("not read"), {});
    m_chart.Asked.clear();
    m_host->View = ClientViewState{false, true, 1.0};
    tick();
    for (int id = 1; id <= 4; ++id)
        QCOMPARE(channel(*m_run, id)->QueryText, QStringLiteral("not read"));
    QVERIFY(m_chart.Asked.contains(channel(*m_run, 1)));  // the chart's own rows

    m_chart.Asked.clear();
    m_host->View = ClientViewState{false, false, 1.0};
    tick();
    for (int id = 1; id <= 4; ++id)
        QCOMPARE(channel(*m_run, id)->QueryText, QStringLiteral("not read"));
    QVERIFY(m_chart.Asked.isEmpty());
    m_refresh->StopRefresh();
}

void TestClientMode::dataPageQuery()
{
    // The channel frame's stored values: the channel's own period (one day).
    TLChannel *ch = channel(*m_run, 1);
    ChannelQueries::MeasurementsOfPeriod(*ch).ApplyTo(ch);
    QCOMPARE(ch->QueryParams.size(), 2);
    QCOMPARE(ch->QueryParams.at(0).toInt(), 1);
    ch->LoadLastDbValue();
    QVERIFY(m_run->NewestReads().Wait(20000)); // read off the GUI thread
    QCOMPARE(ch->LastRowCount, 1.0); // the newest row only, never a count
    QCOMPARE(ch->LastValueDB, 22.04);

    // A five-minute period still holds the newest value.
    ch->IntervalMeas = 4; // minutes
    ch->Interval = 5;
    ChannelQueries::MeasurementsOfPeriod(*ch).ApplyTo(ch);
    ch->LoadLastDbValue();
    ch->IntervalMeas = 2;
    ch->Interval = 1;
    QVERIFY(m_run->NewestReads().Wait(20000));
    QCOMPARE(ch->LastRowCount, 1.0);
    QCOMPARE(ch->LastValueDB, 22.04);

    // A window after the newest value holds none.
    ChannelQueries::Measurements(1, QDateTime::currentDateTime().addSecs(60)).ApplyTo(ch);
    ch->LoadLastDbValue();
    QVERIFY(m_run->NewestReads().Wait(20000));
    QCOMPARE(ch->LastRowCount, 0.0);
    QCOMPARE(ch->LastValueDB, 0.0);
}

// A language switch re-says at once what the last refresh put on the tiles
// and in the tree, without reading the database again.
void TestClientMode::languageSwitchReSaysWhatIsShown()
{
    // Channel 4 is switched off at its device.
    const QDateTime off = QDateTime::currentDateTime();
    QVERIFY(m_writer.AddError(4, 32752, off, 0));
    QVERIFY(m_writer.Flush());
    tick();
    m_refresh->StopRefresh();
    QCOMPARE(tile(4)->MarkerText(0), QStringLiteral("Выключен"));
    QCOMPARE(tile(2)->Hint(), QStringLiteral("Ошибка прибора Err.8"));
    const QString sep = LabelSeparator();
    QCOMPARE(channel(*m_run, 2)->GetNode()->Text(),
             QStringLiteral("Давление") + sep + QStringLiteral("Err.8: Ошибка прибора Err.8"));
    QVERIFY(channel(*m_run, 4)->GetNode()->Text().contains(QStringLiteral("Выключен")));

    // The switch: the settings name the language, its file has the texts.
    const auto switchTo = [](const QString &language, const QString &file) {
        IniFile ini(Globals::SettingsFile);
        ini.writeString(QStringLiteral("TZAV_MAIN"), QStringLiteral("Language"), language);
        QVERIFY(ini.flush());
        Globals::LanguageFileName = file;
        Globals::OpenLanguageFile();
    };
    {
        QFile lang(Globals::LangDir + QStringLiteral("Test.lng"));
        QVERIFY(lang.open(QIODevice::WriteOnly | QIODevice::Truncate));
        lang.write("[ZavTlac]\nMsgChannelOff=Switched off\n");
    }
    switchTo(QStringLiteral("English"), QStringLiteral("Test.lng"));
    const int changes = m_host->Changes;
    m_run->RetextStatuses();
    QCOMPARE(m_host->Changes, changes);
    QCOMPARE(tile(4)->MarkerText(0), QStringLiteral("Switched off"));
    QCOMPARE(tile(2)->Hint(), QStringLiteral("Device error Err.8"));
    QCOMPARE(channel(*m_run, 2)->GetNode()->Text(),
             QStringLiteral("Давление") + sep + QStringLiteral("Err.8: Device error Err.8"));
    const QString label4 = channel(*m_run, 4)->GetNode()->Text();
    QVERIFY2(label4.contains(QStringLiteral("Switched off")) && !label4.contains(QStringLiteral("Выключен")),
             qPrintable(label4));
    // A value shows no language: it stays as it was.
    QCOMPARE(tile(1)->MarkerText(0), QStringLiteral("22.0"));

    switchTo(QStringLiteral("Русский"), QStringLiteral("none.lng"));
    QVERIFY(m_writer.CloseError(4, 32752, off.addSecs(1)));
    QVERIFY(m_writer.Flush());
    tick();
    m_refresh->StopRefresh();
    QCOMPARE(tile(4)->MarkerText(0), QStringLiteral("---"));
}

void TestClientMode::survivesServerRestart()
{
    m_refresh->StartRefresh();
    QVERIFY(m_refresh->Wait());
    m_refresh->StopRefresh();
    QCOMPARE(tile(1)->MarkerText(0), QStringLiteral("22.0"));

    m_server.pause(); // keeps the turn: no other test's server takes the port meanwhile
    tick();
    QVERIFY(DB().IsReconnecting());
    QCOMPARE(tile(1)->MarkerText(0), QStringLiteral("---"));
    QCOMPARE(tile(1)->ValueColour(), QColor::fromRgba(Colours::Maroon));
    QCOMPARE(tile(2)->MarkerText(0), QStringLiteral("---")); // no stale error either

    QVERIFY2(m_server.start(), qPrintable(m_server.skipReason()));
    QTRY_VERIFY_WITH_TIMEOUT(DB().IsConnected(), 20000);
    tick();
    QCOMPARE(tile(1)->MarkerText(0), QStringLiteral("22.0"));
    QCOMPARE(tile(2)->MarkerText(0), QStringLiteral("Err.8"));
}

// The statuses of many channels in one road: more channels than one
// statement takes, channels with nothing stored, the open episodes'
// descriptions in every language, all in the order asked.
void TestClientMode::statusesOfManyChannelsAtOnce()
{
    fb::Connection connection;
    connection.attach(m_remote, m_server.user(), m_server.password());
    fb::Transaction transaction(connection);
    QList<int> ids;
    for (int id = 40; id >= 1; --id)
        ids.append(id);
    ClientReadResult result;
    ClientReadJob::Read(connection, transaction, ids, QDateTime::currentDateTime().addDays(-1), result);
    transaction.commit();
    QCOMPARE(result.Channels.size(), 40);
    QHash<int, ChannelReading> byId;
    for (qsizetype i = 0; i < result.Channels.size(); ++i) {
        QCOMPARE(result.Channels.at(i).ChannelId, ids.at(i));
        byId.insert(result.Channels.at(i).ChannelId, result.Channels.at(i));
    }
    QVERIFY(byId.value(1).HasValue);
    QCOMPARE(byId.value(1).LastValue, 22.04);
    QCOMPARE(byId.value(1).ErrorCode, 0);
    QCOMPARE(byId.value(2).ErrorCode, 32760);
    QCOMPARE(byId.value(2).LastValue, 6.25);
    QCOMPARE(byId.value(3).ErrorCode, 32764);
    QCOMPARE(byId.value(3).LastValue, 95.0);
    QCOMPARE(byId.value(3).LastTime, minutesAgo(m_now, 1));
    QVERIFY(!byId.value(4).HasValue);
    QVERIFY(!byId.value(33).HasValue); // in the second statement
    QCOMPARE(byId.value(33).ErrorCode, 0);
    // The descriptions of the translated codes, in each language.
    QCOMPARE(result.Texts.size(), 2);
    QCOMPARE(result.Texts.value(32760).Pick(QStringLiteral("_RU")), QStringLiteral("Ошибка прибора Err.8"));
    QCOMPARE(result.Texts.value(32760).Pick(QStringLiteral("_EN")), QStringLiteral("Device error Err.8"));
    QVERIFY(result.Texts.contains(32756));

    // A window after the newest value holds none; the episodes stay.
    ClientReadResult later;
    fb::Transaction again(connection);
    ClientReadJob::Read(connection, again, {1, 2}, QDateTime::currentDateTime().addSecs(60), later);
    again.commit();
    QVERIFY(!later.Channels.at(0).HasValue);
    QCOMPARE(later.Channels.at(1).ErrorCode, 32760);
}

// Through a link that holds every packet 60 ms each way the values still
// arrive right; a close while a refresh is under way, in its attachment or in
// its statement, ends at once and leaves the read to end by itself.
void TestClientMode::slowLinkCloseDoesNotWait()
{
    QProcess proxy;
    AttachParams slow;
    startSlowLink(proxy, slow);
    if (QTest::currentTestFailed())
        return;
    const int threadsBefore = ClientReadJob::RunningThreads();
    TreeNode *node = device(*m_run, 1)->GetNode();
    const ClientViewState view{true, false, 1.0};

    // Closed while it attaches: the attachment alone takes several round trips.
    {
        auto refresh = std::make_unique<ClientRefresh>(*m_run);
        refresh->SetSource(slow);
        refresh->RefreshShownChannels(node, view);
        QTest::qWait(100); // the attachment is on its way
        QVERIFY(refresh->IsBusy());
        QElapsedTimer closing;
        closing.start();
        refresh.reset();
        QVERIFY2(closing.elapsed() < 400, qPrintable(QString::number(closing.elapsed())));
        // The attachment needs round trips of 120 ms: it was left, not waited for.
        QCOMPARE(ClientReadJob::RunningThreads(), threadsBefore + 1);
    }

    // The values across the slow link, then a close in the statement.
    {
        auto refresh = std::make_unique<ClientRefresh>(*m_run);
        refresh->SetSource(slow);
        for (int id = 1; id <= 4; ++id)
            channel(*m_run, id)->LastValueDB = -1;
        QElapsedTimer reading;
        reading.start();
        refresh->RefreshShownChannels(node, view);
        QVERIFY(refresh->Wait(20000));
        QVERIFY2(reading.elapsed() >= 240, qPrintable(QString::number(reading.elapsed()))); // two round trips at least
        QCOMPARE(channel(*m_run, 1)->LastValueDB, 22.04);
        QCOMPARE(channel(*m_run, 2)->LastErrorCode, 32760);
        QCOMPARE(channel(*m_run, 4)->LastRowCount, 0.0);

        refresh->RefreshShownChannels(node, view);
        QTest::qWait(150); // the statement is on its way to the server
        QVERIFY(refresh->IsBusy());
        QElapsedTimer closing;
        closing.start();
        LongOperations::CancelAll(); // as the window's close does first
        refresh.reset();
        QVERIFY2(closing.elapsed() < 400, qPrintable(QString::number(closing.elapsed())));
    }
    // The reads left behind end by themselves.
    QTRY_COMPARE_WITH_TIMEOUT(ClientReadJob::RunningThreads(), threadsBefore, 10000);
    PeerProcess::stop(proxy);
}

void TestClientMode::slowLinkChartFillCloseDoesNotWait()
{
    const int threadsBefore = ChartFillJob::RunningThreads(); // the chart's own job's among them
    const QDateTime now = QDateTime::currentDateTime();
    const QList<ChartFillRequest> asked{{1, now.addDays(-1), now, 200}, {2, now.addDays(-1), now, 200}};
    const auto fill = [](ChartFillJob &job, const AttachParams &source, const QList<ChartFillRequest> &requests) {
        QList<ChartFillRows> got;
        const auto hook = QObject::connect(&job, &ChartFillJob::Filled, &job, [&](quint64 ticket, const ChartFillRows &r) {
            if (ticket == job.Ticket())
                got << r;
        });
        job.Start(source, requests);
        job.Wait();
        QObject::disconnect(hook);
        return got;
    };
    // What the fill reads without the delay.
    QList<ChartFillRows> expected;
    {
        ChartFillJob direct;
        expected = fill(direct, {m_remote, m_server.user(), m_server.password()}, asked);
    }
    QCOMPARE(expected.size(), 2);
    QVERIFY2(expected[0].Ok && expected[0].Rows > 0, qPrintable(expected[0].Error));
    QTRY_COMPARE_WITH_TIMEOUT(ChartFillJob::RunningThreads(), threadsBefore, 5000);

    QProcess proxy;
    AttachParams slow;
    startSlowLink(proxy, slow);
    if (QTest::currentTestFailed())
        return;
    const auto same = [](const QList<ChartFillRows> &got, const QList<ChartFillRows> &want) {
        QCOMPARE(got.size(), want.size());
        for (qsizetype i = 0; i < got.size(); ++i) {
            QVERIFY2(got[i].Ok, qPrintable(got[i].Error));
            QCOMPARE(got[i].ChannelId, want[i].ChannelId);
            QCOMPARE(got[i].Rows, want[i].Rows);
            QCOMPARE(got[i].Points, want[i].Points);
            QCOMPARE(got[i].NewestTime, want[i].NewestTime);
        }
    };

    // The values across the slow link, twice: the second fill keeps the
    // attachment of the first and spares its round trips.
    {
        auto job = std::make_unique<ChartFillJob>();
        QElapsedTimer reading;
        reading.start();
        same(fill(*job, slow, asked), expected);
        if (QTest::currentTestFailed())
            return;
        const qint64 first = reading.restart();
        same(fill(*job, slow, asked), expected);
        if (QTest::currentTestFailed())
            return;
        const qint64 second = reading.elapsed();
        QVERIFY2(second + 2 * 120 < first, qPrintable(QStringLiteral("%1 then %2 ms").arg(first).arg(second)));

        // Closed in a statement.
        job->Start(slow, asked);
        QTest::qWait(150); // the statement is on its way to the server
        QVERIFY(job->IsBusy());
        QElapsedTimer closing;
        closing.start();
        job.reset();
        QVERIFY2(closing.elapsed() < 400, qPrintable(QString::number(closing.elapsed())));
        // Its stop and its detach need round trips of 120 ms: it was left, not waited for.
        QCOMPARE(ChartFillJob::RunningThreads(), threadsBefore + 1);
    }
    // Closed while it attaches.
    {
        auto job = std::make_unique<ChartFillJob>();
        job->Start(slow, asked);
        QTest::qWait(100); // the attachment is on its way
        QVERIFY(job->IsBusy());
        QElapsedTimer closing;
        closing.start();
        LongOperations::CancelAll(); // as the window's close does first
        job.reset();
        QVERIFY2(closing.elapsed() < 400, qPrintable(QString::number(closing.elapsed())));
    }
    // The fills left behind end by themselves.
    QTRY_COMPARE_WITH_TIMEOUT(ChartFillJob::RunningThreads(), threadsBefore, 10000);
    PeerProcess::stop(proxy);
}

QTEST_MAIN(TestClientMode)
#include "tst_clientmode.moc"
