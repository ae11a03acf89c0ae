/*
 * Tests database copying. DatabaseCopies writes a backup of a Firebird database into its folder,
 * naming it after the moment it was taken, and Prune removes older copies beyond a kept count.
 * DatabaseCopyJob runs a backup and then a prune off the calling thread and reports both through
 * its Finished signal. The cases restore each copy with the external gbak and count its rows. They
 * also check file names, modes and what a failed copy leaves behind. The helpers write rows, count
 * them through a separate attachment, and create files with a chosen modification time.
 */
#include "DbCreate.h"
#include "DbFixture.h"
#include "FbServer.h"
#include "fb/Connection.h"
#include "fb/Service.h"
#include "fb/Statement.h"
#include "fb/Transaction.h"
#include "storage/DatabaseCopies.h"
#include "storage/DatabaseCopyJob.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>
#include <utime.h>

namespace {

// Inserts count rows for channel 7 in one transaction committed once, one second apart from a
// fixed moment, with value i*0.5; for count 321 the times run from 03:04:05 to 03:09:25.
void addRows(fb::Connection &c, int count)
{
    fb::Transaction tx(c, {QStringLiteral("concurrency"), QStringLiteral("wait")});
    fb::Statement insert(c, tx, QStringLiteral("INSERT INTO LOG (CHANNEL_ID, LOG_TIME, LOG_VALUE) VALUES (?, ?, ?)"));
    const QDateTime t(QDate(2026, 1, 2), QTime(3, 4, 5));
    for (int i = 0; i < count; ++i)
        insert.execute(tx, {7, t.addSecs(i), i * 0.5});
    tx.commit();
}

// Attaches a connection of its own, so it works on a restored file with no other attachment;
// returns -1 if COUNT yields no row.
int countRows(const QString &path, const QString &user, const QString &password)
{
    fb::Connection c;
    c.attach(path, user, password);
    fb::Transaction tx(c, {QStringLiteral("concurrency"), QStringLiteral("read")});
    fb::Statement s(c, tx, QStringLiteral("SELECT COUNT(*) FROM LOG WHERE CHANNEL_ID = ?"));
    s.execute(tx, {7});
    return s.next() ? s.value(0).toInt() : -1;
}

// Restores a copy with the outside gbak, as an operator would.
bool restore(const QString &backup, const QString &target, const QString &user, const QString &password,
             QString *output)
{
    QProcess gbak;
    // Merged channels let one readAll collect both stdout and stderr, so a failed restore shows
    // gbak's full message.
    gbak.setProcessChannelMode(QProcess::MergedChannels);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // The credentials reach gbak through its environment, not its argument list.
    env.insert(QStringLiteral("ISC_USER"), user);
    env.insert(QStringLiteral("ISC_PASSWORD"), password);
    gbak.setProcessEnvironment(env);
    gbak.start(QStringLiteral("gbak"), {QStringLiteral("-c"), backup, target});
    // Two minutes at most; a run that has not finished by then counts as a failed restore.
    const bool done = gbak.waitForFinished(120000);
    *output = QString::fromLocal8Bit(gbak.readAll());
    return done && gbak.exitStatus() == QProcess::NormalExit && gbak.exitCode() == 0;
}

void touch(const QString &path, const QDateTime &mtime)
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write("x");
    f.close();
    // Access and modification times are both set to mtime, in whole seconds, because pruning reads
    // the file time for some copies.
    utimbuf times{time_t(mtime.toSecsSinceEpoch()), time_t(mtime.toSecsSinceEpoch())};
    // A failed QVERIFY or QCOMPARE here returns from this helper only, not from the calling test.
    QCOMPARE(::utime(QFile::encodeName(path).constData(), &times), 0);
}

QStringList names(const QStringList &paths)
{
    // Keeps only the file names, so the comparisons do not depend on the temporary folder's path.
    QStringList out;
    for (const QString &p : paths)
        out << QFileInfo(p).fileName();
    return out;
}

} // namespace

