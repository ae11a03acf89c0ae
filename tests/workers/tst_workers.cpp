// The Modbus poll workers end to end: requests queued by devices and channels
// (or pushed into the rings), read from a pymodbus slave over TCP and over a
// pseudo-terminal, and handed back on the GUI thread. What the hand-back
// receives is checked word by word, and what the channels made of it value
// by value; the decoding itself is the value pipeline's and is tested there.

#include "ComMapping.h"
#include "DbFixture.h"
#include "DescriptionSeed.h"
#include "LogMark.h"
#include "ModbusMap.h"
#include "ModbusPeer.h"
#include "PtyPair.h"
#include "ProgramSetup.h"
#include "TestEnv.h"

#include "AppSettings.h"
#include "Globals.h"
#include "IniFile.h"
#include "model/DDevice.h"
#include "model/Register.h"
#include "model/RegistrySet.h"
#include "model/RunContext.h"
#include "model/TLChannel.h"
#include "model/TLDevice.h"
#include "model/TLDomain.h"
#include "model/TreeNode.h"
#include "model/ViewInterfaces.h"
#include "model/lCP.h"
#include "poll/ISchemeLiveUpdate.h"
#include "poll/ModbusReadPlan.h"
#include "poll/TModBusETH_Thread.h"
#include "poll/TModBusRTU_Thread.h"
#include "storage/Database.h"

#include <QDir>
#include <QElapsedTimer>
#include <QScopeGuard>
#include <QTimer>
#include <QtTest>

#include <atomic>
#include <bit>
#include <limits>
#include <memory>
#include <stdexcept>

namespace {

// The demo device type of the description database: four one-register
// channels at 100, 110, 120 and 130.
constexpr int DemoType = 1000;

// Slaves of the peers' map.
constexpr int MainUnit = 1;    // every register answers; see mainRegisters()
constexpr int FailingUnit = 2; // answers every request with exception 4
constexpr int ShortUnit = 4;   // only registers 100 and 101
constexpr int SparseUnit = 6;  // only the demo type's registers 100, 110, 120, 130
constexpr int SilentUnit = 7;  // never answers
// Unit ids only Modbus TCP may ask; register 100 holds 1000 + the id.
const QList<int> TcpOnlyUnits = {0, 248, 255};

// Units of the faulty slave (tests/peers/faulty_slave.py): register n holds n.
constexpr int FaultyGoodUnit = 1;
constexpr int FaultySlowUnit = 10; // a correct reply, one byte every 450 ms
constexpr int FaultyGatewayUnit = 14; // 700 ms late, on the newest connection then
// Tracing units: register a of the answer to the unit's n-th read holds
// n * 16 + a % 16, so every value taken tells which read it answered.
constexpr int TracingUnit = 16;
constexpr int OtherTracingUnit = 17;

constexpr quint16 Fill = 0xEEEE; // registers of the main slave that were not set
constexpr int ComNumber = 7;
constexpr int FaultyComNumber = 8;
constexpr int LateComNumber = 10; // a line of its own per test, for a slave that answers late
constexpr int AnswerWaitMs = 1000; // devices that answer do so in a few ms
constexpr int SilentWaitMs = 250;
constexpr int HandbackTimeoutMs = 10000;

const QString Tcp = QStringLiteral("tcp");
const QString Rtu = QStringLiteral("rtu");

QMap<int, quint16> mainRegisters()
{
    QMap<int, quint16> r;
    r[100] = 11;
    r[101] = 22;
    r[102] = 33;
    r[103] = 44;
    r[110] = 55;
    r[120] = 66;
    r[130] = 77;
    auto pair = [&](int reg, quint32 raw, bool orderHi, bool intel) {
        const auto [w0, w1] = ModbusMap::pairWords(raw, orderHi, intel);
        r[reg] = w0;
        r[reg + 1] = w1;
    };
    pair(200, quint32(qint32(-123456)), false, false);
    pair(202, 0x12345678u, true, false);
    pair(204, std::bit_cast<quint32>(21.5f), false, false);
    pair(206, std::bit_cast<quint32>(-3.25f), true, true);
    r[300] = 0x7FF3; // a device code of a signed register
    r[301] = 0xFFF5; // a device code of an unsigned register
    r[302] = 0x7FFB; // just past the codes: a value
    r[1000] = 4242;
    return r;
}

ModbusMap peerMap()
{
    ModbusMap map;
    const QMap<int, quint16> regs = mainRegisters();
    for (auto it = regs.begin(); it != regs.end(); ++it)
        map.setRegister(MainUnit, it.key(), it.value());
    map.setFill(MainUnit, Fill);
    map.setException(FailingUnit, 4);
    map.setRegisters(ShortUnit, 100, {1, 2});
    for (int reg : {100, 110, 120, 130})
        map.setRegister(SparseUnit, reg, mainRegisters().value(reg));
    for (int unit : TcpOnlyUnits) {
        map.setFill(unit, Fill);
        map.setRegister(unit, 100, quint16(1000 + unit));
    }
    map.setSilent(SilentUnit);
    return map;
}

// One channel of a hand-made description and what it must read.
struct ChannelLayout
{
    int address = 0;
    int type = Register::TypeUInt16;
    double value = 0;    // the decoded value...
    bool code = false;   // ...or a device code in its place
    bool orderHi = false;
    bool intel = false;
    double divider = 1;  // a float's: decimals kept
};
using Layout = QList<ChannelLayout>;
using Reads = QList<QPair<int, int>>; // (start, count) of each function-3 read

ChannelLayout ch(int address, int type, double value)
{
    return ChannelLayout{address, type, value};
}

ChannelLayout code(int address, int type)
{
    return ChannelLayout{address, type, 0, true};
}

ChannelLayout pairCh(int address, int type, double value, bool orderHi = false, bool intel = false, double divider = 1)
{
    return ChannelLayout{address, type, value, false, orderHi, intel, divider};
}

// Four channels at 100..103 of the faulty slave, where register n holds n.
Layout faultyLayout()
{
    Layout layout;
    for (int reg = 100; reg <= 103; ++reg)
        layout << ch(reg, Register::TypeUInt16, reg);
    return layout;
}

// The two words channel layout must get from the main slave.
std::pair<quint16, quint16> expectedWords(const ChannelLayout &layout)
{
    static const QMap<int, quint16> regs = mainRegisters();
    const bool two = layout.type >= Register::TypeInt32 && layout.type <= Register::TypeFloat;
    return {regs.value(layout.address, Fill), two ? regs.value(layout.address + 1, Fill) : quint16(0)};
}

class FakeLamps : public ILampView
{
public:
    void TxLamp() override { record(tx); }
    void RxLamp() override { record(rx); }
    int tx = 0;
    int rx = 0;
    bool offGuiThread = false;

private:
    void record(int &count)
    {
        ++count;
        if (QThread::currentThread() != qApp->thread())
            offGuiThread = true;
    }
};

class FakeSound : public ISoundOutput
{
public:
    void Beep(int, int) override { ++beeps; }
    void PlayWave(const QString &) override {}
    int beeps = 0;
};

class FakeScheme : public ISchemeLiveUpdate
{
public:
    void UpdateActivePage() override
    {
        thread.store(QThread::currentThread());
        calls.fetch_add(1);
        if (fail)
            throw std::runtime_error("scheme broken");
    }
    std::atomic<int> calls{0};
    std::atomic<QThread *> thread{nullptr};
    std::atomic<bool> fail{false};
};

} // namespace

Q_DECLARE_METATYPE(Layout)
Q_DECLARE_METATYPE(Reads)

class WorkersTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();

    void readPlan_data();
    void readPlan();

    void wholeDevice_data();
    void wholeDevice();
    void oneChannel_data();
    void oneChannel();
    void failures_data();
    void failures();
    void nothingCountedWhilePollingStopped_data();
    void nothingCountedWhilePollingStopped();

    void stopFlagEmptiesTheRing_data();
    void stopFlagEmptiesTheRing();
    void pauseFlagHoldsTheRing();

    void slotContextKeptOpenOrClosed();
    void slotLockHoldsTheWorker();
    void lamps();
    void schemeUpdateOnTheWorker();

    void slaveAddresses_data();
    void slaveAddresses();
    void gapsReadRunByRun_data();
    void gapsReadRunByRun();
    void incompleteDescription_data();
    void incompleteDescription();
    void faultyReplies_data();
    void faultyReplies();
    void slowSlaveBounded_data();
    void slowSlaveBounded();
    void lateAnswerNeverTakenForTheNext();
    void lateRtuAnswerNeverTaken_data();
    void lateRtuAnswerNeverTaken();
    void answerSentUnaskedNeverTaken_data();
    void answerSentUnaskedNeverTaken();
    void goodDeviceKeepsItsRate();
    void overlappingDevices_data();
    void overlappingDevices();
    void linesDoNotWaitForEachOther();
    void oneDeviceInRingOrder_data();
    void oneDeviceInRingOrder();
    void badTcpPort_data();
    void badTcpPort();
    void missingPieces();

    void shutDownWithHandbackPending_data();
    void shutDownWithHandbackPending();
    void deviceDisposedWhileServed();

private:
    TLDevice *makeDevice(const QString &transport, int unit, const Layout &layout = {}, int waitMs = AnswerWaitMs,
                         int type = DemoType);
    // A device of the faulty slave.
    TLDevice *makeFaultyDevice(const QString &transport, int unit, const Layout &layout, int waitMs);
    void installLayout(TLDevice *device, const Layout &layout);
    void queue(TLDevice *device, const QString &transport);
    void queue(TLChannel *channel, const QString &transport);
    ModbusPollRing &ring(const QString &transport);
    ModbusPeer &peer(const QString &transport)
    {
        if (transport == QLatin1String("faulty-tcp"))
            return m_faultyTcp;
        if (transport == QLatin1String("faulty-rtu"))
            return m_faultyRtu;
        return transport == Tcp ? m_tcp : m_rtu;
    }
    lCP *slot() { return m_run->PortSlot(ComNumber); }
    // How the device is named in the log.
    static QString logName(const TLDevice *device);
    void startWorkers();
    void stopWorkers();
    // Waits (without serving the GUI thread's events) until the slave has
    // logged n requests: the worker is then in or near its hand-back.
    bool waitForSlaveRequests(const QString &transport, int n);
    static QString suffix(const QString &text) { return LabelSeparator() + text; }

    TestEnv m_env;
    std::unique_ptr<DbFixture> m_db;
    PtyPair m_pty;
    PtyPair m_faultyPty;
    ModbusPeer m_tcp;
    ModbusPeer m_rtu;
    ModbusPeer m_faultyTcp;
    ModbusPeer m_faultyRtu;
    std::unique_ptr<RunContext> m_run;
    std::unique_ptr<TLDomain> m_domain;
    TreeNode m_tree;
    FakeLamps m_lamps;
    FakeSound m_sound;
    std::unique_ptr<TModBusRTU_Thread> m_rtuWorker;
    std::unique_ptr<TModBusETH_Thread> m_ethWorker;
    QList<PollOutcome> m_outcomes;
    std::vector<std::unique_ptr<TLDevice>> m_devices;
    int m_nextDeviceId = 5001;
};

