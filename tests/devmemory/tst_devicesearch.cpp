// The automatic device search: a short range of a pymodbus RTU slave with
// several units on a pseudo-terminal (found, skipped on a second scan, NET
// registration), replies of our own faulty slave that name no device, and
// the whole address range through a scripted probe (progress, connect
// failure, the skip rule's port comparison, refusal without a domain), and
// the scan on a thread of its own, stopped by its owner or by the program's
// close at its next request.

#include "ComMapping.h"
#include "DbFixture.h"
#include "ModbusMap.h"
#include "ModbusPeer.h"
#include "PtyPair.h"
#include "TestEnv.h"
#include "ToolFixture.h"

#include "AppLog.h"
#include "Globals.h"
#include "IniFile.h"
#include "ProgramClose.h"
#include "device/DeviceSearch.h"
#include "model/RunContext.h"
#include "model/TLChannel.h"
#include "model/TLDevice.h"
#include "model/TLDispatcher.h"
#include "model/TLDomain.h"
#include "model/TreeNode.h"
#include "model/lCP.h"
#include "storage/Database.h"

#include <QtTest>

#include <map>

namespace {

// COM port number the pymodbus slave is reached through: init maps it to the slave's
// pseudo-terminal and sets its baud rate, and options() names it in every scan.
constexpr int ComNumber = 4;
// COM port number of the faulty slave, mapped to the second pseudo-terminal; only the faulty-reply
// test opens a probe on it.
constexpr int FaultyComNumber = 9;
// Type id that units 3 and 5 of the slave hold in register 0; device names such as "COM4_1000_3"
// are built from it.
constexpr int DemoType = 1000;

// Answers the addresses of its map with their type ids.
class ScriptedProbe : public ISearchProbe
{
public:
    // Records the address, then returns ConnectFailed for failAt before any try. Otherwise it
    // makes up to 4 tries, each calling tried() first, and returns Stopped when tried() says no. A
    // mapped address is Found on its first try, so tried() runs once for it; an unmapped one runs
    // tried() 4 times before Silent.
    Result Probe(int address, int *typeId, const std::function<bool()> &tried) override
    {
        asked << address;
        if (address == failAt)
            return Result::ConnectFailed;
        for (int i = 0; i < 4; ++i) {
            if (!tried())
                return Result::Stopped;
            const auto it = types.find(address);
            if (it != types.end()) {
                *typeId = it->second;
                return Result::Found;
            }
        }
        return Result::Silent;
    }
    // Address to the type id it answers with; the tests change it between runs.
    std::map<int, int> types;
    // Address that fails to connect; -1 matches no address the tests ask.
    int failAt = -1;
    // Every address passed to Probe, in order, including the one that failed.
    QList<int> asked;
};

} // namespace

// Holds two RTU slaves on pseudo-terminal pairs for the whole case. The run context, settings file
// and tree node are rebuilt for each test, so devices added by one test are not seen by the next.
class TestDeviceSearch : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();
    void cleanupTestCase();

    void scansARangeOfTheSlave();
    void netRegistration();
    void faultyRepliesNameNoDevice_data();
    void faultyRepliesNameNoDevice();
    void wholeRangeThroughAScriptedProbe();
    void connectFailureKeepsWhatWasAdded();
    void skipRuleComparesTrimmedPortsWithoutCase();
    void refusals();
    void scanOnItsOwnThreadStops_data();
    void scanOnItsOwnThreadStops();

private:
    // Builds scan options for COM4 over first..last; period 7 and wait 800 are checked on the
    // added device as PERIOD_REQUEST and WaitInterval.
    DeviceSearch::Options options(int first, int last) const;
    TreeNode *domainNode() const { return m_domainNode; }

    TestEnv m_env;
    std::unique_ptr<DbFixture> m_db;
    std::unique_ptr<RunContext> m_run;
    PtyPair m_pty;
    ModbusPeer m_slave;
    PtyPair m_faultyPty;
    ModbusPeer m_faulty;
    // Tree node of domain 0, made in init; found devices become its children.
    TreeNode *m_domainNode = nullptr;
};

