// The program's main window against a Modbus TCP slave: polling from the
// window's own commands reaches the slave through the TCP worker, and the
// readings come back to the tree labels and the LOG table.

#include "AdminPassword.h"
#include "AppLog.h"
#include "LogMark.h"
#include "ModbusPeer.h"
#include "TreeKit.h"
#include "poll/TModBusETH_Thread.h"
#include "poll/TModBusRTU_Thread.h"
#include "monitor/TMonitorFrm.h"

#include <QElapsedTimer>
#include <QtTest>

using namespace TreeKit;

namespace {

constexpr int TcpDevice = 4;     // added next to the three demo devices
constexpr int FirstChannel = 101;
constexpr int Unit = 1;
constexpr int SparseUnit = 2;    // maps only the channels' four registers
constexpr int WaitMs = 15000;    // bound of every wait for the slave

// The demo type reads its channels at 100, 110, 120 and 130 (tenths for the
// first and third).
struct Expected
{
    int reg;
    quint16 raw;
    double value;
};
const QList<Expected> kChannels = {{100, 235, 23.5}, {110, 300, 300}, {120, 555, 55.5}, {130, 1, 1}};

ModbusMap slaveMap()
{
    ModbusMap map;
    // Gateways and TCP-native devices often answer unit 0 or 255.
    for (int unit : {Unit, 0, 255}) {
        map.setFill(unit, 0);
        for (const Expected &e : kChannels)
            map.setRegister(unit, e.reg, e.raw);
    }
    map.setFloat(Unit, 111, 1.5f);
    map.setPair(Unit, 121, 7);
    for (const Expected &e : kChannels)
        map.setRegister(SparseUnit, e.reg, e.raw);
    return map;
}


void beAdministrator(TZAV_MAIN *w)
{
    QVERIFY(AdminPassword::Set(QString()));
    w->NAdminEnterClick();
    QCOMPARE(int(Globals::AdminFlag), 1);
}

// Every channel of the device shows its reading in its label.
bool labelsShowReadings(TZAV_MAIN *w, TLDevice *d)
{
    for (int c = 0; c < d->GetChannelCount(); ++c) {
        TLChannel *ch = d->GetChannel(c);
        if (!ch->LastRequestTime.isValid() || !ch->GetNode())
            return false;
        const QString label = w->ItemOf(ch->GetNode())->text(0);
        if (!label.startsWith(ch->GetName()) || label == ch->GetName())
            return false;
    }
    return true;
}

// The slave's words, decoded by the demo type, reach the labels and LOG.
void readingsReachLog(TZAV_MAIN *w, TLDevice *d)
{
    QTRY_VERIFY_WITH_TIMEOUT(labelsShowReadings(w, d), WaitMs);
    for (int c = 0; c < 4; ++c) {
        TLChannel *ch = d->GetChannel(c);
        QCOMPARE(ch->Value, kChannels[c].value);
        QTRY_VERIFY_WITH_TIMEOUT(!logValues(ch->CHANNEL_ID).isEmpty(), WaitMs);
        QCOMPARE(logValues(ch->CHANNEL_ID).first(), kChannels[c].value);
    }
}

int readsOf(const ModbusPeer &peer, int unit = Unit)
{
    int n = 0;
    for (const ModbusPeerRequest &r : peer.requests())
        if (r.unit == unit && r.function == 3)
            ++n;
    return n;
}

} // namespace

class TestInteg : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void tcpDevicePolledFromTheWindow();
    void unitIdsAndSparseMaps_data();
    void unitIdsAndSparseMaps();
    void networkRebuildWhilePolling();
    void closeWhilePollingEnds();

private:
    std::unique_ptr<TestEnv> m_env;
    std::unique_ptr<ModbusPeer> m_peer;
};

void TestInteg::init()
{
    m_env = std::make_unique<TestEnv>();
    QVERIFY(m_env->isValid());
    WindowKit::setupProgram(*m_env, QStringLiteral("English"));
    Globals::PollStopFlag = 0;
    m_peer = std::make_unique<ModbusPeer>();
    QVERIFY2(m_peer->startTcp(slaveMap()), qPrintable(m_peer->errorString()));
    addTcpDemoDevice(TcpDevice, Unit, FirstChannel, m_peer->port());
}

void TestInteg::cleanup()
{
    WindowKit::flushDeletes();
    Globals::AdminFlag = 0;
    // The next test's window opens its own Log.txt.
    AppLog::Close();
    m_peer.reset();
    m_env.reset();
}

void TestInteg::tcpDevicePolledFromTheWindow()
{
    Window w;
    QVERIFY(w->RtuWorker() && w->RtuWorker()->isRunning());
    QVERIFY(w->EthWorker() && w->EthWorker()->isRunning());
    QVERIFY(w->Run()->Sound);
    QVERIFY(w->Run()->AlarmSender);
    TLDevice *d = device(w.get(), TcpDevice);
    QVERIFY(d);
    QCOMPARE(d->GetKind(), TLDevice::Kind::Ethernet);
    QCOMPARE(d->GetChannelCount(), 4);
    QCOMPARE(readsOf(*m_peer), 0);

    beAdministrator(w.get());
    w->StartAutoRequest->trigger();
    QVERIFY(w->Run()->IsPollingOn());

    readingsReachLog(w.get(), d);
    if (QTest::currentTestFailed())
        return;
    QVERIFY(readsOf(*m_peer) >= 1);
    QVERIFY(w->EthWorker()->ServedCount() >= 1);
    // The period of one second brings the next reading.
    const int firstReads = readsOf(*m_peer);
    QTRY_VERIFY_WITH_TIMEOUT(readsOf(*m_peer) > firstReads, WaitMs);

    // Stopped, nothing more reaches the slave (a request already on its way
    // may still land just after the stop).
    w->StopAutoRequest->trigger();
    QVERIFY(!w->Run()->IsPollingOn());
    QTest::qWait(500);
    const int atStop = readsOf(*m_peer);
    const int storedAtStop = int(logValues(FirstChannel).size());
    QTest::qWait(2500);
    QCOMPARE(readsOf(*m_peer), atStop);
    QCOMPARE(int(logValues(FirstChannel).size()), storedAtStop);
    QVERIFY(w->Run()->EthRing.empty());

    // Started again, polling resumes.
    w->StartAutoRequest->trigger();
    QTRY_VERIFY_WITH_TIMEOUT(readsOf(*m_peer) > atStop, WaitMs);
    QTRY_VERIFY_WITH_TIMEOUT(int(logValues(FirstChannel).size()) > storedAtStop, WaitMs);
}

