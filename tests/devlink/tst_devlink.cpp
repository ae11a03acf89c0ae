// The device tools' link and the pause of polling, against pymodbus slaves
// over TCP and over a pseudo-terminal shared with the RTU poll worker: reads,
// writes and raw requests with their tries, port errors, and the handshake
// that keeps the worker off the port for exactly the time it is held.

#include "ComMapping.h"
#include "DbFixture.h"
#include "ModbusMap.h"
#include "ModbusPeer.h"
#include "PtyPair.h"
#include "ProgramSetup.h"
#include "TestEnv.h"

#include "Globals.h"
#include "IniFile.h"
#include "device/DeviceLink.h"
#include "model/RunContext.h"
#include "model/TLChannel.h"
#include "model/TLDevice.h"
#include "model/TLDomain.h"
#include "model/TreeNode.h"
#include "model/ViewInterfaces.h"
#include "model/lCP.h"
#include "poll/PollPause.h"
#include "poll/TModBusETH_Thread.h"
#include "poll/TModBusRTU_Thread.h"
#include "storage/Database.h"

#include <QElapsedTimer>
#include <QScopeGuard>
#include <QTimer>
#include <QtTest>

#include <memory>
#include <mutex>

namespace {

constexpr int DemoType = 1000;  // four one-register channels at 100..130
constexpr int LinkUnit = 1;     // the device the link talks to
constexpr int PolledUnit = 2;   // another device on the same port, polled
// Marked silent in the slave's map, so it never answers; tests use it to run every try to its end
// or to keep the poll worker busy.
constexpr int SilentUnit = 7;
// The serial slot both the link and the poll worker use; init maps it to the program's end of the
// shared pseudo-terminal.
constexpr int ComNumber = 5;
// A line of its own for the faulty slave's tracing units: register a of the
// answer to a unit's n-th read holds n * 16 + a % 16.
constexpr int LateComNumber = 6;
constexpr int TracingUnit = 16;
constexpr int OtherTracingUnit = 17;
// WaitMs is the default answer wait of an exchange; BoundMs caps every polled wait and each
// worker's stop.
constexpr int WaitMs = 1000;
constexpr int BoundMs = 10000;

const QString Tcp = QStringLiteral("tcp");
const QString Rtu = QStringLiteral("rtu");

// Both slaves get this map, and init hands it to them again before each test, so a register
// written by one test starts the next at its base value. The link's unit holds 111, 222 and 333 at
// registers 10 to 12 and 0 at 20; the polled unit holds 1 to 4 at 100 to 103, the registers the
// demo type's channels read.
ModbusMap peerMap()
{
    ModbusMap map;
    map.setRegisters(LinkUnit, 10, {111, 222, 333});
    map.setRegister(LinkUnit, 20, 0);
    map.setRegisters(PolledUnit, 100, {1, 2, 3, 4});
    map.setFill(PolledUnit, 7);
    map.setSilent(SilentUnit);
    return map;
}

// Counts the link's lamp signals, so a test can check that each exchange lights the send and the
// receive lamp once.
class CountedLamps : public ILampView
{
public:
    void TxLamp() override { ++tx; }
    void RxLamp() override { ++rx; }
    int tx = 0;
    int rx = 0;
};

} // namespace

class DevLinkTest : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();

    void readWriteRaw_data();
    void readWriteRaw();
    void silentDeviceUsesEveryTry_data();
    void silentDeviceUsesEveryTry();
    void unsupportedSettingsArePortErrors();
    void releaseClosesThePort();
    void releaseDoesNotWaitForAPollExchange();
    void lateAnswerOnASharedLine_data();
    void lateAnswerOnASharedLine();

    void pauseKeepsPollingOffTheLink();
    void pauseReturnsWhileWorkerHandsBack();
    void pauseTimesOutOnABusyWorker();
    void nestedPauseKeepsTheFlag();