void TestDeviceSearch::initTestCase()
{
    QVERIFY(m_env.isValid());
    m_db = std::make_unique<DbFixture>(DbCreate::Kind::Demo);
    QVERIFY2(m_db->isValid(), qPrintable(m_db->error()));
    QVERIFY(ToolFixture::setupProgram(m_env, *m_db));
    QVERIFY2(m_pty.start(), qPrintable(m_pty.errorString()));
    ModbusMap map;
    // Unit 3, from register 0: type id then 0. The probe reads these two registers with function
    // 3.
    map.setRegisters(3, 0, {DemoType, 0});
    map.setRegisters(5, 0, {DemoType, 0});
    // 115200 must match the BaudRate init writes for COM4, or the probe and slave would not
    // understand each other.
    QVERIFY2(m_slave.startRtu(map, m_pty.linkB(), 115200), qPrintable(m_slave.errorString()));
    QVERIFY2(m_faultyPty.start(), qPrintable(m_faultyPty.errorString()));
    // The faulty slave picks a malformed reply by the unit id asked, as the _data rows list.
    QVERIFY2(m_faulty.startFaultyRtu(m_faultyPty.linkB()), qPrintable(m_faulty.errorString()));
}

void TestDeviceSearch::init()
{
    // Removed first so each test starts with only the two port mappings and the COM4 baud rate.
    QFile::remove(Globals::SettingsFile);
    QVERIFY(MapComPort(Globals::SettingsFile, ComNumber, m_pty.linkA()));
    QVERIFY(MapComPort(Globals::SettingsFile, FaultyComNumber, m_faultyPty.linkA()));
    {
        IniFile ini(Globals::SettingsFile);
        ini.writeString(QStringLiteral("COM%1").arg(ComNumber), QStringLiteral("BaudRate"), QStringLiteral("115200"));
        // Flushed inside the block so BuildNetwork reads the baud rate.
        QVERIFY(ini.flush());
    }
    m_run = std::make_unique<RunContext>();
    QString error;
    QVERIFY2(m_run->BuildNetwork(&error), qPrintable(error));
    // The tree as the main window fills it: network, domain, its devices.
    TreeNode *net = m_run->DevicesList.AddChild(QStringLiteral("Сеть"));
    TLDomain *domain = m_run->RootDomain->GetDomain(0);
    m_domainNode = net->AddChild(domain->GetName());
    // Links the domain to the node; Run checks this link, so it refuses a node without a domain,
    // as refusals shows.
    domain->SetNode(m_domainNode);
    // Each test counts only the requests it caused.
    m_slave.clearRequests();
    m_faulty.clearRequests();
}

void TestDeviceSearch::cleanup()
{
    QVERIFY(ToolFixture::endTest(m_run));
}

void TestDeviceSearch::cleanupTestCase()
{
    // The database is closed, and each peer stops before the pseudo-terminal pair it talks over.
    DB().Close();
    m_faulty.stop();
    m_faultyPty.stop();
    m_slave.stop();
    m_pty.stop();
}

DeviceSearch::Options TestDeviceSearch::options(int first, int last) const
{
    DeviceSearch::Options o;
    o.port = QStringLiteral("COM%1").arg(ComNumber);
    o.first = first;
    o.last = last;
    o.period = 7;
    o.waitMs = 800;
    return o;
}

