// The device-memory reader: its checksum, frame size and record parsing as
// pure functions, then the whole read against an instrument of
// our own on a pseudo-terminal (records into LOG, frame faults, channel
// counts, stop and continue, erase, refused devices).

#include "DbFixture.h"
#include "MemoryPeer.h"
#include "MemorySeed.h"
#include "PtyPair.h"
#include "ComMapping.h"
#include "TestEnv.h"
#include "ToolFixture.h"

#include "AppLog.h"
#include "Globals.h"
#include "IniFile.h"
#include "device/MemoryFrame.h"
#include "device/MemoryReader.h"
#include "poll/ModbusExchange.h"
#include "edit/NetworkEditor.h"
#include "model/RunContext.h"
#include "model/TLChannel.h"
#include "model/TLDevice.h"
#include "model/TLDispatcher.h"
#include "model/TLDomain.h"
#include "model/lCP.h"
#include "storage/Database.h"
#include "values/AlarmCodes.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QtTest>

using namespace MemorySeed;
using ToolFixture::scalar;

namespace {

constexpr int ComNumber = 5;
constexpr int Slave = 3;

// Removes the spaces before decoding, so grouped text such as "01 03 02" becomes the bytes 01 03
// 02.
QByteArray hex(const char *text)
{
    return QByteArray::fromHex(QByteArray(text).replace(' ', ""));
}

// Appends the Modbus CRC16 of the bytes, low byte first. For example, a CRC of 0x4338 adds 38 then
// 43, which checksum() checks.
QByteArray withCrc(QByteArray frame)
{
    // The CRC covers every byte already in the frame and nothing else, so it has to be computed
    // before either CRC byte is appended.
    const quint16 crc = ModbusExchange::Crc16(reinterpret_cast<const quint8 *>(frame.constData()), int(frame.size()));
    frame.append(char(crc & 0xFF));
    frame.append(char(crc >> 8));
    return frame;
}


} // namespace

// Each private slot is one QtTest case, and each *_data slot supplies the rows for the case of the
// same name. m_env, m_db and m_pty are set up once per run. m_run is rebuilt for every test. The
// reader talks on linkA of the pseudo-terminal, and m_peer plays the instrument on linkB.
class TestMemoryReader : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();
    void cleanupTestCase();

    void checksum_data();
    void checksum();
    void recordsPerFrame_data();
    void recordsPerFrame();
    void parseFrame();

    void readsFramesIntoLog();
    void waitsWithTheEventLoopTurning();
    void frameFaultsStoreNothing_data();
    void frameFaultsStoreNothing();
    void channelCounts();
    void wideValuesAndBadDates();
    void closeRefusedWhileReadingThenContinue();
    void readAgainStoresOnce_data();
    void readAgainStoresOnce();
    void positionStopsAtTheLastRecord();
    void erase();
    void storedFrameSizeAndEmptyMemory();
    void refusedDevices();

private:
    TLDevice *addDevice(int type, const QString &port = QStringLiteral("COM5"));
    QJsonObject script(int channels, int used, const QJsonArray &records, int recordSize = 14,
                       int type = FourChannelType) const;
    int logRows(TLDevice *device);
    std::unique_ptr<MemoryReader> reader(TLDevice *device);

    TestEnv m_env;
    std::unique_ptr<DbFixture> m_db;
    std::unique_ptr<RunContext> m_run;
    PtyPair m_pty;
    MemoryPeer m_peer;
    // Every line the reader reports through OnLine, in order. Tests look at last() or filter() on
    // it, so init() empties it before each test.
    QStringList m_lines;
};

void TestMemoryReader::initTestCase()
{
    // startCase returns an error text that is empty on success. A non-empty text fails the whole
    // case before any test runs.
    const QString error = ToolFixture::startCase(m_env, m_db, m_pty);
    QVERIFY2(error.isEmpty(), qPrintable(error));
}

void TestMemoryReader::init()
{
    // Set before every test, because erase() clears it to check the non-administrator case, and
    // erasing is only enabled with it set.
    Globals::AdminFlag = 1;
    m_lines.clear();
    // Gives each test a fresh network whose port number ComNumber is mapped onto linkA, the end
    // the reader opens.
    const QString error = ToolFixture::newNetwork(m_run, ComNumber, m_pty.linkA());
    QVERIFY2(error.isEmpty(), qPrintable(error));
}

void TestMemoryReader::cleanup()
{
    // The peer is stopped before the run context is checked, so the next test can start it again
    // with its own script.
    m_peer.stop();
    QVERIFY(ToolFixture::endTest(m_run));
}

