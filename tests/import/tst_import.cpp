// The data-file import worker end to end: devices of the demo type queued in
// the file-import ring, their files fetched from a pyftpdlib server on
// loopback or read from a folder, stored in a real embedded database, and
// every step reported in the device's label, its ImportLog and the frame.

#include "DbFixture.h"
#include "FbServer.h"
#include "FtpPeer.h"
#include "LogMark.h"
#include "PeerProcess.h"
#include "ProgramSetup.h"
#include "TestEnv.h"
#include "ZoneScope.h"

#include "DisplayFormat.h"
#include "Globals.h"
#include "IniFile.h"
#include "client/ClientRefresh.h"
#include "fb/Connection.h"
#include "fb/Statement.h"
#include "fb/Transaction.h"
#include "import/TModBusFTP_Thread.h"
#include "model/RunContext.h"
#include "model/TLChannel.h"
#include "model/TLDevice.h"
#include "model/TLDomain.h"
#include "model/TreeNode.h"
#include "model/ViewInterfaces.h"
#include "storage/Database.h"

#include <QElapsedTimer>
#include <QFile>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTimer>
#include <QtTest>

#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>

namespace {

constexpr int DemoType = 1000;
constexpr int ServeTimeoutMs = 20000;
const QString Sep = QStringLiteral(" \u00A4 ");
const QString Factory = QStringLiteral("17");

// The demo database's devices 1..3 have the channels 4(n-1)+1 .. 4n.
constexpr int FtpDeviceId = 1;
constexpr int FileDeviceId = 2;
constexpr int SpareDeviceId = 3;

// Rows are counted once the measurement writer has committed them.
int scalar(const QString &sql, const QVariantList &params = {})
{
    if (!DB().Flush())
        return -2;
    fb::Transaction tx(DB().MainConnection(), {QStringLiteral("read_committed"), QStringLiteral("read")});
    fb::Statement s(DB().MainConnection(), tx, sql);
    s.execute(tx, params);
    const int v = s.next() ? s.value(0).toInt() : -1;
    s.close();
    tx.commit();
    return v;
}

int logRows(TLDevice *d)
{
    return scalar(QStringLiteral("SELECT COUNT(*) FROM LOG WHERE CHANNEL_ID BETWEEN ? AND ?"),
                  {d->GetChannel(0)->CHANNEL_ID, d->GetChannel(3)->CHANNEL_ID});
}

int errorRows(TLDevice *d, bool openOnly = false)
{
    return scalar(QStringLiteral("SELECT COUNT(*) FROM ERRORS_LOG WHERE CHANNEL_ID BETWEEN ? AND ?") +
                      (openOnly ? QStringLiteral(" AND ERR_END IS NULL") : QString()),
                  {d->GetChannel(0)->CHANNEL_ID, d->GetChannel(3)->CHANNEL_ID});
}

// n records of four values from minute first on, one device error on the
// third channel of the second record.
QByteArray records(int first, int n)
{
    QByteArray out;
    for (int i = first; i < first + n; ++i) {
        const QString third = i == 1 ? QStringLiteral("Er.2") : QString::number(i * 0.5);
        out += QStringLiteral("14.12.2026 %1:%2:00 %3 %4,25 %5 7\r\n")
                   .arg(10 + i / 60)
                   .arg(i % 60, 2, 10, QLatin1Char('0'))
                   .arg(i)
                   .arg(i)
                   .arg(third)
                   .toLatin1();
    }
    return out;
}

class FakeFrame : public IImportFrameView
{
public:
    TLDevice *ShownDevice() const override { return shown; }
    void SetImportLines(Page page, const QStringList &l) override { lines[page] = l; }
    void SetImportProgress(Page page, int total, int done) override { progress[page] = {total, done}; }
    void SetImportButtons(Page page, bool run, bool cancel) override { buttons[page] = {run, cancel}; }
    bool DeleteDataFile() const override { return deleteDataFile; }
    QString File_PathData() const override { return path; }

    TLDevice *shown = nullptr;
    bool deleteDataFile = false;
    QString path;
    QMap<int, QStringList> lines;
    QMap<int, QPair<int, int>> progress;
    QMap<int, QPair<bool, bool>> buttons;
};

class FakeHost : public IClientHost
{
public:
    TreeNode *SelectedNode() override { return selected; }
    TreeNode *SelectFirstVisibleNode() override { return selected; }
    void DevicesListChange(TreeNode *) override { ++refreshes; }
    TreeNode *selected = nullptr;
    int refreshes = 0;
};

// A socket that accepts connections (the kernel does, from its backlog) and
// never says a word.
class SilentServer
{
public:
    SilentServer()
    {
        fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr *>(&a), len) == 0 && ::listen(fd, 4) == 0 &&
            ::getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len) == 0)
            port = ntohs(a.sin_port);
    }
    ~SilentServer()
    {
        if (fd >= 0)
            ::close(fd);
    }
    int fd = -1;
    quint16 port = 0;
};

} // namespace

class ImportTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();

    void folderImportAndItsResult();
    void storedOncePerChannelAndTime_data();
    void storedOncePerChannelAndTime();
    void summerTimeDays_data();
    void summerTimeDays();
    void sourceGoesOnlyWhenStored_data();
    void sourceGoesOnlyWhenStored();
    void deleteDataFile_data();
    void deleteDataFile();
    void fileNotOpened();
    void halfWrittenLinesWaitForTheirEnd_data();
    void halfWrittenLinesWaitForTheirEnd();
    void onlyARegularFileIsRead_data();
    void onlyARegularFileIsRead();
    void linkedDataFile_data();
    void linkedDataFile();
    void wholeCountOnceStored();
    void databaseDownSaysTheImportWaits();
    void cancelEndsItsOwnRequest();
    void ftpDownload_data();
    void ftpDownload();
    void cancelledFtpImportKeepsTheServerCopy();
    void unfinishedLineKeepsTheServerCopy();
    void ftpFailures_data();
    void ftpFailures();
    void refusedDeleteKeepsTheImport();
    void listedNameWithAFolder_data();
    void listedNameWithAFolder();
    void hostileServerHoldsOnlyItsDevice_data();
    void hostileServerHoldsOnlyItsDevice();
    void onFailure_data();
    void onFailure();
    void ringBounds();
    void droppedWhenPollingStops();
    void shutdownWithHandbackPending();

private:
    TLDevice *makeDevice(int id, const QString &kind);
    void writeSettings(const QString &section, const QMap<QString, QVariant> &keys);
    // Timeouts generous enough for a loaded machine, but where they are tested.
    void setProxy(int type, int timeoutMs = 5000);
    void setFtp(TLDevice *d, quint16 port, bool passive, bool delData, const QString &password = FtpPeer::password());
    // Queues the device and waits until the worker has finished with it.
    bool serve(TLDevice *d, int flag);
    void startWorker();
    // Starts the peer with GSM_LOGGER/17.txt holding content (none when
    // null); the path of that file.
    QString startPeer(FtpPeer &peer, const FtpPeer::Options &options, const QByteArray &content);
    QString dataFilePath() const { return m_env.root() + QStringLiteral("data/17.txt"); }

    TestEnv m_env;
    std::unique_ptr<DbFixture> m_db;
    std::unique_ptr<RunContext> m_run;
    std::unique_ptr<TLDomain> m_domain;
    std::vector<std::unique_ptr<TLDevice>> m_devices;
    TreeNode m_tree{QString()};
    FakeFrame m_frame;
    FakeHost m_host;
    std::unique_ptr<TModBusFTP_Thread> m_worker;
};

void ImportTest::initTestCase()
{
    QVERIFY(m_env.isValid());
    QVERIFY(ProgramSetup::settingsWithBuiltInTexts(m_env));
    QVERIFY(QDir().mkpath(m_env.root() + QStringLiteral("data")));
    Globals::LogEventsFlag = 1;
    QLocale::setDefault(QLocale(QLocale::Russian, QLocale::Russia));
    m_db = std::make_unique<DbFixture>();
    QVERIFY2(m_db->isValid(), qPrintable(m_db->error()));
    QCOMPARE(DB().Open(m_db->measurementPath(), m_db->user(), m_db->password(), m_db->descriptorsPath()), 1);
    m_run = std::make_unique<RunContext>();
    m_run->ImportFrame = &m_frame;
    m_domain = std::make_unique<TLDomain>(1, QStringLiteral("Демо"), QString(), 0);
}

void ImportTest::cleanupTestCase()
{
    m_worker.reset();
    m_devices.clear();
    m_domain.reset();
    m_run.reset();
    DB().Close();
}

void ImportTest::init()
{
    Globals::PollStopFlag = 0;
    m_run->SetPollingOn(true);
    QFile::remove(Globals::SettingsFile);
    setProxy(0);
    QVERIFY(DB().DeleteChannelData(0) || true);
    for (int ch = 1; ch <= 12; ++ch)
        QVERIFY(DB().DeleteChannelData(ch));
    m_frame = FakeFrame();
    m_host = FakeHost();
}

void ImportTest::cleanup()
{
    if (m_worker)
        QVERIFY(m_worker->stopAndWait(10000));
    m_worker.reset();
    m_run->FileRing.clear();
    m_devices.clear();
    m_tree.DeleteChildren();
}