void WorkersTest::initTestCase()
{
    QVERIFY(m_env.isValid());
    QVERIFY(ProgramSetup::settingsWithBuiltInTexts(m_env));
    Globals::LogEventsFlag = 1;

    m_db = std::make_unique<DbFixture>();
    QVERIFY2(m_db->isValid(), qPrintable(m_db->error()));
    DescriptionSeed::addTestTypes(m_db->descriptorsPath(), m_db->user(), m_db->password());
    QCOMPARE(DB().Open(m_db->measurementPath(), m_db->user(), m_db->password(), m_db->descriptorsPath()), 1);

    QVERIFY2(m_pty.start(), qPrintable(m_pty.errorString()));
    // These serve the whole run, which takes minutes.
    for (ModbusPeer *peer : {&m_tcp, &m_rtu, &m_faultyTcp, &m_faultyRtu})
        peer->maxSeconds = 900;
    QVERIFY2(m_tcp.startTcp(peerMap()), qPrintable(m_tcp.errorString()));
    QVERIFY2(m_rtu.startRtu(peerMap(), m_pty.linkB(), 9600), qPrintable(m_rtu.errorString()));
    QVERIFY2(m_faultyPty.start(), qPrintable(m_faultyPty.errorString()));
    QVERIFY2(m_faultyTcp.startFaultyTcp(), qPrintable(m_faultyTcp.errorString()));
    QVERIFY2(m_faultyRtu.startFaultyRtu(m_faultyPty.linkB()), qPrintable(m_faultyRtu.errorString()));

    // COM7 is the worker's end of the pseudo-terminal pair, COM8 that of the
    // faulty slave's.
    {
        IniFile ini(Globals::SettingsFile);
        for (const auto &[number, link] : {std::pair{ComNumber, m_pty.linkA()}, std::pair{FaultyComNumber, m_faultyPty.linkA()}}) {
            const QString s = QStringLiteral("COM%1").arg(number);
            ini.writeString(s, QStringLiteral("Device"), link);
            ini.writeString(s, QStringLiteral("BaudRate"), QStringLiteral("9600"));
            ini.writeString(s, QStringLiteral("StopBits"), QStringLiteral("1"));
            ini.writeString(s, QStringLiteral("DataBits"), QStringLiteral("8"));
            ini.writeString(s, QStringLiteral("Parity"), QStringLiteral("None"));
        }
        QVERIFY(ini.flush());
    }

    m_run = std::make_unique<RunContext>();
    m_run->Lamps = &m_lamps;
    m_run->Sound = &m_sound;
    m_domain = std::make_unique<TLDomain>(1, QStringLiteral("Цех"), QString(), 0);
}

void WorkersTest::cleanupTestCase()
{
    stopWorkers();
    m_devices.clear();
    m_domain.reset();
    m_run.reset();
    DB().Close();
    m_rtu.stop();
    m_tcp.stop();
    m_faultyRtu.stop();
    m_faultyTcp.stop();
    m_pty.stop();
    m_faultyPty.stop();
}

void WorkersTest::init()
{
    Globals::PollStopFlag = 0;
    Globals::PollPauseFlag = 0;
    Globals::SchemeCommandFlag = 0;
    m_run->SetPollingOn(true);
    GlobalOptions.CountReplyAnswer = 3;
    m_outcomes.clear();
    m_lamps.tx = m_lamps.rx = 0;
    m_lamps.offGuiThread = false;
    m_sound.beeps = 0;
    slot()->LoadSettings(Globals::SettingsFile);
    m_run->PortSlot(FaultyComNumber)->LoadSettings(Globals::SettingsFile);
    slot()->KeepPortOpen = 0;
    slot()->BSDelay = 10;
    slot()->ASDelay = 10;
    m_tcp.clearRequests();
    m_rtu.clearRequests();
    m_faultyTcp.clearRequests();
    m_faultyRtu.clearRequests();
    startWorkers();
}

void WorkersTest::cleanup()
{
    stopWorkers();
    // Both consumers are gone: what a test left queued goes now.
    m_run->RtuRing.clear();
    m_run->EthRing.clear();
    for (lCP *s : {slot(), m_run->PortSlot(FaultyComNumber)}) {
        std::lock_guard<std::mutex> guard(s->Lock);
        s->CloseContext();
    }
    m_devices.clear();
    m_tree.DeleteChildren();
}

void WorkersTest::startWorkers()
{
    auto observe = [this](const PollOutcome &outcome) {
        QVERIFY(QThread::currentThread() == qApp->thread());
        m_outcomes << outcome;
    };
    m_rtuWorker = std::make_unique<TModBusRTU_Thread>(*m_run);
    m_rtuWorker->SetHandbackObserver(observe);
    m_rtuWorker->start();
    m_ethWorker = std::make_unique<TModBusETH_Thread>(*m_run);
    m_ethWorker->SetHandbackObserver(observe);
    m_ethWorker->start();
}

void WorkersTest::stopWorkers()
{
    // Both are told first, then waited for.
    if (m_rtuWorker)
        m_rtuWorker->requestStop();
    if (m_ethWorker)
        m_ethWorker->requestStop();
    if (m_rtuWorker)
        QVERIFY(m_rtuWorker->stopAndWait(HandbackTimeoutMs));
    if (m_ethWorker)
        QVERIFY(m_ethWorker->stopAndWait(HandbackTimeoutMs));
    m_rtuWorker.reset();
    m_ethWorker.reset();
}

TLDevice *WorkersTest::makeDevice(const QString &transport, int unit, const Layout &layout, int waitMs, int type)
{
    const QString comDomain = transport == Tcp ? QStringLiteral("ETHERNET") : QStringLiteral("COM%1").arg(ComNumber);
    auto device = std::make_unique<TLDevice>(m_nextDeviceId++, type, quint16(unit), comDomain, m_domain.get());
    TLDevice *d = device.get();
    m_devices.push_back(std::move(device));
    if (!layout.isEmpty())
        installLayout(d, layout);
    d->WaitInterval = waitMs;
    d->PERIOD_REQUEST = 3600; // no request of its own while a test runs
    d->NAME_SHORT = QStringLiteral("Прибор %1").arg(d->DEVICE_IDX);
    if (transport == Tcp) {
        d->ETH_IP = QStringLiteral("127.0.0.1");
        d->ETH_Port = QString::number(m_tcp.port());
    } else {
        d->Slot = slot();
    }
    d->SetNode(m_tree.AddChild(d->NAME_SHORT));
    for (const auto &channel : d->Channels) {
        channel->SetNode(d->GetNode()->AddChild(channel->NAME));
        channel->SetSaveToDb(false); // these channels have no rows
    }
    return d;
}

TLDevice *WorkersTest::makeFaultyDevice(const QString &transport, int unit, const Layout &layout, int waitMs)
{
    TLDevice *d = makeDevice(transport, unit, layout, waitMs);
    if (transport == Tcp)
        d->ETH_Port = QString::number(m_faultyTcp.port());
    else
        d->Slot = m_run->PortSlot(FaultyComNumber);
    return d;
}

QString WorkersTest::logName(const TLDevice *device)
{
    return QStringLiteral("device %1 \"%2\"").arg(device->DEVICE_IDX).arg(device->NAME_SHORT);
}

// Replaces the device's description by one with a channel set per layout.
void WorkersTest::installLayout(TLDevice *device, const Layout &layout)
{
    auto description = std::make_unique<DDevice>(DemoType, false);
    for (int i = 0; i < layout.size(); ++i) {
        Register *reg = description->FindRegisterByRegId(layout[i].address);
        if (!reg) {
            auto r = std::make_unique<Register>();
            r->SetRegId(layout[i].address);
            r->SetStoredType(layout[i].type);
            r->SetOrderHi(layout[i].orderHi);
            r->SetFormatIntel(layout[i].intel);
            r->SetDivider(layout[i].divider);
            reg = r.get();
            description->AddRegister(std::move(r));
        }
        auto set = std::make_unique<RegistrySet>();
        set->SetType(RegistrySet::ChannelSet);
        set->SetName(QStringLiteral("Канал %1").arg(i + 1));
        set->AddRegister(reg);
        description->AddSet(std::move(set));
    }
    device->Channels.clear();
    device->Description = std::move(description);
    device->Description->SetDevice(device);
    for (int i = 0; i < layout.size(); ++i) {
        device->Channels.push_back(std::make_unique<TLChannel>(qint16(i + 1), layout[i].address, device));
        TLChannel *channel = device->Channels.back().get();
        channel->SetName(QStringLiteral("Канал %1").arg(i + 1));
        // Any value is in range here: the state tells a value from a code.
        channel->WORKING_RANGE_HI = std::numeric_limits<int>::max();
        channel->WORKING_RANGE_LO = std::numeric_limits<int>::min();
    }
}

void WorkersTest::queue(TLDevice *device, const QString &transport)
{
    QVERIFY(device->CanRequest());
    QCOMPARE(transport == Tcp ? device->QueueEthRequest() : device->QueueRtuRequest(), 0);
}

void WorkersTest::queue(TLChannel *channel, const QString &transport)
{
    const std::size_t before = ring(transport).size();
    if (transport == Tcp)
        channel->QueueEthRequest();
    else
        channel->QueueRtuRequest();
    QVERIFY(ring(transport).size() > before || !m_outcomes.isEmpty());
}

ModbusPollRing &WorkersTest::ring(const QString &transport)
{
    return transport == Tcp ? m_run->EthRing : m_run->RtuRing;
}

bool WorkersTest::waitForSlaveRequests(const QString &transport, int n)
{
    QElapsedTimer timer;
    timer.start();
    while (peer(transport).requests().size() < n) {
        if (timer.hasExpired(HandbackTimeoutMs))
            return false;
        QThread::msleep(5);
    }
    QThread::msleep(100); // the answer, the decoding and the call to us
    return true;
}

// --- The read plan ---------------------------------------------------------

void WorkersTest::readPlan_data()
{
    QTest::addColumn<QList<int>>("addresses");
    QTest::addColumn<QList<int>>("words");
    QTest::addColumn<Reads>("reads");
    QTest::addColumn<QList<int>>("offsets");
    QTest::addColumn<bool>("runs"); // read run by run, never across a gap

    QTest::newRow("uniform block") << QList<int>{100, 101, 102, 103} << QList<int>{1, 1, 1, 1}
                                   << Reads{{100, 4}} << QList<int>{0, 1, 2, 3} << false;
    QTest::newRow("two-register block") << QList<int>{100, 102, 104, 106} << QList<int>{2, 2, 2, 2}
                                        << Reads{{100, 8}} << QList<int>{0, 2, 4, 6} << false;
    QTest::newRow("gaps covered by one read") << QList<int>{100, 110, 120, 130} << QList<int>{1, 1, 1, 1}
                                              << Reads{{100, 31}} << QList<int>{0, 10, 20, 30} << false;
    QTest::newRow("mixed types") << QList<int>{100, 102, 103} << QList<int>{2, 1, 2} << Reads{{100, 5}}
                                 << QList<int>{0, 2, 3} << false;
    QTest::newRow("unsorted and far apart") << QList<int>{1000, 100, 130} << QList<int>{1, 1, 2}
                                            << Reads{{100, 32}, {1000, 1}} << QList<int>{32, 0, 30} << false;
    QTest::newRow("same register twice") << QList<int>{7, 7} << QList<int>{1, 2} << Reads{{7, 2}}
                                         << QList<int>{0, 0} << false;
    {
        QList<int> addresses, words, offsets;
        for (int i = 0; i < 130; ++i)
            addresses << i, words << 1, offsets << i;
        QTest::newRow("130 one-register channels") << addresses << words << Reads{{0, 125}, {125, 5}} << offsets << false;
    }
    {
        QList<int> addresses, words, offsets;
        for (int i = 0; i < 63; ++i)
            addresses << 2 * i, words << 2, offsets << 2 * i;
        QTest::newRow("63 two-register channels") << addresses << words << Reads{{0, 124}, {124, 2}} << offsets << false;
    }
    QTest::newRow("a pair never split") << QList<int>{0, 124} << QList<int>{1, 2} << Reads{{0, 1}, {124, 2}}
                                        << QList<int>{0, 1} << false;
    QTest::newRow("last register") << QList<int>{65534, 65535} << QList<int>{1, 1} << Reads{{65534, 2}}
                                   << QList<int>{0, 1} << false;
    QTest::newRow("no channel") << QList<int>{} << QList<int>{} << Reads{} << QList<int>{} << false;
    QTest::newRow("negative address") << QList<int>{100, -1} << QList<int>{1, 1} << Reads{} << QList<int>{} << false;
    QTest::newRow("pair past the last register") << QList<int>{65535} << QList<int>{2} << Reads{} << QList<int>{} << false;
    QTest::newRow("address past the last register") << QList<int>{65536} << QList<int>{1} << Reads{} << QList<int>{} << false;
    QTest::newRow("three words") << QList<int>{0} << QList<int>{3} << Reads{} << QList<int>{} << false;

    QTest::newRow("runs: gaps not covered") << QList<int>{130, 100, 120, 110} << QList<int>{1, 1, 1, 1}
                                            << Reads{{100, 1}, {110, 1}, {120, 1}, {130, 1}}
                                            << QList<int>{3, 0, 2, 1} << true;
    QTest::newRow("runs: adjacent channels in one read")
        << QList<int>{100, 101, 103, 110, 111} << QList<int>{1, 2, 1, 1, 1} << Reads{{100, 4}, {110, 2}}
        << QList<int>{0, 1, 3, 4, 5} << true;
    QTest::newRow("runs: overlapping channels") << QList<int>{7, 7, 8} << QList<int>{1, 2, 1} << Reads{{7, 2}}
                                                << QList<int>{0, 0, 1} << true;
    {
        QList<int> addresses, words, offsets;
        for (int i = 0; i < 130; ++i)
            addresses << i, words << 1, offsets << i;
        QTest::newRow("runs: a long run split by the limit") << addresses << words << Reads{{0, 125}, {125, 5}}
                                                             << offsets << true;
    }
}

