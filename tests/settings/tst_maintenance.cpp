#include "maintenance/DatabaseMaintenance.h"
#include "maintenance/MaintenanceSteps.h"

#include "OptionsHost.h"

#include "LogMark.h"
#include "model/TLDispatcher.h"

#include "DbCreate.h"
#include "DbFixture.h"
#include "FbServer.h"
#include "PeerProcess.h"
#include "AppLog.h"
#include "DatabaseSettings.h"
#include "Globals.h"
#include "OperatorNotices.h"
#include "LongOperations.h"
#include "OffGuiRun.h"
#include "TestEnv.h"
#include "fb/Connection.h"
#include "fb/Error.h"
#include "fb/Statement.h"
#include "fb/Transaction.h"
#include "storage/Database.h"
#include "storage/DatabaseCopies.h"
#include "storage/StoredDataDeletion.h"
#include "storage/WorkerAttachment.h"
#include "ReportJob.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <sys/stat.h>

#include <atomic>
#include <memory>
#include <thread>

namespace {

const QDateTime kCut(QDate(2025, 1, 1), QTime(0, 0));

// One measurement database for a test: a plain file for the embedded
// engine, or a file the test's Firebird server serves (host:path). Named
// unlike the program's default file: maintenance follows the configured path.
struct Target
{
    QString file;       // on this machine
    QString path;       // as configured
    QString user;
    QString password;
};

int scalar(const QString &sql)
{
    fb::Transaction tx(DB().MainConnection(), {QStringLiteral("read_committed"), QStringLiteral("read")});
    tx.start();
    fb::Statement st(DB().MainConnection(), tx, sql);
    st.execute(tx);
    const int v = st.next() ? st.value(0).toInt() : -1;
    tx.commit();
    return v;
}

void exec(const QString &sql, const QVariantList &values = {})
{
    fb::Transaction tx(DB().MainConnection());
    tx.start();
    fb::Statement st(DB().MainConnection(), tx, sql);
    st.execute(tx, values);
    tx.commit();
}

// count rows of the first channel, one a second from start.
void addRows(int count, const QDateTime &start)
{
    const int channel = scalar(QStringLiteral("SELECT FIRST 1 CHANNEL_IDX FROM CHANNELS ORDER BY CHANNEL_IDX"));
    exec(QStringLiteral("EXECUTE BLOCK (ch INTEGER = ?, t TIMESTAMP = ?, n INTEGER = ?) AS "
                        "DECLARE i INTEGER = 0; "
                        "BEGIN WHILE (i < n) DO BEGIN "
                        "INSERT INTO LOG (CHANNEL_ID, LOG_TIME, LOG_VALUE) VALUES (:ch, DATEADD(:i SECOND TO :t), :i); "
                        "i = i + 1; END END"),
         {channel, start, count});
}

int rowsBefore()
{
    return scalar(QStringLiteral("SELECT COUNT(*) FROM LOG WHERE LOG_TIME < '2025-01-01'"));
}
// Rows of the years the tests write after the cut (the demo network's own
// rows, if any, are of other years).
int rowsAfter()
{
    return scalar(QStringLiteral("SELECT COUNT(*) FROM LOG WHERE LOG_TIME >= '2031-01-01' AND LOG_TIME < '2040-01-01'"));
}

QString script(const QString &folder, const QString &name, const QString &body)
{
    const QString path = folder + QLatin1Char('/') + name;
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly))
        return QString();
    f.write("#!/bin/sh\n" + body.toUtf8() + "\n");
    f.close();
    f.setPermissions(f.permissions() | QFileDevice::ExeOwner | QFileDevice::ExeUser);
    return path;
}

// MON$SHUTDOWN_MODE as an attachment of its own sees it (0 online, 1 multi,
// 2 single), or 3 when the database admits nobody (full shutdown).
int shutdownMode(const QString &path, const QString &user, const QString &password)
{
    fb::Connection c;
    try {
        c.attach(path, user, password);
    } catch (const fb::Error &e) {
        return e.isDatabaseShutDown() ? 3 : -1;
    }
    return QueryValue(c, QStringLiteral("SELECT MON$SHUTDOWN_MODE FROM MON$DATABASE")).toInt();
}

// One row of the first channel at t, through an attachment of its own, as
// another station stores: true once committed.
bool storeAsStation(const QString &path, const QString &user, const QString &password, const QDateTime &t,
                    QString *why = nullptr)
{
    try {
        fb::Connection c;
        c.attach(path, user, password);
        fb::Transaction tx(c);
        tx.start();
        fb::Statement st(c, tx, QStringLiteral("INSERT INTO LOG (CHANNEL_ID, LOG_TIME, LOG_VALUE) "
                                               "SELECT FIRST 1 CHANNEL_IDX, ?, 1 FROM CHANNELS ORDER BY CHANNEL_IDX"));
        st.execute(tx, {t});
        tx.commit();
        return true;
    } catch (const fb::Error &e) {
        if (why)
            *why = e.message();
        return false;
    }
}

} // namespace

class TestMaintenance : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanup();

    void deleteBeforeRebuildsAndKeepsNewer_data();
    void deleteBeforeRebuildsAndKeepsNewer();
    void deleteAllReloadsBeforePolling_data();
    void deleteAllReloadsBeforePolling();
    void cleanDeletesOffTheGuiThread_data();
    void cleanDeletesOffTheGuiThread();
    void failingToolLeavesDatabaseWhole_data();
    void failingToolLeavesDatabaseWhole();
    void restoreFromCopies_data();
    void restoreFromCopies();
    void restoreEndsWorkersOnTheFile_data();
    void restoreEndsWorkersOnTheFile();
    void refusedWhileAnotherAttachmentHoldsTheFile_data();
    void refusedWhileAnotherAttachmentHoldsTheFile();
    void stationAttachingDuringARestoreIsRefused_data();
    void stationAttachingDuringARestoreIsRefused();
    void remoteFilesRefused();
    void closeStopsARestore_data();
    void closeStopsARestore();
    void killedWorkIsFinishedOrUndoneAtStart_data();
    void killedWorkIsFinishedOrUndoneAtStart();
    void nothingCommittedDuringARebuildIsLost_data();
    void nothingCommittedDuringARebuildIsLost();
    void databaseShutDownBySomeoneElseIsLeftToThem_data();
    void databaseShutDownBySomeoneElseIsLeftToThem();

