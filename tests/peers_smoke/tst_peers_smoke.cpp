// The test peers against an independent Modbus master (libmodbus): what the
// workers will read from them over TCP and over a pseudo-terminal.

#include "ModbusMap.h"
#include "ModbusPeer.h"
#include "PeerProcess.h"
#include "PtyPair.h"

#include <QtTest>

#include <modbus/modbus.h>

#include <cerrno>
#include <memory>
#include <vector>
#include <signal.h>

namespace {

// Short, so that the silent cases stay quick; the peers answer in a few ms.
constexpr int ResponseTimeoutUs = 300000;

// Closes the connection before freeing the context, since modbus_free releases the structure that
// modbus_close still needs; a ModbusContext leaving scope therefore always drops its link.
struct ModbusDeleter
{
    void operator()(modbus_t *ctx) const
    {
        modbus_close(ctx);
        modbus_free(ctx);
    }
};
using ModbusContext = std::unique_ptr<modbus_t, ModbusDeleter>;

// Returns an empty pointer when the context cannot be made or the connect fails, so callers test
// it with QVERIFY(ctx); the timeout is set only on a connected context.
ModbusContext connectTcp(quint16 port)
{
    ModbusContext ctx(modbus_new_tcp("127.0.0.1", port));
    if (!ctx || modbus_connect(ctx.get()) != 0)
        return {};
    // 0 s plus 300000 µs: each read that gets no answer costs 0.3 s before it fails with
    // ETIMEDOUT.
    modbus_set_response_timeout(ctx.get(), 0, ResponseTimeoutUs);
    return ctx;
}

ModbusContext connectRtu(const QString &device)
{
    // 9600 baud, no parity, 8 data bits, 1 stop bit; the device path is passed in the local 8-bit
    // encoding.
    ModbusContext ctx(modbus_new_rtu(device.toLocal8Bit().constData(), 9600, 'N', 8, 1));
    if (!ctx || modbus_connect(ctx.get()) != 0)
        return {};
    modbus_set_response_timeout(ctx.get(), 0, ResponseTimeoutUs);
    return ctx;
}

// rc is what modbus_read_registers returned (-1 on failure, else the count read); error holds
// errno only on failure; words is filled only on success.
struct ReadResult
{
    int rc = -1;
    int error = 0;
    QList<quint16> words;
};

ReadResult readHolding(modbus_t *ctx, int unit, int address, int count)
{
    ReadResult r;
    // At least one word, so data() points at storage even for a count of zero, plus slack; for 126
    // it holds 134 words, though that read is refused before anything is written.
    QList<quint16> buffer(qMax(count, 1) + 8, 0);
    modbus_set_slave(ctx, unit);
    r.rc = modbus_read_registers(ctx, address, count, buffer.data());
    if (r.rc < 0) {
        // errno is taken at once, before modbus_flush can overwrite it.
        r.error = errno;
        modbus_flush(ctx); // a late answer must not pass for the next one
    } else {
        // Only the rc words the answer carried are kept, not the slack.
        r.words = buffer.mid(0, r.rc);
    }
    return r;
}

// Lets rows and comparisons write words({...}), including words({}) for rows that expect no data.
QList<quint16> words(std::initializer_list<quint16> list)
{
    return QList<quint16>(list);
}

// Slave 1 is an instrument with a few channels; 2 a larger one read as a
// whole; 3 slow but in time; 5 and 6 answer exceptions; 7 is silent and 9
// not there at all.
ModbusMap instrumentMap()
{
    // quint16(-5) is stored as 0xFFFB, the third word of "block of channels"; register 3 is left
    // unset so reads touching it fail with illegal address; the pairs at 10 and 20 differ only in
    // the last flag, which reverses their word order.
    ModbusMap map;
    map.setRegisters(1, 0, {1000, 123, quint16(-5)})
        .setPair(1, 10, 0x12345678u)
        .setPair(1, 20, 0x12345678u, true)
        .setFloat(1, 30, 21.4567f, false, true)
        .setRegister(1, 40, 0x7FF3)
        .setRegister(1, 41, 0xFFF0)
        .setPair(1, 42, 0xFFFFFFF5u);
    // Register 0 holds 1000 and every other register reads the fill 7, as the 125-word row and the
    // write test expect.
    map.setRegister(2, 0, 1000).setFill(2, 7);
    // A delay of 100 that "slow slave in time" expects to fit inside ResponseTimeoutUs.
    map.setRegister(3, 0, 1000).setDelay(3, 100);
    // Exception 2 is the Modbus illegal data address, seen by libmodbus as EMBXILADD; exception 4
    // is slave device failure, EMBXSFAIL.
    map.setException(5, 2);
    map.setException(6, 4);
    // The request is still logged (asked is true in its row) but never answered, so the master
    // times out.
    map.setSilent(7);
    return map;
}

} // namespace