TLDevice *ImportTest::makeDevice(int id, const QString &kind)
{
    auto device = std::make_unique<TLDevice>(id, DemoType, quint16(1), kind, m_domain.get());
    TLDevice *d = device.get();
    m_devices.push_back(std::move(device));
    d->NAME_SHORT = QStringLiteral("Логгер %1").arg(id);
    d->FACTORY_NUMB = Factory;
    d->PERIOD_REQUEST = 3600;
    d->SetNode(m_tree.AddChild(d->NAME_SHORT));
    return d;
}

void ImportTest::writeSettings(const QString &section, const QMap<QString, QVariant> &keys)
{
    IniFile ini(Globals::SettingsFile);
    for (auto it = keys.begin(); it != keys.end(); ++it)
        ini.writeString(section, it.key(), it.value().toString());
    QVERIFY(ini.flush());
}

void ImportTest::setProxy(int type, int timeoutMs)
{
    writeSettings(QStringLiteral("Proxy"), {{QStringLiteral("Type"), type},
                                           {QStringLiteral("Host"), QStringLiteral("127.0.0.1")},
                                           {QStringLiteral("Port"), 9},
                                           {QStringLiteral("ConnectTimeout"), timeoutMs},
                                           {QStringLiteral("ReadTimeout"), timeoutMs},
                                           {QStringLiteral("TransferTimeout"), timeoutMs}});
}

void ImportTest::setFtp(TLDevice *d, quint16 port, bool passive, bool delData, const QString &password)
{
    writeSettings(d->SettingsSection(), {{QStringLiteral("FTP_IP"), QStringLiteral("127.0.0.1")},
                                         {QStringLiteral("FTP_Port"), port},
                                         {QStringLiteral("FTP_Login"), FtpPeer::user()},
                                         {QStringLiteral("FTP_Password"), password},
                                         {QStringLiteral("FTP_Passive"), passive ? 1 : 0},
                                         {QStringLiteral("FTP_DelData"), delData ? 1 : 0}});
}

void ImportTest::startWorker()
{
    m_worker = std::make_unique<TModBusFTP_Thread>(*m_run);
    m_worker->SetClientHost(&m_host);
    m_worker->start();
}

QString ImportTest::startPeer(FtpPeer &peer, const FtpPeer::Options &options, const QByteArray &content)
{
    const QString path = peer.root() + QStringLiteral("GSM_LOGGER/17.txt");
    if (!peer.start(options)) {
        qWarning("%s", qPrintable(peer.errorString()));
        return QString();
    }
    QDir().mkpath(peer.root() + QStringLiteral("GSM_LOGGER"));
    if (!content.isNull()) {
        QFile remote(path);
        if (!remote.open(QIODevice::WriteOnly) || remote.write(content) != content.size())
            return QString();
    }
    return path;
}

bool ImportTest::serve(TLDevice *d, int flag)
{
    if (!m_worker)
        startWorker();
    const quint64 before = m_worker->ServedCount();
    if (d->QueueFtpRequest(flag) != 0)
        return false;
    QElapsedTimer t;
    t.start();
    while (m_worker->ServedCount() == before && t.elapsed() < ServeTimeoutMs)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    return m_worker->ServedCount() > before && d->FileRequestPending == 0;
}

void ImportTest::folderImportAndItsResult()
{
    TLDevice *d = makeDevice(FileDeviceId, QStringLiteral("FILE"));
    QFile f(dataFilePath());
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(records(0, 3) + "broken line\r\n");
    f.close();
    writeSettings(d->SettingsSection(), {{QStringLiteral("File_PathData"), dataFilePath()}});
    m_host.selected = d->GetNode();
    d->DisablePollTimer();

    QVERIFY(serve(d, PollRequest::QueuedByTimer));
    QCOMPARE(logRows(d), 11);        // 3 records x 4 values, one of them a device error
    QCOMPARE(errorRows(d), 1);
    QCOMPARE(errorRows(d, true), 0); // closed by the next record's value
    // Records and values counted apart.
    QCOMPARE(d->GetNode()->Text(), d->NAME_SHORT + Sep + QStringLiteral("Импортировано записей: 3") + Sep + "3600");
    const QStringList log{QString(),
                          QStringLiteral(" --- Импорт данных в БД ---"),
                          QString(),
                          QStringLiteral(" OK"),
                          QString(),
                          QStringLiteral(" Импортировано записей: 3"),
                          QStringLiteral("  Импортировано значений: 11"),
                          QStringLiteral("  Строк без ошибок: 3"),
                          QStringLiteral("  Строк с ошибками: 1"),
                          QStringLiteral("    Строка 4: значений 0 вместо 4")};
    QCOMPARE(d->ImportLog, log);
    QCOMPARE(m_frame.lines.value(IImportFrameView::FilePage), log);
    QCOMPARE(m_frame.progress.value(IImportFrameView::FilePage), qMakePair(1, 1));
    QCOMPARE(m_frame.buttons.value(IImportFrameView::FtpPage), qMakePair(true, false));
    QCOMPARE(m_frame.buttons.value(IImportFrameView::FilePage), qMakePair(true, false));
    QCOMPARE(d->Countdown, 1);
    QVERIFY(d->IsPollTimerActive());
    QCOMPARE(m_host.refreshes, 1);
    QVERIFY(d->GetChannel(0)->LastSaveToDB.isValid());

    // The same file again stores nothing, and says why.
    QVERIFY(serve(d, PollRequest::QueuedByImportButton));
    QCOMPARE(logRows(d), 11);
    QCOMPARE(errorRows(d), 1);
    QCOMPARE(d->GetNode()->Text(), d->NAME_SHORT + Sep + QStringLiteral("Импортировано записей: 0"));
    QVERIFY(d->ImportLog.contains(QStringLiteral("  Значений уже было в БД: 11")));
    QVERIFY(f.open(QIODevice::Append));
    f.write(records(3, 2));
    f.close();
    QVERIFY(serve(d, PollRequest::QueuedByImportButton));
    QCOMPARE(logRows(d), 19);
    QCOMPARE(d->GetNode()->Text(), d->NAME_SHORT + Sep + QStringLiteral("Импортировано записей: 2"));

    // A language switch says the result again at once.
    Globals::LangDir = TestEnv::sourceDir() + QStringLiteral("resources/lang/");
    Globals::LanguageFileName = QStringLiteral("English.lng");
    Globals::OpenLanguageFile();
    d->RetextLabelSuffix();
    Globals::LangDir = Globals::SettingsDir;
    Globals::LanguageFileName = QStringLiteral("none.lng");
    Globals::OpenLanguageFile();
    QCOMPARE(d->GetNode()->Text(), d->NAME_SHORT + Sep + QStringLiteral("Records imported: 2"));
}

// Which records a second import adds: a record is left out only where its
// channel already holds a value at that exact time.
void ImportTest::storedOncePerChannelAndTime_data()
{
    QTest::addColumn<QByteArray>("first");
    QTest::addColumn<QByteArray>("second");
    QTest::addColumn<int>("rows");    // LOG rows after both
    QTest::addColumn<int>("records"); // records the second one added
    QTest::addColumn<int>("values");  // and its values
    QTest::addColumn<int>("held");    // its values stored before

    // records(0, n) holds a device error in place of one value.
    QTest::newRow("newer file") << records(0, 3) << records(3, 2) << 19 << 2 << 8 << 0;
    QTest::newRow("older file after a newer one") << records(5, 3) << records(0, 3) << 23 << 3 << 11 << 0;
    QTest::newRow("the same file twice") << records(0, 3) << records(0, 3) << 11 << 0 << 0 << 11;
    QTest::newRow("overlapping file") << records(0, 3) << records(2, 3) << 19 << 2 << 8 << 4;
    // Once the newest stored point, a wrong device clock would hold back
    // every later record.
    QTest::newRow("a record dated 2099 does not block later files")
        << records(0, 2) + "01.01.2099 00:00:00 1 2 3 4\r\n" << records(2, 2) << 15 << 2 << 8 << 0;
}

void ImportTest::storedOncePerChannelAndTime()
{
    QFETCH(QByteArray, first);
    QFETCH(QByteArray, second);
    TLDevice *d = makeDevice(FileDeviceId, QStringLiteral("FILE"));
    writeSettings(d->SettingsSection(), {{QStringLiteral("File_PathData"), dataFilePath()}});
    const auto importFile = [&](const QByteArray &content) {
        QFile f(dataFilePath());
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(content) != content.size())
            return false;
        f.close();
        return serve(d, PollRequest::QueuedByImportButton);
    };
    QVERIFY(importFile(first));
    QVERIFY(importFile(second));
    QTEST(logRows(d), "rows");
    QFETCH(int, records);
    QFETCH(int, values);
    QFETCH(int, held);
    QCOMPARE(d->GetNode()->Text(), d->NAME_SHORT + Sep + QStringLiteral("Импортировано записей: %1").arg(records));
    QVERIFY(d->ImportLog.contains(QStringLiteral("  Импортировано значений: %1").arg(values)));
    QCOMPARE(d->ImportLog.contains(QStringLiteral("  Значений уже было в БД: %1").arg(held)), held > 0);
    QCOMPARE(scalar(QStringLiteral("SELECT COUNT(*) FROM LOG WHERE CHANNEL_ID BETWEEN ? AND ? AND LOG_TIME > ?"),
                    {d->GetChannel(0)->CHANNEL_ID, d->GetChannel(3)->CHANNEL_ID, QDateTime(QDate(2027, 1, 1), QTime())}),
             0);
}

