// The logger import against an instrument of our own on a pseudo-terminal:
// the register handshake with its status sequence, records into LOG and the
// export file, files found, a wrong type, failed writes and reads, a dead
// device, cancelling, channels a record cannot carry; and the logger page's
// dates, file name and buttons, also while an import runs.

#include "ComMapping.h"
#include "DbFixture.h"
#include "MemoryPeer.h"
#include "MemorySeed.h"
#include "PtyPair.h"
#include "TestEnv.h"
#include "ToolFixture.h"
#include "ZoneScope.h"

#include "AppLog.h"
#include "Globals.h"
#include "device/LoggerImport.h"
#include "import/DataFileImport.h"
#include "device/TLoggerPage.h"
#include "edit/NetworkEditor.h"
#include "model/RunContext.h"
#include "model/TLChannel.h"
#include "model/TLDevice.h"
#include "model/TLDomain.h"
#include "storage/Database.h"

#include <QCheckBox>
#include <QScopeGuard>
#include <QDateEdit>
#include <QJsonArray>
#include <QJsonObject>
#include <QLineEdit>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QtTest>

using namespace MemorySeed;
using ToolFixture::scalar;

namespace {

// Tests the logger import against a scripted MemoryPeer that answers on side B of a
// pseudo-terminal, while the program's network maps COM6 to side A. Each import test adds a device
// at unit 2 and starts the peer with a JSON script from script(). The script sets the type
// register, the status values, the records and any faults. run() then starts a LoggerImport and
// waits for Finished. The tests check what View collected, which function-6 writes reached the
// peer, the LOG rows and the export file. initTestCase opens the database and the pty once; init
// gives each test a fresh network and view, and cleanup stops the peer before the test ends. The
// page tests drive TLoggerPage's widgets the way an operator would.
constexpr int ComNumber = 6;
// Unit address that both the peer script ("unit") and every added device use, so requests for it
// are the only ones the peer answers.
constexpr int Slave = 2;


// Collects every line, progress value and idle call the import reports, in order, so tests can
// compare whole sequences as well as counts.
class View : public ILoggerView
{
public:
    void AddLoggerLine(const QString &text) override { lines << text; }
    void SetLoggerProgress(int percent) override { progress << percent; }
    void LoggerIdle() override { ++idle; }
    QStringList lines;
    QList<int> progress;
    int idle = 0;
};

// Builds a record in the peer's layout: day, month 3, year 2024, hour, minute 0, second 0, then
// one value per channel. For example, loggerRecord(1, 10, {-215, 1, 2, 3}) gives [1, 3, 2024, 10,
// 0, 0, -215, 1, 2, 3], which the first test finds stored at 2024-03-01 10:00.
QJsonArray loggerRecord(int day, int hour, const QList<int> &values)
{
    QJsonArray r{day, 3, 2024, hour, 0, 0};
    for (int v : values)
        r.append(v);
    return r;
}

} // namespace

class TestLoggerImport : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();
    void cleanupTestCase();

    void statusSequenceImportsTwoRecords();
    void wrongTypeWritesNothing();
    void filesFoundEachPass();
    void failedRecordReadIsRetried();
    void badRecordTimeIsSkipped();
    void recordOfTheSkippedHourIsStored();
    void rangeWriteFailureEnds();
    void deadDeviceIsGivenUp();
    void cancelWhileIdle();
    void channelsARecordCannotCarry();
    void recordsWithinAMinuteKeepTheirSeconds();
    void pageDatesAndFileName();
    void pageFollowsTheShownDevice();
    void dateEditedDuringImport();

private:
    // Every device sits on COM6 at the Slave address, so it talks to whatever script the peer was
    // started with.
    TLDevice *addDevice(int type);
    QJsonObject script(int type, const QJsonObject &logger) const;
    bool run(TLDevice *device, bool toFile = false, const QString &file = QString());
    QList<MemoryPeer::Request> writes() const;

    TestEnv m_env;
    std::unique_ptr<DbFixture> m_db;
    std::unique_ptr<RunContext> m_run;
    PtyPair m_pty;
    MemoryPeer m_peer;
    View m_view;
};