void TestInteg::unitIdsAndSparseMaps_data()
{
    QTest::addColumn<int>("unit");
    QTest::newRow("unit 0") << 0;
    QTest::newRow("unit 255") << 255;
    QTest::newRow("only the channels' registers") << SparseUnit;
}

// Devices that polled nothing before: a TCP unit id a serial slave could
// not have, and a slave that refuses a read across the gaps between the
// demo type's channels. Their readings reach LOG.
void TestInteg::unitIdsAndSparseMaps()
{
    QFETCH(int, unit);
    const LogMark log;
    execSql(QStringLiteral("UPDATE DEVICE SET RS_ADDRESS = ? WHERE DEVICE_IDX = ?"), {unit, TcpDevice});
    Window w;
    TLDevice *d = device(w.get(), TcpDevice);
    QVERIFY(d);
    QCOMPARE(d->RS_ADDRESS, unit);
    beAdministrator(w.get());
    w->StartAutoRequest->trigger();

    readingsReachLog(w.get(), d);
    if (QTest::currentTestFailed())
        return;
    // The next poll reads again, the sparse slave run by run at once, and
    // the switch is logged once.
    const int reads = readsOf(*m_peer, unit);
    QTRY_VERIFY_WITH_TIMEOUT(readsOf(*m_peer, unit) > reads, WaitMs);
    QTRY_VERIFY_WITH_TIMEOUT(int(logValues(FirstChannel).size()) >= 2, WaitMs);
    QList<int> counts;
    for (const ModbusPeerRequest &r : m_peer->requests())
        counts << r.count;
    if (unit == SparseUnit) {
        QCOMPARE(counts.mid(0, 9), (QList<int>{31, 1, 1, 1, 1, 1, 1, 1, 1}));
        QCOMPARE(log.count(QStringLiteral("the slave refuses a read across the gaps")), 1);
    } else {
        QCOMPARE(counts.mid(0, 2), (QList<int>{31, 31}));
    }
}

void TestInteg::networkRebuildWhilePolling()
{
    writeSetting(QStringLiteral("Monitor"), QStringLiteral("StartMonitor"), QStringLiteral("1"));
    Window w;
    beAdministrator(w.get());
    w->StartAutoRequest->trigger();
    QTRY_VERIFY_WITH_TIMEOUT(readsOf(*m_peer) >= 1, WaitMs);
    w->SelectNode(device(w.get(), TcpDevice)->GetNode());
    QVERIFY(w->MonitorFrame);
    QCOMPARE(w->Run()->Monitor, static_cast<IMonitorView *>(w->MonitorFrame.data()));
    const QPointer<TMonitorFrm> oldMonitor = w->MonitorFrame;

    // The old devices go while the worker may hold one of them; the new
    // network is polled again once started.
    w->LoadNetwork();
    QVERIFY(!w->Run()->IsPollingOn());
    QTRY_COMPARE_WITH_TIMEOUT(w->Run()->PendingDisposals(), 0, WaitMs);
    // The tiles of the old channels are gone; a monitor now shown is a new one.
    QTRY_VERIFY(oldMonitor.isNull());
    QVERIFY(w->Run()->Monitor == nullptr || w->Run()->Monitor == static_cast<IMonitorView *>(w->MonitorFrame.data()));
    TLDevice *d = device(w.get(), TcpDevice);
    QVERIFY(d);
    const int before = readsOf(*m_peer);
    w->StartAutoRequest->trigger();
    QTRY_VERIFY_WITH_TIMEOUT(readsOf(*m_peer) > before, WaitMs);
    QTRY_VERIFY_WITH_TIMEOUT(labelsShowReadings(w.get(), d), WaitMs);
}

void TestInteg::closeWhilePollingEnds()
{
    Window w;
    beAdministrator(w.get());
    w->StartAutoRequest->trigger();
    QTRY_VERIFY_WITH_TIMEOUT(readsOf(*m_peer) >= 1, WaitMs);
    QPointer<TModBusETH_Thread> eth = w->EthWorker();
    QPointer<TModBusRTU_Thread> rtu = w->RtuWorker();

    QElapsedTimer clock;
    clock.start();
    w.close();
    // Both workers finished and were freed within the close.
    QVERIFY2(clock.elapsed() < TZAV_MAIN::WorkerStopTimeoutMs, qPrintable(QString::number(clock.elapsed())));
    QVERIFY(eth.isNull());
    QVERIFY(rtu.isNull());
    // Nothing polls the slave any more.
    const int atClose = readsOf(*m_peer);
    QTest::qWait(1500);
    QCOMPARE(readsOf(*m_peer), atClose);
}

QTEST_MAIN(TestInteg)
#include "tst_integ.moc"