namespace {

// A day's logger file of 98 records five minutes apart, four values each:
// the spring day from a logger that keeps standard time (it writes the hour
// local time skips), or the autumn day from one that keeps local time (it
// writes the repeated hour twice, lines 49-60).
QByteArray summerTimeDay(bool spring)
{
    QList<QDateTime> times;
    if (spring) {
        for (int i = 0; i < 98; ++i)
            times << QDateTime(QDate(2026, 3, 29), QTime(1, 0), Qt::UTC).addSecs(300 * i);
    } else {
        const QDateTime midnight(QDate(2025, 10, 26), QTime(0, 0), Qt::UTC);
        for (int i = 0; i < 48; ++i)
            times << midnight.addSecs(300 * i);
        for (int i = 0; i < 12; ++i)
            times << midnight.addSecs(3 * 3600 + 300 * i);
        for (int i = 0; i < 38; ++i)
            times << midnight.addSecs(4 * 3600 + 300 * i);
    }
    QByteArray out;
    for (int i = 0; i < times.size(); ++i)
        out += times[i].toString(QStringLiteral("dd.MM.yyyy hh:mm:ss")).toLatin1()
               + QStringLiteral(" %1 %1,25 %1,5 7\r\n").arg(i).toLatin1();
    return out;
}

} // namespace

void ImportTest::summerTimeDays_data()
{
    QTest::addColumn<bool>("spring");
    QTest::addColumn<bool>("server"); // the database through the tests' Firebird server
    QTest::newRow("the skipped hour, embedded") << true << false;
    QTest::newRow("the repeated hour, embedded") << false << false;
    // One server start: the same statements, the zone-less TIMESTAMP over the wire.
    QTest::newRow("the skipped hour, through the tests' server") << true << true;
}

// A file across a change of summer time (Kyiv): every record stores at the
// wall-clock time the file gives, the skipped hour too; the repeated hour's
// second records, whose times the channels hold already, are counted and
// named as held back, never as imported or read without errors.
void ImportTest::summerTimeDays()
{
    QFETCH(bool, spring);
    QFETCH(bool, server);
    const ZoneScope kyiv("Europe/Kyiv");

    std::unique_ptr<FbServer> fb;
    const auto reopen = qScopeGuard([this, &fb] {
        if (!fb)
            return;
        if (DB().IsOpen())
            DB().Close();
        DB().Open(m_db->measurementPath(), m_db->user(), m_db->password(), m_db->descriptorsPath());
    });
    if (server) {
        // The server starts before anything is open: a child forked while
        // the embedded engine holds a file inherits its lock.
        QCOMPARE(DB().Close(), 1);
        fb = std::make_unique<FbServer>();
        if (!fb->start())
            QSKIP(qPrintable(fb->skipReason()));
        const QString remote = fb->remotePath(fb->dataDir() + QStringLiteral("/m.fdb"));
        DbCreate::createMeasurement(remote, DbCreate::Kind::Demo, fb->user(), fb->password());
        QCOMPARE(DB().Open(remote, fb->user(), fb->password(), m_db->descriptorsPath()), 1);
    }

    TLDevice *d = makeDevice(FileDeviceId, QStringLiteral("FILE"));
    QFile f(dataFilePath());
    const QByteArray content = summerTimeDay(spring);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(content) == content.size());
    f.close();
    writeSettings(d->SettingsSection(), {{QStringLiteral("File_PathData"), dataFilePath()}});
    m_host.selected = d->GetNode();
    const LogMark log;
    QVERIFY(serve(d, PollRequest::QueuedByImportButton));

    const int records = spring ? 98 : 86;
    QCOMPARE(d->GetNode()->Text(), d->NAME_SHORT + Sep + QStringLiteral("Импортировано записей: %1").arg(records));
    QCOMPARE(logRows(d), 4 * records);
    // The skipped or repeated hour holds one record's values at each time.
    const QDate day = spring ? QDate(2026, 3, 29) : QDate(2025, 10, 26);
    QCOMPARE(scalar(QStringLiteral("SELECT COUNT(*) FROM LOG WHERE CHANNEL_ID BETWEEN ? AND ? AND LOG_TIME >= ? AND "
                                   "LOG_TIME < ?"),
                    {d->GetChannel(0)->CHANNEL_ID, d->GetChannel(3)->CHANNEL_ID,
                     QDateTime(day, QTime(3, 0), Qt::UTC), QDateTime(day, QTime(4, 0), Qt::UTC)}),
             48);
    // At the time the file gives: the record of line 31 (03:30), the first one's values.
    QCOMPARE(scalar(QStringLiteral("SELECT CAST(LOG_VALUE AS INTEGER) FROM LOG WHERE CHANNEL_ID = ? AND LOG_TIME = ?"),
                    {d->GetChannel(0)->CHANNEL_ID, QDateTime(day, QTime(3, 30), Qt::UTC)}),
             spring ? 30 : 42);

    QStringList expected{QString(),
                         QStringLiteral(" --- Импорт данных в БД ---"),
                         QString(),
                         QStringLiteral(" OK"),
                         QString(),
                         QStringLiteral(" Импортировано записей: %1").arg(records),
                         QStringLiteral("  Импортировано значений: %1").arg(4 * records)};
    if (!spring)
        expected << QStringLiteral("  Значений уже было в БД: 48");
    expected << QStringLiteral("  Строк без ошибок: %1").arg(records) << QStringLiteral("  Строк с ошибками: 0");
    QString held;
    if (!spring) {
        // Times in the interface language's convention.
        const QLocale shown = DisplayFormat::LocaleOf(QFileInfo(Globals::LanguageFileName).completeBaseName());
        expected << QStringLiteral("  Записей уже было в БД (не записаны снова): 12");
        for (int line = 49; line < 59; ++line)
            expected << QStringLiteral("    Строка %1: значение на %2 уже есть в БД")
                            .arg(line)
                            .arg(DisplayFormat::DateTime(QDateTime(day, QTime(3, 0)).addSecs(300 * (line - 49)),
                                                         shown));
        expected << QStringLiteral("    Ещё таких записей: 2");
        held = QStringLiteral(", records held back as a value at their time is stored already: 12 (line 49 at "
                              "26.10.2025 03:00:00, line 50 at 26.10.2025 03:05:00, ");
    }
    QCOMPARE(d->ImportLog, expected);
    const QString logged = log.text();
    QVERIFY2(logged.contains(QStringLiteral(" FILE: OK Imported records: %1, values: %2, lines with errors: 0%3")
                                 .arg(records)
                                 .arg(4 * records)
                                 .arg(held)),
             qPrintable(logged));
}

void ImportTest::sourceGoesOnlyWhenStored_data()
{
    QTest::addColumn<bool>("ftp");
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<bool>("databaseOpen");
    QTest::addColumn<QString>("kept"); // the line that says why; empty: the source went

    const QByteArray future = "01.01.2099 00:00:00 1 2 3 4\r\n";
    const QString file = QStringLiteral(" !!! Файл данных не очищен: %1 !!!");
    const QString server = QStringLiteral(" !!! Файл на сервере не удалён: %1 !!!");
    const QString notStored = QStringLiteral("не все значения записаны в БД");
    const QString futureRecords = QStringLiteral("в нём есть записи с датой в будущем");
    QTest::newRow("FILE, every record stored") << false << records(0, 3) << true << QString();
    QTest::newRow("FILE, database not open") << false << records(0, 3) << false << file.arg(notStored);
    QTest::newRow("FILE, a future-dated record") << false << records(0, 3) + future << true << file.arg(futureRecords);
    QTest::newRow("FILE, a broken line") << false << records(0, 3) + "14.12.2026 11:00:00 1\r\n" << true
                                         << file.arg(QStringLiteral("в нём есть строки с ошибками"));
    QTest::newRow("FTP, every record stored") << true << records(0, 3) << true << QString();
    QTest::newRow("FTP, database not open") << true << records(0, 3) << false << server.arg(notStored);
    QTest::newRow("FTP, a future-dated record") << true << records(0, 3) + future << true << server.arg(futureRecords);
}

