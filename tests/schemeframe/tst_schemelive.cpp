// The scheme's live update against pymodbus slaves, over a pseudo-terminal
// pair in RTU mode and over TCP on 127.0.0.1: values and alarm states shown,
// operator writes (switch, fan, slider, 32-bit) and operator settings made
// while a read is on the line, grey widgets for silent and non-Modbus
// devices, the pause and closing flags, and pages that go away while an
// update runs. The update runs as the RTU worker runs it: on a
// thread of its own that hands the page over to the GUI thread.

#include "ComMapping.h"
#include "DbFixture.h"
#include "ModbusPeer.h"
#include "PtyPair.h"
#include "ProgramSetup.h"
#include "TestEnv.h"

#include "IniFile.h"
#include "Globals.h"
#include "model/DDevice.h"
#include "model/Register.h"
#include "model/RunContext.h"
#include "model/TLChannel.h"
#include "model/TLDevice.h"
#include "model/TLDomain.h"
#include "poll/TModBusRTU_Thread.h"
#include "storage/Database.h"

#include "SchemeEditing.h"
#include "SchemeSheet.h"
#include "SchemeUpdateJobs.h"
#include "TSchemeFrame.h"
#include "TZAV_Channel1.h"
#include "TZAV_Fan1.h"
#include "TZAV_Led1.h"
#include "TZAV_Sensor1.h"
#include "TZAV_Slider1.h"
#include "TZAV_Switch1.h"
#include "TZAV_Switch2.h"
#include "SchemeTrackBar.h"
#include "SchemeWidgetLinks.h"

#include <QElapsedTimer>
#include <QFile>
#include <QLocale>
#include <QThread>
#include <QTimer>
#include <QTest>

#include <atomic>
#include <memory>
#include <thread>

namespace {

constexpr int DemoType = 1000;
constexpr int ComNumber = 6;
constexpr int UnitA = 1, UnitB = 2, TcpUnit = 3, SilentUnit = 7;
constexpr int WaitMs = 300;

ModbusMap peerMap()
{
    ModbusMap map;
    // Type 1000: 100 temperature /10, 110 pressure, 103 and 113 channel
    // modes (list 0, 1), 130 state (list 0, 1), 101/102 limits /10, 14 a
    // 32-bit count.
    map.setRegisters(UnitA, 100, {235, 0, 420, 0});
    map.setRegister(UnitA, 110, 77);
    map.setRegister(UnitA, 113, 1);
    map.setRegister(UnitA, 130, 1);
    map.setFill(UnitA, 0);
    map.setRegister(UnitB, 110, 88);
    map.setFill(UnitB, 0);
    map.setRegister(TcpUnit, 110, 55);
    map.setFill(TcpUnit, 0);
    map.setSilent(SilentUnit);
    return map;
}

} // namespace

class TestSchemeLive : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();

    void channelsAndSensors();
    void oneConnectionPerDevice();
    void keptConnectionLostIsMadeAgain();
    void liveValuesLeaveTheRecordsAlone();
    void switchToggleWrittenAndReadBack();
    void fanStopRule_data();
    void fanStopRule();
    void sliderPairAnd32BitWrite();
    void operatorChangeDuringRead_data();
    void operatorChangeDuringRead();
    void pendingChangeDroppedOnRebind();
    void twoDevicesOnOnePort();
    void silentDeviceGreyAfterTwoTries();
    void nonModbusDevicesGrey();
    void noListItemWritesNothing();
    void commandsOutsideRunModeAreDropped();
    void pendingSettingDroppedWhenOperatorControlEnds_data();
    void pendingSettingDroppedWhenOperatorControlEnds();
    void noWriteAfterOperatorControlEnds_data();
    void noWriteAfterOperatorControlEnds();
    void hiddenOrPausedGivesNoTraffic();
    void closingStopsBetweenJobs();
    void pageGoneDuringUpdate_data();
    void pageGoneDuringUpdate();
    void stringWriteRule();
    void unusablePorts();
    void switchClickThroughTheWorker();

private:
    TLDevice *makeDevice(const QString &kind, int unit);
    Register *reg(TLDevice *d, int address) const;
    template <class W>
    W *place(int tool);
    template <class W>
    void bind(W *w, TLDevice *d, int address);
    // Runs the update as the worker does, serving the GUI meanwhile;
    // whileRunning acts once, when when() first holds (default: 150 ms in).
    void runUpdate(const std::function<void()> &whileRunning = {}, const std::function<bool()> &when = {});
    QList<ModbusPeerRequest> requestsOf(const ModbusPeer &peer, int unit, int function = -1) const;

    TestEnv m_env;
    std::unique_ptr<DbFixture> m_db;
    PtyPair m_pty;
    ModbusPeer m_rtu;
    ModbusPeer m_tcp;
    std::unique_ptr<RunContext> m_run;
    std::unique_ptr<TLDomain> m_domain;
    std::vector<std::unique_ptr<TLDevice>> m_devices;
    std::unique_ptr<TSchemeFrame> m_frame;
    int m_nextId = 8001;
};

void TestSchemeLive::initTestCase()
{
    QVERIFY(m_env.isValid());
    QVERIFY(ProgramSetup::settingsWithBuiltInTexts(m_env));
    Globals::SchemeDir = Globals::SettingsDir + QStringLiteral("Scheme/");
    m_db = std::make_unique<DbFixture>();
    QVERIFY2(m_db->isValid(), qPrintable(m_db->error()));
    QCOMPARE(DB().Open(m_db->measurementPath(), m_db->user(), m_db->password(), m_db->descriptorsPath()), 1);
    QVERIFY2(m_pty.start(), qPrintable(m_pty.errorString()));
    QVERIFY2(m_rtu.startRtu(peerMap(), m_pty.linkB(), 9600), qPrintable(m_rtu.errorString()));
    QVERIFY2(m_tcp.startTcp(peerMap()), qPrintable(m_tcp.errorString()));
    m_run = std::make_unique<RunContext>();
    m_domain = std::make_unique<TLDomain>(1, QStringLiteral("Цех"), QString(), 0);
}