void TestMemoryReader::cleanupTestCase()
{
    DB().Close();
    m_pty.stop();
}

TLDevice *TestMemoryReader::addDevice(int type, const QString &port)
{
    // Every device answers as unit Slave, the same unit the peer's script answers as.
    return ToolFixture::addDevice(*m_run, type, port, Slave, 300);
}

QJsonObject TestMemoryReader::script(int channels, int used, const QJsonArray &records, int recordSize,
                                     int type) const
{
    // Register 0 holds the device type, and the total capacity is fixed at 400 records. The
    // default record size of 14 is 6 time bytes plus 4 channels of 2 bytes. channelCounts passes
    // 12 (6 + 3×2), and the wide type uses 14 (6 + 2×4).
    QJsonObject registers{{QStringLiteral("0"), type},
                          {QString::number(ChannelsRegister), channels},
                          {QString::number(TotalRegister), 400},
                          {QString::number(UsedRegister), used}};
    // Erasing is scripted as a write to UsedRegister, which erase() looks for as function 6 with
    // the value 1.
    return QJsonObject{{QStringLiteral("unit"), Slave},
                       {QStringLiteral("registers"), registers},
                       {QStringLiteral("record_size"), recordSize},
                       {QStringLiteral("records"), records},
                       {QStringLiteral("erase_register"), UsedRegister}};
}

int TestMemoryReader::logRows(TLDevice *device)
{
    // Flushes first, since stored values may still be held by the writer and would not show in
    // COUNT(*) yet.
    DB().Flush();
    int rows = 0;
    // Counts per channel of the device, so rows of other devices never add to the total.
    for (int i = 0; i < device->GetChannelCount(); ++i)
        rows += scalar(QStringLiteral("SELECT COUNT(*) FROM LOG WHERE CHANNEL_ID = ?"),
                       {device->GetChannel(i)->CHANNEL_ID});
    return rows;
}

std::unique_ptr<MemoryReader> TestMemoryReader::reader(TLDevice *device)
{
    // A new reader is built for each call. Tests that need a second reader, for example to
    // continue a read, call this again.
    auto r = std::make_unique<MemoryReader>(*m_run, Globals::SettingsFile);
    r->OnLine = [this](const QString &line) { m_lines << line; };
    const MemoryReader::Failure failure = r->Open(device);
    // A refused Open is only logged here. The tests then see the refusal through Identify or
    // StartEnabled.
    if (!failure.key.isEmpty())
        qWarning("open: %s", qPrintable(failure.key));
    return r;
}

void TestMemoryReader::checksum_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<int>("crc");
    QTest::newRow("read reply") << hex("01 03 02 00 0A") << 0x4338;
    // With no bytes the CRC keeps its starting value 0xFFFF.
    QTest::newRow("empty") << QByteArray() << 0xFFFF;
    QTest::newRow("request") << hex("01 03 00 00 00 01") << 0x0A84;
}

void TestMemoryReader::checksum()
{
    QFETCH(QByteArray, bytes);
    QFETCH(int, crc);
    const auto *data = reinterpret_cast<const quint8 *>(bytes.constData());
    QCOMPARE(int(ModbusExchange::Crc16(data, int(bytes.size()))), crc);
    // Sent low byte first.
    if (crc == 0x4338)
        QCOMPARE(withCrc(bytes).right(2), hex("38 43"));
}

// The reply holds 3 header bytes and 2 CRC bytes around the records, which leaves 251 of 256
// bytes. Four channels of 2 bytes give 14-byte records, and 251/14 = 17. One channel gives 8-byte
// records, and 251/8 = 31 (31×8 = 248 fits the one-byte count). A buffer of 18 holds no 14-byte
// record together with the 5 frame bytes, so the result is 0.
void TestMemoryReader::recordsPerFrame_data()
{
    QTest::addColumn<int>("buff");
    QTest::addColumn<int>("channels");
    QTest::addColumn<int>("size");
    QTest::addColumn<int>("n");
    QTest::newRow("4 x 2 bytes, 256") << 256 << 4 << 2 << 17;
    QTest::newRow("2 x 4 bytes, 256") << 256 << 2 << 4 << 17;
    QTest::newRow("big buffer still fits one frame") << 1000 << 4 << 2 << 17;
    QTest::newRow("one channel fits the one-byte count") << 1000 << 1 << 2 << 31;
    QTest::newRow("buffer below 6") << 5 << 4 << 2 << 0;
    QTest::newRow("no channels") << 256 << 0 << 2 << 0;
    QTest::newRow("not one record") << 18 << 4 << 2 << 0;
}