private:
    // Builds the link's target for either transport: the TCP slave on loopback, or the shared
    // serial slot with the run context as owner.
    DeviceLink::Target target(const QString &transport, int unit, int waitMs = WaitMs) const;
    ModbusPeer &peer(const QString &transport) { return transport == Tcp ? m_tcp : m_rtu; }
    lCP *slot() { return &m_run->PortSlots[ComNumber]; }
    // Makes a polled device on the shared slot, owned by m_devices and shown in m_tree.
    TLDevice *makePolled(int unit, int waitMs = WaitMs);
    void startWorker();
    void stopWorker();
    // Counts the requests for one unit in a slave's log, to tell poll traffic from the link's own.
    static int countUnit(const QList<ModbusPeerRequest> &requests, int unit);

    TestEnv m_env;
    std::unique_ptr<DbFixture> m_db;
    PtyPair m_pty;
    ModbusPeer m_tcp;
    ModbusPeer m_rtu;
    std::unique_ptr<RunContext> m_run;
    std::unique_ptr<TLDomain> m_domain;
    TreeNode m_tree;
    // Both workers read from the same run context; they must stop before it and the devices are
    // destroyed.
    std::unique_ptr<TModBusRTU_Thread> m_worker;
    std::unique_ptr<TModBusETH_Thread> m_ethWorker;
    std::vector<std::unique_ptr<TLDevice>> m_devices;
    // Raised by the RTU worker's observer for each outcome it hands back. Tests use it to tell
    // whether a poll exchange has finished.
    int m_handbacks = 0;
    // Each polled device gets the next number as its id, so devices made in one run never share
    // one.
    int m_nextId = 7001;
};

// Settings and texts come first, then the database, then the pseudo-terminal. The RTU slave needs
// it, since it listens on the terminal's far end at 9600 baud.
void DevLinkTest::initTestCase()
{
    QVERIFY(m_env.isValid());
    QVERIFY(ProgramSetup::settingsWithBuiltInTexts(m_env));

    m_db = std::make_unique<DbFixture>();
    QVERIFY2(m_db->isValid(), qPrintable(m_db->error()));
    QCOMPARE(DB().Open(m_db->measurementPath(), m_db->user(), m_db->password(), m_db->descriptorsPath()), 1);

    QVERIFY2(m_pty.start(), qPrintable(m_pty.errorString()));
    QVERIFY2(m_tcp.startTcp(peerMap()), qPrintable(m_tcp.errorString()));
    QVERIFY2(m_rtu.startRtu(peerMap(), m_pty.linkB(), 9600), qPrintable(m_rtu.errorString()));
    m_run = std::make_unique<RunContext>();
    m_domain = std::make_unique<TLDomain>(1, QStringLiteral("Цех"), QString(), 0);
}

// Workers stop before the devices, domain and run context they use go away. The slaves stop before
// the terminal they sit on.
void DevLinkTest::cleanupTestCase()
{
    stopWorker();
    m_devices.clear();
    m_domain.reset();
    m_run.reset();
    DB().Close();
    m_rtu.stop();
    m_tcp.stop();
    m_pty.stop();
}

// Runs before every test: the slot is mapped, reset and given its settings again, both pause and
// stop flags are cleared, polling is on, and each slave's map and request log start fresh.
void DevLinkTest::init()
{
    QVERIFY(MapComPort(Globals::SettingsFile, ComNumber, m_pty.linkA()));
    Globals::PollPauseFlag = 0;
    Globals::PollStopFlag = 0;
    m_run->SetPollingOn(true);
    slot()->Init(ComNumber);
    slot()->LoadSettings(Globals::SettingsFile);
    QVERIFY(m_tcp.updateMap(peerMap()));
    QVERIFY(m_rtu.updateMap(peerMap()));
    m_tcp.clearRequests();
    m_rtu.clearRequests();
    m_handbacks = 0;
}

// The worker stops first so it cannot queue or hold the slot while the rings are emptied and the
// port is closed. The final checks catch any pause hold a test left behind.
void DevLinkTest::cleanup()
{
    stopWorker();
    m_run->RtuRing.clear();
    m_run->EthRing.clear();
    {
        // The slot's context is closed under its lock, the same lock an exchange holds.
        std::lock_guard<std::mutex> guard(slot()->Lock);
        slot()->CloseContext();
    }
    m_devices.clear();
    m_tree.DeleteChildren();
    QCOMPARE(PollPause::Holders(), 0);
    QCOMPARE(int(Globals::PollPauseFlag.load()), 0);
}