private:
    // Opens a fresh database for the row's engine; false with a skip reason.
    bool open(Target &target);
    void addServerRow();
    DatabaseCopies::Result copyAmidRows(const Target &t, const QString &copies);

    TestEnv m_env;
    std::unique_ptr<FbServer> m_server;
    std::unique_ptr<QTemporaryDir> m_dir;
    QString m_skip;
};

void TestMaintenance::initTestCase()
{
    QVERIFY(m_env.isValid());
    Globals::SetupPaths(m_env.programFolder());
    DbCreate::createDescriptors(Globals::DescriptorsPath, DbCreate::Kind::Demo);
    AppLog::Open();
    QVERIFY(AppLog::IsOpen());
}

void TestMaintenance::cleanup()
{
    DB().Close();
    m_server.reset();
}

void TestMaintenance::addServerRow()
{
    QTest::addColumn<bool>("server");
    QTest::newRow("embedded") << false;
    QTest::newRow("server") << true;
}

// 10 rows of 2032, a gbak copy of the database in copies, then 5 rows of
// 2033 that the copy does not hold.
DatabaseCopies::Result TestMaintenance::copyAmidRows(const Target &t, const QString &copies)
{
    addRows(10, QDateTime(QDate(2032, 5, 1), QTime(0, 0)));
    const DatabaseCopies::Result made = DatabaseCopies(copies).Backup(t.path, t.user, t.password);
    if (made.Ok)
        addRows(5, QDateTime(QDate(2033, 5, 1), QTime(0, 0)));
    return made;
}

bool TestMaintenance::open(Target &target)
{
    QFETCH(bool, server);
    DB().Close();
    m_dir = std::make_unique<QTemporaryDir>();
    if (server) {
        m_server = std::make_unique<FbServer>();
        if (!m_server->start()) {
            m_skip = m_server->skipReason();
            return false;
        }
        target.file = m_server->dataDir() + QStringLiteral("/plant.fdb");
        target.path = m_server->remotePath(target.file);
        target.user = m_server->user();
        target.password = m_server->password();
    } else {
        target.file = m_dir->filePath(QStringLiteral("plant.fdb"));
        target.path = target.file;
        target.user = DbCreate::defaultUser();
        target.password = DbCreate::defaultPassword();
    }
    DbCreate::createMeasurement(target.path, DbCreate::Kind::Demo, target.user, target.password);
    return DatabaseSettings::Save({target.path, target.user, target.password}) && DB().Open() == 1;
}

void TestMaintenance::deleteBeforeRebuildsAndKeepsNewer_data()
{
    QTest::addColumn<bool>("server");
    QTest::addColumn<bool>("polling");
    QTest::newRow("embedded, polling") << false << true;
    QTest::newRow("embedded, stopped") << false << false;
    QTest::newRow("server, polling") << true << true;
    QTest::newRow("server, stopped") << true << false;
}

// Deleting before a date keeps the newer rows, gives the space back (the
// file shrinks), adds the file as it was as the newest copy, and polling
// runs afterwards exactly when it ran before.
void TestMaintenance::deleteBeforeRebuildsAndKeepsNewer()
{
    QFETCH(bool, polling);
    Target t;
    if (!open(t))
        QSKIP(qPrintable(m_skip));
    addRows(40000, QDateTime(QDate(2024, 6, 1), QTime(0, 0)));
    addRows(25, QDateTime(QDate(2031, 3, 1), QTime(0, 0)));
    DB().Close();
    // The rebuilt file and the copy of the old one keep the database's mode.
    QCOMPARE(::chmod(QFile::encodeName(t.file).constData(), 0640), 0);
    DB().Open();
    const qint64 sizeBefore = QFileInfo(t.file).size();

    OptionsHost host;
    host.polling = polling;
    const QString copies = m_dir->filePath(QStringLiteral("BACKUP"));
    const DatabaseMaintenance files(DatabaseMaintenance::FindTools(), t.path, t.user, t.password, copies);
    const MaintenanceSteps::Outcome out = MaintenanceSteps::CleanData(host, files, kCut);
    QVERIFY(out.Deleted);
    QVERIFY2(out.Files.Ok, qPrintable(out.Files.Error + QLatin1Char(' ') + out.Files.Detail));
    QVERIFY(out.Reopened);
    QCOMPARE(host.calls, polling ? (QStringList{QStringLiteral("stop"), QStringLiteral("start")}) : QStringList());
    QCOMPARE(host.polling, polling);

    QCOMPARE(rowsBefore(), 0);
    QCOMPARE(rowsAfter(), 25);
    QVERIFY2(QFileInfo(t.file).size() < sizeBefore,
             qPrintable(QStringLiteral("%1 -> %2").arg(sizeBefore).arg(QFileInfo(t.file).size())));
    QCOMPARE(DatabaseCopies(copies).Copies(), QStringList{out.Files.Copy});
    const auto modeOf = [](const QString &path) {
        struct stat st{};
        return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? int(st.st_mode & 07777) : -1;
    };
    QCOMPARE(modeOf(t.file), 0640);
    QVERIFY2((modeOf(out.Files.Copy) & ~0640) == 0, qPrintable(QString::number(modeOf(out.Files.Copy), 8)));
    const QStringList left = QDir(QFileInfo(t.file).absolutePath()).entryList(QDir::Files);
    QCOMPARE(left, QStringList{QStringLiteral("plant.fdb")});
}

void TestMaintenance::cleanDeletesOffTheGuiThread_data()
{
    addServerRow();
}