void TestMemoryReader::recordsPerFrame()
{
    QFETCH(int, buff);
    QFETCH(int, channels);
    QFETCH(int, size);
    QFETCH(int, n);
    QCOMPARE(MemoryFrame::RecordsPerFrame(buff, channels, size), n);
    // Whatever buffer the device reports, a reply of n records must still fit 256 bytes. For
    // example, 3 + 17×14 + 2 = 243, while 18 records would need 257.
    if (n > 0)
        QVERIFY(3 + n * MemoryFrame::RecordSize(channels, size) + 2 <= 256);
}

void TestMemoryReader::parseFrame()
{
    // Slave 3, function 03, start 0x012C = 300 for record 1, count 0x11 = 17. Record k is
    // therefore asked at address 299 + k, which the read tests undo with address − 299.
    QCOMPARE(MemoryFrame::Request(3, 1, 17), hex("03 03 01 2C 00 11"));
    // Each record here is 10 bytes: 6 time bytes (year − 2000, month, day, hour, minute, second),
    // then 2 channels of one 16-bit word each. For example, 18 03 0c 0a 1e 05 gives 12.03.2024
    // 10:30:05.
    const QByteArray data = hex("18030c0a1e05 0001 fff6"   // 12.03.2024 10:30:05
                                "99030c0a1e05 0002 0002"   // empty
                                "ff0000000000 0003 0003"   // empty
                                "18021f000000 0004 0004"); // 31 February
    // The record count follows from the data length divided by the record size: 40 bytes / 10 = 4.
    const QList<MemoryFrame::Record> r = MemoryFrame::ParseFrame(data, 2, 2);
    QCOMPARE(r.size(), 4);
    QVERIFY(!r[0].empty);
    QCOMPARE(r[0].time, QDateTime(QDate(2024, 3, 12), QTime(10, 30, 5)));
    // The second channel's word is kept as the raw 0xFFF6 and not turned into a signed value here.
    QCOMPARE(r[0].words[1][0], quint16(0xFFF6));
    QVERIFY(r[1].empty);
    QVERIFY(r[2].empty);
    QVERIFY(!r[3].empty);
    // An impossible date does not make the record empty. It is kept, with validTime false, so the
    // reader can report it and skip it.
    QVERIFY(!r[3].validTime);

    // With 4-byte values each channel holds two words in the order they were sent: 12345678 gives
    // 0x1234 then 0x5678.
    const QList<MemoryFrame::Record> wide = MemoryFrame::ParseFrame(hex("180101000000 12345678 fffffffe"), 2, 4);
    QCOMPARE(wide.size(), 1);
    QCOMPARE(wide[0].words[0][0], quint16(0x1234));
    QCOMPARE(wide[0].words[0][1], quint16(0x5678));
    QCOMPARE(wide[0].words[1][1], quint16(0xFFFE));
}