// Holds one pseudo-terminal pair and two peers built from the same map: the RTU peer sits on linkB
// while masters open linkA.
class PeersSmokeTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();

    void reads_data();
    void reads();
    void pairLayouts_data();
    void pairLayouts();
    void writesAreKeptAndLogged_data();
    void writesAreKeptAndLogged();
    void rtuPortReopened();
    void mapReplacedWhileRunning();
    void badMapIsRefused();
    void slaveEndsWithItsStarter();
    void fastSlaveServesSequentialConnections();
    void fastSlaveServesConnectionsAtOnce();

private:
    ModbusContext connect(const QString &transport);
    // Any transport other than "tcp" selects the RTU peer.
    ModbusPeer &peer(const QString &transport) { return transport == "tcp" ? m_tcp : m_rtu; }

    PtyPair m_pty;
    ModbusPeer m_tcp;
    ModbusPeer m_rtu;
};

void PeersSmokeTest::initTestCase()
{
    // The pair starts first because the RTU peer is opened on its linkB.
    QVERIFY2(m_pty.start(), qPrintable(m_pty.errorString()));
    QVERIFY2(m_tcp.startTcp(instrumentMap()), qPrintable(m_tcp.errorString()));
    QVERIFY(m_tcp.port() > 0);
    QVERIFY2(m_rtu.startRtu(instrumentMap(), m_pty.linkB()), qPrintable(m_rtu.errorString()));
    QCOMPARE(m_rtu.device(), m_pty.linkB());
}

void PeersSmokeTest::cleanupTestCase()
{
    // Stopped in reverse order of starting; the pair goes last because the RTU peer still holds
    // linkB.
    m_rtu.stop();
    m_tcp.stop();
    m_pty.stop();
}

ModbusContext PeersSmokeTest::connect(const QString &transport)
{
    // Masters always open linkA, the end opposite the slave.
    return transport == "tcp" ? connectTcp(m_tcp.port()) : connectRtu(m_pty.linkA());
}

void PeersSmokeTest::reads_data()
{
    QTest::addColumn<QString>("transport");
    QTest::addColumn<int>("unit");
    QTest::addColumn<int>("address");
    QTest::addColumn<int>("count");
    QTest::addColumn<QList<quint16>>("expected");
    QTest::addColumn<int>("error"); // errno when the read fails
    QTest::addColumn<bool>("asked"); // the request reaches the slave

    // Each of the 13 cases runs once per transport, its row name prefixed with the transport.
    for (const QString transport : {"tcp", "rtu"}) {
        auto row = [&](const char *name) -> QTestData & {
            return QTest::newRow(qPrintable(transport + ": " + name)) << transport;
        };
        row("device type id") << 1 << 0 << 1 << words({1000}) << 0 << true;
        row("block of channels") << 1 << 0 << 3 << words({1000, 123, 0xFFFB}) << 0 << true;
        row("one channel") << 1 << 1 << 1 << words({123}) << 0 << true;
        // Reads 40..43 as one block: two single registers, then the pair at 42 high word first.
        row("reserved codes") << 1 << 40 << 4 << words({0x7FF3, 0xFFF0, 0xFFFF, 0xFFF5}) << 0 << true;
        // 125 copies of slave 2's fill, with register 0 set to 1000.
        row("whole block of 125") << 2 << 0 << 125 << [] {
            QList<quint16> w(125, 7);
            w[0] = 1000;
            return w;
        }() << 0 << true;
        row("slow slave in time") << 3 << 0 << 1 << words({1000}) << 0 << true;
        row("register not there") << 1 << 3 << 1 << words({}) << int(EMBXILADD) << true;
        // 1..3 includes the unset register 3, so the whole read is refused.
        row("block past the last register") << 1 << 1 << 3 << words({}) << int(EMBXILADD) << true;
        row("exception illegal address") << 5 << 0 << 1 << words({}) << int(EMBXILADD) << true;
        row("exception device failure") << 6 << 0 << 1 << words({}) << int(EMBXSFAIL) << true;
        row("silent slave") << 7 << 0 << 1 << words({}) << int(ETIMEDOUT) << true;
        // Unit 9 is not in the map, yet the peer still logs the request, so asked stays true.
        row("slave not on the line") << 9 << 0 << 1 << words({}) << int(ETIMEDOUT) << true;
        // More than one function 3 read may carry: refused before sending.
        row("126 registers") << 2 << 0 << 126 << words({}) << int(EMBMDATA) << false;
    }
}