// The wait defaults to WaitMs; silent-device tests pass a shorter one to keep each try short.
DeviceLink::Target DevLinkTest::target(const QString &transport, int unit, int waitMs) const
{
    DeviceLink::Target t;
    t.slave = unit;
    t.waitMs = waitMs;
    if (transport == Tcp) {
        t.kind = DeviceLink::Kind::Ethernet;
        t.ip = QStringLiteral("127.0.0.1");
        t.port = m_tcp.port();
    } else {
        t.kind = DeviceLink::Kind::Com;
        t.slot = &m_run->PortSlots[ComNumber];
        t.owner = m_run.get();
        t.settingsFile = Globals::SettingsFile;
    }
    return t;
}

TLDevice *DevLinkTest::makePolled(int unit, int waitMs)
{
    auto device = std::make_unique<TLDevice>(m_nextId++, DemoType, quint16(unit), QStringLiteral("COM%1").arg(ComNumber),
                                             m_domain.get());
    TLDevice *d = device.get();
    m_devices.push_back(std::move(device));
    d->WaitInterval = waitMs;
    // A long request period, so the device asks only when a test queues it.
    d->PERIOD_REQUEST = 3600;
    d->NAME_SHORT = QStringLiteral("Опрос %1").arg(d->DEVICE_IDX);
    d->Slot = slot();
    d->SetNode(m_tree.AddChild(d->NAME_SHORT));
    for (const auto &channel : d->Channels) {
        channel->SetNode(d->GetNode()->AddChild(channel->NAME));
        // Poll results stay out of the database.
        channel->SetSaveToDb(false);
    }
    return d;
}

void DevLinkTest::startWorker()
{
    m_worker = std::make_unique<TModBusRTU_Thread>(*m_run);
    // Only the RTU worker reports its handbacks; the Ethernet worker runs only so the run context
    // has both.
    m_worker->SetHandbackObserver([this](const PollOutcome &) { ++m_handbacks; });
    m_worker->start();
    m_ethWorker = std::make_unique<TModBusETH_Thread>(*m_run);
    m_ethWorker->start();
}

void DevLinkTest::stopWorker()
{
    // A failed QVERIFY here leaves only this helper, so the workers are still reset below.
    if (m_worker)
        QVERIFY(m_worker->stopAndWait(BoundMs));
    if (m_ethWorker)
        QVERIFY(m_ethWorker->stopAndWait(BoundMs));
    m_worker.reset();
    m_ethWorker.reset();
}

int DevLinkTest::countUnit(const QList<ModbusPeerRequest> &requests, int unit)
{
    return int(std::count_if(requests.begin(), requests.end(),
                             [unit](const ModbusPeerRequest &r) { return r.unit == unit; }));
}

// --- The link ----------------------------------------------------------------

void DevLinkTest::readWriteRaw_data()
{
    QTest::addColumn<QString>("transport");
    QTest::newRow("tcp") << Tcp;
    QTest::newRow("rtu") << Rtu;
}

// Each transport runs a read, a write and a raw request on the link's unit, then checks what the
// slave logged.
void DevLinkTest::readWriteRaw()
{
    QFETCH(QString, transport);
    CountedLamps lamps;
    DeviceLink link(target(transport, LinkUnit), &lamps);
    quint16 words[3] = {0, 0, 0};
    QCOMPARE(link.ReadRegisters(10, 3, words), IModbusLink::Result::Ok);
    // Registers 10 to 12 of the link's unit come back in order.
    QCOMPARE(QList<quint16>(words, words + 3), (QList<quint16>{111, 222, 333}));
    QVERIFY(link.LastError().isEmpty());

    QCOMPARE(link.WriteRegister(20, 0xBEEF), IModbusLink::Result::Ok);
    // Function 3, register 20, one register, as raw bytes.
    QByteArray reply;
    QCOMPARE(link.RawRequest(QByteArray::fromHex("030014" "0001"), reply), IModbusLink::Result::Ok);
    // The reply is function 3, a byte count of 2, and the value the write just stored.
    QCOMPARE(reply.toHex(), QByteArray("0302beef"));
    // Three exchanges, so three sends and three answers on the lamps.
    QCOMPARE(lamps.tx, 3);
    QCOMPARE(lamps.rx, 3);

    // The slave holds the value.
    const QList<ModbusPeerRequest> log = peer(transport).requests();
    QCOMPARE(log.size(), 3);
    // Entry 0 is the read, entry 1 the write, entry 2 the raw request; the write went out as
    // function 6.
    QCOMPARE(log[1].function, 6);
    QCOMPARE(log[1].address, 20);
    QCOMPARE(log[1].values, (QList<int>{0xBEEF}));
    link.Release();
    if (transport == Rtu)
        QCOMPARE(int(slot()->Opened), 0);
}