class TestCopies : public QObject
{
    Q_OBJECT
private slots:
    void splitsHostFromPath_data();
    void splitsHostFromPath();
    void copyOfAnOpenEmbeddedDatabaseRestores();
    void copyThroughTheServerRestores();
    void twoCopiesInOneSecondKeepBoth();
    void failedCopyLeavesNothing();
    void copyNeverWiderThanItsDatabase_data();
    void copyNeverWiderThanItsDatabase();
    void pruneByAge_data();
    void pruneByAge();
    void jobCopiesThenPrunes();
};

void TestCopies::splitsHostFromPath_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("host");
    QTest::addColumn<QString>("file");
    // The rows show that a path starting with a slash stays whole even with a colon in it, and
    // that the host part may carry "/port" or be followed by an alias instead of a file.
    QTest::newRow("plain") << "/data/TLDBase.fdb" << "" << "/data/TLDBase.fdb";
    QTest::newRow("colon in a plain path") << "/data/a:b.fdb" << "" << "/data/a:b.fdb";
    QTest::newRow("localhost") << "localhost:/data/TLDBase.fdb" << "localhost" << "/data/TLDBase.fdb";
    QTest::newRow("host and port") << "server/3051:/db/x.fdb" << "server/3051" << "/db/x.fdb";
    QTest::newRow("alias") << "server:zav" << "server" << "zav";
}

void TestCopies::splitsHostFromPath()
{
    QFETCH(QString, path);
    QString host, file;
    fb::Service::splitPath(path, &host, &file);
    QTEST(host, "host");
    QTEST(file, "file");
}

void TestCopies::copyOfAnOpenEmbeddedDatabaseRestores()
{
    // The copy is taken while another attachment holds the database open after committing 321
    // rows; the restored file must hold all of them.
    DbFixture db;
    QVERIFY2(db.isValid(), qPrintable(db.error()));
    // The program holds the database open (and has written to it) while
    // the copy is made.
    fb::Connection c;
    c.attach(db.measurementPath(), db.user(), db.password());
    addRows(c, 321);

    QTemporaryDir dir;
    // The BACKUP subfolder does not exist beforehand, and the backup still succeeds.
    const DatabaseCopies copies(dir.filePath(QStringLiteral("BACKUP")));
    const QDateTime moment(QDate(2026, 12, 14), QTime(9, 30, 5));
    const DatabaseCopies::Result r = copies.Backup(db.measurementPath(), db.user(), db.password(), moment);
    QVERIFY2(r.Ok, qPrintable(r.Error));
    // The moment 2026-12-14 09:30:05 becomes the name 20261214_093005.fbk.
    QCOMPARE(QFileInfo(r.File).fileName(), QStringLiteral("20261214_093005.fbk"));
    QCOMPARE(names(QDir(copies.Folder()).entryList(QDir::Files)), QStringList{QStringLiteral("20261214_093005.fbk")});

    QString output;
    const QString restored = dir.filePath(QStringLiteral("restored.fdb"));
    QVERIFY2(restore(r.File, restored, db.user(), db.password(), &output), qPrintable(output));
    QCOMPARE(countRows(restored, db.user(), db.password()), 321);
}

void TestCopies::copyThroughTheServerRestores()
{
    FbServer server;
    // Skipped when FbServer cannot run here; its skipReason() says why.
    if (!server.start())
        QSKIP(qPrintable(server.skipReason()));
    const QString file = server.dataDir() + QStringLiteral("/TLDBase.fdb");
    const QString remote = server.remotePath(file);
    DbCreate::createMeasurement(remote, DbCreate::Kind::Demo, server.user(), server.password());
    fb::Connection c;
    c.attach(remote, server.user(), server.password());
    addRows(c, 45);

    QTemporaryDir dir;
    const DatabaseCopies copies(dir.filePath(QStringLiteral("BACKUP")));
    const DatabaseCopies::Result r = copies.Backup(remote, server.user(), server.password());
    QVERIFY2(r.Ok, qPrintable(r.Error));
    // Written by this process into its own folder, not by the server.
    QVERIFY(r.File.startsWith(copies.Folder()));

    QString output;
    const QString restored = dir.filePath(QStringLiteral("restored.fdb"));
    QVERIFY2(restore(r.File, restored, server.user(), server.password(), &output), qPrintable(output));
    QCOMPARE(countRows(restored, server.user(), server.password()), 45);
}