void TestLoggerImport::initTestCase()
{
    const QString error = ToolFixture::startCase(m_env, m_db, m_pty);
    QVERIFY2(error.isEmpty(), qPrintable(error));
}

void TestLoggerImport::init()
{
    // m_view outlives the tests, so a fresh View here makes each test's lines, progress and idle
    // count start empty.
    m_view = View();
    // Maps COM6 to side A of the pty; the peer listens on side B.
    const QString error = ToolFixture::newNetwork(m_run, ComNumber, m_pty.linkA());
    QVERIFY2(error.isEmpty(), qPrintable(error));
}

void TestLoggerImport::cleanup()
{
    // The peer is stopped each time so the next test can start it with its own script.
    m_peer.stop();
    QVERIFY(ToolFixture::endTest(m_run));
}

void TestLoggerImport::cleanupTestCase()
{
    DB().Close();
    m_pty.stop();
}

TLDevice *TestLoggerImport::addDevice(int type)
{
    return ToolFixture::addDevice(*m_run, type, QStringLiteral("COM%1").arg(ComNumber), Slave, 200);
}

QJsonObject TestLoggerImport::script(int type, const QJsonObject &logger) const
{
    // Register 0 holds the type the import reads first; a type that differs from the device's ends
    // the import before any write. Callers add fault keys such as write_silent or silent_after to
    // the object this returns.
    return QJsonObject{{QStringLiteral("unit"), Slave},
                       {QStringLiteral("registers"), QJsonObject{{QStringLiteral("0"), type}}},
                       {QStringLiteral("logger"), logger}};
}

// Fixes the range to 1-3 March 2024, so the range writes are 1, 3, 2024, 3, 3, 2024. Returns false
// when Start refuses, when Finished does not come within 30 s, or when the import did not
// complete. Flush makes the LOG rows visible to the scalar queries that follow.
bool TestLoggerImport::run(TLDevice *device, bool toFile, const QString &file)
{
    LoggerImport import(*m_run, &m_view);
    LoggerImport::Options options;
    options.first = QDate(2024, 3, 1);
    options.last = QDate(2024, 3, 3);
    options.saveToFile = toFile;
    options.filePath = Globals::ExportDir + file;
    QSignalSpy finished(&import, &LoggerImport::Finished);
    if (!import.Start(device, options))
        return false;
    if (!finished.wait(30000))
        return false;
    DB().Flush();
    return import.Completed();
}

// Keeps only single-register writes (function 6), in the order the peer received them.
QList<MemoryPeer::Request> TestLoggerImport::writes() const
{
    QList<MemoryPeer::Request> out;
    for (const MemoryPeer::Request &r : m_peer.requests())
        if (r.function == 6)
            out << r;
    return out;
}