void TestSchemeLive::cleanupTestCase()
{
    m_frame.reset();
    m_devices.clear();
    m_domain.reset();
    m_run.reset();
    DB().Close();
    m_rtu.stop();
    m_tcp.stop();
    m_pty.stop();
}

void TestSchemeLive::init()
{
    QVERIFY(MapComPort(Globals::SettingsFile, ComNumber, m_pty.linkA()));
    m_run->PortSlots[ComNumber].Init(ComNumber);
    m_run->PortSlots[ComNumber].LoadSettings(Globals::SettingsFile);
    QVERIFY(m_rtu.updateMap(peerMap()));
    QVERIFY(m_tcp.updateMap(peerMap()));
    m_rtu.clearRequests();
    m_tcp.clearRequests();
    Globals::PollPauseFlag = 0;
    Globals::ClosingFlag = 0;
    Globals::SchemeCommandFlag = 0;
    Globals::OperatorControlFlag = 1;
    Globals::AdjusterSessionFlag = 0;
    m_frame = std::make_unique<TSchemeFrame>();
    m_frame->IsShown = [] { return true; };
    m_frame->TimerUpdate->stop();
    m_frame->Button_SchemeTabAddClick();
}

void TestSchemeLive::cleanup()
{
    m_frame.reset();
    {
        std::lock_guard<std::mutex> guard(m_run->PortSlots[ComNumber].Lock);
        m_run->PortSlots[ComNumber].CloseContext();
    }
    m_devices.clear();
    Globals::ClosingFlag = 0;
    Globals::PollPauseFlag = 0;
}

TLDevice *TestSchemeLive::makeDevice(const QString &kind, int unit)
{
    const QString comDomain = kind == QLatin1String("COM") ? QStringLiteral("COM%1").arg(ComNumber) : kind;
    auto device = std::make_unique<TLDevice>(m_nextId++, DemoType, quint16(unit), comDomain, m_domain.get());
    TLDevice *d = device.get();
    m_devices.push_back(std::move(device));
    d->WaitInterval = WaitMs;
    d->NAME_SHORT = QStringLiteral("Прибор %1").arg(unit);
    if (kind == QLatin1String("ETHERNET")) {
        d->ETH_IP = QStringLiteral("127.0.0.1");
        d->ETH_Port = QString::number(m_tcp.port());
    }
    for (const auto &channel : d->Channels)
        channel->SetSaveToDb(false);
    return d;
}

Register *TestSchemeLive::reg(TLDevice *d, int address) const
{
    return d && d->GetDescriptionModel() ? d->GetDescriptionModel()->FindRegisterByRegId(address) : nullptr;
}

template <class W>
W *TestSchemeLive::place(int tool)
{
    return qobject_cast<W *>(m_frame->MakeControl(m_frame->ActivePage(), SchemeEditing::ClassOfTool(tool)));
}

template <class W>
void TestSchemeLive::bind(W *w, TLDevice *d, int address)
{
    w->Domain = m_domain.get();
    w->Device = d;
    w->Reg = reg(d, address);
    QVERIFY(w->Reg);
    w->Reg->BoundDevice = d;
}

void TestSchemeLive::runUpdate(const std::function<void()> &whileRunning, const std::function<bool()> &when)
{
    std::atomic<bool> done{false};
    std::thread worker([&] {
        m_frame->UpdateActivePage();
        done = true;
    });
    QElapsedTimer t;
    t.start();
    bool ran = false;
    while (!done && t.elapsed() < 30000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        if (whileRunning && !ran && (when ? when() : t.elapsed() > 150)) {
            whileRunning();
            ran = true;
        } else if (when && !ran) {
            QThread::msleep(2); // the condition reads the slave's log
        }
    }
    worker.join();
    QVERIFY(done);
    if (when)
        QVERIFY2(ran, "the update ended before its moment to act came");
}

QList<ModbusPeerRequest> TestSchemeLive::requestsOf(const ModbusPeer &peer, int unit, int function) const
{
    QList<ModbusPeerRequest> out;
    for (const ModbusPeerRequest &r : peer.requests())
        if (r.unit == unit && (function < 0 || r.function == function))
            out.append(r);
    return out;
}

// ------------------------------------------------------------- reads

void TestSchemeLive::channelsAndSensors()
{
    TLDevice *a = makeDevice(QStringLiteral("COM"), UnitA);
    TLDevice *tcp = makeDevice(QStringLiteral("ETHERNET"), TcpUnit);
    auto *normal = place<TZAV_Channel1>(SchemeEditing::ToolChannel1);
    auto *alarm = place<TZAV_Channel1>(SchemeEditing::ToolChannel1);
    TLChannel *ch = a->GetChannel(0);
    QVERIFY(ch);
    QCOMPARE(ch->RegisterAddress, 100);
    normal->Device = a, normal->Channel = ch;
    // A second device's channel at the same register, its alarm limit below the value.
    TLDevice *a2 = makeDevice(QStringLiteral("COM"), UnitA);
    TLChannel *ch2 = a2->GetChannel(0);
    ch2->WORKING_RANGE_HI = 20;
    alarm->Device = a2, alarm->Channel = ch2;
    auto *sensor = place<TZAV_Sensor1>(SchemeEditing::ToolSensor1);
    bind(sensor, a, 110);
    auto *net = place<TZAV_Sensor1>(SchemeEditing::ToolSensor1);
    bind(net, tcp, 110);
    auto *led = place<TZAV_Led1>(SchemeEditing::ToolLed1);
    bind(led, a, 130);

    runUpdate();
    QCOMPARE(normal->State, 1);
    QCOMPARE(normal->ValueLabel->Caption(), QLocale().toString(23.5));
    QCOMPARE(alarm->State, 0); // above its limit: the accident colours
    QCOMPARE(sensor->ShownText(), QStringLiteral("77"));
    QCOMPARE(sensor->ShownColor(), sensor->BackColorNormal());
    QCOMPARE(net->ShownText(), QStringLiteral("55"));
    QCOMPARE(led->State(), 1);
    // Each read asks for its own register of its own slave.
    const auto reads = requestsOf(m_rtu, UnitA, 3);
    QVERIFY(reads.contains(ModbusPeerRequest{UnitA, 3, 100, 1, {}}));
    QVERIFY(reads.contains(ModbusPeerRequest{UnitA, 3, 110, 1, {}}));
    QCOMPARE(requestsOf(m_tcp, TcpUnit, 3), (QList<ModbusPeerRequest>{{TcpUnit, 3, 110, 1, {}}}));

    // The blink timer blinks only the channel in accident. The frame's own
    // 300 ms timer may have ticked already while the update ran on a slow
    // machine, so count from here.
    const int before = normal->BlinkCount;
    const int alarmBefore = alarm->BlinkCount;
    m_frame->TimerBlinkTimer();
    QCOMPARE(alarm->BlinkCount, alarmBefore + 1);
    QCOMPARE(normal->BlinkCount, before);
}