void TestDeviceSearch::scansARangeOfTheSlave()
{
    DeviceSearch search(*m_run, Globals::SettingsFile);
    QString error;
    // The padded name still opens a probe, so port names are trimmed.
    auto probe = search.OpenProbe(QStringLiteral(" COM4 "), &error);
    QVERIFY2(probe, qPrintable(error));
    QList<int> progress;
    QList<TLDevice *> added;
    // Range 2..4: unit 2 is silent, 3 answers, 4 is silent.
    QCOMPARE(search.Run(options(2, 4), domainNode(), *probe, [&](int p) { progress << p; },
                        [&](TLDevice *d) { added << d; }),
             DeviceSearch::Outcome::Done);
    QCOMPARE(search.Found(), 1);
    QCOMPARE(added.size(), 1);
    TLDevice *d = added.first();
    QCOMPARE(d->NAME_SHORT, QStringLiteral("COM4_1000_3"));
    QCOMPARE(d->RS_ADDRESS, 3);
    QCOMPARE(d->PERIOD_REQUEST, 7);
    QCOMPARE(d->WaitInterval, 800);
    QCOMPARE(d->GetKind(), TLDevice::Kind::Com);
    QVERIFY(d->DEVICE_IDX > 0);
    QCOMPARE(d->GetNode()->Parent(), domainNode());
    QCOMPARE(d->GetNode()->ChildCount(), d->GetChannelCount());
    for (int i = 0; i < d->GetChannelCount(); ++i) {
        QVERIFY(d->GetChannel(i)->CHANNEL_ID > 0);
        QVERIFY(IniFile(Globals::SettingsFile).valueExists(d->GetChannel(i)->SettingsSection(),
                                                          QStringLiteral("ColorChartCh")));
    }
    // The device's settings section stores the RTU address as text.
    QCOMPARE(IniFile(Globals::SettingsFile).readString(d->SettingsSection(), QStringLiteral("COM_Net")),
             QStringLiteral("3"));
    // Silent addresses get their 4 tries, the answering one 1.
    QCOMPARE(progress.last(), 100);
    // Percent is index over count: address 2 gives 1*100/3 = 33 on each of its 4 tries, 3 gives 66
    // once, and 4 gives 100 four times.
    QCOMPARE(progress.count(33), 4);
    QCOMPARE(progress.count(66), 1);
    QCOMPARE(progress.count(100), 4);
    // Counts the probe's reads, function 3 of 2 registers at 0: 4 + 1 + 4 = 9 for this run.
    const auto reads = [this] {
        int n = 0;
        for (const ModbusPeerRequest &r : m_slave.requests())
            n += r.function == 3 && r.address == 0 && r.count == 2;
        return n;
    };
    // All went out before Run returned; a loaded slave may log the last one
    // a moment later.
    QTRY_COMPARE_WITH_TIMEOUT(reads(), 9, 5000);

    // A second scan finds the same device and adds nothing.
    QCOMPARE(search.Run(options(1, 5), domainNode(), *probe, {}, {}), DeviceSearch::Outcome::Done);
    QCOMPARE(search.Found(), 1); // unit 5 only
    // The second run over 1..5 added only unit 5, so the domain has units 3 and 5. The third run
    // finds both known and adds nothing.
    QCOMPARE(domainNode()->ChildCount(), 2);
    QCOMPARE(search.Run(options(1, 5), domainNode(), *probe, {}, {}), DeviceSearch::Outcome::Done);
    QCOMPARE(search.Found(), 0);
    QCOMPARE(domainNode()->ChildCount(), 2);

    // Start above end: nothing asked.
    m_slave.clearRequests();
    progress.clear();
    // First above last: Run returns Done without a progress report or a request.
    QCOMPARE(search.Run(options(9, 3), domainNode(), *probe, [&](int p) { progress << p; }, {}),
             DeviceSearch::Outcome::Done);
    QCOMPARE(search.Found(), 0);
    QVERIFY(progress.isEmpty());
    QVERIFY(m_slave.requests().isEmpty());
}