void TestLoggerImport::statusSequenceImportsTwoRecords()
{
    TLDevice *device = addDevice(FourChannelType);
    // The peer answers successive status reads with these values. The view's progress ends as 0,
    // 1, 50, 100, so repeated and returning zeros are not each reported.
    QJsonObject logger{{QStringLiteral("status"), QJsonArray{0, 0, 1, 0, 50, 0, 100}},
                       {QStringLiteral("records"),
                        QJsonArray{loggerRecord(1, 10, {-215, 1, 2, 3}), loggerRecord(2, 11, {100, 4, 5, 6})}}};
    QVERIFY(m_peer.start(script(FourChannelType, logger), m_pty.linkB()));
    QVERIFY(run(device, true, QStringLiteral("export.txt")));

    QList<QPair<int, int>> written;
    for (const MemoryPeer::Request &w : writes())
        written << qMakePair(w.address, w.value);
    // Registers 5-10 get the range as day, month, year twice, 11 gets 1 to start and 0 at the end,
    // and 12 gets one 0 per record read, here two.
    const QList<QPair<int, int>> expected{{5, 1}, {6, 3}, {7, 2024}, {8, 3}, {9, 3}, {10, 2024}, {11, 1},
                                          {12, 0}, {12, 0}, {11, 0}};
    QCOMPARE(written, expected);
    QCOMPARE(m_view.lines.filter(QStringLiteral("Начало импортирования")).size(), 1);
    QCOMPARE(m_view.lines.first(), QStringLiteral("ID is OK"));
    QVERIFY(m_view.lines.last().endsWith(QStringLiteral("Память прибора считана")));
    QCOMPARE(m_view.progress, (QList<int>{0, 1, 50, 100}));
    // Idle is reported once per import, when it ends.
    QCOMPARE(m_view.idle, 1);

    TLChannel *first = device->GetChannel(0);
    QCOMPARE(scalar(QStringLiteral("SELECT COUNT(*) FROM LOG WHERE CHANNEL_ID = ?"), {first->CHANNEL_ID}), 2);
    // LOG keeps the raw -215. The export line below shows the same value divided by ten,
    // -21.500000, just as 1, 2, 3 become 0.1, 0.2, 0.3.
    QCOMPARE(scalar(QStringLiteral("SELECT CAST(LOG_VALUE AS INTEGER) FROM LOG WHERE CHANNEL_ID = ? AND LOG_TIME = ?"),
                    {first->CHANNEL_ID, QDateTime(QDate(2024, 3, 1), QTime(10, 0))}),
             -215);

    QFile file(Globals::ExportDir + QStringLiteral("export.txt"));
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QList<QByteArray> lines = file.readAll().split('\n');
    QCOMPARE(lines.size(), 3); // two lines and what follows the last line end
    QVERIFY(lines[2].isEmpty());
    // An export line is TimeText of the record's time, then each channel value with six decimals,
    // each followed by a tab, including the last.
    QCOMPARE(lines[0], LoggerImport::TimeText(QDateTime(QDate(2024, 3, 1), QTime(10, 0))).toUtf8() +
                           "\t-21.500000\t0.100000\t0.200000\t0.300000\t");
}

void TestLoggerImport::wrongTypeWritesNothing()
{
    TLDevice *device = addDevice(FourChannelType);
    // The peer reports WideType while the device is FourChannelType. The only line is the
    // identification mismatch, and not even the range is written.
    QVERIFY(m_peer.start(script(WideType, {}), m_pty.linkB()));
    QVERIFY(!run(device));
    QCOMPARE(m_view.lines, QStringList{QStringLiteral("Несовпадение запрошенного идентификатора с ожидаемым")});
    QVERIFY(writes().isEmpty());
    QCOMPARE(m_view.idle, 1);
}

void TestLoggerImport::filesFoundEachPass()
{
    TLDevice *device = addDevice(FourChannelType);
    // Each status 150 logs the file count once, so three 150s give three lines. With no records,
    // the import never logs its start.
    QJsonObject logger{{QStringLiteral("status"), QJsonArray{150, 150, 150, 100}}, {QStringLiteral("files"), 7}};
    QVERIFY(m_peer.start(script(FourChannelType, logger), m_pty.linkB()));
    QVERIFY(run(device));
    QCOMPARE(m_view.lines.filter(QStringLiteral("Files Found = 7")).size(), 3);
    QCOMPARE(m_view.lines.filter(QStringLiteral("Начало импортирования")).size(), 0);
}

void TestLoggerImport::failedRecordReadIsRetried()
{
    TLDevice *device = addDevice(FourChannelType);
    QJsonObject logger{{QStringLiteral("status"), QJsonArray{1, 100}},
                       {QStringLiteral("records"), QJsonArray{loggerRecord(1, 9, {7, 7, 7, 7})}},
                       {QStringLiteral("record_read_faults"), QJsonArray{0}}};
    QVERIFY(m_peer.start(script(FourChannelType, logger), m_pty.linkB()));
    QVERIFY(run(device));
    QCOMPARE(m_view.lines.filter(QStringLiteral("Error read registers 13-27")).size(), 1);
    int acks = 0;
    for (const MemoryPeer::Request &w : writes())
        acks += w.address == 12;
    QCOMPARE(acks, 1);
    QCOMPARE(scalar(QStringLiteral("SELECT COUNT(*) FROM LOG WHERE CHANNEL_ID = ?"),
                    {device->GetChannel(0)->CHANNEL_ID}),
             1);
}