// Many widgets on few registers: each register of a device is read once an
// update, every widget shows it, and a network device is read over one
// connection, kept from one update to the next and let go once the scheme is
// no longer shown.
void TestSchemeLive::oneConnectionPerDevice()
{
    constexpr int Widgets = 500;
    TLDevice *net = makeDevice(QStringLiteral("ETHERNET"), TcpUnit);
    TLDevice *serial = makeDevice(QStringLiteral("COM"), UnitA);
    ModbusMap map = peerMap();
    map.setRegister(TcpUnit, 100, 231);
    map.setRegister(TcpUnit, 130, 1);
    QVERIFY(m_tcp.updateMap(map));
    m_tcp.clearRequests();
    const int connectionsBefore = m_tcp.connectionsMade();
    const int addresses[] = {110, 100, 130};
    std::vector<TZAV_Sensor1 *> sensors;
    for (int i = 0; i < Widgets; ++i) {
        auto *s = place<TZAV_Sensor1>(SchemeEditing::ToolSensor1);
        bind(s, net, addresses[i % 3]);
        sensors.push_back(s);
    }
    // A serial device's widgets between them: its reads keep to its port.
    auto *onSerial = place<TZAV_Sensor1>(SchemeEditing::ToolSensor1);
    bind(onSerial, serial, 110);

    constexpr int Updates = 3;
    for (int u = 0; u < Updates; ++u)
        runUpdate();
    QCOMPARE(m_tcp.connectionsMade() - connectionsBefore, 1);
    QCOMPARE(m_tcp.connectionsOpen(), 1);
    QCOMPARE(m_frame->KeptLinks(), 2);
    const auto reads = requestsOf(m_tcp, TcpUnit, 3);
    QCOMPARE(reads.size(), 3 * Updates);
    QCOMPARE(reads.mid(0, 3), (QList<ModbusPeerRequest>{{TcpUnit, 3, 110, 1, {}}, {TcpUnit, 3, 100, 1, {}},
                                                        {TcpUnit, 3, 130, 1, {}}}));
    QCOMPARE(requestsOf(m_rtu, UnitA, 3).size(), Updates);
    const QString shown[] = {QStringLiteral("55"), QLocale().toString(23.1), QStringLiteral("1")};
    for (int i = 0; i < Widgets; ++i)
        QVERIFY2(sensors[std::size_t(i)]->ShownText() == shown[i % 3],
                 qPrintable(QStringLiteral("%1: %2").arg(i).arg(sensors[std::size_t(i)]->ShownText())));
    QCOMPARE(onSerial->ShownText(), QStringLiteral("77"));

    // The scheme hidden: the connection goes.
    m_frame->IsShown = [] { return false; };
    m_frame->TimerUpdateTimer();
    QCOMPARE(m_frame->KeptLinks(), 0);
    QTRY_COMPARE_WITH_TIMEOUT(m_tcp.connectionsOpen(), 0, 5000);
}

// A device that closed the kept connection (it restarted, or drops idle
// clients) is reached again within the same update.
void TestSchemeLive::keptConnectionLostIsMadeAgain()
{
    ModbusPeer peer;
    QVERIFY2(peer.startTcp(peerMap()), qPrintable(peer.errorString()));
    const quint16 port = peer.port();
    TLDevice *net = makeDevice(QStringLiteral("ETHERNET"), TcpUnit);
    net->ETH_Port = QString::number(port);
    auto *s = place<TZAV_Sensor1>(SchemeEditing::ToolSensor1);
    bind(s, net, 110);
    runUpdate();
    QCOMPARE(s->ShownText(), QStringLiteral("55"));
    QCOMPARE(peer.connectionsOpen(), 1);

    peer.stop();
    ModbusMap changed = peerMap();
    changed.setRegister(TcpUnit, 110, 66);
    QVERIFY2(peer.startTcp(changed, port), qPrintable(peer.errorString()));
    runUpdate();
    QCOMPARE(s->ShownText(), QStringLiteral("66"));
    QCOMPARE(peer.connectionsMade(), 1);
    QCOMPARE(peer.connectionsOpen(), 1);
}