void DevLinkTest::silentDeviceUsesEveryTry_data()
{
    readWriteRaw_data();
}

void DevLinkTest::silentDeviceUsesEveryTry()
{
    QFETCH(QString, transport);
    // A 100 ms wait keeps the four unanswered tries short.
    DeviceLink link(target(transport, SilentUnit, 100));
    int between = 0;
    link.SetBetweenTries([&] { ++between; });
    quint16 word = 0;
    QCOMPARE(link.ReadRegisters(10, 1, &word, 4), IModbusLink::Result::NoAnswer);
    QVERIFY(!link.LastError().isEmpty());
    // Four tries with no answer mean three waits between them: the hook runs between tries, not
    // after the last.
    QCOMPARE(between, 3);
    // The slave's log may lag the link, so the count is polled: four tries of the read.
    QTRY_COMPARE_WITH_TIMEOUT(peer(transport).requests().size(), 4, BoundMs);
    QCOMPARE(link.WriteRegister(20, 1, 2), IModbusLink::Result::NoAnswer);
    // Two tries of the write bring the log from 4 to 6.
    QTRY_COMPARE_WITH_TIMEOUT(peer(transport).requests().size(), 6, BoundMs);
    // The port was closed after the failure: a late answer cannot pass for
    // the next exchange's.
    if (transport == Rtu)
        QCOMPARE(int(slot()->Opened), 0);
}

void DevLinkTest::unsupportedSettingsArePortErrors()
{
    {
        // Mark parity is written into the slot's section of the settings file; the port cannot
        // open with it.
        IniFile ini(Globals::SettingsFile);
        ini.writeString(QStringLiteral("COM%1").arg(ComNumber), QStringLiteral("Parity"), QStringLiteral("Mark"));
        QVERIFY(ini.flush());
    }
    {
        // The link reloads the settings when it opens the port.
        std::lock_guard<std::mutex> guard(slot()->Lock);
        slot()->CloseContext();
    }
    DeviceLink link(target(Rtu, LinkUnit));
    int between = 0;
    link.SetBetweenTries([&] { ++between; });
    quint16 word = 0;
    // The read fails on the port, not for want of an answer.
    QCOMPARE(link.ReadRegisters(10, 1, &word, 4), IModbusLink::Result::PortError);
    QCOMPARE(between, 0); // no use trying again
    QVERIFY(!link.LastError().isEmpty());
    // The link's error text is the port's own reason for refusing the settings.
    QCOMPARE(link.LastError(), slot()->Port.UnsupportedReason());
    // Nothing reached the slave, since the port never opened.
    QVERIFY(m_rtu.requests().isEmpty());

    DeviceLink::Target bad = target(Tcp, LinkUnit);
    // An address that is not a plain IP makes the TCP link fail on the port too.
    bad.ip = QStringLiteral("127.0.0.1; rm");
    DeviceLink tcp(bad);
    QCOMPARE(tcp.ReadRegisters(10, 1, &word), IModbusLink::Result::PortError);
}

void DevLinkTest::releaseClosesThePort()
{
    // With KeepPortOpen set, the slot keeps the port open after an exchange, so only Release
    // closes it here.
    slot()->KeepPortOpen = 1;
    DeviceLink link(target(Rtu, LinkUnit));
    quint16 word = 0;
    QCOMPARE(link.ReadRegisters(10, 1, &word), IModbusLink::Result::Ok);
    QCOMPARE(int(slot()->Opened), 1); // kept, as the slot says
    link.Release();
    QCOMPARE(int(slot()->Opened), 0);
    QVERIFY(!slot()->Context);
    // The worker closed it: the next exchange reopens it.
    QCOMPARE(link.ReadRegisters(11, 1, &word), IModbusLink::Result::Ok);
    // The reopened port answers with register 11's value, 222.
    QCOMPARE(word, quint16(222));
    slot()->KeepPortOpen = 0;
}