void TestDeviceSearch::netRegistration()
{
    DeviceSearch search(*m_run, Globals::SettingsFile);
    auto probe = search.OpenProbe(QStringLiteral("COM4"), nullptr);
    QVERIFY(probe);
    DeviceSearch::Options net = options(3, 3);
    // Connect type 1 registers the device as Ethernet, though the probe still asks over COM4; its
    // name takes the "ETHERNET" prefix.
    net.connectType = 1;
    net.ethIp = QStringLiteral("127.0.0.1");
    net.ethPort = QStringLiteral("1502");
    QList<TLDevice *> added;
    search.Run(net, domainNode(), *probe, {}, [&](TLDevice *d) { added << d; });
    QCOMPARE(added.size(), 1);
    TLDevice *d = added.first();
    QCOMPARE(d->GetKind(), TLDevice::Kind::Ethernet);
    QCOMPARE(d->NAME_SHORT, QStringLiteral("ETHERNET_1000_3"));
    QCOMPARE(d->ETH_IP, QStringLiteral("127.0.0.1"));
    QCOMPARE(d->ETH_Port, QStringLiteral("1502"));
    const IniFile ini(Globals::SettingsFile);
    QCOMPARE(ini.readInteger(d->SettingsSection(), QStringLiteral("ConnectType")), 1);
    QCOMPARE(ini.readString(d->SettingsSection(), QStringLiteral("ETH_Port")), QStringLiteral("1502"));

    // The same NET key is skipped; another IP or the COM registration is not.
    search.Run(net, domainNode(), *probe, {}, {});
    // Same IP, port, address and type: the device is known and skipped.
    QCOMPARE(search.Found(), 0);
    net.ethIp = QStringLiteral("127.0.0.2");
    search.Run(net, domainNode(), *probe, {}, {});
    // Another IP counts as another device.
    QCOMPARE(search.Found(), 1);
    search.Run(options(3, 3), domainNode(), *probe, {}, {});
    // The COM registration of unit 3 matches none of the Ethernet ones, so the domain ends with 3
    // devices.
    QCOMPARE(search.Found(), 1);
    QCOMPARE(domainNode()->ChildCount(), 3);
}

void TestDeviceSearch::faultyRepliesNameNoDevice_data()
{
    QTest::addColumn<int>("address");
    QTest::addColumn<bool>("found");
    // The unit id picks the faulty slave's reply; register n holds n.
    QTest::newRow("correct") << 1 << true;
    QTest::newRow("reply of another slave") << 2 << false;
    QTest::newRow("other function") << 4 << false;
    QTest::newRow("a register short") << 8 << false;
    QTest::newRow("dripping reply") << 10 << false;
    QTest::newRow("CRC") << 11 << false;
}

void TestDeviceSearch::faultyRepliesNameNoDevice()
{
    QFETCH(int, address);
    QFETCH(bool, found);
    DeviceSearch search(*m_run, Globals::SettingsFile);
    QString error;
    auto probe = search.OpenProbe(QStringLiteral("COM%1").arg(FaultyComNumber), &error);
    QVERIFY2(probe, qPrintable(error));
    int typeId = -1;
    int tries = 0;
    QElapsedTimer clock;
    clock.start();
    // The probe is called directly; the tried callback counts tries and never stops it.
    const ISearchProbe::Result result = probe->Probe(address, &typeId, [&] {
        ++tries;
        return true;
    });
    const qint64 took = clock.elapsed();
    if (found) {
        QCOMPARE(result, ISearchProbe::Result::Found);
        // Register 0 of unit 1 holds 0, so a type id of 0 is still reported as Found.
        QCOMPARE(typeId, 0);
        QCOMPARE(tries, 1);
        return;
    }
    QCOMPARE(result, ISearchProbe::Result::Silent);
    QCOMPARE(typeId, -1);
    QCOMPARE(tries, 4);
    // Each try sent one request to the faulty slave.
    QCOMPARE(m_faulty.requests().size(), 4);
    // 4 tries of 50 ms each, whatever the slave sends meanwhile.
    QVERIFY2(took < 4 * 50 + 1500, qPrintable(QString::number(took)));
}