// What the live update shows (values, states, positions, alarm colours) is
// never written into the page: saved before and after, the pages are equal.
void TestSchemeLive::liveValuesLeaveTheRecordsAlone()
{
    TLDevice *a = makeDevice(QStringLiteral("COM"), UnitA);
    auto *channel = place<TZAV_Channel1>(SchemeEditing::ToolChannel1);
    channel->Device = a;
    channel->Channel = a->GetChannel(0);
    channel->Channel->WORKING_RANGE_HI = 20; // in alarm: the accident colours
    bind(place<TZAV_Sensor1>(SchemeEditing::ToolSensor1), a, 110);
    bind(place<TZAV_Led1>(SchemeEditing::ToolLed1), a, 130);
    bind(place<TZAV_Switch1>(SchemeEditing::ToolSwitch1), a, 103);
    bind(place<TZAV_Slider1>(SchemeEditing::ToolSlider1), a, 110);
    auto *fan = place<TZAV_Fan1>(SchemeEditing::ToolFan1);
    fan->Device = a;
    fan->RegState = reg(a, 130);
    fan->RegState->BoundDevice = a;
    const QString before = Globals::SchemeDir + QStringLiteral("before.ini");
    QVERIFY(m_frame->SaveScheme(before));
    runUpdate();
    m_frame->TimerBlinkTimer();
    QCOMPARE(channel->State, 0);
    const QString after = Globals::SchemeDir + QStringLiteral("after.ini");
    QVERIFY(m_frame->SaveScheme(after));
    QFile a0(Globals::SchemeDir + QStringLiteral("before/Page0.sch"));
    QFile a1(Globals::SchemeDir + QStringLiteral("after/Page0.sch"));
    QVERIFY(a0.open(QIODevice::ReadOnly) && a1.open(QIODevice::ReadOnly));
    QCOMPARE(a1.readAll(), a0.readAll());
}

// ------------------------------------------------------------- writes

void TestSchemeLive::switchToggleWrittenAndReadBack()
{
    TLDevice *a = makeDevice(QStringLiteral("COM"), UnitA);
    auto *sw = place<TZAV_Switch1>(SchemeEditing::ToolSwitch1);
    bind(sw, a, 103);
    runUpdate();
    QCOMPARE(sw->State, 0);
    // An operator's click in run mode toggles and asks for an update.
    QTest::mouseClick(sw->ButtonLabel, Qt::LeftButton, {}, QPoint(2, 2));
    QCOMPARE(sw->State, 1);
    QCOMPARE(int(Globals::SchemeCommandFlag.load()), 1);
    m_rtu.clearRequests();
    runUpdate();
    QVERIFY(!sw->Changed);
    const auto log = requestsOf(m_rtu, UnitA);
    QCOMPARE(log.value(0), (ModbusPeerRequest{UnitA, 6, 103, 1, {1}})); // list item 1, then the read
    QCOMPARE(log.value(1), (ModbusPeerRequest{UnitA, 3, 103, 1, {}}));
    QCOMPARE(sw->State, 1); // read back
}

void TestSchemeLive::fanStopRule_data()
{
    QTest::addColumn<int>("pressed");
    QTest::addColumn<int>("stateStop");
    QTest::addColumn<int>("address");
    QTest::addColumn<int>("written");
    QTest::newRow("stop while 0: the second item") << 0 << 0 << 103 << 1;
    QTest::newRow("stop while 1: the first") << 0 << 1 << 103 << 0;
    QTest::newRow("stop never read: the first") << 0 << -1 << 103 << 0;
    QTest::newRow("start while 0") << 1 << 0 << 113 << 1;
}

void TestSchemeLive::fanStopRule()
{
    QFETCH(int, pressed);
    QFETCH(int, stateStop);
    QFETCH(int, address);
    QFETCH(int, written);
    TLDevice *a = makeDevice(QStringLiteral("COM"), UnitA);
    auto *fan = place<TZAV_Fan1>(SchemeEditing::ToolFan1);
    fan->Domain = m_domain.get();
    fan->Device = a;
    fan->RegState = reg(a, 130);
    fan->RegStop = reg(a, 103);
    fan->RegStart = reg(a, 113);
    for (Register *r : {fan->RegState, fan->RegStop, fan->RegStart})
        r->BoundDevice = a;
    fan->StateStop = stateStop;
    fan->StateStart = stateStop;
    fan->PressedButton = pressed;
    fan->Command = true;
    runUpdate();
    QVERIFY(!fan->Command);
    const auto log = requestsOf(m_rtu, UnitA);
    QCOMPARE(log.size(), 4); // the write, then state, stop and start read in order
    QCOMPARE(log[0], (ModbusPeerRequest{UnitA, 6, address, 1, {written}}));
    QCOMPARE(log[1].address, 130);
    QCOMPARE(log[2].address, 103);
    QCOMPARE(log[3].address, 113);
    QCOMPARE(fan->StateState, 1);
}

void TestSchemeLive::sliderPairAnd32BitWrite()
{
    TLDevice *a = makeDevice(QStringLiteral("COM"), UnitA);
    auto *pair = place<TZAV_Slider1>(SchemeEditing::ToolSlider1);
    pair->Domain = m_domain.get();
    pair->Device = a;
    pair->RegWrite = reg(a, 101);
    pair->RegRead = reg(a, 102);
    pair->RegWrite->BoundDevice = pair->RegRead->BoundDevice = a;
    pair->SetPos(42);
    pair->Changed = true;
    // A 32-bit register goes out as two registers, high word first.
    auto *wide = place<TZAV_Slider1>(SchemeEditing::ToolSlider1);
    bind(wide, a, 14);
    QCOMPARE(wide->Reg->StoredType, int(Register::TypeInt32));
    wide->SetMax(100000);
    wide->SetPos(70000);
    QCOMPARE(wide->Pos(), 70000);
    wide->Changed = true;
    runUpdate();
    const auto writes = requestsOf(m_rtu, UnitA, 6);
    QCOMPARE(writes.value(0), (ModbusPeerRequest{UnitA, 6, 101, 1, {42}}));
    QCOMPARE(writes.value(1), (ModbusPeerRequest{UnitA, 6, 14, 1, {1}}));
    QCOMPARE(writes.value(2), (ModbusPeerRequest{UnitA, 6, 15, 1, {70000 - 65536}}));
    QCOMPARE(pair->Pos(), 42); // the read register 102 holds 420 / 10
    QVERIFY(requestsOf(m_rtu, UnitA, 3).contains(ModbusPeerRequest{UnitA, 3, 14, 2, {}}));
    QCOMPARE(wide->Pos(), 70000); // read back as one 32-bit value
}