// The poll worker's exchange with a slave that answers late holds the slot's
// lock. Releasing the link on the GUI thread meanwhile returns at once, the
// thread's events go on being served, and the port is closed once the worker
// lets it go (the slot would keep it open otherwise).
void DevLinkTest::releaseDoesNotWaitForAPollExchange()
{
    constexpr int SlowMs = 2000;
    // The guard resets the flag on every way out of this test.
    slot()->KeepPortOpen = 1;
    auto keep = qScopeGuard([this] { slot()->KeepPortOpen = 0; });
    ModbusMap map = peerMap();
    map.setDelay(PolledUnit, SlowMs);
    QVERIFY(m_rtu.updateMap(map));
    DeviceLink link(target(Rtu, LinkUnit));
    quint16 word = 0;
    // This read opens the port, and KeepPortOpen keeps it open for the worker's exchange.
    QCOMPARE(link.ReadRegisters(10, 1, &word), IModbusLink::Result::Ok);

    startWorker();
    // The wait is twice the delay, so the worker holds the slot until the late answer arrives
    // rather than giving up.
    TLDevice *polled = makePolled(PolledUnit, 4 * SlowMs);
    QCOMPARE(polled->QueueRtuRequest(), 0);
    // The slave has the poll request, so the worker is now inside its exchange.
    QTRY_VERIFY_WITH_TIMEOUT(countUnit(m_rtu.requests(), PolledUnit) > 0, BoundMs);
    int ticks = 0;
    // The timer ticks only while this thread serves its events; at least three ticks show it is
    // not blocked.
    QTimer tick;
    tick.setInterval(10);
    connect(&tick, &QTimer::timeout, this, [&ticks] { ++ticks; });
    tick.start();

    link.Release();
    // If the lock can be taken, the exchange is already over; the lock is given back at once so
    // the worker is not held up.
    const bool held = !slot()->Lock.try_lock();
    if (!held)
        slot()->Lock.unlock();
    QVERIFY2(held, "the worker's exchange was over before Release() returned");
    QTRY_VERIFY_WITH_TIMEOUT(ticks >= 3, BoundMs);
    // The delayed answer has not come yet, so no outcome has been handed back.
    QCOMPARE(m_handbacks, 0); // still in the exchange
    QTRY_COMPARE_WITH_TIMEOUT(m_handbacks, 1, BoundMs);
    const auto closed = [this] {
        const std::lock_guard<std::mutex> guard(slot()->Lock);
        // Port state is read under the slot's lock so it is not seen mid-change by the worker.
        return !slot()->Context && slot()->Opened == 0;
    };
    QTRY_VERIFY_WITH_TIMEOUT(closed(), BoundMs);
}

void DevLinkTest::lateAnswerOnASharedLine_data()
{
    QTest::addColumn<bool>("toolFirst"); // the tool's read is answered late, else the poll's
    QTest::addColumn<int>("polledUnit");
    // The tool's first read of unit 16 is late. A poll of unit 16 is then that unit's 2nd read and
    // the tool's next read its 3rd. A poll of unit 17 is unit 17's 1st read and the tool's next
    // read unit 16's 2nd.
    QTest::newRow("the tool's read late, then a poll of the same unit") << true << TracingUnit;
    QTest::newRow("the tool's read late, then a poll of another unit") << true << OtherTracingUnit;
    // The poll's read is unit 16's 1st, answered late; the tool's read is the 2nd and the next
    // poll the 3rd.
    QTest::newRow("a poll late, then the tool's read") << false << TracingUnit;
}

