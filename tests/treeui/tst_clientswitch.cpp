// Client mode switched during the run, against a Modbus TCP slave that
// counts its connections and requests: a polling station that becomes a
// client asks its devices nothing more and stores nothing of its own, its
// Start and Stop run only the refresh from the database, and switched back
// it polls again when its Start/Stop state says so.

#include "AdminKit.h"
#include "AdminPassword.h"
#include "AppLog.h"
#include "ModbusPeer.h"
#include "TreeKit.h"
#include "settings/TAppOptions.h"

#include <QCheckBox>
#include <QPushButton>
#include <QtTest>

using namespace TreeKit;

namespace {

constexpr int TcpDevice = 4;     // added next to the three demo devices
constexpr int FirstChannel = 101;
constexpr int Unit = 1;
constexpr int ReplyDelayMs = 150; // a request is under way that long
constexpr int WaitMs = 15000;    // bound of every wait for something to come
// How long nothing may come: more than a poll period of the TCP device
// (1 s) and a refresh period.
constexpr int QuietMs = 1500;

ModbusMap slaveMap()
{
    ModbusMap map;
    map.setFill(Unit, 0);
    // The demo type reads its channels at 100, 110, 120 and 130.
    map.setRegister(Unit, 100, 235).setRegister(Unit, 110, 300).setRegister(Unit, 120, 555).setRegister(Unit, 130, 1);
    map.setDelay(Unit, ReplyDelayMs);
    return map;
}


// Rows of LOG, whoever wrote them, once what the program queued is committed.
int storedRows()
{
    DB().Flush();
    fb::Connection c;
    c.attach(DatabaseSettings::Path(), DatabaseSettings::User(), DatabaseSettings::Password());
    fb::Transaction tx(c, {QStringLiteral("read_committed"), QStringLiteral("rec_version"), QStringLiteral("read")});
    fb::Statement st(c, tx, QStringLiteral("SELECT COUNT(*) FROM LOG"));
    st.execute(tx, {});
    return st.next() ? st.value(0).toInt() : -1;
}

int readsOf(const ModbusPeer &peer)
{
    int n = 0;
    for (const ModbusPeerRequest &r : peer.requests())
        if (r.unit == Unit && r.function == 3)
            ++n;
    return n;
}

// What reaches the slave and the database.
struct Traffic
{
    int connections = 0;
    int reads = 0;
    int rows = 0;
    bool operator==(const Traffic &) const = default;
};

Traffic traffic(const ModbusPeer &peer)
{
    return {peer.connectionsMade(), readsOf(peer), storedRows()};
}

char *toString(const Traffic &t)
{
    return QTest::toString(QStringLiteral("%1 connection(s), %2 read(s), %3 LOG row(s)")
                               .arg(t.connections).arg(t.reads).arg(t.rows));
}

// No countdown of any device or channel runs.
bool countdownsStill(TZAV_MAIN *w)
{
    TLDispatcher *dispatcher = w->Run()->PollDispatcher.get();
    for (int i = 0; i < dispatcher->GetDeviceCount(); ++i) {
        TLDevice *d = dispatcher->GetDevice(i);
        if (d->IsPollTimerActive())
            return false;
        for (int c = 0; c < d->GetChannelCount(); ++c)
            if (d->GetChannel(c)->IsRequestTimerActive())
                return false;
    }
    return true;
}

enum class Road { SettingsDialog, HiddenItem };

// Switches client mode as the operator does. underWay: waits first until a
// read of the TCP device has reached the slave, so that its reply (late by
// ReplyDelayMs) comes back after the switch.
void switchClientMode(TZAV_MAIN *w, const ModbusPeer &peer, Road road, bool on, bool underWay)
{
    auto waitForRead = [&] {
        if (!underWay)
            return;
        const int before = readsOf(peer);
        QTRY_VERIFY_WITH_TIMEOUT(readsOf(peer) > before, WaitMs);
    };
    if (road == Road::HiddenItem) {
        QCOMPARE(w->ClientMode, !on);
        waitForRead();
        w->NOffLine->trigger();
        return;
    }
    AdminKit::Answerer answer(QMessageBox::Ok);
    bool applied = false;
    answer.onDialog = [&](QDialog *d) {
        auto *dialog = qobject_cast<TAppOptions *>(d);
        if (dialog) {
            dialog->ClientRegimeCheckBox->setChecked(on);
            if (dialog->BtnApply->isEnabled()) {
                waitForRead();
                dialog->BtnApply->click();
                applied = true;
            }
        }
        d->reject();
    };
    w->ChaneOptions->trigger();
    QVERIFY(applied);
    QCOMPARE(IniFile(Globals::SettingsFile).readBool(QStringLiteral("Monitor"), QStringLiteral("AutoRefresh"), !on), on);
}

// The switch has settled: the read under way has come back, no connection
// is open.
void settle(TZAV_MAIN *w, const ModbusPeer &peer)
{
    QTRY_COMPARE_WITH_TIMEOUT(peer.connectionsOpen(), 0, WaitMs);
    QVERIFY(w->Run()->EthRing.empty());
    // The reply's hand-back, and its value on the way to LOG.
    QTest::qWait(ReplyDelayMs + 100);
}

// Nothing reaches the slave or LOG for QuietMs; countdowns stay still.
void staysQuiet(TZAV_MAIN *w, const ModbusPeer &peer)
{
    const Traffic before = traffic(peer);
    QTest::qWait(QuietMs);
    QCOMPARE(traffic(peer), before);
    QVERIFY(countdownsStill(w));
}

// What "another station" stores now for the TCP device's first channel.
void storeElsewhere(double value)
{
    execSql(QStringLiteral("INSERT INTO LOG (CHANNEL_ID, LOG_TIME, LOG_VALUE) VALUES (?, ?, ?)"),
            {FirstChannel, QDateTime::currentDateTime(), value});
}

QString channelLabel(TZAV_MAIN *w)
{
    return w->ItemOf(device(w, TcpDevice)->GetChannel(0)->GetNode())->text(0);
}

} // namespace