// The operator sets a widget while the update's read of it is on the line:
// the slave holds its answer (late, or none at all). The read must not take
// the operator's setting away, so the next update writes exactly what the
// operator set: neither the value just read nor a failed read's "no value"
// (65535 on the line).
void TestSchemeLive::operatorChangeDuringRead_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<bool>("late"); // the answer comes late; else never
    QTest::addColumn<int>("address");
    QTest::addColumn<int>("held");  // what the register holds meanwhile
    QTest::addColumn<int>("written");
    // The slider is moved from 30 to 45; 102 would be cut to its maximum 100.
    QTest::newRow("slider, read fails") << "slider" << false << 110 << 102 << 45;
    QTest::newRow("slider, read late") << "slider" << true << 110 << 102 << 45;
    // The switch is toggled from off (list item 0) to on (item 1).
    QTest::newRow("switch, read fails") << "switch" << false << 103 << 0 << 1;
    QTest::newRow("switch, read late") << "switch" << true << 103 << 0 << 1;
    QTest::newRow("multi-position switch, read fails") << "switch2" << false << 103 << 0 << 1;
    QTest::newRow("multi-position switch, read late") << "switch2" << true << 103 << 0 << 1;
    // Stop pressed while the fan shows its stop state 0: the second list
    // item, whatever the device was switched to meanwhile.
    QTest::newRow("fan stop, read fails") << "fan" << false << 103 << 1 << 1;
    QTest::newRow("fan stop, read late") << "fan" << true << 103 << 1 << 1;
}

void TestSchemeLive::operatorChangeDuringRead()
{
    QFETCH(QString, kind);
    QFETCH(bool, late);
    QFETCH(int, address);
    QFETCH(int, held);
    QFETCH(int, written);
    constexpr int LateMs = 300;

    ModbusMap device;
    device.setRegister(UnitA, address, quint16(held));
    device.setFill(UnitA, 0);
    ModbusMap holding = device;
    if (late)
        holding.setDelay(UnitA, LateMs);
    else
        holding.setSilent(UnitA);
    QVERIFY(m_rtu.updateMap(holding));
    m_rtu.clearRequests();

    TLDevice *a = makeDevice(QStringLiteral("COM"), UnitA);
    // Long enough for the late answer; short for the silent one.
    a->WaitInterval = late ? 4 * LateMs : 150;

    // The widget, what the operator does, what it shows while its change
    // waits, and whether a change is pending.
    std::function<void()> operatorActs;
    std::function<int()> shown;
    std::function<bool()> pending;
    int operatorSet = 0;
    if (kind == QLatin1String("slider")) {
        auto *w = place<TZAV_Slider1>(SchemeEditing::ToolSlider1);
        bind(w, a, address);
        w->SetPos(30);
        operatorSet = 45;
        operatorActs = [w] {
            w->TrackBar->setSliderDown(true);
            w->TrackBar->setSliderPosition(45);
            w->TrackBar->setSliderDown(false);
        };
        shown = [w] { return w->Pos(); };
        pending = [w] { return w->Changed; };
    } else if (kind == QLatin1String("switch")) {
        auto *w = place<TZAV_Switch1>(SchemeEditing::ToolSwitch1);
        bind(w, a, address);
        w->SetState(0);
        operatorSet = 1;
        operatorActs = [w] { QTest::mouseClick(w->ButtonLabel, Qt::LeftButton, {}, QPoint(2, 2)); };
        shown = [w] { return w->State; };
        pending = [w] { return w->Changed; };
    } else if (kind == QLatin1String("switch2")) {
        auto *w = place<TZAV_Switch2>(SchemeEditing::ToolSwitch2);
        bind(w, a, address);
        w->SetButtonCount(2);
        w->CreateButtons();
        w->SetState(0);
        operatorSet = 1;
        operatorActs = [w] { QTest::mouseClick(w->Buttons().at(1), Qt::LeftButton, {}, QPoint(2, 2)); };
        shown = [w] { return w->State; };
        pending = [w] { return w->Changed; };
    } else {
        auto *w = place<TZAV_Fan1>(SchemeEditing::ToolFan1);
        w->Domain = m_domain.get();
        w->Device = a;
        w->RegState = reg(a, 130);
        w->RegStop = reg(a, 103);
        w->RegStart = reg(a, 113);
        for (Register *r : {w->RegState, w->RegStop, w->RegStart})
            r->BoundDevice = a;
        w->SetStateState(0);
        w->SetStateStop(0);
        w->SetStateStart(0);
        operatorSet = 0; // the stop state the operator acted on
        operatorActs = [w] { QTest::mouseClick(w->StopButton, Qt::LeftButton, {}, QPoint(2, 2)); };
        shown = [w] { return w->StateStop; };
        pending = [w] { return w->Command; };
    }
    QVERIFY(!pending());

    // The operator acts once the slave holds the read.
    runUpdate(operatorActs, [&] { return !requestsOf(m_rtu, UnitA, 3).isEmpty(); });
    QVERIFY(requestsOf(m_rtu, UnitA, 6).isEmpty());
    QVERIFY(pending());
    QCOMPARE(shown(), operatorSet); // the read did not replace it

    // The slave answers again; the next update writes the operator's value.
    QVERIFY(m_rtu.updateMap(device));
    m_rtu.clearRequests();
    runUpdate();
    const auto writes = requestsOf(m_rtu, UnitA, 6);
    QCOMPARE(writes.size(), 1);
    QCOMPARE(writes[0].address, address);
    QCOMPARE(writes[0].values, QList<int>{written});
    QCOMPARE(requestsOf(m_rtu, UnitA).first().function, 6); // written before it is read
    QVERIFY(!pending());
    if (kind == QLatin1String("fan"))
        QCOMPARE(shown(), 1); // read back: the stop register holds item 1 now
    else
        QCOMPARE(shown(), operatorSet); // read back
}