// "Empty the data file" (FILE) and "delete on the server" (FTP) wait until
// every record of the file is in the database; otherwise the source stays
// for the next import, which then stores what is missing, once.
void ImportTest::sourceGoesOnlyWhenStored()
{
    QFETCH(bool, ftp);
    QFETCH(QByteArray, content);
    QFETCH(bool, databaseOpen);
    QFETCH(QString, kept);
    TLDevice *d = ftp ? makeDevice(FtpDeviceId, QStringLiteral("FTP")) : makeDevice(FileDeviceId, QStringLiteral("FILE"));
    // Closed before the peer starts: a child forked while the database is
    // open inherits the engine's lock on the file.
    if (!databaseOpen)
        QCOMPARE(DB().Close(), 1);
    // Whatever fails below, the next test finds the database open.
    const auto reopen = qScopeGuard([this] {
        if (!DB().IsOpen())
            DB().Open(m_db->measurementPath(), m_db->user(), m_db->password(), m_db->descriptorsPath());
    });
    FtpPeer peer;
    QString source;
    if (ftp) {
        source = startPeer(peer, FtpPeer::Options(), content);
        QVERIFY(!source.isEmpty());
        setFtp(d, peer.port(), true, true);
    } else {
        source = dataFilePath();
        QFile f(source);
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(content);
        f.close();
        writeSettings(d->SettingsSection(), {{QStringLiteral("File_PathData"), source}});
        m_frame.shown = d;
        m_frame.deleteDataFile = true;
        m_frame.path = source;
    }
    const auto gone = [&] { return ftp ? !QFile::exists(source) : QFileInfo(source).size() == 0; };
    QVERIFY(serve(d, PollRequest::QueuedByImportButton));
    QCOMPARE(gone(), kept.isEmpty());
    if (!kept.isEmpty())
        QVERIFY2(d->ImportLog.contains(kept), qPrintable(d->ImportLog.join(QLatin1Char('|'))));
    if (ftp)
        QCOMPARE(peer.log().contains(QStringLiteral("DELE 17.txt")), kept.isEmpty());
    if (databaseOpen)
        return;
    // The database back, the next import stores the file and lets it go.
    // The peer is started again after the opening, for the same reason.
    if (ftp)
        peer.stop();
    const int opened = DB().Open(m_db->measurementPath(), m_db->user(), m_db->password(), m_db->descriptorsPath());
    QVERIFY2(opened == 1, qPrintable(DB().OpenError()));
    if (ftp) {
        QVERIFY(peer.start(FtpPeer::Options()));
        setFtp(d, peer.port(), true, true);
    }
    QCOMPARE(logRows(d), 0);
    QVERIFY(serve(d, PollRequest::QueuedByImportButton));
    QCOMPARE(logRows(d), 11);
    QVERIFY(gone());
}

void ImportTest::deleteDataFile_data()
{
    QTest::addColumn<bool>("shown");
    QTest::addColumn<bool>("ticked");
    QTest::addColumn<bool>("cancelled");
    QTest::addColumn<bool>("emptied");
    QTest::newRow("shown and ticked") << true << true << false << true;
    QTest::newRow("not ticked") << true << false << false << false;
    QTest::newRow("the frame shows another device") << false << true << false << false;
    QTest::newRow("cancelled import") << true << true << true << false;
}

void ImportTest::deleteDataFile()
{
    QFETCH(bool, shown);
    QFETCH(bool, ticked);
    QFETCH(bool, cancelled);
    TLDevice *d = makeDevice(FileDeviceId, QStringLiteral("FILE"));
    TLDevice *other = makeDevice(SpareDeviceId, QStringLiteral("FILE"));
    QFile f(dataFilePath());
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(records(0, 2));
    f.close();
    writeSettings(d->SettingsSection(), {{QStringLiteral("File_PathData"), dataFilePath()}});
    m_frame.shown = shown ? d : other;
    m_frame.deleteDataFile = ticked;
    m_frame.path = dataFilePath();
    d->ImportCancel = cancelled ? 1 : 0;

    QVERIFY(serve(d, PollRequest::QueuedByImportButton));
    QTEST(QFileInfo(dataFilePath()).size() == 0, "emptied");
    QCOMPARE(logRows(d), cancelled ? 0 : 7);
}

void ImportTest::fileNotOpened()
{
    TLDevice *d = makeDevice(FileDeviceId, QStringLiteral("FILE"));
    writeSettings(d->SettingsSection(), {{QStringLiteral("File_PathData"), m_env.root() + QStringLiteral("none.txt")}});
    d->Retries = 2;
    d->DisablePollTimer();
    QVERIFY(serve(d, PollRequest::QueuedByTimer));
    QCOMPARE(d->ImportLog.last(), QStringLiteral(" !!! Ошибка открытия файла данных !!!"));
    QCOMPARE(d->GetNode()->Text(), d->NAME_SHORT + Sep + QStringLiteral("Ошибка открытия файла данных"));
    QCOMPARE(d->Retries, 0);             // no failure accounting
    QVERIFY(d->IsPollTimerActive());     // the countdown goes on
    QCOMPARE(m_frame.buttons.value(IImportFrameView::FilePage), qMakePair(true, false));
}

void ImportTest::halfWrittenLinesWaitForTheirEnd_data()
{
    QTest::addColumn<bool>("emptied");   // the FILE page empties the file after each import
    QTest::addColumn<bool>("keepOpen");  // the logger keeps the file open between its writes
    QTest::newRow("kept") << false << false;
    QTest::newRow("emptied after each import") << true << false;
    QTest::newRow("emptied, the logger holds it open") << true << true;
}

// A logger appends a line every 100 ms in two writes 80 ms apart, the first
// ending in the middle of the line's last value, while imports follow each
// other: a line is taken only once whole, so every value stored is its
// line's own, none is lost or stored twice, and no line counts as broken.
// Emptied after each import, the file loses only what was taken (the logger
// that keeps it open has it left as it is).
void ImportTest::halfWrittenLinesWaitForTheirEnd()
{
    QFETCH(bool, emptied);
    QFETCH(bool, keepOpen);
    constexpr int Lines = 30;
    const QDateTime base(QDate(2026, 1, 10), QTime(10, 0));
    TLDevice *d = makeDevice(FileDeviceId, QStringLiteral("FILE"));
    QFile::remove(dataFilePath());
    writeSettings(d->SettingsSection(), {{QStringLiteral("File_PathData"), dataFilePath()}});
    m_frame.shown = d;
    m_frame.deleteDataFile = emptied;
    m_frame.path = dataFilePath();
    d->DisablePollTimer();
    startWorker();

    QProcess logger;
    QString error;
    QStringList args{QStringLiteral("--file"), dataFilePath(), QStringLiteral("--lines"), QString::number(Lines),
                     QStringLiteral("--start"), base.toString(QStringLiteral("dd.MM.yyyy hh:mm:ss"))};
    if (keepOpen)
        args << QStringLiteral("--keep-open");
    QVERIFY2(PeerProcess::startPython(logger, QStringLiteral("data_logger.py"), args, 10000, &error) != 0,
             qPrintable(error));
    const auto stopLogger = qScopeGuard([&logger] { PeerProcess::stop(logger); });
    const LogMark log;
    int imports = 0;
    int withErrors = 0;
    int emptiedTimes = 0;
    QByteArray said;
    QElapsedTimer clock;
    clock.start();
    while (!said.contains("DONE") && clock.elapsed() < 60000) {
        const qint64 before = QFileInfo(dataFilePath()).size();
        QVERIFY(serve(d, PollRequest::QueuedByImportButton));
        ++imports;
        withErrors += m_worker->ImportLinesWithErrors();
        if (QFileInfo(dataFilePath()).size() < before)
            ++emptiedTimes;
        logger.waitForReadyRead(1);
        said += logger.readAllStandardOutput();
    }
    QVERIFY(said.contains("DONE"));
    QVERIFY(serve(d, PollRequest::QueuedByImportButton));
    withErrors += m_worker->ImportLinesWithErrors();
    qInfo("%d imports while the logger wrote, the file emptied %d times", imports, emptiedTimes);
    QVERIFY(imports >= 3);
    QCOMPARE(withErrors, 0);
    for (int k = 0; k < 4; ++k) {
        const int channel = d->GetChannel(k)->CHANNEL_ID;
        QCOMPARE(scalar(QStringLiteral("SELECT COUNT(*) FROM LOG WHERE CHANNEL_ID = ?"), {channel}), Lines);
        // Value k of line i is (k + 1) * 10000 + i, line i dated base + i s.
        QCOMPARE(scalar(QStringLiteral("SELECT COUNT(*) FROM LOG WHERE CHANNEL_ID = ? AND "
                                       "LOG_VALUE <> ? + DATEDIFF(SECOND FROM CAST(? AS TIMESTAMP) TO LOG_TIME)"),
                        {channel, (k + 1) * 10000, base}),
                 0);
    }
    if (emptied && keepOpen) {
        // Left as it is while the logger held it, the log saying why in its
        // own words; the import after its last line (the file let go) may
        // empty it.
        QVERIFY2(log.count(QStringLiteral("not emptied: another program holds it open")) > 0, qPrintable(log.text()));
        QVERIFY(!log.text().contains(QStringLiteral("MsgKept")));
        QVERIFY(emptiedTimes <= 1);
    }
    if (emptied && !keepOpen)
        QVERIFY(emptiedTimes > 0);
    if (!emptied) {
        QFile f(dataFilePath());
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(f.readAll().count('\n'), Lines);
    }
}

void ImportTest::onlyARegularFileIsRead_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("said"); // in the log
    QTest::newRow("a named pipe") << "fifo" << "a named pipe (FIFO)";
    QTest::newRow("a folder") << "folder" << "a folder";
    QTest::newRow("a device without end") << "device" << "a character device";
}