class TestClientSwitch : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void switchedWhilePolling_data();
    void switchedWhilePolling();
    void switchedWhileStopped();

private:
    void openWindow();

    std::unique_ptr<TestEnv> m_env;
    std::unique_ptr<ModbusPeer> m_peer;
    std::unique_ptr<WindowKit::Window> m_window;
};

void TestClientSwitch::init()
{
    m_env = std::make_unique<TestEnv>();
    QVERIFY(m_env->isValid());
    WindowKit::setupProgram(*m_env, QStringLiteral("English"));
    Globals::PollStopFlag = 0;
    m_peer = std::make_unique<ModbusPeer>();
    QVERIFY2(m_peer->startTcp(slaveMap()), qPrintable(m_peer->errorString()));
    addTcpDemoDevice(TcpDevice, Unit, FirstChannel, m_peer->port());
    // The refresh comes every second, so that a short wait sees it.
    writeSetting(QStringLiteral("Monitor"), QStringLiteral("RefreshDB"), QStringLiteral("1"));
}

void TestClientSwitch::openWindow()
{
    m_window = std::make_unique<WindowKit::Window>();
    TZAV_MAIN *w = m_window->get();
    QVERIFY(!w->ClientMode);
    QVERIFY(AdminPassword::Set(QString()));
    w->NAdminEnterClick();
    QCOMPARE(int(Globals::AdminFlag), 1);
    // The refresh reads the selected device's channels.
    w->SelectNode(device(w, TcpDevice)->GetNode());
}

void TestClientSwitch::cleanup()
{
    m_window.reset();
    WindowKit::flushDeletes();
    Globals::AdminFlag = 0;
    AppLog::Close();
    m_peer.reset();
    m_env.reset();
}

void TestClientSwitch::switchedWhilePolling_data()
{
    QTest::addColumn<Road>("road");
    QTest::newRow("settings dialog, Apply") << Road::SettingsDialog;
    QTest::newRow("hidden item") << Road::HiddenItem;
}