// A change the operator made on a widget's old links is never written to
// its new ones, nor the "no value" position its rebinding shows.
void TestSchemeLive::pendingChangeDroppedOnRebind()
{
    TLDevice *a = makeDevice(QStringLiteral("COM"), UnitA);
    auto *w = place<TZAV_Slider1>(SchemeEditing::ToolSlider1);
    bind(w, a, 101);
    w->SetPos(45);
    w->Changed = true;
    WidgetLinks links;
    links.Bound = true;
    links.Domain = m_domain.get();
    links.Device = a;
    links.Reg = reg(a, 110);
    links.Reg->BoundDevice = a;
    links.Reset = DisplayReset::PosMinus1;
    SchemeWidgetLinks::Apply(w, links);
    QCOMPARE(w->Pos(), -1);
    QVERIFY(!w->Changed);
    runUpdate();
    QVERIFY(requestsOf(m_rtu, UnitA, 6).isEmpty());
    QCOMPARE(w->Pos(), 77); // read from its new register
}

// ------------------------------------------------------------- grey

void TestSchemeLive::twoDevicesOnOnePort()
{
    auto *s1 = place<TZAV_Sensor1>(SchemeEditing::ToolSensor1);
    auto *s2 = place<TZAV_Sensor1>(SchemeEditing::ToolSensor1);
    bind(s1, makeDevice(QStringLiteral("COM"), UnitA), 110);
    bind(s2, makeDevice(QStringLiteral("COM"), UnitB), 110);
    runUpdate();
    QCOMPARE(s1->ShownText(), QStringLiteral("77"));
    QCOMPARE(s2->ShownText(), QStringLiteral("88"));
    QCOMPARE(requestsOf(m_rtu, UnitA).size(), 1);
    QCOMPARE(requestsOf(m_rtu, UnitB).size(), 1);
    // The scheme keeps the serial port it opened.
    std::lock_guard<std::mutex> guard(m_run->PortSlots[ComNumber].Lock);
    QVERIFY(m_run->PortSlots[ComNumber].Context);
    QCOMPARE(int(m_run->PortSlots[ComNumber].Opened), 1);
}

void TestSchemeLive::silentDeviceGreyAfterTwoTries()
{
    auto *s = place<TZAV_Sensor1>(SchemeEditing::ToolSensor1);
    bind(s, makeDevice(QStringLiteral("COM"), SilentUnit), 110);
    s->SetValue(QStringLiteral("12"), 1);
    runUpdate();
    QVERIFY(s->ShownColor() != s->BackColorNormal());
    QCOMPARE(s->ShownText(), QStringLiteral("12")); // grey keeps the text
    QCOMPARE(requestsOf(m_rtu, SilentUnit).size(), 2);
    runUpdate(); // the next update tries again
    QCOMPARE(requestsOf(m_rtu, SilentUnit).size(), 4);
}

void TestSchemeLive::nonModbusDevicesGrey()
{
    for (const char *kind : {"FTP", "FILE", "DEMO"}) {
        TLDevice *d = makeDevice(QString::fromLatin1(kind), UnitA);
        auto *w = place<TZAV_Channel1>(SchemeEditing::ToolChannel1);
        w->Device = d;
        w->Channel = d->GetChannel(0);
        w->SetValue(QStringLiteral("5"), 1);
    }
    runUpdate();
    for (SchemeControl *c : m_frame->ActivePage()->Controls()) {
        auto *w = qobject_cast<TZAV_Channel1 *>(c);
        QCOMPARE(w->State, -1);
        QCOMPARE(w->ValueLabel->Caption(), QStringLiteral("5"));
    }
    QVERIFY(m_rtu.requests().isEmpty());
    QVERIFY(m_tcp.requests().isEmpty());
}

void TestSchemeLive::noListItemWritesNothing()
{
    TLDevice *a = makeDevice(QStringLiteral("COM"), UnitA);
    auto *sw = place<TZAV_Switch1>(SchemeEditing::ToolSwitch1);
    bind(sw, a, 110); // a register without named values
    sw->State = 1;
    sw->Changed = true;
    runUpdate();
    QVERIFY(requestsOf(m_rtu, UnitA, 6).isEmpty());
    QVERIFY(!sw->Changed);
}

void TestSchemeLive::commandsOutsideRunModeAreDropped()
{
    TLDevice *a = makeDevice(QStringLiteral("COM"), UnitA);
    auto *fan = place<TZAV_Fan1>(SchemeEditing::ToolFan1);
    fan->Device = a;
    fan->RegStop = reg(a, 103);
    fan->RegStop->BoundDevice = a;
    // A click in adjuster mode records no command.
    Globals::AdjusterSessionFlag = 1;
    QTest::mouseClick(fan->StopButton, Qt::LeftButton, {}, QPoint(2, 2));
    QVERIFY(!fan->Command);
    Globals::AdjusterSessionFlag = 0;
    Globals::OperatorControlFlag = 0;
    QTest::mouseClick(fan->StopButton, Qt::LeftButton, {}, QPoint(2, 2));
    QVERIFY(!fan->Command);
    QCOMPARE(int(Globals::SchemeCommandFlag.load()), 0);
    Globals::OperatorControlFlag = 1;
    QTest::mouseClick(fan->StopButton, Qt::LeftButton, {}, QPoint(2, 2));
    QVERIFY(fan->Command);
    QCOMPARE(int(Globals::SchemeCommandFlag.load()), 1);
}

void TestSchemeLive::pendingSettingDroppedWhenOperatorControlEnds_data()
{
    QTest::addColumn<int>("tool");
    QTest::newRow("switch") << int(SchemeEditing::ToolSwitch1);
    QTest::newRow("slider") << int(SchemeEditing::ToolSlider1);
}