void TestMemoryReader::readsFramesIntoLog()
{
    // Twelve records in frames of 4 should take exactly three requests, at records 1, 5 and 9.
    TLDevice *device = addDevice(FourChannelType);
    QVERIFY(device);
    QJsonArray records;
    for (int r = 1; r <= 12; ++r) {
        // Channel 1 leaves its range in record 8 (history: no alarm) and in
        // record 12 (the live one).
        const qint64 first = r == 8 || r == 12 ? 1000 : 100;
        records.append(record(2024, 3, 1, 10, r, 0, {first, r, 2 * r, 3 * r}));
    }
    QVERIFY2(m_peer.start(script(4, 12, records), m_pty.linkB()), qPrintable(m_peer.errorString()));
    {
        IniFile ini(Globals::SettingsFile);
        // The stored frame size of 4 is below the 17 that fits a reply, so Records keeps it.
        ini.writeInteger(QString::number(device->DEVICE_IDX), QStringLiteral("RecordPerFreame"), 4);
        QVERIFY(ini.flush());
    }
    auto r = reader(device);
    QVERIFY(r->Identify());
    QVERIFY(r->IdentOk);
    QCOMPARE(r->Channels, 4);
    QCOMPARE(r->RecordsMax, 17);
    QCOMPARE(r->Records, 4);
    QCOMPARE(r->Total, 400);
    QCOMPARE(r->Used, 12);
    // MemUsage is the share of the capacity in use, in whole percent: 12 of 400 is 3.
    QCOMPARE(r->MemUsage, 3);
    // ReadEnd is one past the last used record: 12 + 1 = 13.
    QCOMPARE(r->ReadEnd, 13);
    QVERIFY(r->StartEnabled);

    r->ReadFirstChange(1, 10);
    m_peer.requests(); // nothing asked yet for frames
    r->StartR();
    QList<int> frames;
    for (const MemoryPeer::Request &q : m_peer.requests())
        if (q.function == 3 && q.address >= 300) {
            frames << q.address - 299;
            QCOMPARE(q.value, 4);
        }
    // 12 records in steps of 4 start at 1, 5 and 9, and none is asked twice.
    QCOMPARE(frames, (QList<int>{1, 5, 9}));
    QVERIFY(m_lines.last().endsWith(QStringLiteral("Память прибора считана")));
    QCOMPARE(r->ProgressPercent(), 100);
    // LastRead is the next record to read: after records 1–12 it is 13, equal to ReadEnd.
    QCOMPARE(r->LastRead, 13);
    // The text shows the records of the last frame only.
    QCOMPARE(r->RecNoText, QStringLiteral("9-12"));
    QVERIFY(!r->StopEnabled);
    QVERIFY(r->StartEnabled);

    // Each record gives one LOG row per channel: 12 records × 4 channels = 48.
    QCOMPARE(logRows(device), 12 * 4);
    TLChannel *first = device->GetChannel(0);
    // Record 7 was written at 10:07:00, and its fourth channel has exactly one row at that time.
    QCOMPARE(scalar(QStringLiteral("SELECT COUNT(*) FROM LOG WHERE CHANNEL_ID = ? AND LOG_TIME = ?"),
                    {device->GetChannel(3)->CHANNEL_ID, QDateTime(QDate(2024, 3, 1), QTime(10, 7, 0))}),
             1);
    // Only record 12 was live: one alarm episode, record 8 started none.
    QCOMPARE(first->EdgeAlarm, int(AlarmCodes::HighEdge));
    QCOMPARE(scalar(QStringLiteral("SELECT COUNT(*) FROM ERRORS_LOG WHERE CHANNEL_ID = ?"), {first->CHANNEL_ID}), 1);
}

// The delay before sending and every exchange with the device are waited
// for on another thread: the caller's timers keep firing meanwhile.
void TestMemoryReader::waitsWithTheEventLoopTurning()
{
    TLDevice *device = addDevice(FourChannelType);
    QVERIFY(device);
    QVERIFY2(m_peer.start(script(4, 0, {}), m_pty.linkB()), qPrintable(m_peer.errorString()));
    auto r = reader(device);
    // A 300 ms delay against a 10 ms timer should let about 30 ticks pass. The test asks for at
    // least 5 and allows 10 ms of timer slack on the wait.
    device->Slot->BSDelay = 300;
    int ticks = 0;
    QTimer timer;
    timer.setInterval(10);
    connect(&timer, &QTimer::timeout, [&ticks] { ++ticks; });
    timer.start();
    QElapsedTimer waited;
    waited.start();
    r->WaitBeforeSending();
    QVERIFY(waited.elapsed() >= 290);
    // Ticks counted inside the call: a blocked thread would have none yet.
    QVERIFY2(ticks >= 5, qPrintable(QString::number(ticks)));
    // The exchanges themselves give the same answers as before.
    QVERIFY(r->Identify());
    QVERIFY(r->IdentOk);
    QCOMPARE(r->Used, 0);
}

void TestMemoryReader::frameFaultsStoreNothing_data()
{
    QTest::addColumn<QString>("fault");
    QTest::addColumn<QString>("text");
    // Each row names the fault the peer puts on frame request 0 and the ending of the line the
    // reader must report for it.
    QTest::newRow("silence") << "silence" << "Нет ответа от прибора";
    QTest::newRow("other slave") << "other_slave" << "(неверный адрес прибора в сети)";
    QTest::newRow("other function") << "other_function" << "(неверная функция)";
    QTest::newRow("short count") << "short_count" << "(неверный размер)";
    QTest::newRow("checksum") << "bad_crc" << "(Ошибка CRC)";
    // The device's refusal of a frame: the records and the exception named.
    QTest::newRow("exception") << "exception"
                               << "Чтение записей 1–17: прибор отказал (исключение Modbus 2: недопустимый адрес данных)";
    QTest::newRow("cut off") << "cut_off" << "Нет ответа от прибора";
    QTest::newRow("dripping frame") << "dribble" << "Нет ответа от прибора";
}