void WorkersTest::readPlan()
{
    QFETCH(QList<int>, addresses);
    QFETCH(QList<int>, words);
    QFETCH(Reads, reads);
    QFETCH(QList<int>, offsets);
    QFETCH(bool, runs);

    std::vector<ModbusReadPlan::Channel> channels;
    for (int i = 0; i < addresses.size(); ++i)
        channels.push_back({addresses[i], words[i]});
    const ModbusReadPlan plan(channels, runs ? ModbusReadPlan::Span::Runs : ModbusReadPlan::Span::Merged);
    QCOMPARE(plan.isValid(), !reads.isEmpty());
    if (reads.isEmpty())
        return;

    Reads got;
    int offset = 0;
    for (const ModbusReadPlan::Read &r : plan.reads()) {
        got << qMakePair(r.start, r.count);
        QCOMPARE(r.offset, offset);
        QVERIFY(r.count >= 1 && r.count <= ModbusReadPlan::MaxRegistersPerRead);
        offset += r.count;
    }
    QCOMPARE(got, reads);
    QCOMPARE(plan.bufferSize(), offset);
    QList<int> gotOffsets;
    for (int i = 0; i < plan.channelCount(); ++i)
        gotOffsets << plan.offsetOf(i);
    QCOMPARE(gotOffsets, offsets);

    // Filled with register numbers, every channel reads its own registers.
    std::vector<quint16> buffer(std::size_t(plan.bufferSize()));
    for (const ModbusReadPlan::Read &r : plan.reads())
        for (int k = 0; k < r.count; ++k)
            buffer[std::size_t(r.offset + k)] = quint16(r.start + k);
    for (int i = 0; i < plan.channelCount(); ++i) {
        quint16 w[2];
        plan.wordsFor(i, buffer.data(), w);
        QCOMPARE(int(w[0]), addresses[i] & 0xFFFF);
        QCOMPARE(int(w[1]), words[i] == 2 ? (addresses[i] + 1) & 0xFFFF : 0);
    }
}

// --- Replies ---------------------------------------------------------------

void WorkersTest::wholeDevice_data()
{
    QTest::addColumn<QString>("transport");
    QTest::addColumn<Layout>("layout");
    QTest::addColumn<bool>("demo"); // the demo type itself, as the layout says it is
    QTest::addColumn<Reads>("reads");

    using R = Register;
    const QMap<int, quint16> regs = mainRegisters();
    for (const QString &t : {Tcp, Rtu}) {
        auto row = [&](const char *name) -> QTestData & { return QTest::newRow(qPrintable(t + ": " + name)) << t; };
        row("uniform block") << Layout{ch(100, R::TypeInt16, 11), ch(101, R::TypeUInt16, 22),
                                       ch(102, R::TypeInt16, 33), ch(103, R::TypeUInt16, 44)}
                             << false << Reads{{100, 4}};
        row("32-bit and float word orders")
            << Layout{pairCh(200, R::TypeInt32, -123456), pairCh(202, R::TypeUInt32, 305419896.0, true),
                      pairCh(204, R::TypeFloat, 21.5, false, false, 2), pairCh(206, R::TypeFloat, -3.25, true, true, 2)}
            << false << Reads{{200, 8}};
        row("reserved codes") << Layout{ch(299, R::TypeUInt16, Fill), code(300, R::TypeInt16),
                                        code(301, R::TypeUInt16), ch(302, R::TypeInt16, 0x7FFB)}
                              << false << Reads{{299, 4}};
        row("demo type: channels ten registers apart")
            << Layout{ch(100, R::TypeInt16, 1.1), ch(110, R::TypeUInt16, 55), ch(120, R::TypeInt16, 6.6),
                      ch(130, R::TypeList, 77)}
            << true << Reads{{100, 31}};
        // The float takes 100 and 101, the others their own registers.
        row("mixed types") << Layout{pairCh(100, R::TypeFloat, 0, false, false, 2), ch(102, R::TypeUInt16, 33),
                                     pairCh(103, R::TypeUInt32, double(44u << 16 | Fill))}
                           << false << Reads{{100, 5}};
        row("far apart, unsorted") << Layout{ch(1000, R::TypeUInt16, 4242), ch(100, R::TypeUInt16, 11),
                                             ch(130, R::TypeUInt16, 77)}
                                   << false << Reads{{100, 31}, {1000, 1}};
        Layout many;
        for (int i = 0; i < 130; ++i)
            many << ch(i, R::TypeUInt16, regs.value(i, Fill));
        row("more than one read can carry") << many << false << Reads{{0, 125}, {125, 5}};
    }
}

void WorkersTest::wholeDevice()
{
    QFETCH(QString, transport);
    QFETCH(Layout, layout);
    QFETCH(bool, demo);
    QFETCH(Reads, reads);

    TLDevice *device = makeDevice(transport, MainUnit, demo ? Layout{} : layout);
    QCOMPARE(device->GetChannelCount(), layout.size());
    for (int i = 0; demo && i < layout.size(); ++i)
        QCOMPARE(device->GetChannel(i)->RegisterAddress, layout[i].address);
    device->LabelSuffix = suffix(QStringLiteral("Нет ответа")); // from an earlier failure
    device->Retries = 2;
    device->GetChannel(0)->Hide = true; // read with the others, but not processed

    queue(device, transport);
    QCOMPARE(device->State, int(TLDevice::StateRequest));
    QTRY_COMPARE_WITH_TIMEOUT(m_outcomes.size(), 1, HandbackTimeoutMs);

    const PollOutcome &o = m_outcomes.first();
    QCOMPARE(o.result, PollOutcome::Reply);
    QCOMPARE(o.request.device, device);
    QCOMPARE(o.request.kind, int(PollRequest::WholeDevice));
    QCOMPARE(int(o.values.size()), layout.size());
    QCOMPARE(o.reads, int(reads.size()));
    QVERIFY(o.answerTime.isValid());
    for (int i = 0; i < layout.size(); ++i) {
        QCOMPARE(o.values[std::size_t(i)].channel, device->GetChannel(i));
        const auto [w0, w1] = expectedWords(layout[i]);
        QCOMPARE(o.values[std::size_t(i)].words[0], w0);
        QCOMPARE(o.values[std::size_t(i)].words[1], w1);
    }

    // What the slave was asked: the plan's reads, nothing else.
    Reads asked;
    for (const ModbusPeerRequest &r : peer(transport).requests()) {
        QCOMPARE(r.unit, MainUnit);
        QCOMPARE(r.function, 3);
        asked << qMakePair(r.address, r.count);
    }
    QCOMPARE(asked, reads);

    // The GUI side of the reply: every visible channel decoded its own
    // registers; the hidden one kept what it had.
    QCOMPARE(device->State, int(TLDevice::StateOk));
    QCOMPARE(device->Retries, 0);
    QVERIFY(device->LabelSuffix.isEmpty());
    QVERIFY(device->IsPollTimerActive());
    QCOMPARE(device->GetNode()->Text(), device->NAME_SHORT + suffix(QStringLiteral("Чтение данных")));
    QCOMPARE(device->GetChannel(0)->State, int(TLChannel::StateOk));
    QVERIFY(!device->GetChannel(0)->LastRequestTime.isValid());
    QCOMPARE(device->GetChannel(0)->Value, 0.0);
    for (int i = 1; i < device->GetChannelCount(); ++i) {
        const TLChannel *channel = device->GetChannel(i);
        QCOMPARE(channel->LastRequestTime, o.answerTime);
        if (layout[i].code) {
            QCOMPARE(channel->State, int(TLChannel::StateError));
        } else {
            QCOMPARE(channel->State, int(TLChannel::StateOk));
            QCOMPARE(channel->Value, layout[i].value);
        }
    }
    QCOMPARE(device->RtuRequestPending.load() + device->EthRequestPending.load(), 0);
    QCOMPARE(ring(transport).size(), std::size_t(0));
}

void WorkersTest::oneChannel_data()
{
    QTest::addColumn<QString>("transport");
    QTest::newRow("tcp") << Tcp;
    QTest::newRow("rtu") << Rtu;
}

void WorkersTest::oneChannel()
{
    QFETCH(QString, transport);
    using R = Register;
    const Layout layout{pairCh(200, R::TypeInt32, -123456), pairCh(202, R::TypeUInt32, 305419896.0, true),
                        pairCh(204, R::TypeFloat, 21.5, false, false, 2),
                        pairCh(206, R::TypeFloat, -3.25, true, true, 2)};
    TLDevice *device = makeDevice(transport, MainUnit, layout);
    device->SetMassRequest(0);
    TLChannel *channel = device->GetChannel(3);
    channel->StatusText = suffix(QStringLiteral("Нет ответа"));
    channel->Retries = 2;

    queue(channel, transport);
    QCOMPARE(channel->State, int(TLChannel::StateWaiting));
    QTRY_COMPARE_WITH_TIMEOUT(m_outcomes.size(), 1, HandbackTimeoutMs);

    const PollOutcome &o = m_outcomes.first();
    QCOMPARE(o.result, PollOutcome::Reply);
    QCOMPARE(o.request.kind, int(PollRequest::OneChannel));
    QCOMPARE(o.request.channel, channel);
    QCOMPARE(int(o.values.size()), 1);
    const auto [w0, w1] = expectedWords(layout[3]);
    QCOMPARE(o.values[0].words[0], w0);
    QCOMPARE(o.values[0].words[1], w1);
    const QList<ModbusPeerRequest> asked = peer(transport).requests();
    QCOMPARE(asked.size(), 1);
    QVERIFY(asked.first() == (ModbusPeerRequest{MainUnit, 3, 206, 2, {}}));

    QCOMPARE(channel->State, int(TLChannel::StateOk));
    QCOMPARE(channel->Value, -3.25);
    QCOMPARE(channel->LastRequestTime, o.answerTime);
    QCOMPARE(channel->Retries, 0u);
    QVERIFY(!channel->StatusText.contains(QStringLiteral("Нет ответа"))); // the value's text now
    QVERIFY(channel->IsRequestTimerActive());
    // The other channels and the device were not touched.
    QCOMPARE(device->GetChannel(0)->State, int(TLChannel::StateOk));
    QVERIFY(!device->GetChannel(0)->LastRequestTime.isValid());
    QVERIFY(!device->IsPollTimerActive());

    // The reply's label names the channel by its short name; a hidden
    // channel keeps it, as no value replaces it.
    TLChannel *hidden = device->GetChannel(1);
    hidden->Hide = true;
    hidden->NAME_SHORT = QStringLiteral("К-2");
    QVERIFY(ring(transport).push(PollRequest{PollRequest::OneChannel, 1, device, hidden}));
    QTRY_COMPARE_WITH_TIMEOUT(m_outcomes.size(), 2, HandbackTimeoutMs);
    QCOMPARE(m_outcomes.last().result, PollOutcome::Reply);
    QCOMPARE(hidden->GetNode()->Text(), QStringLiteral("К-2") + suffix(QStringLiteral("Чтение данных")));
}

// --- Failures --------------------------------------------------------------

void WorkersTest::failures_data()
{
    QTest::addColumn<QString>("transport");
    QTest::addColumn<int>("unit");
    QTest::addColumn<bool>("oneChannel");
    QTest::addColumn<bool>("sound");
    QTest::addColumn<int>("reads"); // what the slave is asked

    // An exception to the read across the demo type's gaps is followed by
    // reads of the channels' own registers, up to the first that fails.
    for (const QString &t : {Tcp, Rtu}) {
        auto row = [&](const char *name) -> QTestData & { return QTest::newRow(qPrintable(t + ": " + name)) << t; };
        row("silent slave") << SilentUnit << false << false << 1;
        row("silent slave, sound on") << SilentUnit << false << true << 1;
        row("exception reply") << FailingUnit << false << false << 2;
        row("registers not there") << ShortUnit << false << true << 3;
        row("one channel, silent, sound on") << SilentUnit << true << true << 1;
        row("one channel, exception reply") << FailingUnit << true << false << 1;
    }
}