// The deletion before a date takes as long as the rows it deletes: it runs
// on an attachment of the work's own off the GUI thread, which keeps serving
// its events while the deletion takes 3 s here (a trigger holds it; a second
// attachment holding a row would have the clean refused).
void TestMaintenance::cleanDeletesOffTheGuiThread()
{
    Target t;
    if (!open(t))
        QSKIP(qPrintable(m_skip));
    addRows(20, QDateTime(QDate(2024, 6, 1), QTime(0, 0)));
    addRows(5, QDateTime(QDate(2031, 3, 1), QTime(0, 0)));
    exec(QStringLiteral("CREATE TRIGGER SLOW_DELETE FOR LOG BEFORE DELETE AS "
                        "DECLARE t0 TIMESTAMP; "
                        "BEGIN IF (RDB$GET_CONTEXT('USER_TRANSACTION', 'SLOWED') IS NULL) THEN BEGIN "
                        "RDB$SET_CONTEXT('USER_TRANSACTION', 'SLOWED', '1'); "
                        "t0 = CAST('NOW' AS TIMESTAMP); "
                        "WHILE (DATEDIFF(MILLISECOND FROM t0 TO CAST('NOW' AS TIMESTAMP)) < 3000) DO t0 = t0; "
                        "END END"));
    struct Host : OptionsHost
    {
        DatabaseMaintenance::Result RunAside(const std::function<DatabaseMaintenance::Result()> &work) override
        {
            return RunOffGui(work);
        }
    } host;
    QElapsedTimer sinceTick;
    qint64 longest = 0;
    QTimer tick;
    tick.setInterval(20);
    connect(&tick, &QTimer::timeout, [&] { longest = std::max(longest, sinceTick.restart()); });
    sinceTick.start();
    tick.start();
    QElapsedTimer took;
    took.start();
    const DatabaseMaintenance files(DatabaseMaintenance::FindTools(), t.path, t.user, t.password,
                                    m_dir->filePath(QStringLiteral("BACKUP")));
    const MaintenanceSteps::Outcome out = MaintenanceSteps::CleanData(host, files, kCut);
    tick.stop();
    QVERIFY(out.Deleted);
    QVERIFY2(out.Files.Ok, qPrintable(out.Files.Error + QLatin1Char(' ') + out.Files.Detail));
    QVERIFY(out.Reopened);
    QVERIFY2(took.elapsed() >= 3000, qPrintable(QString::number(took.elapsed())));
    QCOMPARE(rowsBefore(), 0);
    QCOMPARE(rowsAfter(), 5);
    qInfo("the GUI thread's longest silence: %lld ms", longest);
    QVERIFY2(longest < 1500, qPrintable(QString::number(longest)));
}

void TestMaintenance::deleteAllReloadsBeforePolling_data()
{
    addServerRow();
}

// "Полная очистка": every domain goes, and the network is reloaded before
// polling starts again.
void TestMaintenance::deleteAllReloadsBeforePolling()
{
    Target t;
    if (!open(t))
        QSKIP(qPrintable(m_skip));
    QVERIFY(scalar(QStringLiteral("SELECT COUNT(*) FROM DOMAINS")) > 0);
    OptionsHost host;
    host.polling = true;
    const DatabaseMaintenance files(DatabaseMaintenance::FindTools(), t.path, t.user, t.password,
                                    m_dir->filePath(QStringLiteral("BACKUP")));
    const MaintenanceSteps::Outcome out = MaintenanceSteps::CleanData(host, files, QDateTime());
    QVERIFY2(out.Files.Ok, qPrintable(out.Files.Error + QLatin1Char(' ') + out.Files.Detail));
    QCOMPARE(host.calls, (QStringList{QStringLiteral("stop"), QStringLiteral("reload"), QStringLiteral("start")}));
    QCOMPARE(scalar(QStringLiteral("SELECT COUNT(*) FROM DOMAINS")), 0);
}

void TestMaintenance::failingToolLeavesDatabaseWhole_data()
{
    QTest::addColumn<bool>("server");
    QTest::addColumn<QString>("failing");
    QTest::newRow("embedded, gbak") << false << "gbak";
    QTest::newRow("embedded, gfix") << false << "gfix";
    QTest::newRow("server, gbak") << true << "gbak";
    QTest::newRow("server, gfix") << true << "gfix";
}

// A tool that fails (gbak at the backup, or gfix at the validation of the
// new file) leaves the database whole, in place and open, with its rows:
// the deletion stays committed, nothing half-made is left behind.
void TestMaintenance::failingToolLeavesDatabaseWhole()
{
    QFETCH(QString, failing);
    Target t;
    if (!open(t))
        QSKIP(qPrintable(m_skip));
    addRows(30, QDateTime(QDate(2032, 5, 1), QTime(0, 0)));
    QTemporaryDir tools;
    DatabaseMaintenance::Tools tool = DatabaseMaintenance::FindTools();
    // gfix fails at the validation of the new file (-v), and takes the
    // database for the work and gives it back as the real one does.
    const QString real = failing == QLatin1String("gbak") ? tool.Gbak : tool.Gfix;
    const QString standIn =
        failing == QLatin1String("gbak")
            ? script(tools.path(), failing, QStringLiteral("echo \"$0 fails\" >&2\nexit 1"))
            : script(tools.path(), failing,
                     QStringLiteral("if [ \"$1\" = -v ]; then echo \"$0 fails\" >&2; exit 1; fi\nexec %1 \"$@\"").arg(real));
    (failing == QLatin1String("gbak") ? tool.Gbak : tool.Gfix) = standIn;
    const QString copies = m_dir->filePath(QStringLiteral("BACKUP"));
    const DatabaseMaintenance files(tool, t.path, t.user, t.password, copies);
    OptionsHost host;
    const MaintenanceSteps::Outcome out = MaintenanceSteps::CleanData(host, files, kCut);
    QVERIFY(!out.Files.Ok);
    QVERIFY2(out.Files.Detail.contains(QStringLiteral("fails")), qPrintable(out.Files.Detail));
    QVERIFY(out.Reopened);
    QVERIFY(DB().IsConnected());
    QCOMPARE(rowsAfter(), 30);
    QVERIFY(DatabaseCopies(copies).Copies().isEmpty());
    QCOMPARE(QDir(QFileInfo(t.file).absolutePath()).entryList(QDir::Files), QStringList{QStringLiteral("plant.fdb")});
}