// An operator's setting that no update has written when administrator mode
// ends is dropped: the next update shows the device's value in the control,
// and a later login writes nothing of it.
void TestSchemeLive::pendingSettingDroppedWhenOperatorControlEnds()
{
    QFETCH(int, tool);
    TLDevice *a = makeDevice(QStringLiteral("COM"), UnitA);
    std::function<int()> shown;
    if (tool == SchemeEditing::ToolSwitch1) {
        auto *sw = place<TZAV_Switch1>(tool);
        bind(sw, a, 103);
        runUpdate();
        QCOMPARE(sw->State, 0);
        QTest::mouseClick(sw->ButtonLabel, Qt::LeftButton, {}, QPoint(2, 2));
        QCOMPARE(sw->State, 1);
        QVERIFY(sw->Changed);
        shown = [sw] { return sw->State; };
    } else {
        auto *slider = place<TZAV_Slider1>(tool);
        bind(slider, a, 110);
        runUpdate();
        QCOMPARE(slider->Pos(), 77);
        slider->SetPos(45); // as the operator's drag leaves it
        slider->Changed = true;
        shown = [slider] { return slider->Pos(); };
    }
    const int device = tool == SchemeEditing::ToolSwitch1 ? 0 : 77;
    QVERIFY(shown() != device);

    // Leaving administrator mode, before any update took the setting: what
    // the window's exit does to the flag and the frame.
    Globals::OperatorControlFlag = 0;
    m_frame->DropPendingSettings();
    m_rtu.clearRequests();
    runUpdate();
    QCOMPARE(shown(), device);
    // Hours later an administrator logs in again.
    Globals::OperatorControlFlag = 1;
    runUpdate();
    QVERIFY(requestsOf(m_rtu, UnitA, 6).isEmpty());
    QVERIFY(requestsOf(m_rtu, UnitA, 16).isEmpty());
    QVERIFY(!requestsOf(m_rtu, UnitA, 3).isEmpty());
    QCOMPARE(shown(), device);
}

void TestSchemeLive::noWriteAfterOperatorControlEnds_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("serial") << "COM";
    QTest::newRow("network") << "ETHERNET";
}

// A slave slow on every answer (within the wait). The operator drags a
// 32-bit setpoint, toggles a valve and picks a mode; as the update's first
// write reaches the slave, administrator mode ends. That write may end on
// the line; nothing more is written, planned or not: not the setpoint's
// second register, not the valve, not the mode. A later login writes none
// of it either.
void TestSchemeLive::noWriteAfterOperatorControlEnds()
{
    QFETCH(QString, kind);
    const bool serial = kind == QLatin1String("COM");
    ModbusPeer &slave = serial ? m_rtu : m_tcp;
    const int unit = serial ? UnitA : TcpUnit;
    constexpr int LateMs = 300;
    ModbusMap slow = peerMap();
    slow.setDelay(unit, LateMs);
    QVERIFY(slave.updateMap(slow));
    slave.clearRequests();
    TLDevice *a = makeDevice(kind, unit);
    a->WaitInterval = 4 * LateMs;

    auto *setpoint = place<TZAV_Slider1>(SchemeEditing::ToolSlider1);
    bind(setpoint, a, 14);
    setpoint->SetMax(100000);
    setpoint->SetPos(70000); // as the operator's drag leaves it
    setpoint->Changed = true;
    auto *valve = place<TZAV_Switch1>(SchemeEditing::ToolSwitch1);
    bind(valve, a, 103);
    valve->SetState(0);
    QTest::mouseClick(valve->ButtonLabel, Qt::LeftButton, {}, QPoint(2, 2));
    auto *mode = place<TZAV_Switch2>(SchemeEditing::ToolSwitch2);
    bind(mode, a, 113);
    mode->SetButtonCount(2);
    mode->CreateButtons();
    mode->SetState(0);
    QTest::mouseClick(mode->Buttons().at(1), Qt::LeftButton, {}, QPoint(2, 2));
    QVERIFY(valve->Changed && mode->Changed);

    // What the window does when administrator mode ends.
    const auto controlEnds = [this] {
        Globals::OperatorControlFlag = 0;
        m_frame->DropPendingSettings();
    };
    runUpdate(controlEnds, [&] { return !requestsOf(slave, unit, 6).isEmpty(); });
    QCOMPARE(requestsOf(slave, unit, 6), (QList<ModbusPeerRequest>{{unit, 6, 14, 1, {1}}}));
    QVERIFY(!requestsOf(slave, unit, 3).isEmpty()); // the reads went on

    Globals::OperatorControlFlag = 1;
    slave.clearRequests();
    runUpdate();
    QVERIFY(requestsOf(slave, unit, 6).isEmpty());
    QVERIFY(!valve->Changed && !mode->Changed && !setpoint->Changed);
}

// ------------------------------------------------------------- flags

void TestSchemeLive::hiddenOrPausedGivesNoTraffic()
{
    auto *s = place<TZAV_Sensor1>(SchemeEditing::ToolSensor1);
    bind(s, makeDevice(QStringLiteral("COM"), UnitA), 110);
    m_frame->IsShown = [] { return false; };
    m_frame->TimerUpdateTimer();
    QCOMPARE(int(Globals::SchemeCommandFlag.load()), 0);
    m_frame->IsShown = [] { return true; };
    Globals::PollPauseFlag = 1;
    m_frame->TimerUpdateTimer();
    QCOMPARE(int(Globals::SchemeCommandFlag.load()), 0);
    runUpdate(); // an update that finds the pause does nothing
    QVERIFY(m_rtu.requests().isEmpty());
    Globals::PollPauseFlag = 0;
    m_frame->TimerUpdateTimer();
    QCOMPARE(int(Globals::SchemeCommandFlag.load()), 1);
}