void WorkersTest::failures()
{
    QFETCH(QString, transport);
    QFETCH(int, unit);
    QFETCH(bool, oneChannel);
    QFETCH(bool, sound);
    QFETCH(int, reads);

    TLDevice *device = makeDevice(transport, unit, {}, SilentWaitMs);
    TLChannel *hidden = device->GetChannel(1);
    hidden->Hide = true;
    TLChannel *target = device->GetChannel(2);
    if (oneChannel) {
        device->SetMassRequest(0);
        target->AlarmNotificationSound = sound;
        queue(target, transport);
    } else {
        device->AlarmNotificationSound = sound;
        queue(device, transport);
    }
    QTRY_COMPARE_WITH_TIMEOUT(m_outcomes.size(), 1, HandbackTimeoutMs);
    QCOMPARE(m_outcomes.first().result, PollOutcome::NoAnswer);
    QVERIFY(m_outcomes.first().values.empty());
    QCOMPARE(peer(transport).requests().size(), reads);

    const QString noAnswer = suffix(QStringLiteral("Нет ответа"));
    if (oneChannel) {
        QCOMPARE(target->State, int(TLChannel::StateError));
        QCOMPARE(target->StatusText, noAnswer);
        QCOMPARE(target->Retries, 1u);
        QCOMPARE(target->AlarmCode, sound ? 32765 : 0);
        QVERIFY(target->IsRequestTimerActive());
        if (sound)
            QTRY_COMPARE(m_sound.beeps, 1);
        QCOMPARE(device->GetChannel(0)->State, int(TLChannel::StateOk));
        QVERIFY(device->LabelSuffix.isEmpty());
        QCOMPARE(device->Retries, 0);
    } else {
        for (int i = 0; i < device->GetChannelCount(); ++i)
            QCOMPARE(device->GetChannel(i)->State, int(i == 1 ? TLChannel::StateOk : TLChannel::StateError));
        QCOMPARE(device->LabelSuffix, noAnswer);
        QCOMPARE(device->Retries, 1);
        QCOMPARE(device->AlarmCode, sound ? 32765 : 0);
        QVERIFY(device->IsPollTimerActive());
        // The device's sound notifier beeps for a missing answer.
        if (sound)
            QTRY_COMPARE(m_sound.beeps, 1);
    }
    Q_UNUSED(hidden);

    // A language switch says the failure again at once, also in the label.
    {
        QString &shown = oneChannel ? target->StatusText : device->LabelSuffix;
        TreeNode *node = oneChannel ? target->GetNode() : device->GetNode();
        QVERIFY(node);
        node->SetText(QStringLiteral("name 5") + shown);
        Globals::LangDir = TestEnv::sourceDir() + QStringLiteral("resources/lang/");
        Globals::LanguageFileName = QStringLiteral("English.lng");
        Globals::OpenLanguageFile();
        if (oneChannel)
            target->RetextStatus();
        else
            device->RetextLabelSuffix();
        Globals::LangDir = Globals::SettingsDir;
        Globals::LanguageFileName = QStringLiteral("none.lng");
        Globals::OpenLanguageFile();
        QCOMPARE(shown, suffix(QStringLiteral("No answer")));
        QCOMPARE(node->Text(), QStringLiteral("name 5") + suffix(QStringLiteral("No answer")));
    }

    // The worker goes on: the next request of an answering device is served.
    TLDevice *good = makeDevice(transport, MainUnit);
    queue(good, transport);
    QTRY_COMPARE_WITH_TIMEOUT(m_outcomes.size(), 2, HandbackTimeoutMs);
    QCOMPARE(m_outcomes.last().result, PollOutcome::Reply);
    QCOMPARE(m_sound.beeps, sound ? 1 : 0);
}

void WorkersTest::nothingCountedWhilePollingStopped_data()
{
    oneChannel_data();
}

void WorkersTest::nothingCountedWhilePollingStopped()
{
    QFETCH(QString, transport);
    TLDevice *silent = makeDevice(transport, SilentUnit, {}, SilentWaitMs);
    silent->AlarmNotificationSound = 1;
    TLDevice *good = makeDevice(transport, MainUnit);
    queue(silent, transport);
    queue(good, transport);
    // Polling stops while both are out (the requests stay queued: the stop
    // flag is not set here, only the polling state).
    m_run->SetPollingOn(false);
    QTRY_COMPARE_WITH_TIMEOUT(m_outcomes.size(), 2, HandbackTimeoutMs);

    // Over TCP the two run side by side: the reply comes back first.
    const int silentAt = m_outcomes[0].request.device == silent ? 0 : 1;
    const PollOutcome &failed = m_outcomes[silentAt];
    const PollOutcome &replied = m_outcomes[1 - silentAt];
    QCOMPARE(replied.request.device, good);

    // The failure is neither marked nor counted and restarts nothing.
    QCOMPARE(failed.result, PollOutcome::NoAnswer);
    QVERIFY(silent->LabelSuffix.isEmpty());
    QCOMPARE(silent->Retries, 0);
    QCOMPARE(silent->AlarmCode, 0);
    QVERIFY(!silent->IsPollTimerActive());
    for (const auto &channel : silent->Channels)
        QCOMPARE(channel->State, int(TLChannel::StateWaiting));

    // The reply keeps its values but does not set the countdown going.
    QCOMPARE(replied.result, PollOutcome::Reply);
    QCOMPARE(good->GetChannel(0)->LastRequestTime, replied.answerTime);
    QCOMPARE(good->State, int(TLDevice::StateOk));
    QVERIFY(!good->IsPollTimerActive());
    QTest::qWait(50);
    QCOMPARE(m_sound.beeps, 0);
}

// --- Flags -----------------------------------------------------------------

void WorkersTest::stopFlagEmptiesTheRing_data()
{
    oneChannel_data();
}

void WorkersTest::stopFlagEmptiesTheRing()
{
    QFETCH(QString, transport);
    Globals::PollPauseFlag = 1; // holds the worker while the ring fills
    QList<TLDevice *> devices;
    for (int i = 0; i < 3; ++i) {
        devices << makeDevice(transport, MainUnit);
        queue(devices.last(), transport);
    }
    QTest::qWait(50);
    QCOMPARE(ring(transport).size(), std::size_t(3));

    Globals::PollStopFlag = 1;
    Globals::PollPauseFlag = 0;
    QTRY_COMPARE_WITH_TIMEOUT(ring(transport).size(), std::size_t(0), HandbackTimeoutMs);
    QTest::qWait(100);
    QVERIFY(m_outcomes.isEmpty());
    QVERIFY(peer(transport).requests().isEmpty());
    for (TLDevice *d : devices) {
        QCOMPARE(d->State, int(TLDevice::StateRequest)); // never handed back
        QVERIFY(!d->IsPollTimerActive());
    }

    // Requests queued after the restart are served again.
    Globals::PollStopFlag = 0;
    queue(devices.first(), transport);
    QTRY_COMPARE_WITH_TIMEOUT(m_outcomes.size(), 1, HandbackTimeoutMs);
    QCOMPARE(m_outcomes.first().request.device, devices.first());
}

void WorkersTest::pauseFlagHoldsTheRing()
{
    Globals::PollPauseFlag = 1;
    Globals::SchemeCommandFlag = 1;
    FakeScheme scheme;
    m_rtuWorker->SetScheme(&scheme);
    TLDevice *a = makeDevice(Rtu, MainUnit);
    TLDevice *b = makeDevice(Rtu, MainUnit);
    TLDevice *c = makeDevice(Tcp, MainUnit);
    TLDevice *d = makeDevice(Tcp, MainUnit);
    queue(a, Rtu);
    queue(b, Rtu);
    queue(c, Tcp);
    queue(d, Tcp);
    QTest::qWait(150);
    QVERIFY(m_outcomes.isEmpty());
    QCOMPARE(m_run->RtuRing.size(), std::size_t(2));
    QCOMPARE(m_run->EthRing.size(), std::size_t(2));
    QVERIFY(m_rtu.requests().isEmpty());
    QVERIFY(m_tcp.requests().isEmpty());
    QCOMPARE(scheme.calls.load(), 0); // nor does the scheme update run
    QCOMPARE(int(Globals::SchemeCommandFlag.load()), 1);

    Globals::PollPauseFlag = 0;
    QTRY_COMPARE_WITH_TIMEOUT(m_outcomes.size(), 4, HandbackTimeoutMs);
    QList<TLDevice *> rtuOrder, tcpOrder;
    for (const PollOutcome &o : std::as_const(m_outcomes)) {
        QCOMPARE(o.result, PollOutcome::Reply);
        (o.request.device->GetKind() == TLDevice::Kind::Com ? rtuOrder : tcpOrder) << o.request.device;
    }
    QCOMPARE(rtuOrder, (QList<TLDevice *>{a, b})); // one line: in ring order
    // Two TCP devices run side by side: either may come back first.
    QCOMPARE(tcpOrder.size(), 2);
    QVERIFY(tcpOrder.contains(c) && tcpOrder.contains(d));
    QTRY_COMPARE(scheme.calls.load(), 1);
    m_rtuWorker->requestStop(); // the scheme goes before the worker
    QVERIFY(m_rtuWorker->stopAndWait(HandbackTimeoutMs));
}

// --- Port slots ------------------------------------------------------------

void WorkersTest::slotContextKeptOpenOrClosed()
{
    // The slot's context and opened flag, read as the other users would.
    auto context = [this] {
        std::lock_guard<std::mutex> guard(slot()->Lock);
        return std::pair<const void *, int>(slot()->Context, int(slot()->Opened));
    };
    const std::pair<const void *, int> closed(nullptr, 0);
    TLDevice *good = makeDevice(Rtu, MainUnit);
    TLDevice *silent = makeDevice(Rtu, SilentUnit, {}, SilentWaitMs);

    // Closed after every request unless the slot keeps it open.
    queue(good, Rtu);
    QTRY_COMPARE_WITH_TIMEOUT(m_outcomes.size(), 1, HandbackTimeoutMs);
    QVERIFY(context() == closed);

    slot()->KeepPortOpen = 1;
    queue(good, Rtu);
    QTRY_COMPARE_WITH_TIMEOUT(m_outcomes.size(), 2, HandbackTimeoutMs);
    const auto opened = context();
    QVERIFY(opened.first);
    QCOMPARE(opened.second, 1);
    queue(good, Rtu);
    QTRY_COMPARE_WITH_TIMEOUT(m_outcomes.size(), 3, HandbackTimeoutMs);
    QVERIFY(context() == opened); // reused, not opened again

    // A failed read closes it even so; the next request opens it again.
    queue(silent, Rtu);
    QTRY_COMPARE_WITH_TIMEOUT(m_outcomes.size(), 4, HandbackTimeoutMs);
    QCOMPARE(m_outcomes[3].result, PollOutcome::NoAnswer);
    QVERIFY(context() == closed);
    queue(good, Rtu);
    QTRY_COMPARE_WITH_TIMEOUT(m_outcomes.size(), 5, HandbackTimeoutMs);
    QCOMPARE(m_outcomes[4].result, PollOutcome::Reply);
    QVERIFY(context().first);

    // A context another user closed meanwhile is opened anew.
    {
        std::lock_guard<std::mutex> guard(slot()->Lock);
        slot()->CloseContext();
    }
    queue(good, Rtu);
    QTRY_COMPARE_WITH_TIMEOUT(m_outcomes.size(), 6, HandbackTimeoutMs);
    QCOMPARE(m_outcomes[5].result, PollOutcome::Reply);
}

void WorkersTest::slotLockHoldsTheWorker()
{
    TLDevice *device = makeDevice(Rtu, MainUnit);
    {
        // Another user of the port (the parameter editor, say) is talking.
        std::lock_guard<std::mutex> guard(slot()->Lock);
        queue(device, Rtu);
        QTest::qWait(300);
        QVERIFY(m_rtu.requests().isEmpty());
        QVERIFY(m_outcomes.isEmpty());
    }
    QTRY_COMPARE_WITH_TIMEOUT(m_outcomes.size(), 1, HandbackTimeoutMs);
    QCOMPARE(m_outcomes.first().result, PollOutcome::Reply);
}