void TestDeviceSearch::wholeRangeThroughAScriptedProbe()
{
    DeviceSearch search(*m_run, Globals::SettingsFile);
    ScriptedProbe probe;
    probe.types = {{1, DemoType}, {100, DemoType}, {247, DemoType}};
    QList<int> progress;
    QCOMPARE(search.Run(options(DeviceSearch::FirstAddress, DeviceSearch::LastAddress), domainNode(), probe,
                        [&](int p) { progress << p; }, {}),
             DeviceSearch::Outcome::Done);
    // Addresses 1, 100 and 247 are mapped to the demo type.
    QCOMPARE(search.Found(), 3);
    // The full range holds 247 addresses, each asked once.
    QCOMPARE(probe.asked.size(), 247);
    QCOMPARE(progress.first(), 0);
    QCOMPARE(progress.last(), 100);
    QVERIFY(std::is_sorted(progress.begin(), progress.end()));
    // One report for each of the 3 answering addresses and 4 for each of the 244 silent ones: 979.
    QCOMPARE(progress.size(), 3 + 244 * 4);
    // Devices are added in address order, so the third child is address 247.
    QCOMPARE(domainNode()->Child(2)->Device()->NAME_SHORT, QStringLiteral("COM4_1000_247"));

    // From another first address the last one still shows 100 %.
    progress.clear();
    probe.types.clear();
    // No mapped addresses here; the last report still reaches 100 though the range starts at 200.
    search.Run(options(200, 210), domainNode(), probe, [&](int p) { progress << p; }, {});
    QCOMPARE(progress.last(), 100);
}

void TestDeviceSearch::connectFailureKeepsWhatWasAdded()
{
    DeviceSearch search(*m_run, Globals::SettingsFile);
    ScriptedProbe probe;
    probe.types = {{2, DemoType}, {6, DemoType}};
    probe.failAt = 4;
    // Run ends at address 4; 6 is never asked.
    QCOMPARE(search.Run(options(1, 10), domainNode(), probe, {}, {}), DeviceSearch::Outcome::ConnectFailed);
    QCOMPARE(probe.asked, (QList<int>{1, 2, 3, 4}));
    // Address 2 was added before the failure and stays in the domain.
    QCOMPARE(search.Found(), 1);
    QCOMPARE(domainNode()->ChildCount(), 1);
}

void TestDeviceSearch::skipRuleComparesTrimmedPortsWithoutCase()
{
    DeviceSearch search(*m_run, Globals::SettingsFile);
    ScriptedProbe probe;
    probe.types = {{9, DemoType}};
    search.Run(options(9, 9), domainNode(), probe, {}, {});
    QCOMPARE(search.Found(), 1);
    DeviceSearch::Options other = options(9, 9);
    other.port = QStringLiteral(" com4 ");
    // " com4 " matches the earlier "COM4" registration at address 9, so nothing is added.
    search.Run(other, domainNode(), probe, {}, {});
    QCOMPARE(search.Found(), 0);
    // Another type at that address is another device.
    probe.types = {{9, DemoType + 1}};
    // Known compares the type id too, so address 9 with another type is not known.
    QVERIFY(!DeviceSearch::Known(domainNode(), other, DemoType + 1, 9));
}

void TestDeviceSearch::refusals()
{
    DeviceSearch search(*m_run, Globals::SettingsFile);
    ScriptedProbe probe;
    probe.types = {{1, DemoType}};
    // Only a domain takes the devices found; nothing is asked otherwise.
    QCOMPARE(search.Run(options(1, 3), nullptr, probe, {}, {}), DeviceSearch::Outcome::NoDomain);
    // The parent is the network node, which has no domain.
    QCOMPARE(search.Run(options(1, 3), domainNode()->Parent(), probe, {}, {}), DeviceSearch::Outcome::NoDomain);
    QVERIFY(probe.asked.isEmpty());

    QString error;
    // Only COM names with a number in range open a probe.
    QVERIFY(!search.OpenProbe(QStringLiteral("ETHERNET"), &error));
    QVERIFY(!search.OpenProbe(QStringLiteral("COM0"), &error));
    QVERIFY(!search.OpenProbe(QStringLiteral("COM256"), &error));
    // Settings Linux cannot set.
    {
        IniFile ini(Globals::SettingsFile);
        ini.writeString(QStringLiteral("COM7"), QStringLiteral("Parity"), QStringLiteral("Mark"));
        ini.writeString(QStringLiteral("COM7"), QStringLiteral("Device"), m_pty.linkA());
        ini.flush();
    }
    QVERIFY(!search.OpenProbe(QStringLiteral("COM7"), &error));
    QVERIFY(!error.isEmpty());
    // A port that cannot be opened fails at the first address.
    {
        IniFile ini(Globals::SettingsFile);
        // A device path that does not exist: OpenProbe still succeeds, and the failure comes when
        // Run connects.
        ini.writeString(QStringLiteral("COM8"), QStringLiteral("Device"), m_env.root() + QStringLiteral("missing"));
        ini.flush();
    }
    auto missing = search.OpenProbe(QStringLiteral("COM8"), &error);
    QVERIFY(missing);
    QCOMPARE(search.Run(options(1, 3), domainNode(), *missing, {}, {}), DeviceSearch::Outcome::ConnectFailed);
}