void TestMaintenance::restoreFromCopies_data()
{
    addServerRow();
}

// A gbak copy and an old-style file copy both come back in place of the
// database; the copies stay. A copy that does not validate changes nothing.
void TestMaintenance::restoreFromCopies()
{
    Target t;
    if (!open(t))
        QSKIP(qPrintable(m_skip));
    const QString copies = m_dir->filePath(QStringLiteral("BACKUP"));
    const DatabaseCopies::Result made = copyAmidRows(t, copies);
    QVERIFY2(made.Ok, qPrintable(made.Error));
    // An old-style copy: the file itself, taken while nothing holds it.
    DB().Close();
    if (m_server)
        m_server->pause();
    const QString fileCopy = copies + QStringLiteral("/20240101_000000.fdb");
    QVERIFY(QFile::copy(t.file, fileCopy));
    if (m_server)
        QVERIFY(m_server->start());
    QCOMPARE(DB().Open(), 1);
    addRows(7, QDateTime(QDate(2034, 5, 1), QTime(0, 0)));
    QCOMPARE(rowsAfter(), 22);

    const DatabaseMaintenance files(DatabaseMaintenance::FindTools(), t.path, t.user, t.password, copies);
    OptionsHost host;
    host.polling = true;
    MaintenanceSteps::Outcome out = MaintenanceSteps::RestoreCopy(host, files, made.File);
    QVERIFY2(out.Files.Ok, qPrintable(out.Files.Error + QLatin1Char(' ') + out.Files.Detail));
    QCOMPARE(host.calls, (QStringList{QStringLiteral("stop"), QStringLiteral("reload"), QStringLiteral("start")}));
    QCOMPARE(rowsAfter(), 10);
    QVERIFY(QFile::exists(made.File));

    out = MaintenanceSteps::RestoreCopy(host, files, fileCopy);
    QVERIFY2(out.Files.Ok, qPrintable(out.Files.Error + QLatin1Char(' ') + out.Files.Detail));
    QCOMPARE(rowsAfter(), 15);
    QVERIFY(QFile::exists(fileCopy));

    // A broken copy: refused, the database as it was.
    const QString broken = copies + QStringLiteral("/20230101_000000.fdb");
    {
        QFile f(broken);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(QByteArray(8192, 'x'));
    }
    out = MaintenanceSteps::RestoreCopy(host, files, broken);
    QVERIFY(!out.Files.Ok);
    QVERIFY(out.Reopened);
    QCOMPARE(rowsAfter(), 15);
    QCOMPARE(QDir(QFileInfo(t.file).absolutePath()).entryList(QDir::Files), QStringList{QStringLiteral("plant.fdb")});
}

void TestMaintenance::restoreEndsWorkersOnTheFile_data()
{
    QTest::addColumn<bool>("server");
    QTest::addColumn<bool>("report"); // else a deletion
    QTest::newRow("embedded, a long report") << false << true;
    QTest::newRow("embedded, a deletion") << false << false;
    QTest::newRow("server, a long report") << true << true;
    QTest::newRow("server, a deletion") << true << false;
}

// A restore while a report reads for minutes, or while a deletion waits
// for a row another attachment holds: the close ends them before the file
// is replaced (the report fails saying why, the deletion is not done, even
// once the row is free), the restored rows are all there, and both work
// again on the file in place.
void TestMaintenance::restoreEndsWorkersOnTheFile()
{
    QFETCH(bool, report);
    Target t;
    if (!open(t))
        QSKIP(qPrintable(m_skip));
    addRows(10, QDateTime(QDate(2032, 5, 1), QTime(0, 0)));
    const QString copies = m_dir->filePath(QStringLiteral("BACKUP"));
    const DatabaseCopies::Result made = DatabaseCopies(copies).Backup(t.path, t.user, t.password);
    QVERIFY2(made.Ok, qPrintable(made.Error));
    addRows(200, QDateTime(QDate(2033, 5, 1), QTime(0, 0)));
    const int channel = scalar(QStringLiteral("SELECT FIRST 1 CHANNEL_IDX FROM CHANNELS ORDER BY CHANNEL_IDX"));
    const QString path = DB().ConnectedPath();

    // A cross join that runs for minutes inside the engine.
    const ReportTemplate runaway = ReportTemplate::Parse(
        "<report><dataset name=\"N\">SELECT COUNT(*) AS N FROM LOG L1, LOG L2, LOG L3, LOG L4</dataset>"
        "<body>[N.N]</body></report>");
    ReportJob job;
    QSignalSpy reported(&job, &ReportJob::finished);
    StoredDataDeletion deletion;
    QSignalSpy deleted(&deletion, &StoredDataDeletion::Finished);
    QSignalSpy progress(&deletion, &StoredDataDeletion::Progress);
    // Holds a row of the channel: the deletion waits for it.
    fb::Connection blocker;
    std::unique_ptr<fb::Transaction> held;
    if (report) {
        ReportRequest request;
        request.Template = runaway;
        request.PrepareOnly = true;
        QVERIFY(job.Start(DB().Attachment(), request));
    } else {
        blocker.attach(t.path, t.user, t.password);
        held = std::make_unique<fb::Transaction>(blocker);
        held->start();
        fb::Statement lock(blocker, *held,
                           QStringLiteral("UPDATE LOG SET LOG_VALUE = LOG_VALUE WHERE CHANNEL_ID = ? ROWS 1"));
        lock.execute(*held, {channel});
        deletion.Queue(DB().Attachment(), {StoredDataDeletion::Order::ChannelData, 0, {channel}});
        QTRY_VERIFY_WITH_TIMEOUT(!progress.isEmpty(), 10000);
    }
    QTRY_COMPARE_WITH_TIMEOUT(WorkerAttachment::Held(path), 1, 10000);
    QTest::qWait(300); // the statement under way

    // The row is let go once the program has closed the database, before
    // the file work (which needs every attachment to the file gone): a
    // deletion still at work would go on and commit now.
    struct Host : OptionsHost
    {
        std::function<void()> beforeFiles;
        DatabaseMaintenance::Result RunAside(const std::function<DatabaseMaintenance::Result()> &work) override
        {
            beforeFiles();
            return work();
        }
    } host;
    host.beforeFiles = [&] {
        if (held) {
            held->rollback();
            blocker.detach();
            QTest::qWait(300);
        }
    };
    const DatabaseMaintenance files(DatabaseMaintenance::FindTools(), t.path, t.user, t.password, copies);
    QElapsedTimer took;
    took.start();
    const MaintenanceSteps::Outcome out = MaintenanceSteps::RestoreCopy(host, files, made.File);
    QVERIFY2(out.Files.Ok, qPrintable(out.Files.Error + QLatin1Char(' ') + out.Files.Detail));
    QVERIFY(out.Reopened);
    qInfo("restored in %lld ms", took.elapsed());
    QCOMPARE(WorkerAttachment::Held(path), 0);
    if (report) {
        QTRY_COMPARE_WITH_TIMEOUT(reported.size(), 1, 5000);
        QCOMPARE(reported.first().at(0).value<ReportJob::Outcome>(), ReportJob::Failed);
        QCOMPARE(reported.first().at(1).toString(),
                 LangText(QStringLiteral("ReportPreview"), QStringLiteral("MsgDatabaseClosed"), QString()));
    } else {
        QTRY_COMPARE_WITH_TIMEOUT(deleted.size(), 1, 5000);
        QCOMPARE(deleted.first().at(1).value<StoredDataDeletion::Outcome>(), StoredDataDeletion::Failed);
    }
    QCOMPARE(rowsAfter(), 10);

    // Both work again, on the file in place.
    if (report) {
        ReportRequest count;
        count.Template = ReportTemplate::Parse(
            "<report><dataset name=\"N\">SELECT COUNT(*) AS N FROM LOG</dataset><body>[N.N]</body></report>");
        count.PrepareOnly = true;
        ReportJob again;
        QSignalSpy done(&again, &ReportJob::finished);
        QSignalSpy read(&again, &ReportJob::prepared);
        QVERIFY(again.Start(DB().Attachment(), count));
        QVERIFY(done.wait(30000));
        QCOMPARE(done.first().at(0).value<ReportJob::Outcome>(), ReportJob::Done);
        QCOMPARE(read.size(), 1);
    } else {
        deletion.Queue(DB().Attachment(), {StoredDataDeletion::Order::ChannelData, 0, {channel}});
        deletion.Wait();
        QCOMPARE(deleted.last().at(1).value<StoredDataDeletion::Outcome>(), StoredDataDeletion::Done);
        QCOMPARE(rowsAfter(), 0);
    }
}