void TestMemoryReader::frameFaultsStoreNothing()
{
    QFETCH(QString, fault);
    QFETCH(QString, text);
    TLDevice *device = addDevice(FourChannelType);
    QJsonArray records;
    for (int r = 1; r <= 4; ++r)
        records.append(record(2024, 3, 1, 10, r, 0, {r, r, r, r}));
    // Four records in one frame of 17, so the single frame request is the faulted one.
    QJsonObject s = script(4, 4, records);
    // The key "0" is the index of the frame request that gets the fault.
    s[QStringLiteral("frame_faults")] = QJsonObject{{QStringLiteral("0"), fault}};
    QVERIFY2(m_peer.start(s, m_pty.linkB()), qPrintable(m_peer.errorString()));
    auto r = reader(device);
    QVERIFY(r->Identify());
    QElapsedTimer clock;
    clock.start();
    r->StartR();
    // The device's wait of 300 ms bounds the whole frame: a frame dripping
    // in at 450 ms a byte would take half a minute.
    QVERIFY2(clock.elapsed() < 300 + 1500, qPrintable(QString::number(clock.elapsed())));
    QVERIFY2(m_lines.last().endsWith(text), qPrintable(m_lines.last()));
    QVERIFY(!r->StopEnabled);
    // A failed frame leaves the position at record 1 and stores nothing, so the next read starts
    // over at the same place.
    QCOMPARE(r->LastRead, 1);
    QCOMPARE(logRows(device), 0);
    m_lines.clear();
    if (fault == QLatin1String("dribble")) {
        // The frame still drips in: no request goes out into it, and the
        // next try ends within its bound, storing nothing.
        const int asked = int(m_peer.requests().size());
        clock.restart();
        r->StartR();
        QVERIFY2(clock.elapsed() < 2 * 300 + 1500, qPrintable(QString::number(clock.elapsed())));
        QVERIFY2(m_lines.last().endsWith(QStringLiteral("Нет ответа от прибора")), qPrintable(m_lines.last()));
        QCOMPARE(int(m_peer.requests().size()), asked);
        QCOMPARE(logRows(device), 0);
        return;
    }
    // The next try reads the frame.
    r->StartR();
    QVERIFY(m_lines.last().endsWith(QStringLiteral("Память прибора считана")));
    // The fault is only on request 0, so the retry stores all 4 records × 4 channels = 16.
    QCOMPARE(logRows(device), 16);
}

void TestMemoryReader::channelCounts()
{
    TLDevice *device = addDevice(FourChannelType);
    // The device has more channels than the description: refused.
    QVERIFY(m_peer.start(script(6, 4, {}), m_pty.linkB()));
    auto more = reader(device);
    QVERIFY(!more->Identify());
    QVERIFY(!more->StartEnabled);
    QCOMPARE(m_lines, QStringList{QStringLiteral("Количество запрашиваемых каналов меньше действительно установленных")});
    // Releases the refused reader before the peer is restarted with another script.
    more.reset();

    // Fewer: one line, and records of 3 channels.
    m_lines.clear();
    QJsonArray records;
    for (int r = 1; r <= 3; ++r)
        records.append(record(2024, 3, 1, 11, r, 0, {r, r, r}));
    // A record size of 12 = 6 time bytes + 3 channels × 2 bytes.
    QVERIFY(m_peer.start(script(3, 3, records, 12), m_pty.linkB()));
    auto fewer = reader(device);
    QVERIFY(fewer->Identify());
    QCOMPARE(m_lines, QStringList{QStringLiteral("Количество запрашиваемых каналов больше действительно установленных")});
    QCOMPARE(fewer->Channels, 3);
    // 3-channel records of 12 bytes fit 251/12 = 20 in a reply, more than the 17 of 4 channels.
    QCOMPARE(fewer->RecordsMax, 251 / 12);
    fewer->StartR();
    QVERIFY(m_lines.last().endsWith(QStringLiteral("Память прибора считана")));
    // 3 records × 3 channels. The fourth channel of the description gets no rows, as the next
    // query checks.
    QCOMPARE(logRows(device), 9);
    DB().Flush();
    QCOMPARE(scalar(QStringLiteral("SELECT COUNT(*) FROM LOG WHERE CHANNEL_ID = ?"), {device->GetChannel(3)->CHANNEL_ID}),
             0);
}