void WorkersTest::lamps()
{
    queue(makeDevice(Rtu, MainUnit), Rtu);
    QTRY_COMPARE_WITH_TIMEOUT(m_outcomes.size(), 1, HandbackTimeoutMs);
    QCOMPARE(m_lamps.tx, 1);
    QCOMPARE(m_lamps.rx, 1);

    queue(makeDevice(Rtu, SilentUnit, {}, SilentWaitMs), Rtu);
    QTRY_COMPARE_WITH_TIMEOUT(m_outcomes.size(), 2, HandbackTimeoutMs);
    QCOMPARE(m_lamps.tx, 2);
    QCOMPARE(m_lamps.rx, 1); // no answer, no receive lamp

    queue(makeDevice(Tcp, MainUnit), Tcp);
    QTRY_COMPARE_WITH_TIMEOUT(m_outcomes.size(), 3, HandbackTimeoutMs);
    QTest::qWait(20);
    QCOMPARE(m_lamps.tx, 2); // TCP shows none
    QCOMPARE(m_lamps.rx, 1);
    QVERIFY(!m_lamps.offGuiThread);
}

void WorkersTest::schemeUpdateOnTheWorker()
{
    // Without a scheme the flag is only cleared.
    Globals::SchemeCommandFlag = 1;
    QTRY_COMPARE(int(Globals::SchemeCommandFlag.load()), 0);

    FakeScheme scheme;
    m_rtuWorker->SetScheme(&scheme);
    Globals::SchemeCommandFlag = 1;
    QTRY_COMPARE(scheme.calls.load(), 1);
    QCOMPARE(int(Globals::SchemeCommandFlag.load()), 0);
    QVERIFY(scheme.thread.load() == m_rtuWorker.get());
    QTest::qWait(30);
    QCOMPARE(scheme.calls.load(), 1); // once per request of the flag

    // A scheme that fails is logged; polling goes on.
    scheme.fail = true;
    Globals::SchemeCommandFlag = 1;
    QTRY_COMPARE(scheme.calls.load(), 2);
    queue(makeDevice(Rtu, MainUnit), Rtu);
    QTRY_COMPARE_WITH_TIMEOUT(m_outcomes.size(), 1, HandbackTimeoutMs);
    QCOMPARE(m_outcomes.first().result, PollOutcome::Reply);

    m_rtuWorker->requestStop();
    QVERIFY(m_rtuWorker->stopAndWait(HandbackTimeoutMs));
}

// --- Bad input -------------------------------------------------------------

void WorkersTest::slaveAddresses_data()
{
    QTest::addColumn<QString>("transport");
    QTest::addColumn<int>("address");
    QTest::addColumn<bool>("accepted");
    // Gateways and TCP-native devices answer unit 0 or 255; on a serial
    // line 0 is the broadcast and 248..255 are reserved.
    for (int a : {0, 248, 255, 256, 65535})
        QTest::newRow(qPrintable(QStringLiteral("tcp: %1").arg(a))) << Tcp << a << (a <= 255);
    for (int a : {0, 248, 255, 65535})
        QTest::newRow(qPrintable(QStringLiteral("rtu: %1").arg(a))) << Rtu << a << false;
}

void WorkersTest::slaveAddresses()
{
    QFETCH(QString, transport);
    QFETCH(int, address);
    QFETCH(bool, accepted);
    const LogMark log;
    TLDevice *device = makeDevice(transport, MainUnit);
    device->RS_ADDRESS = address;
    queue(device, transport);
    QTRY_COMPARE_WITH_TIMEOUT(m_outcomes.size(), 1, HandbackTimeoutMs);

    if (accepted) {
        const PollOutcome &o = m_outcomes.first();
        QCOMPARE(o.result, PollOutcome::Reply);
        QCOMPARE(int(o.values.front().words[0]), 1000 + address);
        const QList<ModbusPeerRequest> asked = peer(transport).requests();
        QCOMPARE(asked.size(), 1);
        QCOMPARE(asked.first().unit, address);
        QCOMPARE(device->State, int(TLDevice::StateOk));
        return;
    }

    QCOMPARE(m_outcomes.first().result, PollOutcome::AddressError);
    QCOMPARE(device->LabelSuffix, suffix(QStringLiteral("Ошибка адреса устройства")));
    QCOMPARE(device->GetChannel(0)->State, int(TLChannel::StateError));
    QCOMPARE(device->Retries, 1);
    QVERIFY(device->IsPollTimerActive());
    QVERIFY(peer(transport).requests().isEmpty());

    // One log line names the device and the reason, however often the
    // request is refused, until polling starts again.
    const QString line = logName(device) + QStringLiteral(" not polled: Ошибка адреса устройства: slave address %1")
                                               .arg(address);
    QCOMPARE(log.count(line), 1);
    for (int n = 2; n <= 3; ++n) {
        queue(device, transport);
        QTRY_COMPARE_WITH_TIMEOUT(m_outcomes.size(), n, HandbackTimeoutMs);
    }
    QCOMPARE(log.count(line), 1);
    m_run->SetPollingOn(false);
    m_run->SetPollingOn(true);
    queue(device, transport);
    QTRY_COMPARE_WITH_TIMEOUT(m_outcomes.size(), 4, HandbackTimeoutMs);
    QCOMPARE(log.count(line), 2);

    // The process lives on, and so does the worker.
    queue(makeDevice(transport, MainUnit), transport);
    QTRY_COMPARE_WITH_TIMEOUT(m_outcomes.size(), 5, HandbackTimeoutMs);
    QCOMPARE(m_outcomes.last().result, PollOutcome::Reply);
}

// The demo type's channels sit ten registers apart: one read of 31
// registers, which a slave mapping only those four registers refuses.
void WorkersTest::gapsReadRunByRun_data()
{
    oneChannel_data();
}

void WorkersTest::gapsReadRunByRun()
{
    QFETCH(QString, transport);
    const Reads merged{{100, 31}};
    const Reads runs{{100, 1}, {110, 1}, {120, 1}, {130, 1}};
    auto asked = [&] {
        Reads r;
        for (const ModbusPeerRequest &q : peer(transport).requests())
            r << qMakePair(q.address, q.count);
        peer(transport).clearRequests();
        return r;
    };
    auto wordsRead = [&](const PollOutcome &o) {
        QList<int> w;
        for (const PollOutcome::ChannelValue &v : o.values)
            w << v.words[0];
        return w;
    };
    const QList<int> expected{11, 55, 66, 77};
    const LogMark log;

    TLDevice *device = makeDevice(transport, SparseUnit);
    const QString line = logName(device) + QStringLiteral(": the slave refuses a read across the gaps");
    queue(device, transport);
    QTRY_COMPARE_WITH_TIMEOUT(m_outcomes.size(), 1, HandbackTimeoutMs);
    QCOMPARE(m_outcomes[0].result, PollOutcome::Reply);
    QCOMPARE(wordsRead(m_outcomes[0]), expected);
    QCOMPARE(asked(), merged + runs);
    QCOMPARE(device->State, int(TLDevice::StateOk));
    for (int i = 0; i < device->GetChannelCount(); ++i)
        QCOMPARE(device->GetChannel(i)->LastRequestTime, m_outcomes[0].answerTime);
    QCOMPARE(log.count(line), 1);

    // Remembered: the next polls read run by run at once, and log nothing.
    for (int n = 2; n <= 3; ++n) {
        queue(device, transport);
        QTRY_COMPARE_WITH_TIMEOUT(m_outcomes.size(), n, HandbackTimeoutMs);
        QCOMPARE(m_outcomes.last().result, PollOutcome::Reply);
        QCOMPARE(wordsRead(m_outcomes.last()), expected);
        QCOMPARE(asked(), runs);
    }
    QCOMPARE(log.count(line), 1);

    // A slave that maps the gaps keeps its single read.
    TLDevice *full = makeDevice(transport, MainUnit);
    queue(full, transport);
    QTRY_COMPARE_WITH_TIMEOUT(m_outcomes.size(), 4, HandbackTimeoutMs);
    QCOMPARE(asked(), merged);

    // Until polling starts again.
    m_run->SetPollingOn(false);
    m_run->SetPollingOn(true);
    queue(device, transport);
    QTRY_COMPARE_WITH_TIMEOUT(m_outcomes.size(), 5, HandbackTimeoutMs);
    QCOMPARE(m_outcomes.last().result, PollOutcome::Reply);
    QCOMPARE(asked(), merged + runs);
    QCOMPARE(log.count(line), 2);

    // A slave that refuses every read still fails, run by run too.
    TLDevice *failing = makeDevice(transport, FailingUnit, {}, SilentWaitMs);
    queue(failing, transport);
    QTRY_COMPARE_WITH_TIMEOUT(m_outcomes.size(), 6, HandbackTimeoutMs);
    QCOMPARE(m_outcomes.last().result, PollOutcome::NoAnswer);
    QCOMPARE(asked(), (Reads{{100, 31}, {100, 1}}));
    QCOMPARE(failing->LabelSuffix, suffix(QStringLiteral("Нет ответа")));
}

// A description that broke off while the channels were made: the device is
// polled with the channels it has, and the requests cover only those.
void WorkersTest::incompleteDescription_data()
{
    oneChannel_data();
}

void WorkersTest::incompleteDescription()
{
    QFETCH(QString, transport);
    TLDevice *device = makeDevice(transport, MainUnit, {}, AnswerWaitMs, DescriptionSeed::IncompleteType);
    QCOMPARE(device->GetDescriptionModel()->GetChannelSetCount(), 3);
    QCOMPARE(device->GetChannelCount(), 1);
    QCOMPARE(device->State, int(TLDevice::StateOk));
    QVERIFY(device->CanRequest());

    queue(device, transport);
    QTRY_COMPARE_WITH_TIMEOUT(m_outcomes.size(), 1, HandbackTimeoutMs);
    const PollOutcome &o = m_outcomes.first();
    QCOMPARE(o.result, PollOutcome::Reply);
    QCOMPARE(int(o.values.size()), 1);
    QCOMPARE(o.values.front().channel, device->GetChannel(0));
    QCOMPARE(int(o.values.front().words[0]), 11);
    const QList<ModbusPeerRequest> asked = peer(transport).requests();
    QCOMPARE(asked.size(), 1);
    QVERIFY(asked.first() == (ModbusPeerRequest{MainUnit, 3, 100, 1, {}}));
    QCOMPARE(device->State, int(TLDevice::StateOk));
    QCOMPARE(device->GetChannel(0)->State, int(TLChannel::StateOk));
    QCOMPARE(device->GetChannel(0)->LastRequestTime, o.answerTime);
}

// Replies that do not match the request are failed exchanges, never values.
void WorkersTest::faultyReplies_data()
{
    QTest::addColumn<QString>("transport");
    QTest::addColumn<int>("unit");
    QTest::addColumn<QString>("why"); // in the log's detail; empty: a correct reply

    QTest::newRow("tcp: correct") << Tcp << FaultyGoodUnit << QString();
    QTest::newRow("tcp: other unit id") << Tcp << 2 << "unit id 3 in the reply, asked 2";
    QTest::newRow("tcp: other transaction id") << Tcp << 3 << "transaction id";
    QTest::newRow("tcp: other function") << Tcp << 4 << "function 4 in the reply";
    QTest::newRow("tcp: MBAP length 0") << Tcp << 5 << "MBAP length 0 ";
    QTest::newRow("tcp: MBAP length 0xFFFF") << Tcp << 6 << "MBAP length 65535 ";
    QTest::newRow("tcp: byte count past the data") << Tcp << 7 << "byte count 10 for 4 registers";
    QTest::newRow("tcp: a register short") << Tcp << 8 << "byte count 6 for 4 registers";
    QTest::newRow("tcp: protocol id 1") << Tcp << 9 << "protocol id 1";
    QTest::newRow("tcp: MBAP length short of the data") << Tcp << 12 << "MBAP length 10 for 4 registers";
    QTest::newRow("tcp: bytes beyond the reply") << Tcp << 13 << "bytes beyond the reply";
    QTest::newRow("rtu: correct") << Rtu << FaultyGoodUnit << QString();
    QTest::newRow("rtu: other slave") << Rtu << 2 << "slave 3 in the reply, asked 2";
    QTest::newRow("rtu: other function") << Rtu << 4 << "function 4 in the reply";
    QTest::newRow("rtu: byte count past the data") << Rtu << 7 << "byte count 10 for 4 registers";
    QTest::newRow("rtu: a register short") << Rtu << 8 << "byte count 6 for 4 registers";
    QTest::newRow("rtu: CRC") << Rtu << 11 << "CRC error";
    // A stray byte before the reply is passed over; a reply with another
    // frame right behind it is not trusted.
    QTest::newRow("rtu: a stray byte first") << Rtu << 32 << QString();
    QTest::newRow("rtu: a stray byte like the unit id first") << Rtu << 33 << QString();
    QTest::newRow("rtu: a second frame right behind") << Rtu << 34 << "bytes right behind the reply";
}