void TestMaintenance::refusedWhileAnotherAttachmentHoldsTheFile_data()
{
    QTest::addColumn<bool>("server");
    QTest::addColumn<bool>("restore"); // else a clean (deletion and rebuild)
    QTest::newRow("embedded, restore") << false << true;
    QTest::newRow("embedded, clean") << false << false;
    QTest::newRow("server, restore") << true << true;
    QTest::newRow("server, clean") << true << false;
}

// Another attachment (a second station, here a connection of the test's
// own) holds the database: a restore or a clean would put a file in place
// that the server does not serve to it, or lose what it stores. Both are
// refused naming where it comes from; nothing is deleted or replaced, the
// program's database opens again on the same file, and the file is not
// left shut down for the other station.
void TestMaintenance::refusedWhileAnotherAttachmentHoldsTheFile()
{
    QFETCH(bool, server);
    QFETCH(bool, restore);
    Target t;
    if (!open(t))
        QSKIP(qPrintable(m_skip));
    addRows(20, QDateTime(QDate(2024, 6, 1), QTime(0, 0)));
    const QString copies = m_dir->filePath(QStringLiteral("BACKUP"));
    const DatabaseCopies::Result made = copyAmidRows(t, copies); // 10 + 5 rows after the cut
    QVERIFY2(made.Ok, qPrintable(made.Error));

    fb::Connection other;
    other.attach(t.path, t.user, t.password);
    OptionsHost host;
    host.polling = true;
    const DatabaseMaintenance files(DatabaseMaintenance::FindTools(), t.path, t.user, t.password, copies);
    const MaintenanceSteps::Outcome out = restore ? MaintenanceSteps::RestoreCopy(host, files, made.File)
                                                  : MaintenanceSteps::CleanData(host, files, kCut);
    QVERIFY(!out.Files.Ok);
    QVERIFY(!out.Deleted);
    const QString where = server ? QStringLiteral("127.0.0.1")
                                 : LangText(QStringLiteral("TAppOptions"), QStringLiteral("MsgThisComputer"), QString());
    const QString said = LangText(QStringLiteral("TAppOptions"), QStringLiteral("MsgDatabaseUsedByOthers"), QString());
    QVERIFY2(out.Files.Error.startsWith(said.left(said.indexOf(QStringLiteral("%1")))) && out.Files.Error.contains(where),
             qPrintable(out.Files.Error));
    QVERIFY(out.Reopened);
    QCOMPARE(host.calls, (QStringList{QStringLiteral("stop"), QStringLiteral("start")}));
    QCOMPARE(rowsBefore(), 20);
    QCOMPARE(rowsAfter(), 15);
    QCOMPARE(QDir(QFileInfo(t.file).absolutePath()).entryList(QDir::Files), QStringList{QStringLiteral("plant.fdb")});

    // The other station goes on: it reads and writes the file in place.
    {
        fb::Transaction tx(other);
        tx.start();
        fb::Statement st(other, tx, QStringLiteral("SELECT COUNT(*) FROM LOG WHERE LOG_TIME >= '2031-01-01'"));
        st.execute(tx);
        QVERIFY(st.next());
        QCOMPARE(st.value(0).toInt(), 15);
        tx.commit();
    }
    other.detach();
    // Once it has gone the same work is done.
    const MaintenanceSteps::Outcome again = restore ? MaintenanceSteps::RestoreCopy(host, files, made.File)
                                                    : MaintenanceSteps::CleanData(host, files, kCut);
    QVERIFY2(again.Files.Ok, qPrintable(again.Files.Error + QLatin1Char(' ') + again.Files.Detail));
    QCOMPARE(rowsAfter(), restore ? 10 : 15);
    QCOMPARE(rowsBefore(), restore ? 20 : 0);
}