// What is not a regular file is not read: a named pipe's open would wait for
// a writer that never comes (holding the import and the program's close),
// a device never ends. Refused at once and named in the log; the worker
// stops within its bound afterwards.
void ImportTest::onlyARegularFileIsRead()
{
    QFETCH(QString, kind);
    QFETCH(QString, said);
    const QString path = kind == QLatin1String("device") ? QStringLiteral("/dev/zero")
                                                          : m_env.root() + QStringLiteral("data/not-a-file");
    // The test's own name is made afresh (never the system's device).
    const bool own = kind != QLatin1String("device");
    const auto clear = [&] {
        if (own) {
            QFile::remove(path);
            QDir(path).removeRecursively();
        }
    };
    clear();
    const auto gone = qScopeGuard(clear);
    if (kind == QLatin1String("fifo"))
        QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
    if (kind == QLatin1String("folder"))
        QVERIFY(QDir().mkpath(path));
    TLDevice *d = makeDevice(FileDeviceId, QStringLiteral("FILE"));
    writeSettings(d->SettingsSection(), {{QStringLiteral("File_PathData"), path}});
    d->DisablePollTimer();
    const LogMark log;
    QElapsedTimer took;
    took.start();
    QVERIFY(serve(d, PollRequest::QueuedByTimer));
    QVERIFY2(took.elapsed() < 5000, qPrintable(QString::number(took.elapsed())));
    QCOMPARE(d->ImportLog.last(), QStringLiteral(" !!! Ошибка открытия файла данных !!!"));
    QVERIFY2(log.text().contains(QStringLiteral("the data file %1 is not read: %2").arg(path, said)),
             qPrintable(log.text()));
    QCOMPARE(logRows(d), 0);
    took.restart();
    QVERIFY(m_worker->stopAndWait(2000));
    QVERIFY2(took.elapsed() < 2000, qPrintable(QString::number(took.elapsed())));
}

void ImportTest::linkedDataFile_data()
{
    QTest::addColumn<QString>("target"); // relative to the test's root
    QTest::addColumn<bool>("read");
    QTest::newRow("a link within the folder") << "data/real.txt" << true;
    QTest::newRow("a link out of the folder") << "elsewhere/real.txt" << false;
    QTest::newRow("a link to nothing") << "data/missing.txt" << false;
}

// The data file's name is a symbolic link: followed to a file in the same
// folder (the log says where it leads), refused when it leads out of it
// (a link to /etc/passwd is not read) or nowhere.
void ImportTest::linkedDataFile()
{
    QFETCH(QString, target);
    QFETCH(bool, read);
    const QString link = m_env.root() + QStringLiteral("data/linked.txt");
    const QString file = m_env.root() + target;
    QVERIFY(QDir().mkpath(QFileInfo(file).absolutePath()));
    QFile::remove(link);
    QFile::remove(file);
    if (!target.contains(QLatin1String("missing"))) {
        QFile f(file);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(records(0, 2));
    }
    QVERIFY(QFile::link(file, link));
    const auto gone = qScopeGuard([&] {
        QFile::remove(link);
        QFile::remove(file);
    });
    TLDevice *d = makeDevice(FileDeviceId, QStringLiteral("FILE"));
    writeSettings(d->SettingsSection(), {{QStringLiteral("File_PathData"), link}});
    // Emptying asked for: it cuts the file the link leads to, never another.
    m_frame.shown = d;
    m_frame.deleteDataFile = true;
    m_frame.path = link;
    const LogMark log;
    QVERIFY(serve(d, PollRequest::QueuedByImportButton));
    QCOMPARE(logRows(d), read ? 7 : 0);
    if (read) {
        QVERIFY2(log.text().contains(QStringLiteral("is a link to %1").arg(QFileInfo(file).canonicalFilePath())),
                 qPrintable(log.text()));
        QCOMPARE(QFileInfo(file).size(), 0);
        QVERIFY(QFileInfo(link).isSymLink());
    } else {
        QCOMPARE(d->ImportLog.last(), QStringLiteral(" !!! Ошибка открытия файла данных !!!"));
        QVERIFY2(log.text().contains(QStringLiteral("a link to ")), qPrintable(log.text()));
        if (QFileInfo::exists(file))
            QCOMPARE(QFileInfo(file).size(), records(0, 2).size());
    }
}

// A large import outlasts the wait for its values (here the database takes
// 1.5 s for each group): the device's list and label say how much is stored
// so far and what still waits, and once the writer has committed the rest
// they give the whole count.
void ImportTest::wholeCountOnceStored()
{
    // The writer prepares its statements as it attaches: the trigger is
    // made while the database is closed, and goes the same way.
    const auto ddl = [this](const QString &sql) {
        QCOMPARE(DB().Close(), 1);
        {
            fb::Connection conn;
            conn.attach(m_db->measurementPath(), m_db->user(), m_db->password());
            fb::Transaction tx(conn);
            tx.start();
            fb::Statement(conn, tx, sql).execute(tx);
            tx.commit();
            conn.detach();
        }
        QCOMPARE(DB().Open(m_db->measurementPath(), m_db->user(), m_db->password(), m_db->descriptorsPath()), 1);
    };
    ddl(QStringLiteral("CREATE TRIGGER SLOW_GROUP FOR LOG BEFORE INSERT AS "
                       "DECLARE t0 TIMESTAMP; "
                       "BEGIN IF (RDB$GET_CONTEXT('USER_TRANSACTION', 'SLOWED') IS NULL) THEN BEGIN "
                       "RDB$SET_CONTEXT('USER_TRANSACTION', 'SLOWED', '1'); "
                       "t0 = CAST('NOW' AS TIMESTAMP); "
                       "WHILE (DATEDIFF(MILLISECOND FROM t0 TO CAST('NOW' AS TIMESTAMP)) < 1500) DO t0 = t0; "
                       "END END"));
    const auto dropped = qScopeGuard([&] { ddl(QStringLiteral("DROP TRIGGER SLOW_GROUP")); });
    TLDevice *d = makeDevice(FileDeviceId, QStringLiteral("FILE"));
    QFile f(dataFilePath());
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(records(0, 3));
    f.close();
    writeSettings(d->SettingsSection(), {{QStringLiteral("File_PathData"), dataFilePath()}});
    m_host.selected = d->GetNode();
    d->DisablePollTimer();
    m_worker = std::make_unique<TModBusFTP_Thread>(*m_run);
    m_worker->SetClientHost(&m_host);
    m_worker->StoreWaitMs = 200;
    m_worker->start();
    const LogMark log;
    QVERIFY(serve(d, PollRequest::QueuedByImportButton));
    QVERIFY2(d->ImportLog.join(QLatin1Char('|')).contains(QStringLiteral("Значений ещё не записано в БД: ")),
             qPrintable(d->ImportLog.join(QLatin1Char('|'))));
    QVERIFY(log.text().contains(QStringLiteral("still waiting to be committed")));
    QTRY_VERIFY_WITH_TIMEOUT(d->ImportLog.contains(QStringLiteral("  Импортировано значений: 11")), 15000);
    QVERIFY(d->ImportLog.contains(QStringLiteral(" Импортировано записей: 3")));
    QVERIFY(!d->ImportLog.join(QLatin1Char('|')).contains(QStringLiteral("ещё не записано")));
    QCOMPARE(m_frame.lines.value(IImportFrameView::FilePage), d->ImportLog);
    QCOMPARE(d->GetNode()->Text(), d->NAME_SHORT + Sep + QStringLiteral("Импортировано записей: 3"));
    QVERIFY(log.text().contains(QStringLiteral("every value of its last import is stored now: records 3, values 11")));
    QCOMPARE(logRows(d), 11);
}

// An import while the database does not take values: the import page and
// the tree label say that earlier values wait and the import waits for the
// next request (not that the file cannot be opened), and the file is
// imported once the database is back.
void ImportTest::databaseDownSaysTheImportWaits()
{
    // The server starts before anything is open: a child forked while the
    // embedded engine holds a file inherits its lock.
    QCOMPARE(DB().Close(), 1);
    const auto reopen = qScopeGuard([this] {
        if (DB().IsOpen())
            DB().Close();
        DB().Open(m_db->measurementPath(), m_db->user(), m_db->password(), m_db->descriptorsPath());
    });
    FbServer server;
    if (!server.start())
        QSKIP(qPrintable(server.skipReason()));
    const QString remote = server.remotePath(server.dataDir() + QStringLiteral("/m.fdb"));
    DbCreate::createMeasurement(remote, DbCreate::Kind::Demo, server.user(), server.password());
    DB().SetReconnectInterval(200);
    QCOMPARE(DB().Open(remote, server.user(), server.password(), m_db->descriptorsPath()), 1);

    TLDevice *d = makeDevice(FileDeviceId, QStringLiteral("FILE"));
    QFile f(dataFilePath());
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(records(0, 3));
    f.close();
    writeSettings(d->SettingsSection(), {{QStringLiteral("File_PathData"), dataFilePath()}});
    m_host.selected = d->GetNode();

    server.pause();
    // A value of the poll road waits for the database.
    DB().AddLogValue(d->GetChannel(0)->CHANNEL_ID, QDateTime(QDate(2026, 12, 13), QTime(9, 0)), 1.0);
    m_worker = std::make_unique<TModBusFTP_Thread>(*m_run);
    m_worker->SetClientHost(&m_host);
    m_worker->StoreWaitMs = 300;
    m_worker->start();
    QVERIFY(serve(d, PollRequest::QueuedByImportButton));
    const QString waits = QStringLiteral("Предыдущие значения ещё не записаны в БД; импорт ждёт следующего запроса");
    QCOMPARE(d->ImportLog.last(), QStringLiteral(" !!! ") + waits + QStringLiteral(" !!!"));
    QCOMPARE(m_frame.lines.value(IImportFrameView::FilePage).last(), d->ImportLog.last());
    QCOMPARE(d->GetNode()->Text(), d->NAME_SHORT + Sep + waits);
    QVERIFY(!d->ImportLog.join(QLatin1Char('|')).contains(QStringLiteral("Ошибка открытия файла данных")));
    QCOMPARE(d->State, int(TLDevice::StateError));

    QVERIFY2(server.start(), qPrintable(server.skipReason()));
    QVERIFY(DB().Flush(30000));
    m_worker->StoreWaitMs = 30000;
    QVERIFY(serve(d, PollRequest::QueuedByImportButton));
    QCOMPARE(d->GetNode()->Text(), d->NAME_SHORT + Sep + QStringLiteral("Импортировано записей: 3"));
}