// The tools and polling share a serial line and what it owes: a unit's first
// read is answered 700 ms late, past its 500 ms wait, and whoever asks next
// on the line, the poll worker or the tool, takes its own answer only.
void DevLinkTest::lateAnswerOnASharedLine()
{
    QFETCH(bool, toolFirst);
    QFETCH(int, polledUnit);
    constexpr int LateWaitMs = 500;
    // A terminal and faulty slave of this test's own, on a line separate from the shared slot.
    PtyPair pty;
    QVERIFY2(pty.start(), qPrintable(pty.errorString()));
    ModbusPeer slave;
    QVERIFY2(slave.startFaultyRtu(pty.linkB(), {QStringLiteral("--late"), QStringLiteral("%1:1").arg(TracingUnit),
                                                QStringLiteral("--late-ms"), QStringLiteral("700")}),
             qPrintable(slave.errorString()));
    QVERIFY(MapComPort(Globals::SettingsFile, LateComNumber, pty.linkA()));
    lCP *line = &m_run->PortSlots[LateComNumber];
    line->Init(LateComNumber);
    line->LoadSettings(Globals::SettingsFile);
    startWorker();
    QList<PollOutcome> outcomes;
    // This observer takes the place of the counting one, so m_handbacks stays untouched and each
    // outcome is kept for its values.
    m_worker->SetHandbackObserver([&outcomes](const PollOutcome &o) { outcomes << o; });
    TLDevice *polled = makePolled(polledUnit, LateWaitMs);
    polled->Slot = line;
    DeviceLink::Target t = target(Rtu, TracingUnit, LateWaitMs);
    t.slot = line;
    DeviceLink link(t);

    // The n-th read of a unit: a word of register reg.
    const auto word = [](int n, int reg) { return n * 16 + reg % 16; };
    // Queues one poll and waits until its outcome is handed back.
    const auto poll = [&] {
        const qsizetype before = outcomes.size();
        QCOMPARE(polled->QueueRtuRequest(), 0);
        QTRY_COMPARE_WITH_TIMEOUT(outcomes.size(), before + 1, BoundMs);
    };
    // Each channel's word must be the n-th read's value for that channel's register, so an answer
    // owed to another request shows up as a wrong n.
    const auto checkPolled = [&](int n) {
        const PollOutcome &o = outcomes.last();
        QVERIFY2(o.result == PollOutcome::Reply, qPrintable(o.detail));
        for (const PollOutcome::ChannelValue &v : o.values)
            QCOMPARE(int(v.words[0]), word(n, v.channel->RegisterAddress));
    };
    quint16 value = 0;
    if (toolFirst) {
        QCOMPARE(link.ReadRegisters(10, 1, &value, 1), IModbusLink::Result::NoAnswer);
        poll();
        checkPolled(polledUnit == TracingUnit ? 2 : 1);
        QCOMPARE(link.ReadRegisters(20, 1, &value, 1), IModbusLink::Result::Ok);
        // Register 20 on the 3rd read gives 3 * 16 + 4 = 52; on the 2nd, 36.
        QCOMPARE(int(value), word(polledUnit == TracingUnit ? 3 : 2, 20));
    } else {
        poll();
        QCOMPARE(outcomes.last().result, PollOutcome::NoAnswer);
        QCOMPARE(link.ReadRegisters(10, 1, &value, 1), IModbusLink::Result::Ok);
        // The 2nd read of register 10 gives 2 * 16 + 10 = 42.
        QCOMPARE(int(value), word(2, 10));
        poll();
        checkPolled(3);
    }
    // The worker stops before the line's port is closed under its lock.
    stopWorker();
    std::lock_guard<std::mutex> guard(line->Lock);
    line->CloseContext();
}

// --- The pause ---------------------------------------------------------------

void DevLinkTest::pauseKeepsPollingOffTheLink()
{
    startWorker();
    TLDevice *polled = makePolled(PolledUnit);
    QTimer poller;
    poller.setInterval(5);
    // Every 5 ms the poller queues a request whenever the device will take one, so polling presses
    // on the line the whole time.
    connect(&poller, &QTimer::timeout, this, [polled] {
        if (polled->CanRequest())
            polled->QueueRtuRequest();
    });
    poller.start();
    // Polling is under way before the pause is raised.
    QTRY_VERIFY_WITH_TIMEOUT(m_handbacks >= 3, BoundMs);

    DeviceLink link(target(Rtu, LinkUnit));
    {
        PollPause pause;
        // Raise returns true here, and the pause holds until this block's end.
        QVERIFY(pause.Raise());
        const int handbacksAtRaise = m_handbacks;
        quint16 words[3] = {};
        for (int i = 0; i < 3; ++i) {
            QCOMPARE(link.ReadRegisters(10, 3, words, 4), IModbusLink::Result::Ok);
            QCoreApplication::processEvents(); // the poller keeps queueing
            QCOMPARE(link.WriteRegister(20, quint16(i + 1), 4), IModbusLink::Result::Ok);
            QTest::qWait(20);
        }
        // Three reads and three writes went by with polls queued, yet the worker handed nothing
        // back.
        QCOMPARE(m_handbacks, handbacksAtRaise);
    }
    // Leaving the block lowers the pause, and the flag is clear again.
    QCOMPARE(int(Globals::PollPauseFlag.load()), 0);
    // Polling resumes.
    const int after = countUnit(m_rtu.requests(), PolledUnit);
    QTRY_VERIFY_WITH_TIMEOUT(countUnit(m_rtu.requests(), PolledUnit) >= after + 3, BoundMs);
    poller.stop();

    // In the slave's log, no poll request lies between the link's first and
    // last request.
    const QList<ModbusPeerRequest> log = m_rtu.requests();
    int first = -1, last = -1;
    for (int i = 0; i < log.size(); ++i) {
        if (log[i].unit == LinkUnit) {
            if (first < 0)
                first = i;
            last = i;
        }
    }
    QVERIFY(first >= 0);
    // The link logged three reads and three writes. If they span exactly six entries, no poll
    // request came between them, which also means each went through on its first try.
    QCOMPARE(last - first + 1, 6);
    // At least three polls were logged before the link's first request.
    QVERIFY(countUnit(log.mid(0, first), PolledUnit) >= 3);
}