void TestSchemeLive::closingStopsBetweenJobs()
{
    TLDevice *a = makeDevice(QStringLiteral("COM"), UnitA);
    SchemeUpdate::Plan plan;
    for (int address : {100, 110, 130}) {
        SchemeUpdate::Job job;
        job.Reads.push_back(SchemeUpdate::ReadOf(SchemeUpdate::ConnectionOf(*m_run, a, Globals::SettingsFile),
                                                 *reg(a, address)));
        plan.Jobs.push_back(job);
    }
    // The program starts closing once the second control has been read.
    QVERIFY(!SchemeUpdate::Run(plan, [&] {
        if (plan.Jobs[1].Reads[0].Result != SchemeUpdate::NotRun)
            Globals::ClosingFlag = 1;
        return Globals::ClosingFlag != 0;
    }));
    QCOMPARE(plan.Jobs[0].Reads[0].Result, int(SchemeUpdate::Done));
    QCOMPARE(plan.Jobs[2].Reads[0].Result, int(SchemeUpdate::NotRun));
    QCOMPARE(requestsOf(m_rtu, UnitA).size(), 2);
}

void TestSchemeLive::pageGoneDuringUpdate_data()
{
    QTest::addColumn<QString>("what");
    QTest::newRow("page deleted") << "delete";
    QTest::newRow("page cleared") << "clear";
    QTest::newRow("scheme reloaded") << "reload";
}

void TestSchemeLive::pageGoneDuringUpdate()
{
    QFETCH(QString, what);
    // A silent device keeps the update on the line for two answer waits
    // per widget while the GUI thread frees the page.
    TLDevice *silent = makeDevice(QStringLiteral("COM"), SilentUnit);
    QPointer<TZAV_Sensor1> s;
    for (int i = 0; i < 3; ++i) {
        s = place<TZAV_Sensor1>(SchemeEditing::ToolSensor1);
        bind(s.data(), silent, 110);
    }
    const QString path = Globals::SchemeDir + QStringLiteral("live.ini");
    QVERIFY(m_frame->SaveScheme(path));
    const quint64 generation = m_frame->Generation();
    runUpdate([&] {
        if (what == QLatin1String("delete"))
            m_frame->Button_SchemeTabDelClick();
        else if (what == QLatin1String("clear"))
            m_frame->Button_SchemeClearClick();
        else
            m_frame->LoadAndRebind(path);
    });
    QVERIFY(m_frame->Generation() > generation);
    QVERIFY(!s); // gone, and the update touched nothing of it
    if (what == QLatin1String("reload")) {
        QCOMPARE(m_frame->PageCount(), 1);
        QCOMPARE(m_frame->ActivePage()->Controls().size(), std::size_t(3));
    }
}

// ------------------------------------------------------------- rules

void TestSchemeLive::stringWriteRule()
{
    TLDevice *a = makeDevice(QStringLiteral("COM"), UnitA);
    Register *text = reg(a, 3);
    QVERIFY(text);
    QCOMPARE(text->StoredType, int(Register::TypeString));
    text->StringValue = QStringLiteral("Яa");
    bool cut = true;
    QCOMPARE(SchemeUpdate::WordsOf(*text, &cut), (std::vector<quint16>{0xFFDF, 0x61, 0}));
    QVERIFY(!cut);
    text->StringValue = QString(300, QLatin1Char('x'));
    const std::vector<quint16> words = SchemeUpdate::WordsOf(*text, &cut);
    QVERIFY(cut);
    QCOMPARE(words.size(), std::size_t(256));
    QCOMPARE(words[254], quint16('x'));
    QCOMPARE(words[255], quint16(0));
}

void TestSchemeLive::unusablePorts()
{
    // Only COM1..COM255 reach a slot; parity M or S opens nothing.
    for (const QString &port : {QStringLiteral("COM0"), QStringLiteral("COM256"), QStringLiteral("COMx")}) {
        auto d = std::make_unique<TLDevice>(m_nextId++, DemoType, quint16(1), port, m_domain.get());
        QVERIFY2(!SchemeUpdate::ConnectionOf(*m_run, d.get(), Globals::SettingsFile).Usable, qPrintable(port));
    }
    TLDevice *a = makeDevice(QStringLiteral("COM"), UnitA);
    IniFile(Globals::SettingsFile).writeString(QStringLiteral("COM%1").arg(ComNumber), QStringLiteral("Parity"),
                                               QStringLiteral("Mark"));
    SchemeUpdate::Read r = SchemeUpdate::ReadOf(SchemeUpdate::ConnectionOf(*m_run, a, Globals::SettingsFile), *reg(a, 110));
    {
        std::lock_guard<std::mutex> guard(m_run->PortSlots[ComNumber].Lock);
        m_run->PortSlots[ComNumber].CloseContext();
    }
    QCOMPARE(SchemeUpdate::DoRead(r), int(SchemeUpdate::NoConnection));
    QVERIFY(m_rtu.requests().isEmpty());
}

void TestSchemeLive::switchClickThroughTheWorker()
{
    TLDevice *a = makeDevice(QStringLiteral("COM"), UnitA);
    a->Slot = &m_run->PortSlots[ComNumber];
    auto *sw = place<TZAV_Switch1>(SchemeEditing::ToolSwitch1);
    bind(sw, a, 113);
    sw->SetState(1);
    TModBusRTU_Thread worker(*m_run);
    worker.SetScheme(m_frame.get());
    worker.start();
    QTest::mouseClick(sw->ButtonLabel, Qt::LeftButton, {}, QPoint(2, 2));
    QCOMPARE(sw->State, 0);
    QTRY_VERIFY_WITH_TIMEOUT(requestsOf(m_rtu, UnitA, 3).size() == 1, 10000);
    QCOMPARE(requestsOf(m_rtu, UnitA, 6), (QList<ModbusPeerRequest>{{UnitA, 6, 113, 1, {0}}}));
    QTRY_COMPARE_WITH_TIMEOUT(int(Globals::SchemeCommandFlag.load()), 0, 5000);
    QTRY_COMPARE_WITH_TIMEOUT(sw->State, 0, 5000);
    QVERIFY(worker.stopAndWait(10000));
}

QTEST_MAIN(TestSchemeLive)
#include "tst_schemelive.moc"