void TestMemoryReader::wideValuesAndBadDates()
{
    TLDevice *device = addDevice(WideType);
    // The first record carries −2 and 70000, which does not fit 16 bits. The second has 30
    // February. The third is given as raw hex whose first byte 0x99 marks an empty place. The
    // fourth is valid.
    QJsonArray records{record(2024, 5, 1, 0, 0, 1, {-2, 70000}, 4), record(2024, 2, 30, 0, 0, 2, {5, 6}, 4),
                       QStringLiteral("99050100000300000007 00000008"), record(2024, 5, 1, 0, 0, 4, {9, 10}, 4)};
    QJsonObject s = script(2, 4, records, 14, WideType);
    QVERIFY(m_peer.start(s, m_pty.linkB()));
    auto r = reader(device);
    QVERIFY(r->Identify());
    // The wide type's values are 4 bytes, so each channel takes two words of a record.
    QCOMPARE(r->ValueSize, 4);
    QCOMPARE(r->Channels, 2);
    r->StartR();
    // Only records 1 and 4 are stored: 2 records × 2 channels.
    QCOMPARE(logRows(device), 4);
    QVERIFY(m_lines.filter(QStringLiteral("Запись с неверной датой пропущена")).size() == 1);
    DB().Flush();
    // 70000 comes back whole, so the two words of a value are joined before storing.
    QCOMPARE(scalar(QStringLiteral("SELECT CAST(LOG_VALUE AS INTEGER) FROM LOG WHERE CHANNEL_ID = ? AND LOG_TIME = ?"),
                    {device->GetChannel(1)->CHANNEL_ID, QDateTime(QDate(2024, 5, 1), QTime(0, 0, 1))}),
             70000);
    // No row before 2000 shows that the bad date was not stored under some fallback time.
    QCOMPARE(scalar(QStringLiteral("SELECT COUNT(*) FROM LOG WHERE CHANNEL_ID = ? AND LOG_TIME < ?"),
                    {device->GetChannel(0)->CHANNEL_ID, QDateTime(QDate(2000, 1, 1), QTime(0, 0))}),
             0);
}

void TestMemoryReader::closeRefusedWhileReadingThenContinue()
{
    TLDevice *device = addDevice(FourChannelType);
    QJsonArray records;
    for (int r = 1; r <= 8; ++r)
        records.append(record(2024, 3, 2, 9, r, 0, {r, r, r, r}));
    QVERIFY(m_peer.start(script(4, 8, records), m_pty.linkB()));
    {
        IniFile ini(Globals::SettingsFile);
        // Frames of 2 records, so stopping during the second frame leaves records 1–4 read.
        ini.writeInteger(QString::number(device->DEVICE_IDX), QStringLiteral("RecordPerFreame"), 2);
        ini.flush();
    }
    auto r = reader(device);
    QVERIFY(r->Identify());
    // Continue mode lets a later reader start from the saved position and not from record 1.
    r->ContinueClick(true);
    bool refused = false;
    int frames = 0;
    // The hook counts its calls. On the second call it tries Close, which must be refused while
    // reading, then asks the read to stop.
    r->ServeEvents = [&] {
        if (++frames == 2) {
            refused = !r->Close();
            r->StopR();
        }
    };
    r->StartR();
    QVERIFY(refused);
    QVERIFY(m_lines.last().contains(QStringLiteral("Чтение остановлено")));
    // Two frames of 2 were stored, so the next record is 5. 16 rows = 4 records × 4 channels.
    QCOMPARE(r->LastRead, 5);
    QCOMPARE(logRows(device), 16);
    // Once the read has stopped, Close succeeds, and it saves LastRead to the settings file as
    // LastRecordReaded.
    QVERIFY(r->Close());
    r.reset();
    QCOMPARE(IniFile(Globals::SettingsFile).readInteger(QString::number(device->DEVICE_IDX),
                                                        QStringLiteral("LastRecordReaded")),
             5);

    // A new reader continues there.
    m_lines.clear();
    // Only the requests made after this point belong to the continued read.
    const int before = m_peer.requests().size();
    auto again = reader(device);
    QVERIFY(again->Identify());
    QVERIFY(again->ContinueRead);
    QCOMPARE(again->Records, 2);
    again->StartR();
    QList<int> frameStarts;
    const QList<MemoryPeer::Request> all = m_peer.requests();
    for (int i = before; i < all.size(); ++i)
        if (all[i].address >= 300)
            frameStarts << all[i].address - 299;
    // The continued read starts at the saved record 5 and goes on in frames of 2 to record 8. The
    // stored total becomes 8 records × 4 = 32.
    QCOMPARE(frameStarts, (QList<int>{5, 7}));
    QCOMPARE(logRows(device), 32);
}