void TestMaintenance::stationAttachingDuringARestoreIsRefused_data()
{
    addServerRow();
}

// Nobody is attached when the restore begins; a station attaches while the
// copy is restored into the new file (and stays). The old file is not
// replaced under it: the restore is refused naming it, and the file stays as
// it was and open to it.
void TestMaintenance::stationAttachingDuringARestoreIsRefused()
{
    QFETCH(bool, server);
    Target t;
    if (!open(t))
        QSKIP(qPrintable(m_skip));
    const QString copies = m_dir->filePath(QStringLiteral("BACKUP"));
    const DatabaseCopies::Result made = copyAmidRows(t, copies);
    QVERIFY2(made.Ok, qPrintable(made.Error));
    const QString fresh = QFileInfo(t.file).absolutePath() + QStringLiteral("/plant.restore.fdb");

    fb::Connection other;
    std::atomic<bool> attached{false};
    std::atomic<bool> done{false};
    // The station comes in as soon as the new file appears.
    std::thread station([&] {
        while (!done && !QFileInfo::exists(fresh))
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        if (done)
            return;
        other.attach(t.path, t.user, t.password);
        attached = true;
    });
    struct Host : OptionsHost
    {
        DatabaseMaintenance::Result RunAside(const std::function<DatabaseMaintenance::Result()> &work) override
        {
            return RunOffGui(work);
        }
    } host;
    const DatabaseMaintenance files(DatabaseMaintenance::FindTools(), t.path, t.user, t.password, copies);
    const MaintenanceSteps::Outcome out = MaintenanceSteps::RestoreCopy(host, files, made.File);
    done = true;
    station.join();
    QVERIFY(attached);
    QVERIFY(!out.Files.Ok);
    const QString where = server ? QStringLiteral("127.0.0.1")
                                 : LangText(QStringLiteral("TAppOptions"), QStringLiteral("MsgThisComputer"), QString());
    QVERIFY2(out.Files.Error.contains(where), qPrintable(out.Files.Error + QLatin1Char(' ') + out.Files.Detail));
    QVERIFY(out.Reopened);
    QCOMPARE(rowsAfter(), 15);
    QCOMPARE(QDir(QFileInfo(t.file).absolutePath()).entryList(QDir::Files), QStringList{QStringLiteral("plant.fdb")});
    {
        fb::Transaction tx(other);
        tx.start();
        fb::Statement st(other, tx, QStringLiteral("SELECT COUNT(*) FROM LOG WHERE LOG_TIME >= '2031-01-01'"));
        st.execute(tx);
        QVERIFY(st.next());
        QCOMPARE(st.value(0).toInt(), 15);
        tx.commit();
    }
    other.detach();
}

// Files behind another computer's server cannot be swapped from here: said
// plainly, nothing touched.
void TestMaintenance::remoteFilesRefused()
{
    QCOMPARE(DatabaseMaintenance::LocalFile(QStringLiteral("db.example.org:/srv/plant.fdb")), QString());
    QCOMPARE(DatabaseMaintenance::LocalFile(QStringLiteral("localhost/3051:/srv/plant.fdb")), QStringLiteral("/srv/plant.fdb"));
    QCOMPARE(DatabaseMaintenance::LocalFile(QStringLiteral("127.0.0.1:/srv/plant.fdb")), QStringLiteral("/srv/plant.fdb"));
    const DatabaseMaintenance files(DatabaseMaintenance::FindTools(), QStringLiteral("db.example.org:/srv/plant.fdb"),
                                    QStringLiteral("SYSDBA"), QStringLiteral("x"), m_env.root());
    const DatabaseMaintenance::Result r = files.Rebuild();
    QVERIFY(!r.Ok);
    QCOMPARE(r.Error, LangText(QStringLiteral("TAppOptions"), QStringLiteral("MsgRemoteFiles"), QString()));
}

void TestMaintenance::closeStopsARestore_data()
{
    addServerRow();
}

// The program closes while a restore runs long (real gbak across a slow
// link to the server; a tool that takes its time for the embedded file):
// the tool is stopped at once, nothing is opened, loaded or started again,
// nothing half-made is left, and the database in place is the one it was.
void TestMaintenance::closeStopsARestore()
{
    QFETCH(bool, server);
    Target t;
    if (!open(t))
        QSKIP(qPrintable(m_skip));
    const QString copies = m_dir->filePath(QStringLiteral("BACKUP"));
    const DatabaseCopies::Result made = copyAmidRows(t, copies);
    QVERIFY2(made.Ok, qPrintable(made.Error));

    DatabaseMaintenance::Tools tools = DatabaseMaintenance::FindTools();
    QTemporaryDir standIns;
    QProcess proxy;
    QString path = t.path;
    if (server) {
        // 40 ms each way: gbak restores a small copy in minutes.
        QString error;
        const quint16 port = PeerProcess::startPython(
            proxy, QStringLiteral("delay_proxy.py"),
            {QStringLiteral("--target-port"), QString::number(m_server->port()), QStringLiteral("--delay-ms"),
             QStringLiteral("40"), QStringLiteral("--max-seconds"), QStringLiteral("120")},
            10000, &error);
        QVERIFY2(port != 0, qPrintable(error));
        path = QStringLiteral("127.0.0.1/%1:%2").arg(port).arg(t.file);
    } else {
        tools.Gbak = script(standIns.path(), QStringLiteral("gbak"), QStringLiteral("exec sleep 60"));
    }
    const DatabaseMaintenance files(tools, path, t.user, t.password, copies);

    // The window's host: the file work off the GUI thread, and a close that
    // comes a second into it.
    struct ClosingHost : OptionsHost
    {
        bool closing = false;
        DatabaseMaintenance::Result RunAside(const std::function<DatabaseMaintenance::Result()> &work) override
        {
            return RunOffGui(work);
        }
        bool Closing() const override { return closing; }
    } host;
    host.polling = true;
    QTimer::singleShot(1000, [&host] {
        host.closing = true;
        LongOperations::CancelAll();
    });
    QElapsedTimer clock;
    clock.start();
    const MaintenanceSteps::Outcome out = MaintenanceSteps::RestoreCopy(host, files, made.File);
    const qint64 took = clock.elapsed();
    QVERIFY2(took < 4000, qPrintable(QString::number(took)));
    QVERIFY(host.closing);
    QVERIFY(!out.Files.Ok);
    QVERIFY2(out.Files.Detail.contains(QStringLiteral("the program is closing")), qPrintable(out.Files.Detail));
    QVERIFY(!out.Reopened);
    QVERIFY(!DB().IsOpen());
    QCOMPARE(host.calls, QStringList{QStringLiteral("stop")});
    if (server)
        PeerProcess::stop(proxy);
    QTRY_COMPARE(QDir(QFileInfo(t.file).absolutePath()).entryList(QDir::Files), QStringList{QStringLiteral("plant.fdb")});
    QCOMPARE(DB().Open(t.path, t.user, t.password, Globals::DescriptorsPath), 1);
    QCOMPARE(rowsAfter(), 15);
}