void TestLoggerImport::badRecordTimeIsSkipped()
{
    TLDevice *device = addDevice(FourChannelType);
    // 31 February is no date. This record is skipped with one line, and the valid record after it
    // is still stored, so channel 0 gets one row.
    QJsonArray bad{31, 2, 2024, 10, 0, 0, 1, 1, 1, 1};
    QJsonObject logger{{QStringLiteral("status"), QJsonArray{1, 2, 100}},
                       {QStringLiteral("records"), QJsonArray{bad, loggerRecord(2, 9, {7, 7, 7, 7})}}};
    QVERIFY(m_peer.start(script(FourChannelType, logger), m_pty.linkB()));
    QVERIFY(run(device, false));
    QCOMPARE(m_view.lines.filter(QStringLiteral("Запись с неверной датой пропущена")).size(), 1);
    QCOMPARE(scalar(QStringLiteral("SELECT COUNT(*) FROM LOG WHERE CHANNEL_ID = ?"),
                    {device->GetChannel(0)->CHANNEL_ID}),
             1);
    // Unticked: no file line at all.
    QCOMPARE(m_view.lines.filter(QStringLiteral("Ошибка создания файла")).size(), 0);
}

// A logger that keeps standard time writes the hour local time skips (Kyiv,
// 2026-03-29 03:00-03:59): its record stores at the time it gives.
void TestLoggerImport::recordOfTheSkippedHourIsStored()
{
    // Holds Europe/Kyiv as the zone for the rest of this test, so 03:30 on 29 March 2026 falls in
    // the skipped hour.
    const ZoneScope kyiv("Europe/Kyiv");
    TLDevice *device = addDevice(FourChannelType);
    QJsonObject logger{{QStringLiteral("status"), QJsonArray{1, 2, 100}},
                       {QStringLiteral("records"), QJsonArray{QJsonArray{29, 3, 2026, 3, 30, 0, 1, 2, 3, 4},
                                                              QJsonArray{29, 3, 2026, 4, 0, 0, 5, 6, 7, 8}}}};
    QVERIFY(m_peer.start(script(FourChannelType, logger), m_pty.linkB()));
    QVERIFY(run(device, false));
    QCOMPARE(m_view.lines.filter(QStringLiteral("Запись с неверной датой пропущена")).size(), 0);
    // Comparing the stored time as text checks that it is kept as the logger gave it, 03:30, and
    // not shifted or dropped.
    QCOMPARE(scalar(QStringLiteral("SELECT COUNT(*) FROM LOG WHERE CHANNEL_ID = ? AND "
                                   "CAST(LOG_TIME AS VARCHAR(30)) = '2026-03-29 03:30:00.0000'"),
                    {device->GetChannel(0)->CHANNEL_ID}),
             1);
    QCOMPARE(scalar(QStringLiteral("SELECT COUNT(*) FROM LOG WHERE CHANNEL_ID = ?"), {device->GetChannel(0)->CHANNEL_ID}),
             2);
}

void TestLoggerImport::rangeWriteFailureEnds()
{
    TLDevice *device = addDevice(FourChannelType);
    QJsonObject s = script(FourChannelType, {});
    // The peer does not answer the write to register 7, the third of the range 5-10. The import
    // ends there with the range error, and the loop confirms nothing beyond register 7 was
    // written.
    s[QStringLiteral("write_silent")] = QJsonArray{7};
    QVERIFY(m_peer.start(s, m_pty.linkB()));
    QVERIFY(!run(device));
    QCOMPARE(m_view.lines.last(), QStringLiteral("Error write to registers 5-10"));
    for (const MemoryPeer::Request &w : writes())
        QVERIFY(w.address <= 7);
}