void WorkersTest::faultyReplies()
{
    QFETCH(QString, transport);
    QFETCH(int, unit);
    QFETCH(QString, why);
    const Layout layout = faultyLayout();
    for (int round = 1; round <= 2; ++round) {
        TLDevice *device = makeFaultyDevice(transport, unit, layout, AnswerWaitMs);
        queue(device, transport);
        QTRY_COMPARE_WITH_TIMEOUT(m_outcomes.size(), round, HandbackTimeoutMs);
        const PollOutcome &o = m_outcomes.last();
        QCOMPARE(peer(transport == Tcp ? QStringLiteral("faulty-tcp") : QStringLiteral("faulty-rtu")).requests().size(),
                 round);
        if (why.isEmpty()) {
            QCOMPARE(o.result, PollOutcome::Reply);
            for (int i = 0; i < layout.size(); ++i) {
                QCOMPARE(int(o.values[std::size_t(i)].words[0]), layout[i].address);
                QCOMPARE(device->GetChannel(i)->Value, layout[i].value);
            }
            continue;
        }
        QCOMPARE(o.result, PollOutcome::NoAnswer);
        QVERIFY(o.values.empty());
        QVERIFY2(o.detail.contains(why), qPrintable(o.detail));
        QCOMPARE(device->LabelSuffix, suffix(QStringLiteral("Нет ответа")));
        for (int i = 0; i < device->GetChannelCount(); ++i) {
            QCOMPARE(device->GetChannel(i)->State, int(TLChannel::StateError));
            QVERIFY(!device->GetChannel(i)->LastRequestTime.isValid());
        }
    }
}

// A slave that sends a correct reply one byte every 450 ms: each exchange
// ends at about the device's WaitInterval, and a stop does not wait for it.
void WorkersTest::slowSlaveBounded_data()
{
    oneChannel_data();
}

void WorkersTest::slowSlaveBounded()
{
    QFETCH(QString, transport);
    const Layout layout = faultyLayout();
    // The first byte comes 450 ms after the request: the wait leaves it room
    // on a loaded machine, so what is bounded is the whole reply.
    constexpr int WaitMs = 800;
    TLDevice *device = makeFaultyDevice(transport, FaultySlowUnit, layout, WaitMs);
    QElapsedTimer clock;
    clock.start();
    queue(device, transport);
    QTRY_COMPARE_WITH_TIMEOUT(m_outcomes.size(), 1, HandbackTimeoutMs);
    const qint64 took = clock.elapsed();
    QCOMPARE(m_outcomes.first().result, PollOutcome::NoAnswer);
    QVERIFY2(m_outcomes.first().detail.contains(QStringLiteral("not complete within")),
             qPrintable(m_outcomes.first().detail));
    // The whole reply would take 15 (TCP) or 13 (RTU) × 450 ms.
    QVERIFY2(took < WaitMs + 1000, qPrintable(QString::number(took)));

    // With a long WaitInterval the exchange is under way when the program
    // closes: the stop cuts it short and counts nothing against the device.
    // On the serial line the slow reply still comes in: the next request
    // waits for the line to fall quiet, and the stop cuts that wait short.
    TLDevice *patient = makeFaultyDevice(transport, FaultySlowUnit, layout, 20000);
    queue(patient, transport);
    if (transport == Tcp) {
        QTRY_COMPARE_WITH_TIMEOUT(peer(QStringLiteral("faulty-tcp")).requests().size(), 2, HandbackTimeoutMs);
    } else {
        QTRY_COMPARE_WITH_TIMEOUT(patient->PollsInHand.load(), 1, HandbackTimeoutMs);
    }
    QTest::qWait(200);
    clock.restart();
    m_rtuWorker->requestStop();
    m_ethWorker->requestStop();
    QVERIFY(m_rtuWorker->stopAndWait(5000));
    QVERIFY(m_ethWorker->stopAndWait(5000));
    const qint64 stopTook = clock.elapsed();
    QVERIFY2(stopTook < 1500, qPrintable(QString::number(stopTook)));
    QCOMPARE(m_outcomes.size(), 2);
    QCOMPARE(m_outcomes.last().result, PollOutcome::Cancelled);
    if (transport == Rtu)
        QCOMPARE(peer(QStringLiteral("faulty-rtu")).requests().size(), 1);
    QCOMPARE(patient->Retries, 0);
    QVERIFY(patient->LabelSuffix.isEmpty());
    QCOMPARE(patient->GetChannel(0)->State, int(TLChannel::StateWaiting));
    QCOMPARE(patient->EthRequestPending.load() + patient->RtuRequestPending.load(), 0);
}

// A gateway answers 700 ms late, past the device's 500 ms wait, and hands
// each late answer to the connection of the next request: whether it comes
// while the next request waits or before that one goes out, no request
// takes an earlier one's answer for its own. What was read away is logged.
void WorkersTest::lateAnswerNeverTakenForTheNext()
{
    const Layout layout = faultyLayout();
    constexpr int WaitMs = 500;
    const LogMark log;
    for (int round = 1; round <= 3; ++round) {
        // The second answer is due before the third request connects.
        if (round == 3)
            QTest::qWait(400);
        TLDevice *device = makeFaultyDevice(Tcp, FaultyGatewayUnit, layout, WaitMs);
        queue(device, Tcp);
        QTRY_COMPARE_WITH_TIMEOUT(m_outcomes.size(), round, HandbackTimeoutMs);
        const PollOutcome &o = m_outcomes.last();
        QCOMPARE(o.result, PollOutcome::NoAnswer);
        QVERIFY2(o.detail.contains(QStringLiteral("no answer within %1 ms").arg(WaitMs)), qPrintable(o.detail));
        QVERIFY(o.values.empty());
        for (int i = 0; i < device->GetChannelCount(); ++i)
            QVERIFY(!device->GetChannel(i)->LastRequestTime.isValid());
    }
    QCOMPARE(peer(QStringLiteral("faulty-tcp")).requests().size(), 3);
    QTRY_VERIFY2_WITH_TIMEOUT(log.count(QStringLiteral("read away and not taken as an answer")) >= 2,
                              qPrintable(log.text()), HandbackTimeoutMs);
}

// A slave on a serial line answers some reads of a tracing unit past the
// device's 500 ms wait, serving the line in turn: requests that came
// meanwhile are answered after the late one, each after the slave's
// turnaround. Polled every second, as a whole or channel by channel, alone
// or beside another unit on the line, no channel ever takes an answer that
// is not its own read's: the late reads are never taken, no read is taken
// twice, and each channel's value is its own register's. Late by a few
// hundred ms or by seconds, once or every third read, whether the slave's
// next answer follows its late one at once or a turnaround later (the two
// turnarounds of a row run side by side, a line each). A unit that always
// answers late is a unit that does not answer: nothing of it is taken.
void WorkersTest::lateRtuAnswerNeverTaken_data()
{
    QTest::addColumn<bool>("whole");    // polled as a whole, else channel by channel
    QTest::addColumn<QString>("late");  // TracingUnit's late reads
    QTest::addColumn<int>("lateMs");
    QTest::addColumn<QString>("lost");  // TracingUnit's reads never answered
    QTest::addColumn<QList<int>>("turnarounds"); // ms; a line and a slave each
    QTest::addColumn<bool>("twoUnits"); // OtherTracingUnit on the same line, answering in time
    QTest::addColumn<int>("runMs");
    QTest::addColumn<int>("minimum");   // replies TracingUnit gets at least on each line

    const QList<int> atOnce{0};
    const QList<int> turnarounds{1, 20};
    const QString everyThird = QStringLiteral("every3");
    QTest::newRow("whole device, one read 1200 ms late") << true << "2" << 1200 << "" << atOnce << false << 7000 << 3;
    QTest::newRow("channel by channel, one read 700 ms late") << false << "3" << 700 << "" << atOnce << false << 7000 << 6;
    QTest::newRow("whole device, every read late") << true << "all" << 1200 << "" << atOnce << false << 7000 << 0;
    QTest::newRow("channel by channel, every read late") << false << "all" << 700 << "" << atOnce << false << 7000 << 0;
    QTest::newRow("two units, whole devices, one read 1200 ms late")
        << true << "2" << 1200 << "" << atOnce << true << 7000 << 3;
    QTest::newRow("two units, channel by channel, one read 700 ms late")
        << false << "3" << 700 << "" << atOnce << true << 7000 << 6;
    // Every third read late: the slave's next answer comes right behind a
    // late one. Every read late: the next answer comes as late as the last.
    for (const int lateMs : {1600, 5000}) {
        const int runMs = 3500 + lateMs;
        QTest::addRow("whole device, every third read %d ms late", lateMs)
            << true << everyThird << lateMs << "" << turnarounds << false << runMs << 2;
        QTest::addRow("channel by channel, every third read %d ms late", lateMs)
            << false << everyThird << lateMs << "" << turnarounds << false << runMs << 2;
    }
    for (const int lateMs : {1700, 2500}) {
        const int runMs = 3500 + lateMs;
        QTest::addRow("whole device, every read %d ms late", lateMs)
            << true << "all" << lateMs << "" << turnarounds << false << runMs << 0;
        QTest::addRow("channel by channel, every read %d ms late", lateMs)
            << false << "all" << lateMs << "" << turnarounds << false << runMs << 0;
    }
    // A read the slave never heard: the unit's next answer, alone on the line,
    // is its own, and the unit goes on answering.
    QTest::newRow("whole device, every fourth read lost")
        << true << "" << 0 << "every4" << turnarounds << false << 7000 << 3;
    QTest::newRow("channel by channel, every fourth read lost")
        << false << "" << 0 << "every4" << turnarounds << false << 7000 << 3;
}