void PeersSmokeTest::reads()
{
    QFETCH(QString, transport);
    QFETCH(int, unit);
    QFETCH(int, address);
    QFETCH(int, count);
    QFETCH(QList<quint16>, expected);
    QFETCH(int, error);
    QFETCH(bool, asked);

    // Cleared before connecting so the log holds only this row's request.
    peer(transport).clearRequests();
    ModbusContext ctx = connect(transport);
    QVERIFY(ctx);
    const ReadResult r = readHolding(ctx.get(), unit, address, count);
    if (error == 0) {
        // On success libmodbus returns the number of registers read, which must equal count.
        QCOMPARE(r.rc, count);
        QCOMPARE(r.words, expected);
    } else {
        QCOMPARE(r.rc, -1);
        QCOMPARE(r.error, error);
    }
    const QList<ModbusPeerRequest> requests = peer(transport).requests();
    if (asked)
        QCOMPARE(requests, (QList<ModbusPeerRequest>{{unit, 3, address, count, {}}}));
    else
        QVERIFY(requests.isEmpty());
}

void PeersSmokeTest::pairLayouts_data()
{
    QTest::addColumn<QString>("transport");
    QTest::addColumn<int>("address");
    QTest::addColumn<QList<quint16>>("expected");
    QTest::addColumn<quint32>("raw");
    QTest::addColumn<bool>("orderHi");
    QTest::addColumn<bool>("formatIntel");

    const quint32 floatBits = std::bit_cast<quint32>(21.4567f);
    // Swaps the two bytes of a 16-bit half, e.g. 0x1234 becomes 0x3412.
    auto swapped = [](quint32 half) { return quint16(((half & 0xFF) << 8) | ((half >> 8) & 0xFF)); };
    for (const QString transport : {"tcp", "rtu"}) {
        auto row = [&](const char *name) -> QTestData & {
            return QTest::newRow(qPrintable(transport + ": " + name)) << transport;
        };
        row("high word first") << 10 << words({0x1234, 0x5678}) << 0x12345678u << false << false;
        row("low word first") << 20 << words({0x5678, 0x1234}) << 0x12345678u << true << false;
        // High half first, each half byte-swapped, matching setFloat(1, 30, ..., false, true).
        row("float, bytes swapped")
            << 30 << words({swapped(floatBits >> 16), swapped(floatBits & 0xFFFF)})
            << floatBits << false << true;
        row("unsigned reserved code") << 42 << words({0xFFFF, 0xFFF5}) << 0xFFFFFFF5u << false << false;
    }
}

void PeersSmokeTest::pairLayouts()
{
    QFETCH(QString, transport);
    QFETCH(int, address);
    QFETCH(QList<quint16>, expected);
    QFETCH(quint32, raw);
    QFETCH(bool, orderHi);
    QFETCH(bool, formatIntel);

    ModbusContext ctx = connect(transport);
    QVERIFY(ctx);
    const ReadResult r = readHolding(ctx.get(), 1, address, 2);
    QCOMPARE(r.rc, 2);
    QCOMPARE(r.words, expected);
    // The map's own layout helper must give the same words the peer put on the wire.
    const auto [w0, w1] = ModbusMap::pairWords(raw, orderHi, formatIntel);
    QCOMPARE(r.words, words({w0, w1}));
}

void PeersSmokeTest::writesAreKeptAndLogged_data()
{
    QTest::addColumn<QString>("transport");
    QTest::newRow("tcp") << QStringLiteral("tcp");
    QTest::newRow("rtu") << QStringLiteral("rtu");
}