void TestLoggerImport::deadDeviceIsGivenUp()
{
    TLDevice *device = addDevice(FourChannelType);
    QJsonObject s = script(FourChannelType, QJsonObject{{QStringLiteral("status"), QJsonArray{0}}});
    s[QStringLiteral("silent_after")] = 12; // type, 6 range writes, command, 4 status reads
    QVERIFY(m_peer.start(s, m_pty.linkB()));
    QVERIFY(!run(device, true, QStringLiteral("dead.txt")));
    // Each failed status read logs one line until MaxFailedStatusReads of them end the import. It
    // still tries to write 0 to register 11, and the export file opened at the start stays on
    // disk.
    QCOMPARE(m_view.lines.filter(QStringLiteral("Error read register 12")).size(), LoggerImport::MaxFailedStatusReads);
    QVERIFY(m_view.lines.contains(QStringLiteral("Error write 0 to register 11")));
    QVERIFY(m_view.lines.last().endsWith(QStringLiteral("Импортирование прервано")));
    QVERIFY(QFile::exists(Globals::ExportDir + QStringLiteral("dead.txt")));
}

void TestLoggerImport::cancelWhileIdle()
{
    TLDevice *device = addDevice(FourChannelType);
    QVERIFY(m_peer.start(script(FourChannelType, QJsonObject{{QStringLiteral("status"), QJsonArray{0}}}),
                         m_pty.linkB()));
    LoggerImport import(*m_run, &m_view);
    LoggerImport::Options options;
    options.first = options.last = QDate(2024, 3, 1);
    QSignalSpy finished(&import, &LoggerImport::Finished);
    QVERIFY(import.Start(device, options));
    // While an import runs, a second Start on the same object is refused.
    QVERIFY(!import.Start(device, options)); // one at a time
    // More than 15 requests means the type read, six range writes and the start command (8
    // requests) are done and status polling is under way when Cancel comes.
    QTRY_VERIFY_WITH_TIMEOUT(m_peer.requests().size() > 15, 20000);
    import.Cancel();
    QVERIFY(finished.wait(20000));
    QVERIFY(!import.Completed());
    // A cancelled import still ends by writing 0 to register 11.
    QCOMPARE(writes().last().address, 11);
    QCOMPARE(writes().last().value, 0);
    QVERIFY(m_view.lines.last().endsWith(QStringLiteral("Импортирование прервано")));
}

void TestLoggerImport::channelsARecordCannotCarry()
{
    TLDevice *device = addDevice(ElevenChannelType);
    // The eleven-channel device gets a record with only nine values. Channels 0-8 get one row
    // each, 9 and 10 get none, and one line says some channels are not imported.
    QCOMPARE(device->GetChannelCount(), 11);
    QJsonObject logger{{QStringLiteral("status"), QJsonArray{1, 100}},
                       {QStringLiteral("records"), QJsonArray{loggerRecord(1, 9, {1, 2, 3, 4, 5, 6, 7, 8, 9})}}};
    QVERIFY(m_peer.start(script(ElevenChannelType, logger), m_pty.linkB()));
    QVERIFY(run(device));
    QCOMPARE(m_view.lines.filter(QStringLiteral("не импортируются")).size(), 1);
    for (int j = 0; j < 11; ++j)
        QCOMPARE(scalar(QStringLiteral("SELECT COUNT(*) FROM LOG WHERE CHANNEL_ID = ?"),
                        {device->GetChannel(j)->CHANNEL_ID}),
                 j < 9 ? 1 : 0);
}