void WorkersTest::lateRtuAnswerNeverTaken()
{
    QFETCH(bool, whole);
    QFETCH(QString, late);
    QFETCH(int, lateMs);
    QFETCH(QString, lost);
    QFETCH(QList<int>, turnarounds);
    QFETCH(bool, twoUnits);
    QFETCH(int, runMs);
    QFETCH(int, minimum);
    constexpr int WaitMs = 500;
    const int interval = GlobalOptions.IntervalReplyAnswer;
    const auto restore = qScopeGuard([interval] { GlobalOptions.IntervalReplyAnswer = interval; });
    GlobalOptions.IntervalReplyAnswer = 1;

    // A line of its own, with its own slave, per turnaround.
    struct Line
    {
        PtyPair pty;
        ModbusPeer slave;
        lCP *slot = nullptr;
        int turnaround = 0;
        QList<TLDevice *> devices;
    };
    std::vector<std::unique_ptr<Line>> lines;
    const auto closeLines = qScopeGuard([&lines] {
        for (const auto &l : lines) {
            if (!l->slot)
                continue;
            std::lock_guard<std::mutex> guard(l->slot->Lock);
            l->slot->CloseContext();
        }
    });
    const Layout layout{ch(100, Register::TypeUInt16, 0), ch(101, Register::TypeUInt16, 0)};
    for (const int turnaround : std::as_const(turnarounds)) {
        auto l = std::make_unique<Line>();
        l->turnaround = turnaround;
        QVERIFY2(l->pty.start(), qPrintable(l->pty.errorString()));
        QStringList options{QStringLiteral("--turnaround-ms"), QString::number(turnaround)};
        if (!late.isEmpty())
            options << QStringLiteral("--late") << QStringLiteral("%1:%2").arg(TracingUnit).arg(late)
                    << QStringLiteral("--late-ms") << QString::number(lateMs);
        if (!lost.isEmpty())
            options << QStringLiteral("--lost") << QStringLiteral("%1:%2").arg(TracingUnit).arg(lost);
        QVERIFY2(l->slave.startFaultyRtu(l->pty.linkB(), options), qPrintable(l->slave.errorString()));
        const int number = LateComNumber + int(lines.size());
        QVERIFY(MapComPort(Globals::SettingsFile, number, l->pty.linkA()));
        l->slot = m_run->PortSlot(number);
        {
            std::lock_guard<std::mutex> guard(l->slot->Lock);
            l->slot->CloseContext();
        }
        l->slot->Init(number);
        l->slot->LoadSettings(Globals::SettingsFile);
        lines.push_back(std::move(l));
    }
    for (const auto &l : lines) {
        for (int unit : twoUnits ? QList<int>{TracingUnit, OtherTracingUnit} : QList<int>{TracingUnit}) {
            TLDevice *d = makeDevice(Rtu, unit, layout, WaitMs);
            d->Slot = l->slot;
            d->PERIOD_REQUEST = 1;
            d->Countdown = 1;
            if (!whole) {
                d->SetMassRequest(0);
                for (int i = 0; i < d->GetChannelCount(); ++i)
                    d->GetChannel(i)->RequestInterval = 1;
            }
            l->devices << d;
        }
    }
    for (const auto &l : lines)
        for (TLDevice *d : std::as_const(l->devices))
            d->Start();
    QTest::qWait(runMs);
    // Polling stops; what is under way comes back.
    m_run->SetPollingOn(false);
    QList<TLDevice *> devices;
    for (const auto &l : lines)
        devices << l->devices;
    for (TLDevice *d : std::as_const(devices))
        d->Stop();
    QTRY_VERIFY_WITH_TIMEOUT(std::all_of(devices.begin(), devices.end(),
                                         [](TLDevice *d) { return d->PollsInHand.load() == 0; }),
                             HandbackTimeoutMs);

    const bool allLate = late == QLatin1String("all");
    // The reads the slave answers late: a list, or every k-th.
    const int every = late.startsWith(QLatin1String("every")) ? late.mid(5).toInt() : 0;
    QSet<int> lateReads;
    for (const QString &n : late.split(QLatin1Char(','), Qt::SkipEmptyParts))
        lateReads << n.toInt();
    const auto answeredLate = [&](int read) {
        return allLate || lateReads.contains(read) || (every > 0 && read % every == 0);
    };
    // Every exchange here sends one read, and a device's outcomes come back
    // in the order sent: the k-th read a unit was sent is the slave's k-th
    // of that unit, and a reply must carry that read's registers.
    QMap<TLDevice *, int> replies, failures, sent;
    QMap<TLChannel *, int> lastRead;
    QStringList wrong;
    for (const PollOutcome &o : std::as_const(m_outcomes)) {
        TLDevice *d = o.request.device;
        if (!devices.contains(d))
            continue;
        if (o.result != PollOutcome::Reply) {
            ++failures[d];
            if (o.result == PollOutcome::NoAnswer && !o.detail.contains(QStringLiteral("was not sent")))
                ++sent[d];
            continue;
        }
        ++replies[d];
        const int asked = ++sent[d];
        const auto line = std::find_if(lines.begin(), lines.end(), [d](const auto &l) { return l->devices.contains(d); });
        for (const PollOutcome::ChannelValue &v : o.values) {
            const int word = v.words[0];
            const int read = word >> 4;
            const int reg = v.channel->RegisterAddress;
            const QString where = QStringLiteral("turnaround %1 ms, unit %2, register %3, read %4: took read %5 (word %6)")
                                      .arg((*line)->turnaround).arg(d->RS_ADDRESS).arg(reg).arg(asked).arg(read).arg(word);
            if ((word & 15) != reg % 16)
                wrong << where + QStringLiteral(", another register's");
            else if (d->RS_ADDRESS == TracingUnit && answeredLate(read))
                wrong << where + QStringLiteral(", answered late");
            else if (read != asked)
                wrong << where + QStringLiteral(", another read's");
            lastRead[v.channel] = read;
        }
    }
    QVERIFY2(wrong.isEmpty(), qPrintable(wrong.join(QLatin1Char('\n'))));
    // What the channels hold is the last answer they took.
    for (auto it = lastRead.cbegin(); it != lastRead.cend(); ++it)
        QCOMPARE(int(it.key()->Value) >> 4, it.value());
    for (const auto &l : lines) {
        for (TLDevice *d : std::as_const(l->devices)) {
            const QString what = QStringLiteral("turnaround %1 ms, unit %2: %3 replies, %4 failures")
                                     .arg(l->turnaround).arg(d->RS_ADDRESS).arg(replies.value(d)).arg(failures.value(d));
            qInfo("%s", qPrintable(what));
            if (d->RS_ADDRESS == TracingUnit && allLate) {
                QVERIFY2(replies.value(d) == 0 && failures.value(d) >= 2, qPrintable(what));
                for (int i = 0; i < d->GetChannelCount(); ++i)
                    QVERIFY(!d->GetChannel(i)->LastRequestTime.isValid());
            } else {
                QVERIFY2(replies.value(d) >= minimum, qPrintable(what));
            }
        }
    }
}

void WorkersTest::answerSentUnaskedNeverTaken_data()
{
    QTest::addColumn<QString>("planted");
    QTest::newRow("values") << "read";
    QTest::newRow("a device error") << "exception";
}

// A slave sends a whole reply as soon as it accepts a connection, one a
// master counting its transactions from 1 would take for its first answer,
// and then answers the request correctly: the right values are stored, the
// planted ones never, and the planted reply is logged.
void WorkersTest::answerSentUnaskedNeverTaken()
{
    QFETCH(QString, planted);
    ModbusPeer planting;
    QVERIFY2(planting.startFaultyTcp(0, {QStringLiteral("--plant"), planted}), qPrintable(planting.errorString()));
    const Layout layout = faultyLayout();
    const LogMark log;
    for (int round = 1; round <= 3; ++round) {
        TLDevice *device = makeFaultyDevice(Tcp, FaultyGoodUnit, layout, AnswerWaitMs);
        device->ETH_Port = QString::number(planting.port());
        queue(device, Tcp);
        QTRY_COMPARE_WITH_TIMEOUT(m_outcomes.size(), round, HandbackTimeoutMs);
        const PollOutcome &o = m_outcomes.last();
        QVERIFY2(o.result == PollOutcome::Reply, qPrintable(o.detail));
        for (int i = 0; i < layout.size(); ++i) {
            QCOMPARE(int(o.values[std::size_t(i)].words[0]), layout[i].address);
            QCOMPARE(device->GetChannel(i)->Value, layout[i].value);
        }
    }
    QCOMPARE(planting.requests().size(), 3);
    QVERIFY2(log.count(QStringLiteral("read away and not taken as an answer")) == 3, qPrintable(log.text()));
}

// The issue as seen by an operator: a good TCP device beside a slow one
// keeps being polled every second or so.
void WorkersTest::goodDeviceKeepsItsRate()
{
    const Layout layout = faultyLayout();
    TLDevice *slow = makeFaultyDevice(Tcp, FaultySlowUnit, layout, 500);
    TLDevice *good = makeDevice(Tcp, MainUnit);
    for (TLDevice *d : {slow, good}) {
        d->PERIOD_REQUEST = 1;
        d->Countdown = 1;
        d->Start();
        QVERIFY(d->IsPollTimerActive());
    }
    constexpr int RunMs = 6000;
    QTest::qWait(RunMs);
    slow->Stop();
    good->Stop();

    QList<QDateTime> goodReplies;
    int slowFailures = 0;
    for (const PollOutcome &o : std::as_const(m_outcomes)) {
        if (o.request.device == good && o.ok())
            goodReplies << o.answerTime;
        else if (o.request.device == slow && o.result == PollOutcome::NoAnswer)
            ++slowFailures;
    }
    qint64 longestGap = 0;
    for (int i = 1; i < goodReplies.size(); ++i)
        longestGap = std::max(longestGap, goodReplies[i - 1].msecsTo(goodReplies[i]));
    qInfo("in %d ms: good device %d replies, longest gap %lld ms; slow device %d failed requests", RunMs,
          int(goodReplies.size()), longestGap, slowFailures);
    QVERIFY(slowFailures >= 2);
    QVERIFY(goodReplies.size() >= 3);
    QVERIFY(longestGap < 3000);
}

// Devices served side by side each keep their own sequence. Every round
// queues all of them and waits for all hand-backs; per device the result,
// the retry count, the states and the countdown follow what its slave did,
// as if it were polled alone. Over TCP a silent device costs only its own
// wait (those that answer come back first); on one serial line the devices
// take their turns in ring order.
void WorkersTest::overlappingDevices_data()
{
    QTest::addColumn<QString>("transport");
    QTest::addColumn<QList<int>>("units"); // one device per unit id, queued in this order
    QTest::newRow("tcp: answering among silent") << Tcp << QList<int>{SilentUnit, MainUnit, SilentUnit, MainUnit};
    QTest::newRow("tcp: refusing, silent and answering") << Tcp << QList<int>{FailingUnit, SilentUnit, MainUnit};
    QTest::newRow("rtu: one line in turn") << Rtu << QList<int>{SilentUnit, MainUnit, FailingUnit};
}

void WorkersTest::overlappingDevices()
{
    QFETCH(QString, transport);
    QFETCH(QList<int>, units);
    QList<TLDevice *> devices;
    for (int unit : units)
        devices << makeDevice(transport, unit, {}, SilentWaitMs);
    const int limit = GlobalOptions.CountReplyAnswer; // failures counted before the device is in error
    for (int round = 1; round <= limit + 1; ++round) {
        const int before = int(m_outcomes.size());
        for (TLDevice *d : devices) {
            d->DisablePollTimer(); // as the tick that queues it does
            queue(d, transport);
            QCOMPARE(d->EthRequestPending.load() + d->RtuRequestPending.load(), 1); // under way
        }
        QTRY_COMPARE_WITH_TIMEOUT(int(m_outcomes.size()), before + int(devices.size()), HandbackTimeoutMs);
        QList<TLDevice *> order;
        for (int i = before; i < m_outcomes.size(); ++i)
            order << m_outcomes[i].request.device;
        for (int i = 0; i < devices.size(); ++i) {
            TLDevice *d = devices[i];
            const QString where = QStringLiteral("round %1, device %2 (unit %3)").arg(round).arg(i).arg(units[i]);
            QCOMPARE(order.count(d), 1); // one hand-back per request
            const PollOutcome &o = m_outcomes[before + int(order.indexOf(d))];
            QCOMPARE(d->EthRequestPending.load() + d->RtuRequestPending.load(), 0);
            QCOMPARE(d->PollsInHand.load(), 0);
            QVERIFY2(d->IsPollTimerActive(), qPrintable(where));
            if (units[i] == MainUnit) {
                QVERIFY2(o.result == PollOutcome::Reply, qPrintable(where));
                QCOMPARE(d->State, int(TLDevice::StateOk));
                QCOMPARE(d->Retries, 0);
                QCOMPARE(d->GetChannel(0)->State, int(TLChannel::StateOk));
                QVERIFY(d->LabelSuffix.isEmpty());
                continue;
            }
            QVERIFY2(o.result == PollOutcome::NoAnswer, qPrintable(where));
            QCOMPARE(d->LabelSuffix, suffix(QStringLiteral("Нет ответа")));
            QCOMPARE(d->GetChannel(0)->State, int(TLChannel::StateError));
            // Retried up to the limit, then in error with the count back at 0.
            QCOMPARE(d->Retries, round <= limit ? round : 0);
            QCOMPARE(d->State, int(round <= limit ? TLDevice::StateRequest : TLDevice::StateError));
        }
        if (transport == Rtu) {
            QCOMPARE(order, devices);
        } else {
            // Every answering device came back before every silent one.
            int lastAnswer = -1, firstSilent = int(order.size());
            for (int k = 0; k < order.size(); ++k) {
                const int unit = units[devices.indexOf(order[k])];
                if (unit == MainUnit)
                    lastAnswer = k;
                else if (unit == SilentUnit)
                    firstSilent = std::min(firstSilent, k);
            }
            QVERIFY2(lastAnswer < firstSilent, qPrintable(QStringLiteral("round %1").arg(round)));
        }
    }
}