void TestMemoryReader::readAgainStoresOnce_data()
{
    // Index 1 is the second frame request. In frames of 4 that is the frame of records 5–8.
    QTest::addColumn<int>("fault"); // the frame request whose reply is damaged; -1: none
    QTest::addColumn<bool>("continued");
    QTest::newRow("a frame failed its check, read again from the start") << 1 << false;
    QTest::newRow("the whole memory read twice") << -1 << false;
    QTest::newRow("continued after a failed frame") << 1 << true;
}

// Records already in the database add nothing when read again: one value
// per channel and time.
void TestMemoryReader::readAgainStoresOnce()
{
    QFETCH(int, fault);
    QFETCH(bool, continued);
    TLDevice *device = addDevice(FourChannelType);
    QJsonArray records;
    // Nine records in frames of 4 need frames at 1, 5 and 9.
    for (int r = 1; r <= 9; ++r)
        records.append(record(2024, 3, 3, 12, r, 0, {r, 2 * r, 3 * r, 4 * r}));
    QJsonObject s = script(4, 9, records);
    if (fault >= 0)
        s[QStringLiteral("frame_faults")] = QJsonObject{{QString::number(fault), QStringLiteral("bad_crc")}};
    QVERIFY2(m_peer.start(s, m_pty.linkB()), qPrintable(m_peer.errorString()));
    {
        IniFile ini(Globals::SettingsFile);
        ini.writeInteger(QString::number(device->DEVICE_IDX), QStringLiteral("RecordPerFreame"), 4);
        QVERIFY(ini.flush());
    }
    // The writer's held count before the reads. The difference at the end counts values that were
    // read again and not stored a second time.
    const quint64 heldBefore = DB().Writer()->HeldLogValues();
    auto r = reader(device);
    QVERIFY(r->Identify());
    r->ContinueClick(continued);
    r->StartR();
    // With the second frame damaged, only records 1–4 are stored and the position stays at 5.
    QCOMPARE(logRows(device), fault >= 0 ? 4 * 4 : 9 * 4);
    QCOMPARE(r->LastRead, fault >= 0 ? 5 : 10);
    r->StartR();
    QVERIFY(m_lines.last().endsWith(QStringLiteral("Память прибора считана")));
    QCOMPARE(logRows(device), 9 * 4);
    QCOMPARE(r->LastRead, 10);
    // Continuing after the fault reads only 5–9, so nothing is held. Starting over re-reads
    // records 1–4 (16 values). Reading all nine twice holds 9 × 4 = 36.
    QCOMPARE(DB().Writer()->HeldLogValues() - heldBefore, quint64(continued ? 0 : fault >= 0 ? 4 * 4 : 9 * 4));
}

// 45 records in frames of 20: the last frame also covers 15 empty places,
// which neither count as read nor move the position.
void TestMemoryReader::positionStopsAtTheLastRecord()
{
    TLDevice *device = addDevice(FourChannelType);
    QJsonArray records;
    for (int r = 1; r <= 45; ++r)
        records.append(record(2024, 3, 4, r / 60, r % 60, 0, {r, r, r, r}));
    QVERIFY(m_peer.start(script(4, 45, records), m_pty.linkB()));
    {
        IniFile ini(Globals::SettingsFile);
        // 17 is the largest frame that fits a reply for 4 channels, so the stored size is kept.
        ini.writeInteger(QString::number(device->DEVICE_IDX), QStringLiteral("RecordPerFreame"), 17);
        QVERIFY(ini.flush());
    }
    auto r = reader(device);
    QVERIFY(r->Identify());
    r->ContinueClick(true);
    r->StartR();
    // The last frame starts at record 35 but the text ends at the last used record, 45, and
    // LastRead is one past it.
    QCOMPARE(r->RecNoText, QStringLiteral("35-45"));
    QCOMPARE(r->LastRead, 46);
    QVERIFY(r->Close());
    QCOMPARE(IniFile(Globals::SettingsFile).readInteger(QString::number(device->DEVICE_IDX),
                                                        QStringLiteral("LastRecordReaded")),
             46);
    QCOMPARE(logRows(device), 45 * 4);
}