void TestCopies::twoCopiesInOneSecondKeepBoth()
{
    DbFixture db;
    QVERIFY2(db.isValid(), qPrintable(db.error()));
    QTemporaryDir dir;
    const DatabaseCopies copies(dir.path());
    const QDateTime moment(QDate(2026, 3, 4), QTime(5, 6, 7));
    // The same moment is passed twice: the second copy gets the suffix _2 instead of overwriting
    // the first, and Copies() lists the two in that order.
    const DatabaseCopies::Result first = copies.Backup(db.measurementPath(), db.user(), db.password(), moment);
    const DatabaseCopies::Result second = copies.Backup(db.measurementPath(), db.user(), db.password(), moment);
    QVERIFY2(first.Ok && second.Ok, qPrintable(first.Error + second.Error));
    QCOMPARE(names({first.File, second.File}),
             (QStringList{QStringLiteral("20260304_050607.fbk"), QStringLiteral("20260304_050607_2.fbk")}));
    QCOMPARE(copies.Copies(), (QStringList{first.File, second.File}));
}

void TestCopies::copyNeverWiderThanItsDatabase_data()
{
    QTest::addColumn<int>("databaseMode");
    QTest::newRow("0660: owner and group") << 0660;
    QTest::newRow("0640") << 0640;
    QTest::newRow("0600: owner only") << 0600;
    QTest::newRow("0644") << 0644;
}

// A copy holds everything its database holds: whoever may not read the
// database may not read its copy (the umask may make it tighter still).
void TestCopies::copyNeverWiderThanItsDatabase()
{
    QFETCH(int, databaseMode);
    DbFixture db;
    QVERIFY2(db.isValid(), qPrintable(db.error()));
    QCOMPARE(::chmod(QFile::encodeName(db.measurementPath()).constData(), mode_t(databaseMode)), 0);
    QTemporaryDir dir;
    const DatabaseCopies copies(dir.path());
    const DatabaseCopies::Result r = copies.Backup(db.measurementPath(), db.user(), db.password());
    QVERIFY2(r.Ok, qPrintable(r.Error));
    struct stat st{};
    QCOMPARE(::stat(QFile::encodeName(r.File).constData(), &st), 0);
    const int mode = int(st.st_mode & 07777);
    // No permission bit may appear that the database lacks. For example, a 0640 database passes
    // with a 0600 copy but fails with a 0644 one, whose 0004 bit is outside 0640.
    QVERIFY2((mode & ~databaseMode) == 0, qPrintable(QString::number(mode, 8)));
    // The owner must still be able to read and write the copy.
    QCOMPARE(mode & 0600, 0600);
    // Only the copy is left in the folder, with no other file beside it.
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList{QFileInfo(r.File).fileName()});
}

void TestCopies::failedCopyLeavesNothing()
{
    QTemporaryDir dir;
    const DatabaseCopies copies(dir.path());
    const DatabaseCopies::Result r =
        copies.Backup(dir.filePath(QStringLiteral("missing.fdb")), DbCreate::defaultUser(), DbCreate::defaultPassword());
    QVERIFY(!r.Ok);
    QVERIFY(r.File.isEmpty());
    QVERIFY2(r.Error.contains(QStringLiteral("missing.fdb")), qPrintable(r.Error));
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList());
}