// Two COM ports are two lines: a device that does not answer on one holds
// up only its own line.
void WorkersTest::linesDoNotWaitForEachOther()
{
    constexpr int LongWaitMs = 1500;
    TLDevice *silent = makeDevice(Rtu, SilentUnit, {}, LongWaitMs);
    TLDevice *other = makeFaultyDevice(Rtu, FaultyGoodUnit, faultyLayout(), AnswerWaitMs);
    QVERIFY(silent->Slot != other->Slot);
    QElapsedTimer timer;
    timer.start();
    queue(silent, Rtu);
    queue(other, Rtu);
    QTRY_COMPARE_WITH_TIMEOUT(m_outcomes.size(), 1, HandbackTimeoutMs);
    QCOMPARE(m_outcomes.first().request.device, other);
    QCOMPARE(m_outcomes.first().result, PollOutcome::Reply);
    QVERIFY2(timer.elapsed() < LongWaitMs, qPrintable(QString::number(timer.elapsed())));
    QTRY_COMPARE_WITH_TIMEOUT(m_outcomes.size(), 2, HandbackTimeoutMs);
    QCOMPARE(m_outcomes.last().result, PollOutcome::NoAnswer);
}

// The requests of one device never overlap: channel requests queued back
// to back reach the slave and come back in ring order, also beside another
// device's.
void WorkersTest::oneDeviceInRingOrder_data()
{
    oneChannel_data();
}

void WorkersTest::oneDeviceInRingOrder()
{
    QFETCH(QString, transport);
    TLDevice *device = makeDevice(transport, MainUnit);
    TLDevice *other = makeDevice(transport, MainUnit);
    device->SetMassRequest(0);
    QList<TLChannel *> queued;
    for (int round = 0; round < 3; ++round) {
        for (int i = device->GetChannelCount() - 1; i >= 0; --i) {
            queue(device->GetChannel(i), transport);
            queued << device->GetChannel(i);
        }
        queue(other, transport);
    }
    const int total = int(queued.size()) + 3;
    QTRY_COMPARE_WITH_TIMEOUT(int(m_outcomes.size()), total, HandbackTimeoutMs);
    QList<TLChannel *> handedBack;
    for (const PollOutcome &o : std::as_const(m_outcomes)) {
        QCOMPARE(o.result, PollOutcome::Reply);
        if (o.request.device == device)
            handedBack << o.request.channel;
    }
    QCOMPARE(handedBack, queued);
    QList<int> asked, expected;
    for (const ModbusPeerRequest &r : peer(transport).requests())
        if (r.count == 1) // the other device reads 100..130 in one
            asked << r.address;
    for (TLChannel *c : std::as_const(queued))
        expected << c->RegisterAddress;
    QCOMPARE(asked, expected);
    QCOMPARE(device->PollsInHand.load() + other->PollsInHand.load(), 0);
}

void WorkersTest::badTcpPort_data()
{
    QTest::addColumn<QString>("port");
    QTest::addColumn<QString>("ip");
    QTest::newRow("not a number") << QStringLiteral("abc") << QStringLiteral("127.0.0.1");
    QTest::newRow("number and text") << QStringLiteral("502x") << QStringLiteral("127.0.0.1");
    QTest::newRow("empty") << QString() << QStringLiteral("127.0.0.1");
    QTest::newRow("zero") << QStringLiteral("0") << QStringLiteral("127.0.0.1");
    QTest::newRow("negative") << QStringLiteral("-502") << QStringLiteral("127.0.0.1");
    QTest::newRow("too large") << QStringLiteral("70000") << QStringLiteral("127.0.0.1");
    QTest::newRow("nobody listens") << QStringLiteral("1") << QStringLiteral("127.0.0.1");
    QTest::newRow("no address") << QStringLiteral("502") << QString();
    QTest::newRow("not an address") << QStringLiteral("502") << QStringLiteral("прибор.local");
    QTest::newRow("address too long") << QStringLiteral("502") << QStringLiteral("127.000.000.001.1");
}

void WorkersTest::badTcpPort()
{
    QFETCH(QString, port);
    QFETCH(QString, ip);
    TLDevice *device = makeDevice(Tcp, MainUnit, {}, SilentWaitMs);
    device->ETH_Port = port;
    device->ETH_IP = ip;
    queue(device, Tcp);
    QTRY_COMPARE_WITH_TIMEOUT(m_outcomes.size(), 1, HandbackTimeoutMs);
    QCOMPARE(m_outcomes.first().result, PollOutcome::SocketError);
    QCOMPARE(device->LabelSuffix, suffix(QStringLiteral("Ошибка сокета")));
    QCOMPARE(device->Retries, 1);
    QVERIFY(device->IsPollTimerActive());
    QVERIFY(m_tcp.requests().isEmpty());
}

// Requests the producers should never make still end as a failure marking
// (or, with nothing to mark, a log line), and the worker goes on.
void WorkersTest::missingPieces()
{
    TLDevice *eth = makeDevice(Tcp, MainUnit);
    TLDevice *other = makeDevice(Tcp, MainUnit);
    TLDevice *com = makeDevice(Rtu, MainUnit);
    TLDevice *noSlot = makeDevice(Rtu, MainUnit);
    noSlot->Slot = nullptr;
    TLDevice *noPort = makeDevice(Rtu, MainUnit);
    noPort->Slot = m_run->PortSlot(200); // /dev/ttyS199: not there
    TLDevice *noRegister = makeDevice(Tcp, MainUnit);
    noRegister->GetChannel(2)->RegisterAddress = 9999; // not in its description

    const auto whole = [](TLDevice *d, TLChannel *c, int count = 4) {
        return PollRequest{PollRequest::WholeDevice, count, d, c};
    };
    const auto one = [](TLDevice *d, TLChannel *c) { return PollRequest{PollRequest::OneChannel, 1, d, c}; };
    struct Case
    {
        const char *name;
        bool rtu;
        PollRequest request;
        PollOutcome::Result result;
        TLDevice *marked; // whose label suffix shows the failure, if any
    };
    const QList<Case> cases = {
        {"no device", false, whole(nullptr, nullptr), PollOutcome::DescriptionError, nullptr},
        {"no first channel", false, whole(eth, nullptr), PollOutcome::DescriptionError, eth},
        {"no value count", false, whole(other, other->GetChannel(0), 0), PollOutcome::DescriptionError, other},
        {"one channel without channel", false, one(eth, nullptr), PollOutcome::DescriptionError, nullptr},
        {"channel of another device", false, one(eth, other->GetChannel(0)), PollOutcome::DescriptionError, nullptr},
        {"unknown kind", false, PollRequest{7, 4, eth, eth->GetChannel(0)}, PollOutcome::DescriptionError, nullptr},
        {"register not described", false, whole(noRegister, noRegister->GetChannel(0)), PollOutcome::DescriptionError,
         noRegister},
        {"no port slot", true, whole(noSlot, noSlot->GetChannel(0)), PollOutcome::PortError, noSlot},
        {"port not there", true, whole(noPort, noPort->GetChannel(0)), PollOutcome::PortError, noPort},
    };
    for (const Case &c : cases) {
        m_outcomes.clear();
        QVERIFY((c.rtu ? m_run->RtuRing : m_run->EthRing).push(c.request));
        QTRY_VERIFY2_WITH_TIMEOUT(m_outcomes.size() == 1, c.name, HandbackTimeoutMs);
        QVERIFY2(m_outcomes.first().result == c.result, c.name);
        if (c.marked) {
            const QString text = c.result == PollOutcome::PortError ? QStringLiteral("Ошибка порта")
                                                                     : QStringLiteral("Ошибка описания устройства");
            QCOMPARE(c.marked->LabelSuffix, suffix(text));
            QVERIFY2(c.marked->IsPollTimerActive(), c.name);
            c.marked->LabelSuffix.clear();
        }
    }
    QCOMPARE(eth->Retries, 1);
    QVERIFY(m_tcp.requests().isEmpty());
    QVERIFY(m_rtu.requests().isEmpty());

    // Both workers still serve.
    m_outcomes.clear();
    queue(com, Rtu);
    queue(makeDevice(Tcp, MainUnit), Tcp);
    QTRY_COMPARE_WITH_TIMEOUT(m_outcomes.size(), 2, HandbackTimeoutMs);
    QCOMPARE(m_outcomes[0].result, PollOutcome::Reply);
    QCOMPARE(m_outcomes[1].result, PollOutcome::Reply);
}

// --- Shut-down and disposal --------------------------------------------------

void WorkersTest::shutDownWithHandbackPending_data()
{
    oneChannel_data();
}

void WorkersTest::shutDownWithHandbackPending()
{
    QFETCH(QString, transport);
    TLDevice *device = makeDevice(transport, MainUnit);
    TLDevice *behind = makeDevice(transport, MainUnit);
    queue(device, transport);
    queue(behind, transport);
    // The GUI thread is busy: the results wait for it.
    QVERIFY(waitForSlaveRequests(transport, 1));
    QVERIFY(m_outcomes.isEmpty());

    // Closing: every worker told first, then waited for while the GUI thread
    // serves the results.
    QElapsedTimer timer;
    timer.start();
    m_rtuWorker->requestStop();
    m_ethWorker->requestStop();
    QVERIFY(m_rtuWorker->stopAndWait(5000));
    QVERIFY(m_ethWorker->stopAndWait(5000));
    QVERIFY(timer.elapsed() < 5000);
    QVERIFY(m_rtuWorker->isFinished() && m_ethWorker->isFinished());

    // The reply read before the stop was handed back. The request behind it
    // (another TCP device runs beside it; on the same line it waits its
    // turn) was read, cut short or never started: never lost, never shown
    // as a failure.
    // Over TCP the two may come back in either order.
    const auto outcomeOf = [this](const TLDevice *d) -> const PollOutcome * {
        for (const PollOutcome &o : std::as_const(m_outcomes))
            if (o.request.device == d)
                return &o;
        return nullptr;
    };
    QVERIFY(!m_outcomes.isEmpty() && m_outcomes.size() <= 2);
    QVERIFY(outcomeOf(device));
    QCOMPARE(outcomeOf(device)->result, PollOutcome::Reply);
    QCOMPARE(device->State, int(TLDevice::StateOk));
    if (const PollOutcome *o = outcomeOf(behind)) {
        const bool read = o->result == PollOutcome::Reply;
        QVERIFY(read || o->result == PollOutcome::Cancelled);
        QCOMPARE(behind->State, int(read ? TLDevice::StateOk : TLDevice::StateRequest));
    } else {
        QCOMPARE(behind->State, int(TLDevice::StateRequest));
    }
    QVERIFY(behind->LabelSuffix.isEmpty());
    QCOMPARE(device->PollsInHand.load() + behind->PollsInHand.load(), 0);
    m_rtuWorker.reset();
    m_ethWorker.reset();
}

void WorkersTest::deviceDisposedWhileServed()
{
    TLDevice *device = makeDevice(Tcp, MainUnit);
    queue(device, Tcp);
    QVERIFY(waitForSlaveRequests(Tcp, 1));

    // The device leaves the network while the worker waits to hand it back.
    auto it = std::find_if(m_devices.begin(), m_devices.end(), [&](const auto &d) { return d.get() == device; });
    std::unique_ptr<TLDevice> owned = std::move(*it);
    m_devices.erase(it);
    m_run->Dispose(std::move(owned));
    QCOMPARE(m_run->PendingDisposals(), 1); // in service: not freed yet

    // The hand-back leaves the retired device alone; once released, it goes.
    QTRY_COMPARE_WITH_TIMEOUT(m_outcomes.size(), 1, HandbackTimeoutMs);
    QTRY_COMPARE_WITH_TIMEOUT(m_run->PendingDisposals(), 0, HandbackTimeoutMs);
    QCOMPARE(m_outcomes.first().result, PollOutcome::Reply);

    // A device disposed of while still queued is never served at all.
    Globals::PollPauseFlag = 1;
    TLDevice *queued = makeDevice(Tcp, MainUnit);
    queue(queued, Tcp);
    it = std::find_if(m_devices.begin(), m_devices.end(), [&](const auto &d) { return d.get() == queued; });
    owned = std::move(*it);
    m_devices.erase(it);
    m_run->Dispose(std::move(owned));
    QCOMPARE(m_run->PendingDisposals(), 0);
    m_tcp.clearRequests();
    Globals::PollPauseFlag = 0;
    queue(makeDevice(Tcp, MainUnit), Tcp);
    QTRY_COMPARE_WITH_TIMEOUT(m_outcomes.size(), 2, HandbackTimeoutMs);
    QCOMPARE(m_tcp.requests().size(), 1);
}

QTEST_MAIN(WorkersTest)
#include "tst_workers.moc"