void TestMemoryReader::erase()
{
    TLDevice *device = addDevice(FourChannelType);
    // A shorter wait, so the write the silent peer never answers ends quickly.
    device->WaitInterval = 50;
    QVERIFY(m_peer.start(script(4, 3, {}), m_pty.linkB()));
    const QString section = QString::number(device->DEVICE_IDX);
    {
        IniFile ini(Globals::SettingsFile);
        // A saved position of 30 stands for records read before the erase.
        ini.writeInteger(section, QStringLiteral("LastRecordReaded"), 30);
        QVERIFY(ini.flush());
    }
    auto r = reader(device);
    QVERIFY(r->Identify());
    QCOMPARE(r->LastRead, 30);
    QVERIFY(r->EraseEnabled);
    QVERIFY(r->Erase());
    bool written = false;
    for (const MemoryPeer::Request &q : m_peer.requests())
        written |= q.function == 6 && q.address == UsedRegister && q.value == 1;
    QVERIFY(written);
    // The device numbers its records from 1 again: so does a continued read,
    // even when the reader is not closed normally.
    QCOMPARE(r->LastRead, 1);
    QCOMPARE(IniFile(Globals::SettingsFile).readInteger(section, QStringLiteral("LastRecordReaded")), 1);
    r.reset();

    QJsonObject s = script(4, 3, {});
    // The peer takes the write to UsedRegister but sends no reply, so Erase must report failure.
    s[QStringLiteral("write_silent")] = QJsonArray{UsedRegister};
    QVERIFY(m_peer.start(s, m_pty.linkB()));
    auto silent = reader(device);
    QVERIFY(silent->Identify());
    QVERIFY(!silent->Erase());

    // Erase only in administrator mode.
    Globals::AdminFlag = 0;
    // Identify sets EraseEnabled again, so it has to be called after the flag changes.
    QVERIFY(silent->Identify());
    QVERIFY(!silent->EraseEnabled);
}

void TestMemoryReader::storedFrameSizeAndEmptyMemory()
{
    TLDevice *device = addDevice(FourChannelType);
    QJsonObject s = script(4, 0, {});
    QJsonObject registers = s[QStringLiteral("registers")].toObject();
    // A capacity of 0 makes MemUsage and ProgressPercent 0 and not a division by zero.
    registers[QString::number(TotalRegister)] = 0;
    s[QStringLiteral("registers")] = registers;
    QVERIFY(m_peer.start(s, m_pty.linkB()));
    {
        IniFile ini(Globals::SettingsFile);
        // 99 records per frame cannot fit a 256-byte reply for 4 channels.
        ini.writeInteger(QString::number(device->DEVICE_IDX), QStringLiteral("RecordPerFreame"), 99);
        ini.flush();
    }
    auto r = reader(device);
    QVERIFY(r->Identify());
    // A stored frame size the reply could not hold is brought back to n.
    QCOMPARE(r->Records, 17);
    QCOMPARE(r->MemUsage, 0);
    QCOMPARE(r->ProgressPercent(), 0);
    // No used records: ReadEnd = 0 + 1.
    QCOMPARE(r->ReadEnd, 1);
}

void TestMemoryReader::refusedDevices()
{
    // Each call builds its own reader on the stack and returns only the key of the Open failure,
    // empty when Open succeeds.
    const auto keyOf = [this](TLDevice *device) {
        MemoryReader r(*m_run, Globals::SettingsFile);
        return r.Open(device).key;
    };
    QCOMPARE(keyOf(nullptr), QStringLiteral("MsgErrorOpeningPort"));
    // The DEMO port is refused like a missing device, as no port can be opened for it.
    QCOMPARE(keyOf(addDevice(FourChannelType, QStringLiteral("DEMO"))), QStringLiteral("MsgErrorOpeningPort"));
    // The demo type's memory set names two registers only.
    QCOMPARE(keyOf(addDevice(1000)), QStringLiteral("MsgNoDescMemory"));
    // This type's description leads to the same refusal as the demo type.
    QCOMPARE(keyOf(addDevice(TinyBufferType)), QStringLiteral("MsgNoDescMemory"));
    // A port number out of range has its own key, different from a port that fails to open.
    QCOMPARE(keyOf(addDevice(FourChannelType, QStringLiteral("COM300"))), QStringLiteral("MsgPortNumberError"));
    // A port whose device cannot be opened.
    {
        IniFile ini(Globals::SettingsFile);
        // COM9 is mapped to a device path that does not exist under the test root.
        ini.writeString(QStringLiteral("COM9"), QStringLiteral("Device"), m_env.root() + QStringLiteral("missing"));
        ini.flush();
    }
    QCOMPARE(keyOf(addDevice(FourChannelType, QStringLiteral("COM9"))), QStringLiteral("MsgErrorOpeningPort"));
    // A device of the supported type on the mapped COM5 opens with no failure key.
    QCOMPARE(keyOf(addDevice(FourChannelType)), QString());
}

QTEST_GUILESS_MAIN(TestMemoryReader)
#include "tst_memoryreader.moc"