void PeersSmokeTest::writesAreKeptAndLogged()
{
    QFETCH(QString, transport);
    ModbusPeer &slave = peer(transport);
    // Slave 2 answers every register (fill), so writes anywhere are taken.
    ModbusContext ctx = connect(transport);
    QVERIFY(ctx);
    // Cleared after connecting; only the requests below are logged.
    slave.clearRequests();
    modbus_set_slave(ctx.get(), 2);
    QCOMPARE(modbus_write_register(ctx.get(), 50, 4321), 1);
    const uint16_t block[] = {11, 12, 13};
    QCOMPARE(modbus_write_registers(ctx.get(), 60, 3, block), 3);
    // Reading back proves the single write was kept.
    QCOMPARE(readHolding(ctx.get(), 2, 50, 1).words, words({4321}));
    // 60..62 were written; 63 still reads the fill 7.
    QCOMPARE(readHolding(ctx.get(), 2, 60, 4).words, words({11, 12, 13, 7}));
    // Writing where slave 1 has no register is refused and changes nothing.
    modbus_set_slave(ctx.get(), 1);
    // Register 3 of slave 1 does not exist; errno is checked right after the call, before anything
    // can change it.
    QCOMPARE(modbus_write_register(ctx.get(), 3, 1), -1);
    QCOMPARE(errno, int(EMBXILADD));

    // Requests in order of arrival: function 6 single write, 16 block write, two reads, then the
    // refused write, which is logged too.
    const QList<ModbusPeerRequest> expected{{2, 6, 50, 1, {4321}}, {2, 16, 60, 3, {11, 12, 13}},
                                            {2, 3, 50, 1, {}},     {2, 3, 60, 4, {}},
                                            {1, 6, 3, 1, {1}}};
    QCOMPARE(slave.requests(), expected);
    // QtTest runs the slots in declaration order, and later tests read the map this test altered.
    QVERIFY(slave.updateMap(instrumentMap())); // back to the map the others expect
}

void PeersSmokeTest::rtuPortReopened()
{
    // The serial worker closes its port after every request; the pair and
    // the slave must serve the next opening as well.
    for (int round = 0; round < 3; ++round) {
        // A fresh context each round; the previous one was closed by its deleter at the end of the
        // last iteration.
        ModbusContext ctx = connectRtu(m_pty.linkA());
        QVERIFY(ctx);
        const ReadResult r = readHolding(ctx.get(), 1, 0, 2);
        QCOMPARE(r.words, words({1000, 123}));
    }
}

void PeersSmokeTest::mapReplacedWhileRunning()
{
    ModbusMap changed = instrumentMap();
    // Register 1 becomes 456 and slave 3 answers exception 6, slave device busy, seen as
    // EMBXSBUSY.
    changed.setRegister(1, 1, 456);
    changed.setException(3, 6);
    QVERIFY2(m_tcp.updateMap(changed), qPrintable(m_tcp.errorString()));
    ModbusContext ctx = connectTcp(m_tcp.port());
    QVERIFY(ctx);
    QCOMPARE(readHolding(ctx.get(), 1, 1, 1).words, words({456}));
    QCOMPARE(readHolding(ctx.get(), 3, 0, 1).error, int(EMBXSBUSY));
    QVERIFY2(m_tcp.updateMap(instrumentMap()), qPrintable(m_tcp.errorString()));
    // The same connection sees the restored map, so updates need no reconnect.
    QCOMPARE(readHolding(ctx.get(), 1, 1, 1).words, words({123}));
}

void PeersSmokeTest::badMapIsRefused()
{
    ModbusMap bad;
    // 70000 lies beyond the 16-bit register addresses 0..65535.
    bad.setRegister(1, 70000, 1); // no such register number
    ModbusPeer fresh;
    QVERIFY(!fresh.startTcp(bad));
    QVERIFY2(fresh.errorString().contains("register number 70000"), qPrintable(fresh.errorString()));
    // A failed start leaves the peer not running.
    QVERIFY(!fresh.isRunning());

    // A running slave keeps its map when the new one is broken.
    QVERIFY(!m_tcp.updateMap(bad));
    QVERIFY2(m_tcp.errorString().contains("70000"), qPrintable(m_tcp.errorString()));
    ModbusContext ctx = connectTcp(m_tcp.port());
    QVERIFY(ctx);
    // The previous map still answers.
    QCOMPARE(readHolding(ctx.get(), 1, 0, 1).words, words({1000}));
    QVERIFY(m_tcp.updateMap(instrumentMap()));
}