// Two records within one minute stay two, in the database and in the export,
// whose time the data-file import reads back to the second.
void TestLoggerImport::recordsWithinAMinuteKeepTheirSeconds()
{
    const QLocale locale;
    // Russian as the default locale for this test gives the dd.MM.yyyy form checked below. The
    // guard restores the previous default even when a check fails.
    QLocale::setDefault(QLocale(QLocale::Russian, QLocale::Russia));
    const auto restore = qScopeGuard([locale] { QLocale::setDefault(locale); });
    TLDevice *device = addDevice(FourChannelType);
    // Same minute, 15 and 45 seconds: stored with minute precision they would collapse into one
    // row.
    const QJsonArray first{1, 3, 2024, 8, 30, 15, 11, 12, 13, 14};
    const QJsonArray second{1, 3, 2024, 8, 30, 45, 21, 22, 23, 24};
    QJsonObject logger{{QStringLiteral("status"), QJsonArray{1, 2, 100}},
                       {QStringLiteral("records"), QJsonArray{first, second}}};
    QVERIFY(m_peer.start(script(FourChannelType, logger), m_pty.linkB()));
    QVERIFY(run(device, true, QStringLiteral("seconds.txt")));
    QCOMPARE(scalar(QStringLiteral("SELECT COUNT(*) FROM LOG WHERE CHANNEL_ID = ?"), {device->GetChannel(0)->CHANNEL_ID}),
             2);

    QFile file(Globals::ExportDir + QStringLiteral("seconds.txt"));
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QList<QByteArray> lines = file.readAll().split('\n');
    QCOMPARE(lines.size(), 3);
    QVERIFY2(lines[0].startsWith("01.03.2024 08:30:15\t"), lines[0].constData());
    const DataFileImport reader({});
    QList<QDateTime> times;
    for (int i = 0; i < 2; ++i) {
        // simplified() turns the tab after the time into a space, so the first two tokens are the
        // date and the time that ConvertDateTime reads back.
        const QList<QByteArray> tokens = lines[i].simplified().split(' ');
        QVERIFY(tokens.size() >= 2);
        times << reader.ConvertDateTime(QString::fromUtf8(tokens[0]), QString::fromUtf8(tokens[1]));
    }
    QCOMPARE(times, (QList<QDateTime>{QDateTime(QDate(2024, 3, 1), QTime(8, 30, 15)),
                                      QDateTime(QDate(2024, 3, 1), QTime(8, 30, 45))}));
}

void TestLoggerImport::pageDatesAndFileName()
{
    // With no device shown, both the read button and the file name are disabled.
    TLoggerPage page;
    QVERIFY(!page.BtnReadLogger->isEnabled());
    QVERIFY(!page.EditPathLoger->isEnabled());
    TLDevice *device = addDevice(FourChannelType);
    page.ShowDevice(device);
    // ShowDevice proposes yesterday to today as the range.
    QCOMPARE(page.DateTimeEditEnd->date(), QDate::currentDate());
    QCOMPARE(page.DateTimeEditStart->date(), QDate::currentDate().addDays(-1));
    QVERIFY(page.BtnReadLogger->isEnabled());
    QVERIFY(!page.BtnCancelLogger->isEnabled());
    // The proposed name is written in digits, whatever the interface language.
    const QString digits = QStringLiteral("dd.MM.yyyy");
    // For example, on a 10 May 2025 the name would be 09.05.2025_10.05.2025.txt.
    QCOMPARE(page.EditPathLoger->text(), QDate::currentDate().addDays(-1).toString(digits) + QLatin1Char('_') +
                                             QDate::currentDate().toString(digits) + QStringLiteral(".txt"));
    page.cbLogerSaveToFile->click();
    QVERIFY(page.EditPathLoger->isEnabled());
    page.cbLogerSaveToFile->click();
    QVERIFY(!page.EditPathLoger->isEnabled());

    // A start after the end leaves buttons and name as they were.
    page.BtnReadLogger->setEnabled(false);
    const QString name = page.EditPathLoger->text();
    // The start date is moved three days past the end. The button the test disabled stays
    // disabled, and the name stays unchanged.
    page.DateTimeEditStart->setDate(QDate::currentDate().addDays(3));
    QVERIFY(!page.BtnReadLogger->isEnabled());
    QCOMPARE(page.EditPathLoger->text(), name);
}