void TestDeviceSearch::scanOnItsOwnThreadStops_data()
{
    // Each row stops the scan by one of the two ways.
    QTest::addColumn<bool>("programClose"); // else its owner stops it
    QTest::newRow("Stop") << false;
    QTest::newRow("the program's close") << true;
}

// The scan hands back each answer and its progress while the calling thread
// goes on with its events; stopped, it ends before its next try, and the
// answers it had stay found.
void TestDeviceSearch::scanOnItsOwnThreadStops()
{
    QFETCH(bool, programClose);
    DeviceSearch search(*m_run, Globals::SettingsFile);
    QString error;
    auto probe = search.OpenProbe(QStringLiteral("COM%1").arg(ComNumber), &error);
    QVERIFY2(probe, qPrintable(error));
    // The scan takes ownership of the probe and covers 1..LastAddress.
    DeviceSearchScan scan(std::move(probe), options(1, DeviceSearch::LastAddress));
    QList<int> found;
    int percent = -1;
    int outcome = -1;
    // The connections have `this` as context, so the scan thread's signals run these lambdas on
    // the test thread.
    connect(&scan, &DeviceSearchScan::found, this, [&found](int typeId, int address) {
        QCOMPARE(typeId, int(DemoType));
        found << address;
    });
    connect(&scan, &DeviceSearchScan::progress, this, [&percent](int p) { percent = p; });
    connect(&scan, &DeviceSearchScan::finished, this, [&outcome](int o) { outcome = o; });
    scan.Start();
    QTRY_VERIFY_WITH_TIMEOUT(percent >= 4, 10000); // past the answering units 3 and 5
    // The scan is still running when it is stopped.
    QCOMPARE(outcome, -1);
    // Requests sent before the stop, the base for the check after it.
    const int requests = int(m_slave.requests().size());
    QElapsedTimer sinceStop;
    sinceStop.start();
    if (programClose)
        ProgramClose::Ask();
    else
        scan.Stop();
    QTRY_VERIFY_WITH_TIMEOUT(outcome != -1, 5000);
    const qint64 took = sinceStop.elapsed();
    // The close request is withdrawn so later tests start without it.
    if (programClose)
        ProgramClose::Reset();
    QCOMPARE(outcome, int(DeviceSearch::Outcome::Stopped));
    // Stopping must end the scan before its next try, well inside the timeout.
    QVERIFY2(took < 1500, qPrintable(QString::number(took)));
    QTest::qWait(200); // a request sent after the end would be in the slave's log by now
    // At most one request, already under way at the stop, may arrive after it.
    QVERIFY2(m_slave.requests().size() <= requests + 1,
             qPrintable(QStringLiteral("%1 then %2").arg(requests).arg(m_slave.requests().size())));
    // Only units 3 and 5 answer, and both were found before the stop.
    QCOMPARE(found, (QList<int>{3, 5}));
    // The scan was stopped before the end of its range.
    QVERIFY(percent < 100);
}

// Runs the tests without a GUI application object.
QTEST_GUILESS_MAIN(TestDeviceSearch)
#include "tst_devicesearch.moc"