void TestMaintenance::killedWorkIsFinishedOrUndoneAtStart_data()
{
    QTest::addColumn<bool>("server");
    QTest::addColumn<QString>("work");
    QTest::addColumn<QString>("point");  // where the program doing it is killed
    QTest::addColumn<bool>("shut");      // the database is left shut down there
    QTest::addColumn<bool>("finished");  // the next start finishes it, else undoes it
    struct Point
    {
        const char *work;
        const char *point;
        bool shut;
    };
    // Each step as its mark reaches the disk (before the step), a rebuild's
    // deletion done on its copy, and the two moments inside the swap: the
    // old file given a second name (the rename next), the new one in place.
    const Point points[] = {{"restore", "Restoring", false},   {"restore", "ShuttingDown", false},
                            {"restore", "Swapping", true},     {"restore", "swap-linked", true},
                            {"restore", "swap-renamed", false}, {"rebuild", "ShuttingDown", false},
                            {"rebuild", "Copying", true},      {"rebuild", "Working", true},
                            {"rebuild", "deleted", true},      {"rebuild", "Swapping", true},
                            {"rebuild", "swap-linked", true},  {"rebuild", "swap-renamed", false}};
    for (const bool server : {false, true})
        for (const Point &p : points)
            QTest::newRow(qPrintable(QStringLiteral("%1, %2, killed at %3")
                                         .arg(server ? QStringLiteral("server") : QStringLiteral("embedded"),
                                              QLatin1String(p.work), QLatin1String(p.point))))
                << server << QString::fromLatin1(p.work) << QString::fromLatin1(p.point) << p.shut
                << (QLatin1String(p.point) == QLatin1String("swap-renamed"));
}

// The program doing a restore or a rebuild is killed (SIGKILL) at a step: a
// file it shut down stays shut down, for every station. The next start
// finishes the work where its rename was done and undoes it everywhere
// else: the database opens, holds what the finished or the undone work
// leaves, nothing the work made is left beside it, and the log and the
// operator hear what became of it.
void TestMaintenance::killedWorkIsFinishedOrUndoneAtStart()
{
    QFETCH(QString, work);
    QFETCH(QString, point);
    QFETCH(bool, shut);
    QFETCH(bool, finished);
    Target t;
    if (!open(t))
        QSKIP(qPrintable(m_skip));
    const bool restore = work == QLatin1String("restore");
    // The program's own folder of copies, where the next start puts what a
    // finished rebuild keeps.
    const QString copies = DatabaseCopies::ProgramFolder();
    const int copiesBefore = int(DatabaseCopies(copies).Copies().size());
    addRows(20, QDateTime(QDate(2024, 6, 1), QTime(0, 0)));
    // 10 rows after the cut, a copy, 5 rows more.
    const DatabaseCopies::Result made = copyAmidRows(t, copies);
    QVERIFY2(made.Ok, qPrintable(made.Error));
    DB().Close();

    QProcess child;
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(QCoreApplication::applicationDirPath() + QStringLiteral("/zav_maintenance_child"),
                {work, t.path, t.user, t.password, copies, restore ? made.File : QStringLiteral("-"), point});
    QVERIFY(child.waitForStarted(10000));
    QVERIFY(child.waitForFinished(120000));
    QVERIFY2(child.exitStatus() == QProcess::CrashExit, child.readAllStandardOutput().constData());
    const QString mark = DatabaseMaintenance::MarkFile(t.path);
    QVERIFY(QFileInfo::exists(mark));
    // Shut down for everybody until someone brings it online.
    QCOMPARE(shutdownMode(t.path, t.user, t.password), shut ? 3 : 0);

    OperatorNotices::Take();
    const LogMark log;
    QVERIFY(TLDispatcher::ResumeMaintenance(DatabaseSettings::Current()));
    QCOMPARE(DB().Open(), 1);
    QVERIFY(!QFileInfo::exists(mark));
    const QString said = log.text();
    QVERIFY2(said.contains(finished ? QStringLiteral("it is finished now") : QStringLiteral("it is undone")),
             qPrintable(said));
    const QStringList notices = OperatorNotices::Take();
    QCOMPARE(notices.size(), 1);
    QVERIFY2(notices.first().contains(t.path), qPrintable(notices.first()));

    if (restore) {
        QCOMPARE(rowsAfter(), finished ? 10 : 15);
        QCOMPARE(rowsBefore(), 20);
        QVERIFY(DatabaseCopies(copies).Copies().contains(made.File));
        QCOMPARE(DatabaseCopies(copies).Copies().size(), copiesBefore + 1);
    } else {
        QCOMPARE(rowsBefore(), finished ? 0 : 20);
        QCOMPARE(rowsAfter(), 15);
        // A finished rebuild keeps the file as it was as the newest copy.
        QCOMPARE(DatabaseCopies(copies).Copies().size(), copiesBefore + (finished ? 2 : 1));
    }
    QCOMPARE(QDir(QFileInfo(t.file).absolutePath()).entryList(QDir::Files), QStringList{QStringLiteral("plant.fdb")});
    // The database is what stations store into again.
    DB().Close();
    QVERIFY(storeAsStation(t.path, t.user, t.password, QDateTime(QDate(2035, 1, 1), QTime(0, 0))));
    // A start after it finds nothing to do.
    const LogMark again;
    QVERIFY(TLDispatcher::ResumeMaintenance(DatabaseSettings::Current()));
    QCOMPARE(again.text(), QString());
}