void ImportTest::cancelEndsItsOwnRequest()
{
    TLDevice *d = makeDevice(FileDeviceId, QStringLiteral("FILE"));
    QFile f(dataFilePath());
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(records(0, 2));
    f.close();
    writeSettings(d->SettingsSection(), {{QStringLiteral("File_PathData"), dataFilePath()}});
    d->ImportCancel = 1;
    LogMark log;
    QVERIFY(serve(d, PollRequest::QueuedByTimer));
    QCOMPARE(logRows(d), 0);
    QCOMPARE(int(d->ImportCancel), 0);
    // Said as cut, never as OK.
    QVERIFY2(!d->ImportLog.contains(QStringLiteral(" OK")), qPrintable(d->ImportLog.join(QLatin1Char('|'))));
    QVERIFY(d->ImportLog.contains(QStringLiteral(" !!! Импорт прерван !!!")));
    QVERIFY2(log.text().contains(QStringLiteral(" FILE: import cut short by the operator's Cancel after 0 record(s) read; "
                                                "Imported records: 0, values: 0")),
             qPrintable(log.text()));
    // The next request of the poll timer reads its file.
    QVERIFY(serve(d, PollRequest::QueuedByTimer));
    QCOMPARE(logRows(d), 7);
}

void ImportTest::ftpDownload_data()
{
    QTest::addColumn<bool>("passive");
    QTest::addColumn<bool>("delData");
    QTest::addColumn<bool>("fullPaths");
    QTest::newRow("passive, kept") << true << false << false;
    QTest::newRow("active, deleted after the import") << false << true << false;
    QTest::newRow("listed with its folder, deleted") << true << true << true;
}

void ImportTest::cancelledFtpImportKeepsTheServerCopy()
{
    FtpPeer peer;
    QFile remote(startPeer(peer, FtpPeer::Options(), records(0, 2)));
    QVERIFY(!remote.fileName().isEmpty());
    TLDevice *d = makeDevice(FtpDeviceId, QStringLiteral("FTP"));
    setFtp(d, peer.port(), true, true);
    d->ImportCancel = 1; // pressed while the request waited in the ring
    QVERIFY(serve(d, PollRequest::QueuedByTimer));
    QCOMPARE(logRows(d), 0);
    QVERIFY(QFile::exists(remote.fileName()));
    QVERIFY(!peer.log().contains(QStringLiteral("DELE 17.txt")));
    QCOMPARE(int(d->ImportCancel), 0);
}

// The server's file ends in a line the logger has not finished: the whole
// lines are stored, that one waits, so the file stays on the server though
// deleting was asked for, and the list says why.
void ImportTest::unfinishedLineKeepsTheServerCopy()
{
    FtpPeer peer;
    const QByteArray unfinished = "14.12.2026 10:03:00 3 3,25 1";
    QFile remote(startPeer(peer, FtpPeer::Options(), records(0, 3) + unfinished));
    QVERIFY(!remote.fileName().isEmpty());
    TLDevice *d = makeDevice(FtpDeviceId, QStringLiteral("FTP"));
    setFtp(d, peer.port(), true, true);
    QVERIFY(serve(d, PollRequest::QueuedByImportButton));
    QCOMPARE(logRows(d), 11);
    QVERIFY(QFile::exists(remote.fileName()));
    QVERIFY(!peer.log().contains(QStringLiteral("DELE 17.txt")));
    QVERIFY2(d->ImportLog.contains(QStringLiteral(" !!! Файл на сервере не удалён: его последняя строка ещё не дописана !!!")),
             qPrintable(d->ImportLog.join(QLatin1Char('|'))));
    QVERIFY(d->ImportLog.contains(
        QStringLiteral("  Байт недописанной последней строки (ждут следующего импорта): %1").arg(unfinished.size())));
    QVERIFY(d->ImportLog.contains(QStringLiteral("  Строк с ошибками: 0")));
}

void ImportTest::ftpDownload()
{
    QFETCH(bool, passive);
    QFETCH(bool, delData);
    QFETCH(bool, fullPaths);
    FtpPeer peer;
    FtpPeer::Options options;
    if (fullPaths) {
        options.fixedNames = true;
        options.names = {QStringLiteral("/GSM_LOGGER/17.txt")};
    }
    QFile remote(startPeer(peer, options, records(0, 3)));
    QVERIFY(!remote.fileName().isEmpty());

    TLDevice *d = makeDevice(FtpDeviceId, QStringLiteral("FTP"));
    setFtp(d, peer.port(), passive, delData);
    m_host.selected = d->GetNode();
    QVERIFY(serve(d, PollRequest::QueuedByImportButton));

    QCOMPARE(logRows(d), 11);
    QCOMPARE(QFile::exists(remote.fileName()), !delData);
    const QString local = Globals::SettingsDir + (fullPaths ? QStringLiteral("GSM_LOGGER/17.txt") : QStringLiteral("17.txt"));
    QCOMPARE(QFileInfo(local).size(), qint64(records(0, 3).size()));
    QStringList expected{QString(),
                         QStringLiteral(" --- Подключение к серверу ---"),
                         QStringLiteral(" --- Проверка данных на сервере ---"),
                         QStringLiteral(" --- Получение данных ---")};
    if (!delData)
        expected << QStringLiteral(" --- Отключение от сервера ---");
    expected << QStringLiteral(" --- Импорт данных в БД ---") << QString();
    if (delData)
        expected << QStringLiteral(" --- Удаление данных на сервере ---") << QStringLiteral(" --- Отключение от сервера ---");
    expected << QStringLiteral(" OK") << QString() << QStringLiteral(" Импортировано записей: 3")
             << QStringLiteral("  Импортировано значений: 11")
             << QStringLiteral("  Строк без ошибок: 3") << QStringLiteral("  Строк с ошибками: 0");
    QCOMPARE(d->ImportLog, expected);
    QCOMPARE(m_frame.lines.value(IImportFrameView::FtpPage), expected);
    QCOMPARE(d->GetNode()->Text(), d->NAME_SHORT + Sep + QStringLiteral("Импортировано записей: 3"));

    // One connection for the request, with this device's login; the password
    // never reaches the peer's log (nor ours).
    const QStringList log = peer.log();
    QCOMPARE(log.count(QStringLiteral("CONNECT")), 1);
    QVERIFY(log.contains(QStringLiteral("USER ") + FtpPeer::user()));
    QVERIFY(log.contains(QStringLiteral("NLST //GSM_LOGGER//17.txt")));
    QVERIFY(log.contains(passive ? QStringLiteral("EPSV") : QStringLiteral("EPRT"), Qt::CaseSensitive) ||
            std::any_of(log.begin(), log.end(), [&](const QString &l) { return l.startsWith(passive ? "EPSV" : "EPRT"); }));
    QCOMPARE(log.contains(QStringLiteral("DELE 17.txt")), delData);
    QVERIFY(log.last() == QStringLiteral("QUIT"));
    QFile appLog(Globals::SettingsDir + QStringLiteral("Log.txt"));
    QVERIFY(appLog.open(QIODevice::ReadOnly));
    const QString appText = QString::fromUtf8(appLog.readAll());
    QVERIFY(!appText.contains(FtpPeer::password()));
    // The program's log stays English while the interface speaks Russian.
    QVERIFY2(appText.contains(QStringLiteral(" FTP: OK Imported records: 3, values: 11")), qPrintable(appText.right(400)));
}