void TestCopies::pruneByAge_data()
{
    // Without "@", a file is touched with the current time; "@30000" puts it 30000 minutes, about
    // 21 days, in the past.
    QTest::addColumn<QStringList>("files");  // name, or name@minutes-ago for file times
    QTest::addColumn<int>("keep");
    QTest::addColumn<QString>("fresh");
    QTest::addColumn<QStringList>("left");
    const QStringList six{"20261201_000000.fbk", "20261130_235959.fbk", "20261202_080000_2.fbk",
                          "20261202_080000.fbk", "20261203_100000.fbk", "20261204_100000.fbk"};
    // All six are touched now, so age comes from the names: 20261130_235959 is the oldest and is
    // the one removed.
    QTest::newRow("six, limit 5: the oldest goes") << six << 5 << "20261204_100000.fbk"
        << QStringList{"20261201_000000.fbk", "20261202_080000.fbk", "20261202_080000_2.fbk",
                       "20261203_100000.fbk", "20261204_100000.fbk"};
    QTest::newRow("limit 0 keeps the fresh copy") << six << 0 << "20261204_100000.fbk"
        << QStringList{"20261204_100000.fbk"};
    // Even with limit 0, the fresh copy survives although its name is the oldest of the six.
    QTest::newRow("limit 0, fresh copy not the newest name") << six << 0 << "20261130_235959.fbk"
        << QStringList{"20261130_235959.fbk"};
    QTest::newRow("under the limit") << QStringList{"20261201_000000.fbk"} << 5 << "" << QStringList{"20261201_000000.fbk"};
    // Old copies named by the regional clock go by their file time.
    QTest::newRow("old fdb copies by file time") << QStringList{"14122026 093000.fdb@30000", "01012020 000000.fdb@5",
                                                               "20261213_000000.fbk", "notes.txt@1"}
        << 2 << ""
        << QStringList{"01012020 000000.fdb", "20261213_000000.fbk", "notes.txt"};
}

void TestCopies::pruneByAge()
{
    QFETCH(QStringList, files);
    QFETCH(int, keep);
    QFETCH(QString, fresh);
    QTemporaryDir dir;
    const QDateTime now = QDateTime::currentDateTime();
    for (const QString &f : files) {
        const QStringList parts = f.split(QLatin1Char('@'));
        // Minutes are turned into seconds for addSecs.
        touch(dir.filePath(parts[0]), now.addSecs(-60 * (parts.size() > 1 ? parts[1].toInt() : 0)));
    }
    const DatabaseCopies copies(dir.path());
    // An empty "fresh" passes a null path, so no copy is marked as just made.
    copies.Prune(keep, fresh.isEmpty() ? QString() : dir.filePath(fresh));
    QFETCH(QStringList, left);
    // Sorted so the list matches QDir's by-name listing.
    left.sort();
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files, QDir::Name), left);
}

void TestCopies::jobCopiesThenPrunes()
{
    DbFixture db;
    QVERIFY2(db.isValid(), qPrintable(db.error()));
    QTemporaryDir dir;
    // Both old copies are named 2020 but touched now. With keep 1, the new copy is the only one
    // left, so the job removed both.
    for (const char *old : {"20200101_000000.fbk", "20200102_000000.fbk"})
        touch(dir.filePath(QString::fromLatin1(old)), QDateTime::currentDateTime());
    DatabaseCopyJob job;
    // The spy is attached before Start, so a Finished emitted early is not missed.
    QSignalSpy finished(&job, &DatabaseCopyJob::Finished);
    QVERIFY(job.Start(dir.path(), db.measurementPath(), db.user(), db.password(), 1));
    // A second Start while the first job runs is refused and starts nothing.
    QVERIFY(!job.Start(dir.path(), db.measurementPath(), db.user(), db.password(), 1)); // one at a time
    QVERIFY(finished.wait(60000));
    const auto result = finished.at(0).at(0).value<DatabaseCopies::Result>();
    QVERIFY2(result.Ok, qPrintable(result.Error));
    // The second argument of Finished holds the two removed old copies.
    QCOMPARE(finished.at(0).at(1).toStringList().size(), 2);
    QCOMPARE(DatabaseCopies(dir.path()).Copies(), QStringList{result.File});
    QVERIFY(!job.IsRunning());
}

// Runs the tests under a QCoreApplication with no GUI; the moc include is needed because the
// Q_OBJECT class is declared in this .cpp file.
QTEST_GUILESS_MAIN(TestCopies)
#include "tst_copies.moc"