void TestMaintenance::nothingCommittedDuringARebuildIsLost_data()
{
    addServerRow();
}

// Another station stores as a rebuild runs: whatever it commits before the
// database is shut down is in the rebuilt file, and from the shutdown to the
// swap (the copy, the deletion, the backup, the restore) it cannot attach at
// all: no commit of it can fall between the backup and the swap.
void TestMaintenance::nothingCommittedDuringARebuildIsLost()
{
    Target t;
    if (!open(t))
        QSKIP(qPrintable(m_skip));
    addRows(20, QDateTime(QDate(2024, 6, 1), QTime(0, 0)));
    DB().Close();
    QStringList refused;
    int stored = 0;
    QDateTime next(QDate(2036, 1, 1), QTime(0, 0));
    DatabaseMaintenance files(DatabaseMaintenance::FindTools(), t.path, t.user, t.password,
                              m_dir->filePath(QStringLiteral("BACKUP")));
    files.SetWatch([&](const QString &point) {
        QString why;
        if (storeAsStation(t.path, t.user, t.password, next, &why)) {
            ++stored;
            next = next.addSecs(1);
        } else {
            refused << point + QStringLiteral(": ") + why;
        }
    });
    const DatabaseMaintenance::Result r = files.Rebuild(QDateTime::currentDateTime(), [&](const QString &copy) {
        // The station tries again in the middle of the work.
        QString why;
        if (storeAsStation(t.path, t.user, t.password, next, &why))
            ++stored;
        else
            refused << QStringLiteral("deleting: ") + why;
        Database::DeleteStoredData({copy, t.user, t.password}, kCut);
    });
    QVERIFY2(r.Ok, qPrintable(r.Error + QLatin1Char(' ') + r.Detail));
    // It stored before the shutdown and once the new file was in place, and
    // was refused at every step between them (the copy, the deletion, the
    // swap's beginning and its rename).
    QCOMPARE(stored, 2);
    QCOMPARE(refused.size(), 5);
    for (const QString &why : refused)
        QVERIFY2(why.contains(QLatin1String("shutdown")), qPrintable(why));
    QCOMPARE(DB().Open(), 1);
    QCOMPARE(rowsBefore(), 0);
    QCOMPARE(scalar(QStringLiteral("SELECT COUNT(*) FROM LOG WHERE LOG_TIME >= '2036-01-01'")), 2);
}

void TestMaintenance::databaseShutDownBySomeoneElseIsLeftToThem_data()
{
    QTest::addColumn<bool>("server");
    QTest::addColumn<QString>("mode");   // how someone shut it down
    QTest::addColumn<bool>("during");    // just before the work's own shutdown, holding its one place
    QTest::newRow("embedded, full") << false << "full" << false;
    QTest::newRow("embedded, single") << false << "single" << false;
    QTest::newRow("server, full") << true << "full" << false;
    QTest::newRow("server, single") << true << "single" << false;
    // gfix says done where a single-user maintenance's one place is taken,
    // and leaves the database as it was: the header tells.
    QTest::newRow("server, single, taken during a restore") << true << "single" << true;
}

// A database somebody shut down (gfix -shut), before the work or during it,
// is not restored over or rebuilt, and is left shut down as they left it: it
// is theirs to bring online.
void TestMaintenance::databaseShutDownBySomeoneElseIsLeftToThem()
{
    QFETCH(QString, mode);
    QFETCH(bool, during);
    Target t;
    if (!open(t))
        QSKIP(qPrintable(m_skip));
    const QString copies = m_dir->filePath(QStringLiteral("BACKUP"));
    const DatabaseCopies::Result made = copyAmidRows(t, copies);
    QVERIFY2(made.Ok, qPrintable(made.Error));
    DB().Close();
    const auto shutDown = [&] {
        RunGfix(t.user, t.password, {QStringLiteral("-shut"), mode, QStringLiteral("-attach"), QStringLiteral("0"), t.path});
    };
    DatabaseMaintenance files(DatabaseMaintenance::FindTools(), t.path, t.user, t.password, copies);
    fb::Connection holder;
    if (during) {
        files.SetWatch([&](const QString &point) {
            if (point != QLatin1String("ShuttingDown"))
                return;
            shutDown();
            holder.attach(t.path, t.user, t.password);
        });
    } else {
        shutDown();
    }
    const int before = during ? 2 : shutdownMode(t.path, t.user, t.password);
    QCOMPARE(before, mode == QLatin1String("full") ? 3 : 2);
    const DatabaseMaintenance::Result restored = files.RestoreCopy(made.File);
    QVERIFY(!restored.Ok);
    QVERIFY(holder.isConnected() == during);
    holder.detach();
    QCOMPARE(shutdownMode(t.path, t.user, t.password), before);
    if (!during) {
        const DatabaseMaintenance::Result rebuilt = files.Rebuild();
        QVERIFY(!rebuilt.Ok);
        QCOMPARE(rebuilt.Error, LangText(QStringLiteral("TAppOptions"), QStringLiteral("MsgDatabaseShutDownByOthers"), QString()));
        QCOMPARE(shutdownMode(t.path, t.user, t.password), before);
    }
    QCOMPARE(QDir(QFileInfo(t.file).absolutePath()).entryList(QDir::Files), QStringList{QStringLiteral("plant.fdb")});
    RunGfix(t.user, t.password, {QStringLiteral("-online"), t.path});
    QCOMPARE(DB().Open(), 1);
    QCOMPARE(rowsAfter(), 15);
}

QTEST_GUILESS_MAIN(TestMaintenance)
#include "tst_maintenance.moc"