void PeersSmokeTest::slaveEndsWithItsStarter()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString mapFile = dir.filePath("map.json");
    QVERIFY(instrumentMap().save(mapFile));
    const QString script = PeerProcess::sourceDir() + "/tests/peers/modbus_slave.py";

    // The end of stdin stands for a test that died.
    QProcess byStdin;
    // Port 0 lets the system pick a free port.
    byStdin.start(PeerProcess::python(), {script, "--tcp", "0", "--map", mapFile});
    QString error;
    QVERIFY2(!PeerProcess::waitForLine(byStdin, "READY", QDeadlineTimer(10000), &error).isEmpty(),
             qPrintable(error));
    // Ends stdin; the script must then exit normally.
    byStdin.closeWriteChannel();
    QVERIFY(byStdin.waitForFinished(5000));
    QCOMPARE(byStdin.exitStatus(), QProcess::NormalExit);

    QProcess byClock;
    // With --max-seconds 1 the script must end by itself with exit code 0.
    byClock.start(PeerProcess::python(), {script, "--tcp", "0", "--map", mapFile, "--max-seconds", "1"});
    QVERIFY2(!PeerProcess::waitForLine(byClock, "READY", QDeadlineTimer(10000), &error).isEmpty(),
             qPrintable(error));
    QVERIFY(byClock.waitForFinished(5000));
    QCOMPARE(byClock.exitCode(), 0);

    QProcess bySignal;
    bySignal.start(PeerProcess::python(), {script, "--tcp", "0", "--map", mapFile});
    QVERIFY2(!PeerProcess::waitForLine(bySignal, "READY", QDeadlineTimer(10000), &error).isEmpty(),
             qPrintable(error));
    // Sends SIGTERM; normal exit with code 0 shows the script handles the signal.
    bySignal.terminate();
    QVERIFY(bySignal.waitForFinished(5000));
    QCOMPARE(bySignal.exitStatus(), QProcess::NormalExit);
    QCOMPARE(bySignal.exitCode(), 0);
}

void PeersSmokeTest::fastSlaveServesSequentialConnections()
{
    QProcess slave;
    PeerProcess::bindLifetime(slave);
    slave.start(PeerProcess::binDir() + "/zav-modbus-slave",
                {"--port", "0", "--registers", "200", "--max-seconds", "60"});
    QString error;
    // The text after READY is taken as the port; it is empty on failure, with error filled.
    const QString port = PeerProcess::waitForLine(slave, "READY", QDeadlineTimer(5000), &error);
    QVERIFY2(!port.isEmpty(), qPrintable(error));

    for (int connection = 0; connection < 3; ++connection) {
        ModbusContext ctx = connectTcp(port.toUShort());
        QVERIFY(ctx);
        // Units 1, 2 and 3 in turn: register 0 reads 1000 and register 124 reads 124.
        const ReadResult r = readHolding(ctx.get(), 1 + connection, 0, 125);
        QCOMPARE(r.rc, 125);
        QCOMPARE(r.words.at(0), quint16(1000));
        QCOMPARE(r.words.at(124), quint16(124));
        // With 200 registers, 150..199 is the last full block; 51 words would reach 200 and are
        // refused.
        QCOMPARE(readHolding(ctx.get(), 1, 150, 50).words.at(49), quint16(199));
        QCOMPARE(readHolding(ctx.get(), 1, 150, 51).error, int(EMBXILADD));
    }
    slave.terminate();
    QVERIFY(slave.waitForFinished(5000));
    QCOMPARE(slave.exitStatus(), QProcess::NormalExit);
    QCOMPARE(slave.exitCode(), 0);
}

// A plant's worth of devices: connections open side by side are each
// served, and the units from --silent-from on take requests and never answer.
void PeersSmokeTest::fastSlaveServesConnectionsAtOnce()
{
    QProcess slave;
    PeerProcess::bindLifetime(slave);
    slave.start(PeerProcess::binDir() + "/zav-modbus-slave",
                {"--port", "0", "--registers", "200", "--max-seconds", "60", "--silent-from", "201"});
    QString error;
    const QString port = PeerProcess::waitForLine(slave, "READY", QDeadlineTimer(5000), &error);
    QVERIFY2(!port.isEmpty(), qPrintable(error));

    // All eight connections are opened before any read, so they are served side by side.
    std::vector<ModbusContext> open;
    for (int i = 0; i < 8; ++i) {
        open.push_back(connectTcp(port.toUShort()));
        QVERIFY(open.back());
    }
    // A silent unit holds its connection; the others are served meanwhile.
    QCOMPARE(readHolding(open[0].get(), 201, 0, 1).rc, -1);
    for (int round = 0; round < 2; ++round)
        for (std::size_t i = 1; i < open.size(); ++i) {
            // Units 1..7 read 100..102; the third word is 102.
            const ReadResult r = readHolding(open[i].get(), int(i), 100, 3);
            QCOMPARE(r.rc, 3);
            QCOMPARE(r.words.at(2), quint16(102));
        }
    // Unit 200, the last below --silent-from, still answers.
    QCOMPARE(readHolding(open[1].get(), 200, 0, 1).words.at(0), quint16(1000));
    // Clearing closes every connection before the slave is told to stop.
    open.clear();
    slave.terminate();
    QVERIFY(slave.waitForFinished(5000));
    QCOMPARE(slave.exitCode(), 0);
}

QTEST_GUILESS_MAIN(PeersSmokeTest)
#include "tst_peers_smoke.moc"