void ImportTest::ftpFailures_data()
{
    QTest::addColumn<QString>("what");
    QTest::addColumn<QStringList>("tail");
    const QString connecting = QStringLiteral(" --- Подключение к серверу ---");
    const QString checking = QStringLiteral(" --- Проверка данных на сервере ---");
    const QString noFile = QStringLiteral(" !!! Не найден файл данных !!!");
    QTest::newRow("no name listed") << "none" << QStringList{connecting, checking, noFile};
    QTest::newRow("two names listed") << "two" << QStringList{connecting, checking, noFile};
    QTest::newRow("missing file") << "missing" << QStringList{connecting, checking, noFile};
    QTest::newRow("wrong password") << "password"
                                    << QStringList{connecting, QStringLiteral(" --- Ошибка подключения к серверу ---")};
    QTest::newRow("silent server") << "silent"
                                   << QStringList{connecting, QStringLiteral(" --- Ошибка подключения к серверу ---")};
    QTest::newRow("proxy scheme out of the list") << "proxy"
                                                  << QStringList{QStringLiteral(" !!! Тип прокси 12 не поддерживается !!!")};
    // Active mode: the server says it opens the data connection, then that
    // it could not.
    QTest::newRow("active, the server never connects back")
        << "active" << QStringList{connecting, checking, QStringLiteral(" !!! Ошибка проверки данных !!!")};
}

void ImportTest::ftpFailures()
{
    QFETCH(QString, what);
    FtpPeer peer;
    FtpPeer::Options options;
    if (what == QLatin1String("active")) {
        options.misbehave = FtpPeer::NoConnectBack;
        options.intervalMs = 300;
    }
    if (what == QLatin1String("none") || what == QLatin1String("two")) {
        options.fixedNames = true;
        if (what == QLatin1String("two"))
            options.names = {QStringLiteral("17.txt"), QStringLiteral("/GSM_LOGGER/17.txt")};
    }
    QVERIFY(!startPeer(peer, options, what == QLatin1String("missing") ? QByteArray() : records(0, 1)).isEmpty());
    SilentServer silent;
    QVERIFY(silent.port != 0);

    TLDevice *d = makeDevice(FtpDeviceId, QStringLiteral("FTP"));
    setFtp(d, what == QLatin1String("silent") ? silent.port : peer.port(), what != QLatin1String("active"), true,
           what == QLatin1String("password") ? QStringLiteral("wrong") : FtpPeer::password());
    if (what == QLatin1String("proxy"))
        setProxy(12);
    if (what == QLatin1String("silent"))
        setProxy(0, 400);
    d->DisablePollTimer();
    const LogMark appLog;
    QElapsedTimer t;
    t.start();
    QVERIFY(serve(d, PollRequest::QueuedByTimer));
    if (what == QLatin1String("silent"))
        QVERIFY2(t.elapsed() < 4000, qPrintable(QString::number(t.elapsed())));
    if (what == QLatin1String("active")) {
        // What happened, in the program's words, not libcurl's about its socket.
        QVERIFY2(appLog.text().contains(QStringLiteral("listing: the server did not open the data connection (active mode)")),
                 qPrintable(appLog.text()));
        QVERIFY(!appLog.text().contains(QStringLiteral("inet_ntop")));
        QVERIFY(peer.log().contains(QStringLiteral("NO CONNECT BACK")));
    }

    QFETCH(QStringList, tail);
    QCOMPARE(d->ImportLog.mid(1), tail);
    QCOMPARE(d->GetNode()->Text(), d->NAME_SHORT + Sep + tail.last().mid(5, tail.last().size() - 9));
    QCOMPARE(logRows(d), 0);
    QCOMPARE(d->Retries, 1); // a failure of a timer request is counted...
    QVERIFY(d->IsPollTimerActive()); // ...and the countdown goes on
    // Nothing is deleted; a refused proxy makes no traffic at all.
    QVERIFY(!peer.log().contains(QStringLiteral("DELE 17.txt")));
    if (what == QLatin1String("proxy"))
        QVERIFY(peer.log().isEmpty());
    if (what == QLatin1String("silent"))
        QVERIFY(peer.log().isEmpty());
}

void ImportTest::refusedDeleteKeepsTheImport()
{
    FtpPeer peer;
    FtpPeer::Options options;
    options.refuseDelete = true;
    QFile remote(startPeer(peer, options, records(0, 2)));
    QVERIFY(!remote.fileName().isEmpty());
    TLDevice *d = makeDevice(FtpDeviceId, QStringLiteral("FTP"));
    setFtp(d, peer.port(), true, true);
    QVERIFY(serve(d, PollRequest::QueuedByImportButton));
    QCOMPARE(logRows(d), 7);
    QVERIFY(QFile::exists(remote.fileName()));
    QVERIFY(d->ImportLog.contains(QStringLiteral(" !!! Ошибка удаления данных на сервере !!!")));
    QCOMPARE(d->GetNode()->Text(), d->NAME_SHORT + Sep + QStringLiteral("Импортировано записей: 2"));
}

void ImportTest::listedNameWithAFolder_data()
{
    QTest::addColumn<QString>("listed");
    QTest::addColumn<QString>("local"); // where the copy goes; empty: refused
    QTest::newRow("the folder asked for") << "/GSM_LOGGER/17.txt" << "GSM_LOGGER/17.txt";
    QTest::newRow("a folder of the settings") << "Data/17.txt" << "";
    QTest::newRow("a new folder") << "newdir/17.txt" << "";
    QTest::newRow("outside the FTP folder") << "/etc/17.txt" << "";
}

// The server lists a name with a folder: only the configured folder itself
// is taken; any other is refused as "no data file", nothing is fetched and
// no folder is made from the server's name (tst_dataparse holds the names).
void ImportTest::listedNameWithAFolder()
{
    QFETCH(QString, listed);
    QFETCH(QString, local);
    FtpPeer peer;
    FtpPeer::Options options;
    options.fixedNames = true;
    options.names = {listed};
    QVERIFY(!startPeer(peer, options, records(0, 3)).isEmpty());
    const QString settingsDir = Globals::SettingsDir;
    QFile::remove(settingsDir + QStringLiteral("17.txt"));
    QDir(settingsDir + QStringLiteral("GSM_LOGGER")).removeRecursively();
    const QStringList before = QDir(settingsDir).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);

    TLDevice *d = makeDevice(FtpDeviceId, QStringLiteral("FTP"));
    setFtp(d, peer.port(), true, false);
    QVERIFY(serve(d, PollRequest::QueuedByImportButton));
    const QStringList served = peer.log();
    const bool retrieved = std::any_of(served.begin(), served.end(),
                                       [](const QString &l) { return l.startsWith(QStringLiteral("RETR")); });
    QStringList after = QDir(settingsDir).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
    if (local.isEmpty()) {
        QCOMPARE(d->ImportLog.last(), QStringLiteral(" !!! Не найден файл данных !!!"));
        QCOMPARE(logRows(d), 0);
        QVERIFY(!retrieved);
        QCOMPARE(after, before);
        return;
    }
    QCOMPARE(logRows(d), 11);
    QVERIFY(retrieved);
    QCOMPARE(QFileInfo(settingsDir + local).size(), qint64(records(0, 3).size()));
    for (const QString &name : before)
        after.removeOne(name);
    QCOMPARE(after, QStringList{local.section(QLatin1Char('/'), 0, 0)});
}

void ImportTest::hostileServerHoldsOnlyItsDevice_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<QString>("end"); // "bound", "close" (the program), "polling stops"
    QTest::newRow("endless file") << int(FtpPeer::EndlessFile) << "bound";
    QTest::newRow("endless listing") << int(FtpPeer::EndlessListing) << "bound";
    QTest::newRow("trickling file, the program closes") << int(FtpPeer::TrickleFile) << "close";
    QTest::newRow("trickling file, polling stops") << int(FtpPeer::TrickleFile) << "polling stops";
    QTest::newRow("trickling listing, the program closes") << int(FtpPeer::TrickleListing) << "close";
    QTest::newRow("trickling listing, polling stops") << int(FtpPeer::TrickleListing) << "polling stops";
}