void TestLoggerImport::dateEditedDuringImport()
{
    TLDevice *device = addDevice(FourChannelType);
    // Thirty zero statuses keep the import polling long enough for the date edit below to happen
    // while it runs.
    QJsonObject logger{{QStringLiteral("status"), QJsonArray{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                                              0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 100}},
                       {QStringLiteral("records"), QJsonArray{loggerRecord(3, 8, {5, 5, 5, 5})}}};
    QVERIFY(m_peer.start(script(FourChannelType, logger), m_pty.linkB()));
    TLoggerPage page;
    page.ShowDevice(device);
    page.DateTimeEditStart->setDate(QDate(2024, 3, 1));
    page.DateTimeEditEnd->setDate(QDate(2024, 3, 3));
    page.BtnReadLogger->click();
    // The import is already running when click() returns; the page does not wait for it.
    QVERIFY(page.Import()->Running());
    QVERIFY(!page.BtnReadLogger->isEnabled());
    QVERIFY(page.BtnCancelLogger->isEnabled());
    // The operator edits a date: the import goes on, its buttons stay.
    page.DateTimeEditEnd->setDate(QDate(2024, 3, 4));
    QVERIFY(!page.BtnReadLogger->isEnabled());
    QVERIFY(page.BtnCancelLogger->isEnabled());
    QSignalSpy finished(page.Import(), &LoggerImport::Finished);
    QVERIFY(finished.wait(30000));
    QVERIFY(page.Import()->Completed());
    QVERIFY(page.BtnReadLogger->isEnabled());
    QVERIFY(!page.BtnCancelLogger->isEnabled());
    QCOMPARE(page.ProgressBarReadSD->value(), 100);
    // The range written is the one at the start.
    QList<int> range;
    for (const MemoryPeer::Request &w : writes())
        if (w.address >= 5 && w.address <= 10)
            range << w.value;
    // The end date written is 3 March, the value at the click, not the 4 March set later.
    QCOMPARE(range, (QList<int>{1, 3, 2024, 3, 3, 2024}));
}

// The page shows the messages of the device it shows, and says why a device
// has no logger import instead of a button that does nothing.
void TestLoggerImport::pageFollowsTheShownDevice()
{
    TLDevice *logger = addDevice(FourChannelType);
    // A device on the DEMO port at the same unit, which the page must refuse for logger import.
    TLDevice *demo = ToolFixture::addDevice(*m_run, FourChannelType, QStringLiteral("DEMO"), Slave, 200);
    QJsonObject script_ = script(FourChannelType, QJsonObject{{QStringLiteral("status"), QJsonArray{1, 100}},
                                                               {QStringLiteral("records"),
                                                                QJsonArray{loggerRecord(1, 9, {1, 2, 3, 4})}}});
    QVERIFY(m_peer.start(script_, m_pty.linkB()));
    TLoggerPage page;
    page.ShowDevice(logger);
    QVERIFY(page.BtnReadLogger->isEnabled());
    QCOMPARE(page.Errors->count(), 0);
    page.DateTimeEditStart->setDate(QDate(2024, 3, 1));
    page.BtnReadLogger->click();
    QSignalSpy finished(page.Import(), &LoggerImport::Finished);
    QVERIFY(finished.wait(30000));
    const int loggerLines = page.Errors->count();
    QVERIFY(page.Errors->item(loggerLines - 1)->text().endsWith(QStringLiteral("Память прибора считана")));

    page.ShowDevice(demo);
    // Switching devices replaces the list with the demo's one line, and progress shows 0, not the
    // logger's 100.
    QCOMPARE(page.Errors->count(), 1);
    QCOMPARE(page.Errors->item(0)->text(), LoggerImport::ComOnlyText());
    QCOMPARE(page.Errors->item(0)->text(),
             QStringLiteral("Импорт из логгера возможен только для прибора на COM-порту"));
    QCOMPARE(page.ProgressBarReadSD->value(), 0);
    QVERIFY(!page.BtnReadLogger->isEnabled());
    page.BtnReadLoggerClick(); // as a shortcut would: it says so again and starts nothing
    QCOMPARE(page.Errors->count(), 2);
    QVERIFY(!page.Import()->Running());

    // Back on the logger: its own messages again.
    page.ShowDevice(logger);
    // The logger's earlier lines and its progress of 100 come back, so the page keeps each
    // device's messages apart.
    QCOMPARE(page.Errors->count(), loggerLines);
    QCOMPARE(page.ProgressBarReadSD->value(), 100);
    QVERIFY(page.BtnReadLogger->isEnabled());
}

QTEST_MAIN(TestLoggerImport)
#include "tst_loggerimport.moc"