void TestClientSwitch::switchedWhilePolling()
{
    QFETCH(Road, road);
    openWindow();
    TZAV_MAIN *w = m_window->get();
    if (QTest::currentTestFailed())
        return;
    const ModbusPeer &peer = *m_peer;

    // A polling station: its TCP device is read and its values stored.
    w->StartAutoRequest->trigger();
    QTRY_VERIFY_WITH_TIMEOUT(readsOf(peer) >= 2, WaitMs);
    QTRY_VERIFY_WITH_TIMEOUT(storedRows() > 0, WaitMs);

    // Client mode on, while a read is under way: polling stops first (the
    // late reply sets no countdown going), then the refresh runs.
    switchClientMode(w, peer, road, true, true);
    if (QTest::currentTestFailed())
        return;
    QVERIFY(w->ClientMode);
    QVERIFY(w->windowTitle().contains(QStringLiteral("(Client mode)")));
    QVERIFY(!w->StartAutoRequest->isEnabled());  // still started: the refresh
    QVERIFY(w->TimerRefreshSeries->isActive());
    QVERIFY(w->NOffLine->isChecked());
    QVERIFY(!w->Run()->DevicesPolled());
    QCOMPARE(int(Globals::PollStopFlag), 1);
    settle(w, peer);
    staysQuiet(w, peer);
    if (QTest::currentTestFailed())
        return;

    // What the polling station would store shows here at the next refresh.
    storeElsewhere(4321);
    QTRY_VERIFY_WITH_TIMEOUT(channelLabel(w).contains(QStringLiteral("4321")), WaitMs);

    // Stop and Start in client mode stop and start the refresh, nothing else.
    w->StopAutoRequest->trigger();
    QVERIFY(!w->TimerRefreshSeries->isActive());
    QVERIFY(!w->NOffLine->isChecked());
    w->StartAutoRequest->trigger();
    QVERIFY(w->TimerRefreshSeries->isActive());
    QVERIFY(w->NOffLine->isChecked());
    staysQuiet(w, peer);
    if (QTest::currentTestFailed())
        return;

    // Client mode off while started: the refresh stops and polling starts
    // again, with new connections and new rows.
    const Traffic atSwitch = traffic(peer);
    switchClientMode(w, peer, road, false, false);
    if (QTest::currentTestFailed())
        return;
    QVERIFY(!w->ClientMode);
    QVERIFY(!w->windowTitle().contains(QStringLiteral("(Client mode)")));
    QVERIFY(!w->TimerRefreshSeries->isActive());
    QVERIFY(!w->NOffLine->isChecked());
    QVERIFY(w->Run()->DevicesPolled());
    QCOMPARE(int(Globals::PollStopFlag), 0);
    QTRY_VERIFY_WITH_TIMEOUT(readsOf(peer) > atSwitch.reads, WaitMs);
    QVERIFY(peer.connectionsMade() > atSwitch.connections);
    QTRY_VERIFY_WITH_TIMEOUT(storedRows() > atSwitch.rows, WaitMs);
}

// The Start/Stop state carries over the switch both ways: a stopped station
// that becomes a client does not start refreshing, and a stopped client that
// stops being one does not start polling.
void TestClientSwitch::switchedWhileStopped()
{
    openWindow();
    TZAV_MAIN *w = m_window->get();
    if (QTest::currentTestFailed())
        return;
    const ModbusPeer &peer = *m_peer;

    switchClientMode(w, peer, Road::SettingsDialog, true, false);
    if (QTest::currentTestFailed())
        return;
    QVERIFY(w->ClientMode);
    QVERIFY(w->StartAutoRequest->isEnabled());
    QVERIFY(!w->TimerRefreshSeries->isActive());

    // Start refreshes at once (the read runs off the GUI thread and its
    // result follows); no device is asked.
    storeElsewhere(4321);
    w->StartAutoRequest->trigger();
    QVERIFY(w->TimerRefreshSeries->isActive());
    QTRY_VERIFY_WITH_TIMEOUT(channelLabel(w).contains(QStringLiteral("4321")), WaitMs);
    staysQuiet(w, peer);
    QCOMPARE(peer.connectionsMade(), 0);
    w->StopAutoRequest->trigger();

    switchClientMode(w, peer, Road::SettingsDialog, false, false);
    if (QTest::currentTestFailed())
        return;
    QVERIFY(!w->ClientMode);
    QVERIFY(w->StartAutoRequest->isEnabled());
    QVERIFY(!w->TimerRefreshSeries->isActive());
    staysQuiet(w, peer);
    QCOMPARE(peer.connectionsMade(), 0);
    // The labels no longer say what the database held.
    QCOMPARE(channelLabel(w), device(w, TcpDevice)->GetChannel(0)->GetName());
}

QTEST_MAIN(TestClientSwitch)
#include "tst_clientswitch.moc"