// One device's server sends without end or a byte now and then: another
// device on a healthy server is imported meanwhile; the endless one ends at
// its bound, named in the log, the trickling one at the stop, within the
// close bound; nothing of either is kept or stored.
void ImportTest::hostileServerHoldsOnlyItsDevice()
{
    QFETCH(int, mode);
    QFETCH(QString, end);
    FtpPeer hostile;
    FtpPeer::Options misbehaving;
    misbehaving.misbehave = FtpPeer::Misbehaviour(mode);
    misbehaving.intervalMs = 300;
    QVERIFY2(hostile.start(misbehaving), qPrintable(hostile.errorString()));
    FtpPeer healthy;
    QVERIFY(!startPeer(healthy, FtpPeer::Options(), QByteArray()).isEmpty());
    {
        QFile f(healthy.root() + QStringLiteral("GSM_LOGGER/18.txt"));
        QVERIFY(f.open(QIODevice::WriteOnly) && f.write(records(0, 3)) > 0);
    }
    writeSettings(QStringLiteral("Proxy"), {{QStringLiteral("MaxFileMB"), 1}});
    QFile::remove(Globals::SettingsDir + QStringLiteral("17.txt"));
    QDir(Globals::SettingsDir + QStringLiteral("GSM_LOGGER")).removeRecursively();

    TLDevice *hostileDevice = makeDevice(FtpDeviceId, QStringLiteral("FTP"));
    TLDevice *other = makeDevice(SpareDeviceId, QStringLiteral("FTP"));
    other->FACTORY_NUMB = QStringLiteral("18");
    setFtp(hostileDevice, hostile.port(), true, false);
    setFtp(other, healthy.port(), true, false);
    startWorker();
    QElapsedTimer t;
    t.start();
    // The hostile device first: one ahead in the ring held everything behind.
    QCOMPARE(hostileDevice->QueueFtpRequest(PollRequest::QueuedByImportButton), 0);
    QTRY_VERIFY_WITH_TIMEOUT(!hostile.log().isEmpty(), 5000);
    QCOMPARE(other->QueueFtpRequest(PollRequest::QueuedByImportButton), 0);
    QTRY_COMPARE_WITH_TIMEOUT(int(other->FileRequestPending), 0, 10000);
    QCOMPARE(other->GetNode()->Text(), other->NAME_SHORT + Sep + QStringLiteral("Импортировано записей: 3"));
    QCOMPARE(logRows(other), 11);

    const bool listing = mode == FtpPeer::EndlessListing || mode == FtpPeer::TrickleListing;
    if (end == QLatin1String("bound")) {
        QTRY_COMPARE_WITH_TIMEOUT(int(hostileDevice->FileRequestPending), 0, 10000);
        QVERIFY2(t.elapsed() < 10000, qPrintable(QString::number(t.elapsed())));
        const QString shown = listing ? QStringLiteral(" !!! Ошибка проверки данных !!!")
                                      : QStringLiteral(" !!! Файл данных больше 1 МБ: получение прервано !!!");
        QVERIFY2(hostileDevice->ImportLog.contains(shown), qPrintable(hostileDevice->ImportLog.join(QLatin1Char('|'))));
        QFile appLog(Globals::SettingsDir + QStringLiteral("Log.txt"));
        QVERIFY(appLog.open(QIODevice::ReadOnly));
        const QString logged = QString::fromUtf8(appLog.readAll());
        QVERIFY2(logged.contains(listing ? QStringLiteral("the bound of a names listing") : QStringLiteral("[Proxy] MaxFileMB=1")),
                 qPrintable(logged.right(600)));
    } else {
        // Still at it, a byte now and then.
        QCOMPARE(int(hostileDevice->FileRequestPending), 1);
        QElapsedTimer stop;
        stop.start();
        if (end == QLatin1String("close")) {
            QVERIFY(m_worker->stopAndWait(15000));
            QVERIFY(m_worker->isFinished());
        } else {
            Globals::PollStopFlag = 1;
            QTRY_COMPARE_WITH_TIMEOUT(int(hostileDevice->FileRequestPending), 0, 15000);
        }
        QVERIFY2(stop.elapsed() < 3000, qPrintable(QString::number(stop.elapsed())));
        QCOMPARE(int(hostileDevice->FileRequestPending), 0);
    }
    QCOMPARE(logRows(hostileDevice), 0);
    QVERIFY(!QFile::exists(Globals::SettingsDir + QStringLiteral("17.txt")));
    QVERIFY(!QFile::exists(Globals::SettingsDir + QStringLiteral("GSM_LOGGER/17.txt")));
    // The endless stream was broken off by the client (the server notes it
    // at its next write).
    if (end == QLatin1String("bound"))
        QTRY_VERIFY_WITH_TIMEOUT(!hostile.log().filter(QStringLiteral("ABORTED")).isEmpty(), 5000);
}

void ImportTest::onFailure_data()
{
    QTest::addColumn<bool>("polling");
    QTest::addColumn<int>("flag");
    QTest::addColumn<bool>("sound");
    QTest::addColumn<int>("retries");
    QTest::addColumn<bool>("timer");
    QTest::newRow("polling stopped") << false << 0 << false << 0 << false;
    QTest::newRow("frame button") << true << 1 << true << 0 << false;
    QTest::newRow("poll timer") << true << 0 << true << 1 << true;
}

void ImportTest::onFailure()
{
    QFETCH(bool, polling);
    QFETCH(int, flag);
    // A refused proxy fails at once, without a server.
    setProxy(12);
    TLDevice *d = makeDevice(FtpDeviceId, QStringLiteral("FTP"));
    d->AlarmNotificationSound = 1;
    d->AlarmCode = 0;
    d->DisablePollTimer();
    d->SoundAlarmTimer->stop();
    m_run->SetPollingOn(polling);
    // The sound timer's interval is a few milliseconds and it stops itself
    // when it fires, so on a loaded machine it may have sounded already.
    QSignalSpy sounded(d->SoundAlarmTimer.get(), &QTimer::timeout);
    QVERIFY(serve(d, flag));
    const bool sound = d->SoundAlarmTimer->isActive() || !sounded.isEmpty();
    QTEST(sound, "sound");
    QCOMPARE(d->AlarmCode, sound ? 32765 : 0);
    QTEST(d->Retries, "retries");
    QTEST(d->IsPollTimerActive(), "timer");
    d->SoundAlarmTimer->stop();
}

void ImportTest::ringBounds()
{
    // No worker: the ring fills.
    std::vector<TLDevice *> devices;
    for (int i = 0; i < int(FileRingSize) + 1; ++i)
        devices.push_back(makeDevice(100 + i, QStringLiteral("FILE")));
    TLDevice *first = devices.front();
    QCOMPARE(first->QueueFileRequest(PollRequest::QueuedByImportButton), 0);
    // One request per device.
    QCOMPARE(first->QueueFileRequest(PollRequest::QueuedByImportButton), -1);
    QCOMPARE(m_run->FileRing.size(), std::size_t(1));
    for (int i = 1; i < int(FileRingSize); ++i)
        QCOMPARE(devices[std::size_t(i)]->QueueFileRequest(PollRequest::QueuedByImportButton), 0);
    // A full ring refuses; a timer request keeps its countdown going.
    TLDevice *last = devices.back();
    last->DisablePollTimer();
    QCOMPARE(last->QueueFileRequest(PollRequest::QueuedByTimer), -1);
    QCOMPARE(int(last->FileRequestPending), 0);
    QVERIFY(last->IsPollTimerActive());
    QCOMPARE(m_run->FileRing.size(), FileRingSize);
}

void ImportTest::droppedWhenPollingStops()
{
    std::vector<TLDevice *> devices;
    for (int i = 0; i < 10; ++i) {
        devices.push_back(makeDevice(200 + i, QStringLiteral("FILE")));
        QCOMPARE(devices.back()->QueueFileRequest(PollRequest::QueuedByTimer), 0);
    }
    Globals::PollStopFlag = 1;
    startWorker();
    QTRY_VERIFY_WITH_TIMEOUT(m_run->FileRing.empty(), 5000);
    QTRY_VERIFY(std::all_of(devices.begin(), devices.end(), [](TLDevice *d) { return d->FileRequestPending == 0; }));
    for (TLDevice *d : devices)
        QVERIFY(d->ImportLog.isEmpty()); // dropped without a message
    QCOMPARE(m_worker->ServedCount(), quint64(0));
}

void ImportTest::shutdownWithHandbackPending()
{
    LogMark log;
    TLDevice *d = makeDevice(FileDeviceId, QStringLiteral("FILE"));
    QFile f(dataFilePath());
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(records(0, 20000));
    f.close();
    writeSettings(d->SettingsSection(), {{QStringLiteral("File_PathData"), dataFilePath()}});
    startWorker();
    QCOMPARE(d->QueueFileRequest(PollRequest::QueuedByTimer), 0);
    QTRY_VERIFY_WITH_TIMEOUT(d->GetChannel(0)->LastSaveToDB.isValid(), 10000);
    // The worker is blocked in a hand-back by now: nobody serves it.
    QThread::msleep(50);
    QElapsedTimer t;
    t.start();
    QVERIFY(m_worker->stopAndWait(10000));
    QVERIFY2(t.elapsed() < 10000, qPrintable(QString::number(t.elapsed())));
    QVERIFY(m_worker->isFinished());
    // Stopped at a record: what was stored stays, the request ended.
    const int stored = logRows(d);
    QVERIFY(stored > 0 && stored < 20000 * 4);
    QCOMPARE(int(d->FileRequestPending), 0);
    m_worker.reset();
    // Not reported as OK: cut by the close, with what was stored before.
    QVERIFY2(!log.text().contains(QStringLiteral(" FILE: OK")), qPrintable(log.text().right(600)));
    static const QRegularExpression cut(QStringLiteral(" FILE: import cut short by the program's close after (\\d+) "
                                                       "record\\(s\\) read; Imported records: (\\d+), values: (\\d+)"));
    const QRegularExpressionMatch said = cut.match(log.text());
    QVERIFY2(said.hasMatch(), qPrintable(log.text().right(600)));
    QVERIFY(said.captured(1).toInt() < 20000);
    QVERIFY(said.captured(2).toInt() <= said.captured(1).toInt());
    QVERIFY(said.captured(3).toInt() <= stored);
    QVERIFY(d->ImportLog.contains(QStringLiteral(" !!! Импорт прерван !!!")));
    QVERIFY(!d->ImportLog.contains(QStringLiteral(" OK")));
}

QTEST_MAIN(ImportTest)
#include "tst_import.moc"