void DevLinkTest::pauseReturnsWhileWorkerHandsBack()
{
    startWorker();
    TLDevice *polled = makePolled(PolledUnit);
    QVERIFY(polled->CanRequest());
    QCOMPARE(polled->QueueRtuRequest(), 0);
    // The slave answers; the worker then waits for this thread, which does
    // not serve its events until the pause does.
    QElapsedTimer timer;
    timer.start();
    // The loop sleeps instead of serving events, so the worker's handback cannot reach this thread
    // yet.
    while (m_rtu.requests().isEmpty() && !timer.hasExpired(BoundMs))
        QThread::msleep(2);
    QThread::msleep(100);
    // The answer has come, but the handback waits for this thread's events.
    QCOMPARE(m_handbacks, 0);
    timer.restart();
    PollPause pause;
    // Raise serves this thread's events while it waits, so the pending handback goes through and
    // the pause is granted.
    QVERIFY(pause.Raise(BoundMs));
    QVERIFY(timer.elapsed() < BoundMs);
    QCOMPARE(m_handbacks, 1);
}

void DevLinkTest::pauseTimesOutOnABusyWorker()
{
    startWorker();
    // A silent device keeps the worker in its exchange longer than the pause
    // waits.
    TLDevice *silent = makePolled(SilentUnit, 2000);
    QCOMPARE(silent->QueueRtuRequest(), 0);
    QTRY_VERIFY_WITH_TIMEOUT(!m_rtu.requests().isEmpty(), BoundMs);
    PollPause pause;
    QElapsedTimer timer;
    timer.start();
    QVERIFY(!pause.Raise(200));
    // Raise gives up after about 200 ms, well before the worker's exchange ends.
    QVERIFY(timer.elapsed() < 1500);
    // A failed Raise still holds the pause until it is lowered.
    QVERIFY(pause.IsHeld());
    pause.Lower();
    QCOMPARE(int(Globals::PollPauseFlag.load()), 0);
    // The worker hands back once its unanswered exchange ends.
    QTRY_COMPARE_WITH_TIMEOUT(m_handbacks, 1, BoundMs);
}

void DevLinkTest::nestedPauseKeepsTheFlag()
{
    startWorker();
    PollPause outer;
    QVERIFY(outer.Raise());
    {
        PollPause inner;
        QVERIFY(inner.Raise());
        // Each raised pause counts as one holder.
        QCOMPARE(PollPause::Holders(), 2);
        inner.Lower();
        inner.Lower(); // a second lowering of the same hold changes nothing
        // The outer hold still keeps the flag up.
        QCOMPARE(int(Globals::PollPauseFlag.load()), 1);
    }
    // Leaving the block drops the inner pause; only the outer hold is left.
    QCOMPARE(PollPause::Holders(), 1);
    QCOMPARE(int(Globals::PollPauseFlag.load()), 1);
    TLDevice *polled = makePolled(PolledUnit);
    QCOMPARE(polled->QueueRtuRequest(), 0);
    QTest::qWait(100);
    // While the flag is up, the queued request gets no handback.
    QCOMPARE(m_handbacks, 0);
    outer.Lower();
    QCOMPARE(int(Globals::PollPauseFlag.load()), 0);
    // Once the last hold is lowered, polling goes on and the queued request is handed back.
    QTRY_COMPARE_WITH_TIMEOUT(m_handbacks, 1, BoundMs);
}

QTEST_MAIN(DevLinkTest)
#include "tst_devlink.moc"
