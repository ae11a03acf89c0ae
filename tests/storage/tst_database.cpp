// The storage object against real Firebird databases: opening and upgrade,
// rows of the tree, measurements and error episodes, deletions, lost writes,
// and a server restart in the middle of writing.

#include "DbCreate.h"
#include "DbFixture.h"
#include "FbServer.h"
#include "LogMark.h"
#include "ProcessThreads.h"
#include "SilentPort.h"
#include "TestEnv.h"

#include "AppLog.h"
#include "DatabaseSettings.h"
#include "Globals.h"
#include "OperatorNotices.h"
#include "fb/Connection.h"
#include "fb/Error.h"
#include "fb/Statement.h"
#include "fb/Transaction.h"
#include "storage/Database.h"
#include "storage/TreeColumns.h"
#include "storage/DatabaseCopyJob.h"
#include "storage/MeasurementWriter.h"
#include "storage/StoredDataDeletion.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLocale>
#include <QMap>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <clocale>

namespace {

const QDateTime kBase(QDate(2024, 3, 10), QTime(8, 0, 0));

// Runs one query on the database's own connection in a transaction of its
// own and returns every row as a list of values.
QList<QVariantList> rows(Database& db, const QString& sql, const QVariantList& params = {})
{
    db.Flush(); // values and episodes are read once committed
    fb::Transaction tx(db.MainConnection(), {QStringLiteral("read_committed"), QStringLiteral("read")});
    fb::Statement s(db.MainConnection(), tx, sql);
    s.execute(tx, params);
    QList<QVariantList> out;
    while (s.next()) {
        QVariantList r;
        for (int i = 0; i < s.columnCount(); ++i)
            r << s.value(i);
        out << r;
    }
    tx.commit();
    return out;
}

QVariant scalar(Database& db, const QString& sql, const QVariantList& params = {})
{
    const QList<QVariantList> r = rows(db, sql, params);
    return r.isEmpty() ? QVariant() : r.first().value(0);
}

void ddl(fb::Connection& c, const QString& sql)
{
    fb::Transaction tx(c);
    c.executeImmediate(tx, sql);
    tx.commit();
}

// "CHAR(50)", "VARCHAR(10)", "INTEGER", or "" when the column does not exist.
QString columnType(Database& db, const QString& table, const QString& column)
{
    const QList<QVariantList> r = rows(
        db,
        QStringLiteral("SELECT F.RDB$FIELD_TYPE, F.RDB$CHARACTER_LENGTH FROM RDB$RELATION_FIELDS R"
                       " JOIN RDB$FIELDS F ON F.RDB$FIELD_NAME = R.RDB$FIELD_SOURCE"
                       " WHERE R.RDB$RELATION_NAME = ? AND R.RDB$FIELD_NAME = ?"),
        {table, column});
    if (r.isEmpty())
        return QString();
    switch (r.first().value(0).toInt()) {
    case 14: return QStringLiteral("CHAR(%1)").arg(r.first().value(1).toInt());
    case 37: return QStringLiteral("VARCHAR(%1)").arg(r.first().value(1).toInt());
    case 8: return QStringLiteral("INTEGER");
    default: return QStringLiteral("type %1").arg(r.first().value(0).toInt());
    }
}

// Texts read back lose their trailing blanks.
QString rtrimmed(QString s)
{
    while (s.endsWith(QLatin1Char(' ')))
        s.chop(1);
    return s;
}

// The demo measurement database on the tests' Firebird server, started for
// it; empty when the server cannot run here (its skipReason() says why).
QString demoOnServer(FbServer& server)
{
    if (!server.start())
        return QString();
    const QString remote = server.remotePath(server.dataDir() + QStringLiteral("/m.fdb"));
    DbCreate::createMeasurement(remote, DbCreate::Kind::Demo, server.user(), server.password());
    return remote;
}

bool openFixture(Database& db, const DbFixture& fx)
{
    return db.Open(fx.measurementPath(), fx.user(), fx.password(), fx.descriptorsPath()) == 1;
}

// The channel's episodes as "code start end valset" (seconds from kBase, '-' for NULL).
QString episodes(Database& db, int channel)
{
    QStringList out;
    const auto list = rows(db, QStringLiteral(
        "SELECT ERR_CODE_ID, ERR_START, ERR_END, VAL_SET FROM ERRORS_LOG WHERE CHANNEL_ID = ?"
        " ORDER BY ERR_START, ERR_CODE_ID"), {channel});
    for (const QVariantList& r : list) {
        out << QStringLiteral("%1 %2 %3 %4")
                   .arg(r[0].toInt())
                   .arg(kBase.secsTo(r[1].toDateTime()))
                   .arg(r[2].isNull() ? QStringLiteral("-") : QString::number(kBase.secsTo(r[2].toDateTime())))
                   .arg(r[3].isNull() ? QStringLiteral("-") : QString::number(r[3].toDouble()));
    }
    return out.join(QStringLiteral("; "));
}

class LocaleGuard
{
public:
    explicit LocaleGuard(const QString& name) : m_old(QLocale()) { QLocale::setDefault(QLocale(name)); }
    ~LocaleGuard() { QLocale::setDefault(m_old); }

private:
    QLocale m_old;
};

} // namespace

class TestDatabase : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void openCloseReopen();
    void openFailureIsLoggedAndCloses();
    void shutDownDatabaseIsNotOpened_data();
    void shutDownDatabaseIsNotOpened();
    void networkPathRewrite_data();
    void networkPathRewrite();
    void missingDescriptors();
    void upgrade_data();
    void upgrade();
    void legacyRowsReadAfterUpgrade();
    void upgradedDatabaseHasTheShapeOfANewOne_data();
    void upgradedDatabaseHasTheShapeOfANewOne();

    void textsRoundTrip_data();
    void textsRoundTrip();
    void domainKeysFromTheInsert();
    void deviceInsertThenUpdate();
    void treeColumnsAreTheSchemas();
    void newDeviceStoredWholeOrNotAtAll();
    void channelSaveAndLoad();
    void networkLoadReadsTheSameRows();
    void failedChannelSaveKeepsNoKey();

    void episodeSequences_data();
    void episodeSequences();
    void measurementsStoreExactValues();
    void writesKeepAnotherUnitsCursor();
    void failedWritesAreCountedAndReported();

    void deletions_data();
    void deletions();
    void channelDataDeletedInOneTransaction();
    void operationsOnAClosedDatabase();

    void testConnectionAgainstServer();
    void jobsNeverWaitForASilentServer_data();
    void jobsNeverWaitForASilentServer();
    void serverRestartDuringWrites();
    void guiCallsGiveUpOnAHungServer_data();
    void guiCallsGiveUpOnAHungServer();

private:
    TestEnv m_env;
};

void TestDatabase::initTestCase()
{
    QVERIFY(m_env.isValid());
    Globals::SettingsDir = m_env.settingsDir();
    QVERIFY(QDir().mkpath(Globals::SettingsDir));
    // The database settings are saved here before they are taken.
    Globals::SettingsFile = Globals::SettingsDir + QStringLiteral("Settings.ini");
    QVERIFY(AppLog::Open());
    // No locale text may reach a statement: run under a locale with a
    // decimal comma as the C library's and Qt's default.
    std::setlocale(LC_ALL, "C.UTF-8");
    QLocale::setDefault(QLocale(QStringLiteral("de_DE")));
}

void TestDatabase::init()
{
    Globals::LogEventsFlag = 1;
}

void TestDatabase::openCloseReopen()
{
    DbFixture fx;
    QVERIFY2(fx.isValid(), qPrintable(fx.error()));
    Database db;
    QVERIFY(!db.IsOpen());
    QCOMPARE(db.Close(), 1); // nothing to close

    QVERIFY(openFixture(db, fx));
    QVERIFY(db.IsOpen() && db.IsConnected() && db.IsDescriptionOpen());
    QCOMPARE(db.ConnectedPath(), fx.measurementPath());

    // A second opening is refused and keeps the first connection working.
    DomainRow before{0, QStringLiteral("До"), QString(), 1};
    QVERIFY(db.AddDomain(before));
    QCOMPARE(db.Open(fx.measurementPath(), fx.user(), fx.password(), fx.descriptorsPath()), 0);
    QVERIFY(db.IsConnected());
    DomainRow after{0, QStringLiteral("После"), QString(), 2};
    QVERIFY(db.AddDomain(after));
    QCOMPARE(after.DOMAIN_IDX, before.DOMAIN_IDX + 1);

    // A statement another unit built on the connection is prepared again
    // after a close and reopen.
    fb::Statement& q = db.WorkQuery();
    q.prepare(db.DefaultTransaction(), QStringLiteral("SELECT COUNT(*) FROM DOMAINS"));
    QCOMPARE(db.Close(), 1);
    QVERIFY(!db.IsOpen() && !db.IsConnected());
    QVERIFY(!q.isPrepared());
    QCOMPARE(db.Close(), 1);

    QVERIFY(openFixture(db, fx));
    q.prepare(db.DefaultTransaction(), QStringLiteral("SELECT COUNT(*) FROM DOMAINS"));
    q.execute(db.DefaultTransaction());
    QVERIFY(q.next());
    QCOMPARE(q.value(0).toInt(), 3);
    db.DefaultTransaction().commit();

    // The other members are usable by other units.
    fb::Statement s(db.MainConnection(), db.ChannelLogTransaction(),
                    QStringLiteral("SELECT COUNT(*) FROM CHANNELS"));
    s.execute(db.ChannelLogTransaction());
    QVERIFY(s.next());
    QCOMPARE(s.value(0).toInt(), 12);
    db.ChannelLogTransaction().commit();
    for (fb::Transaction* t : {&db.DomainLoadTransaction(), &db.ReportTransaction(),
                               &db.ReportSnapshotTransaction(), &db.DescriptionTransaction()}) {
        t->start();
        t->commit();
    }
    fb::Statement desc(db.DescriptionConnection(), db.DescriptionTransaction(),
                       QStringLiteral("SELECT COUNT(*) FROM DEVICES"));
    desc.execute(db.DescriptionTransaction());
    QVERIFY(desc.next());
    QVERIFY(desc.value(0).toInt() >= 1);
    db.DescriptionTransaction().commit();

    // The global instance is one object.
    QCOMPARE(&DB(), &DB());
}

void TestDatabase::openFailureIsLoggedAndCloses()
{
    QTemporaryDir dir;
    Database db;
    const LogMark mark;
    QCOMPARE(db.Open(dir.filePath(QStringLiteral("none.fdb")), QStringLiteral("SYSDBA"),
                     QStringLiteral("secret-word"), dir.filePath(QStringLiteral("Descriptors.fdb"))),
             0);
    QVERIFY(!db.IsOpen());
    QCOMPARE(mark.count(QStringLiteral("An exception occured during open database.")), 1);
    QVERIFY(!mark.text().contains(QStringLiteral("secret-word")));

    // The log line is one of the gated ones.
    Globals::LogEventsFlag = 0;
    const LogMark quiet;
    QCOMPARE(db.Open(dir.filePath(QStringLiteral("none.fdb")), QString(), QString(), QString()), 0);
    QCOMPARE(quiet.text(), QString());

    // Opened through the global options.
    DbFixture fx;
    QVERIFY2(fx.isValid(), qPrintable(fx.error()));
    Globals::DescriptorsPath = fx.descriptorsPath();
    QVERIFY(DatabaseSettings::Save({fx.measurementPath(), fx.user(), fx.password()}));
    QCOMPARE(db.Open(), 1);
    QCOMPARE(db.ConnectedPath(), fx.measurementPath());
}

void TestDatabase::shutDownDatabaseIsNotOpened_data()
{
    QTest::addColumn<QString>("mode");  // gfix -shut MODE
    QTest::addColumn<bool>("opens");
    QTest::newRow("full shutdown") << QStringLiteral("full") << false;
    // One attachment is admitted, which the main connection would take: the
    // writer would be refused for the rest of the run.
    QTest::newRow("single-user maintenance") << QStringLiteral("single") << false;
    // The owner's and SYSDBA's attachments are all admitted.
    QTest::newRow("multi-user maintenance") << QStringLiteral("multi") << true;
}

// A database someone shut down is not opened, and the opening says it is
// shut down, not that its server is away; it is left as it was.
void TestDatabase::shutDownDatabaseIsNotOpened()
{
    QFETCH(QString, mode);
    QFETCH(bool, opens);
    DbFixture fx;
    QVERIFY2(fx.isValid(), qPrintable(fx.error()));
    RunGfix(fx.user(), fx.password(),
            {QStringLiteral("-shut"), mode, QStringLiteral("-attach"), QStringLiteral("0"), fx.measurementPath()});
    Database db;
    QCOMPARE(db.Open(fx.measurementPath(), fx.user(), fx.password(), fx.descriptorsPath()), opens ? 1 : 0);
    QCOMPARE(db.OpenShutDown(), !opens);
    QVERIFY(!db.OpenServerAway());
    if (!opens) {
        QVERIFY2(db.OpenError().contains(QLatin1String("shut")), qPrintable(db.OpenError()));
        QVERIFY(!db.IsOpen());
        // Its one place is free again for whoever keeps it in maintenance.
        fb::Connection admin;
        if (mode == QLatin1String("single"))
            admin.attach(fx.measurementPath(), fx.user(), fx.password());
    }
    QCOMPARE(db.Close(), 1);
    RunGfix(fx.user(), fx.password(), {QStringLiteral("-online"), fx.measurementPath()});
    QCOMPARE(db.Open(fx.measurementPath(), fx.user(), fx.password(), fx.descriptorsPath()), 1);
    QVERIFY(!db.OpenShutDown());
}

void TestDatabase::networkPathRewrite_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("expected");
    QTest::newRow("share") << QStringLiteral("\\\\srv\\D\\db\\x.fdb") << QStringLiteral("srv:D:\\db\\x.fdb");
    QTest::newRow("deeper") << QStringLiteral("\\\\10.0.0.5\\data\\a\\b\\TLDBase.fdb")
                            << QStringLiteral("10.0.0.5:data:\\a\\b\\TLDBase.fdb");
    QTest::newRow("local") << QStringLiteral("/var/lib/zav/TLDBase.fdb")
                           << QStringLiteral("/var/lib/zav/TLDBase.fdb");
    QTest::newRow("remote") << QStringLiteral("localhost:/x.fdb") << QStringLiteral("localhost:/x.fdb");
    QTest::newRow("one slash") << QStringLiteral("\\srv\\D\\x.fdb") << QStringLiteral("\\srv\\D\\x.fdb");
}

void TestDatabase::networkPathRewrite()
{
    QFETCH(QString, path);
    QFETCH(QString, expected);
    QCOMPARE(Database::NetworkPathToRemote(path), expected);
}

void TestDatabase::missingDescriptors()
{
    DbFixture fx;
    QVERIFY2(fx.isValid(), qPrintable(fx.error()));
    QVERIFY(QFile::remove(fx.descriptorsPath()));
    Database db;
    const LogMark mark;
    QCOMPARE(db.Open(fx.measurementPath(), fx.user(), fx.password(), fx.descriptorsPath()), 0);
    QCOMPARE(mark.count(QStringLiteral("An exception occured during open database Descriptions.")), 1);
    // The measurement database stays open and usable.
    QVERIFY(db.IsOpen() && db.IsConnected());
    QVERIFY(!db.IsDescriptionOpen());
    QCOMPARE(db.AddLogValue(1, kBase, 1.5), 1);
    QVERIFY(db.AddError(1, 32760, kBase, 0));
    QCOMPARE(scalar(db, QStringLiteral("SELECT COUNT(*) FROM LOG WHERE CHANNEL_ID = 1")).toInt(), 1);
    // Already open: refused until closed.
    QCOMPARE(db.Open(fx.measurementPath(), fx.user(), fx.password(), fx.descriptorsPath()), 0);
    QCOMPARE(db.Close(), 1);
}

void TestDatabase::upgrade_data()
{
    QTest::addColumn<QString>("shape");
    QTest::addColumn<QString>("expected"); // column types after opening, in a fixed order

    // Columns: DEVICE.NAME_SHORT, DEVICE.FACTORY_NUMB, CHANNELS.FACTORY_NUMB,
    // DOMAINS/DEVICE/CHANNELS.TREE_ORDER, CHANNELS.COORDINATE_X, CHANNELS.DIG_ANALOG.
    // A fresh database already has the shape: the group runs again harmlessly
    // and the four others fail quietly.
    QTest::newRow("fresh") << QStringLiteral("fresh")
                           << QStringLiteral("CHAR(50) CHAR(20) CHAR(20) INTEGER INTEGER INTEGER - -");
    // An old installation: all seven statements apply.
    QTest::newRow("legacy") << QStringLiteral("legacy")
                            << QStringLiteral("CHAR(50) CHAR(20) CHAR(20) INTEGER INTEGER INTEGER - -");
    // The first statement of the group fails (a wider NAME_SHORT cannot be
    // narrowed): the other two of the group are skipped, the four others run.
    QTest::newRow("group blocked") << QStringLiteral("blocked")
                                   << QStringLiteral("VARCHAR(60) VARCHAR(10) VARCHAR(10) INTEGER INTEGER INTEGER - -");
}

void TestDatabase::upgrade()
{
    QFETCH(QString, shape);
    QFETCH(QString, expected);

    QTemporaryDir dir;
    const QString path = dir.filePath(DbCreate::measurementFileName());
    const QString desc = dir.filePath(DbCreate::descriptorsFileName());
    DbCreate::createMeasurement(path, shape == QLatin1String("fresh") ? DbCreate::Kind::Demo
                                                                       : DbCreate::Kind::Legacy);
    DbCreate::createDescriptors(desc, DbCreate::Kind::Empty);
    if (shape == QLatin1String("blocked")) {
        fb::Connection c;
        c.attach(path, DbCreate::defaultUser(), DbCreate::defaultPassword());
        ddl(c, QStringLiteral("ALTER TABLE DEVICE ALTER NAME_SHORT TYPE VARCHAR(60)"));
    }

    Database db;
    const LogMark mark;
    QCOMPARE(db.Open(path, DbCreate::defaultUser(), DbCreate::defaultPassword(), desc), 1);
    // Failed upgrade statements write nothing; an old database's index
    // builds are told.
    QString told = mark.text();
    if (shape != QLatin1String("fresh")) {
        QVERIFY2(told.contains(QStringLiteral("lacks 5 index(es) of the current shape")), qPrintable(told));
        QVERIFY2(told.contains(QStringLiteral("Indexes of the measurement database %1 built in").arg(path)),
                 qPrintable(told));
        told.clear();
    }
    QCOMPARE(told, QString());

    auto type = [&](const char* table, const char* column) {
        const QString t = columnType(db, QString::fromLatin1(table), QString::fromLatin1(column));
        return t.isEmpty() ? QStringLiteral("-") : t;
    };
    const QString got = QStringList{type("DEVICE", "NAME_SHORT"), type("DEVICE", "FACTORY_NUMB"),
                                    type("CHANNELS", "FACTORY_NUMB"), type("DOMAINS", "TREE_ORDER"),
                                    type("DEVICE", "TREE_ORDER"), type("CHANNELS", "TREE_ORDER"),
                                    type("CHANNELS", "COORDINATE_X"), type("CHANNELS", "DIG_ANALOG")}
                            .join(QLatin1Char(' '));
    QCOMPARE(got, expected);

    // Reopening checks the upgrade again without harm, and changes no table
    // whose shape is already right (each change is a new format of it).
    auto formats = [&] {
        return scalar(db, QStringLiteral("SELECT LIST(RDB$FORMAT) FROM (SELECT RDB$FORMAT FROM RDB$RELATIONS"
                                         " WHERE RDB$RELATION_NAME IN ('DOMAINS', 'DEVICE', 'CHANNELS')"
                                         " ORDER BY RDB$RELATION_NAME)"))
            .toString();
    };
    const QString before = formats();
    QCOMPARE(db.Close(), 1);
    QCOMPARE(db.Open(path, DbCreate::defaultUser(), DbCreate::defaultPassword(), desc), 1);
    QCOMPARE(type("DEVICE", "NAME_SHORT"), expected.section(QLatin1Char(' '), 0, 0));
    QCOMPARE(formats(), before);
}

// The shape of a database as a set of lines: each column of the program's
// tables with its type, length and nullability, and each index with its
// table, columns, direction and uniqueness (not its name: a constraint's
// index is named by the server).
QStringList databaseShape(Database& db)
{
    QStringList shape;
    const QString tables = QStringLiteral("('DOMAINS', 'DEVICE', 'CHANNELS', 'MEASURE_UNIT', 'LOG', 'ERRORS_LOG', 'ERR_CODES')");
    for (const QVariantList& r : rows(db, QStringLiteral(
             "SELECT TRIM(R.RDB$RELATION_NAME), TRIM(R.RDB$FIELD_NAME), F.RDB$FIELD_TYPE,"
             " COALESCE(F.RDB$CHARACTER_LENGTH, 0), COALESCE(R.RDB$NULL_FLAG, F.RDB$NULL_FLAG, 0)"
             " FROM RDB$RELATION_FIELDS R JOIN RDB$FIELDS F ON F.RDB$FIELD_NAME = R.RDB$FIELD_SOURCE"
             " WHERE R.RDB$RELATION_NAME IN %1").arg(tables)))
        shape << QStringLiteral("column %1.%2 type %3(%4) not null %5")
                     .arg(r[0].toString(), r[1].toString())
                     .arg(r[2].toInt())
                     .arg(r[3].toInt())
                     .arg(r[4].toInt());
    QMap<QString, QString> indexes; // by name: "on TABLE (A,B)" as the segments come, in order
    QMap<QString, QString> kinds;
    for (const QVariantList& r : rows(db, QStringLiteral(
             "SELECT TRIM(I.RDB$INDEX_NAME), TRIM(I.RDB$RELATION_NAME), TRIM(S.RDB$FIELD_NAME),"
             " COALESCE(I.RDB$INDEX_TYPE, 0), COALESCE(I.RDB$UNIQUE_FLAG, 0), COALESCE(I.RDB$INDEX_INACTIVE, 0)"
             " FROM RDB$INDICES I JOIN RDB$INDEX_SEGMENTS S ON S.RDB$INDEX_NAME = I.RDB$INDEX_NAME"
             " WHERE I.RDB$RELATION_NAME IN %1 ORDER BY I.RDB$INDEX_NAME, S.RDB$FIELD_POSITION").arg(tables))) {
        QString& index = indexes[r[0].toString()];
        index += (index.isEmpty() ? QStringLiteral("index on %1 (").arg(r[1].toString()) : QStringLiteral(",")) +
                 r[2].toString();
        kinds[r[0].toString()] = QStringLiteral(")%1%2%3")
                                     .arg(r[3].toInt() == 1 ? QStringLiteral(" descending") : QString())
                                     .arg(r[4].toInt() == 1 ? QStringLiteral(" unique") : QString())
                                     .arg(r[5].toInt() == 1 ? QStringLiteral(" inactive") : QString());
    }
    for (auto it = indexes.cbegin(); it != indexes.cend(); ++it)
        shape << it.value() + kinds.value(it.key());
    shape.sort();
    return shape;
}

void TestDatabase::upgradedDatabaseHasTheShapeOfANewOne_data()
{
    QTest::addColumn<QString>("damage"); // what the old database lacks besides, or has of its own
    QTest::newRow("an old installation") << QString();
    // An index switched off by hand, under the program's name.
    QTest::newRow("index inactive") << QStringLiteral("ALTER INDEX IX_LOG_CHANNEL_TIME INACTIVE");
    // One of the new shape, made by hand under a name of its own: not made twice.
    QTest::newRow("index under another name")
        << QStringLiteral("CREATE DESCENDING INDEX MY_LOG_NEWEST ON LOG (CHANNEL_ID, LOG_TIME)");
}

// A database of an old installation, opened, has the shape of a new one:
// its columns and every index the views and deletions count on, and the
// operator hears that they were built (the status pane while it runs, a
// notice after, the log).
void TestDatabase::upgradedDatabaseHasTheShapeOfANewOne()
{
    QFETCH(QString, damage);
    QTemporaryDir dir;
    const QString fresh = dir.filePath(QStringLiteral("new.fdb"));
    const QString path = dir.filePath(DbCreate::measurementFileName());
    const QString desc = dir.filePath(DbCreate::descriptorsFileName());
    DbCreate::createMeasurement(fresh, DbCreate::Kind::Empty);
    DbCreate::createMeasurement(path, DbCreate::Kind::Legacy);
    DbCreate::createDescriptors(desc, DbCreate::Kind::Empty);
    if (!damage.isEmpty()) {
        fb::Connection c;
        c.attach(path, DbCreate::defaultUser(), DbCreate::defaultPassword());
        ddl(c, damage);
    }
    QStringList want;
    {
        Database db;
        QCOMPARE(db.Open(fresh, DbCreate::defaultUser(), DbCreate::defaultPassword(), desc), 1);
        want = databaseShape(db);
    }
    // A database made as an old installation made it has its own shape.
    {
        fb::Connection c;
        c.attach(path, DbCreate::defaultUser(), DbCreate::defaultPassword());
        fb::Transaction tx(c, {QStringLiteral("read_committed"), QStringLiteral("read")});
        fb::Statement st(c, tx, QStringLiteral("SELECT COUNT(*) FROM RDB$INDICES WHERE RDB$INDEX_NAME IN"
                                               " ('IX_LOG_CHANNEL_TIME_DESC', 'IX_LOG_TIME', 'IX_ERRORS_LOG_START',"
                                               " 'IX_ERRORS_LOG_END', 'IX_CHANNELS_DEVICE_CHANNEL')"));
        st.execute(tx);
        QVERIFY(st.next());
        QCOMPARE(st.value(0).toInt(), 0);
    }

    QList<QPair<int, int>> seen; // (built, total) as the state changed
    Database db;
    QObject::connect(&db.Events(), &StoreEvents::StateChanged, [&] {
        int built = 0;
        int total = 0;
        if (db.BuildingIndexes(built, total))
            seen << qMakePair(built, total);
    });
    OperatorNotices::Take();
    const LogMark mark;
    QCOMPARE(db.Open(path, DbCreate::defaultUser(), DbCreate::defaultPassword(), desc), 1);
    QCOMPARE(databaseShape(db), want);
    const int built = damage.contains(QLatin1String("INACTIVE")) ? 6 : damage.isEmpty() ? 5 : 4;
    QCOMPARE(seen, (QList<QPair<int, int>>{qMakePair(0, built)}));
    int done = 0;
    int total = 0;
    QVERIFY(!db.BuildingIndexes(done, total));
    const QString log = mark.text();
    QVERIFY2(log.contains(QStringLiteral("lacks %1 index(es)").arg(built)), qPrintable(log));
    QVERIFY2(!log.contains(QStringLiteral("was not built")), qPrintable(log));
    const QStringList notices = OperatorNotices::Take();
    QCOMPARE(notices.size(), 1);
    QVERIFY2(notices.first().contains(path), qPrintable(notices.first()));
    // Its rows are all there.
    QCOMPARE(scalar(db, QStringLiteral("SELECT COUNT(*) FROM LOG")).toInt(), 2);

    // Opened again, nothing is built.
    QCOMPARE(db.Close(), 1);
    const LogMark again;
    QCOMPARE(db.Open(path, DbCreate::defaultUser(), DbCreate::defaultPassword(), desc), 1);
    QCOMPARE(again.text(), QString());
    QCOMPARE(OperatorNotices::Take(), QStringList());
}

void TestDatabase::legacyRowsReadAfterUpgrade()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(DbCreate::measurementFileName());
    const QString desc = dir.filePath(DbCreate::descriptorsFileName());
    DbCreate::createMeasurement(path, DbCreate::Kind::Legacy);
    DbCreate::createDescriptors(desc, DbCreate::Kind::Empty);
    Database db;
    QCOMPARE(db.Open(path, DbCreate::defaultUser(), DbCreate::defaultPassword(), desc), 1);

    DeviceRow dev;
    dev.DEVICE_IDX = 1;
    dev.TREE_ORDER = 7;
    QVERIFY(db.LoadDevice(dev));
    QCOMPARE(dev.NAME_SHORT, QStringLiteral("Прибор котла")); // CHAR(50) now: no trailing blanks
    QCOMPARE(dev.DomainName, QStringLiteral("Котельная"));
    QCOMPARE(dev.Kind, QStringLiteral("COM"));
    QCOMPARE(dev.PortName, QStringLiteral("COM1"));
    QCOMPARE(dev.LAST_SESSION, 7);
    QCOMPARE(dev.TREE_ORDER, 0); // NULL on old rows reads as 0

    ChannelRow ch;
    ch.DEVICE_ID = 1;
    ch.DEV_CHANNEL = 2;
    QVERIFY(db.LoadChannel(ch));
    QCOMPARE(ch.CHANNEL_ID, 2);
    QCOMPARE(ch.NAME, QStringLiteral("Обратка"));
    QCOMPARE(ch.FACTORY_NUMB, QStringLiteral("К-0042-2"));
    QCOMPARE(ch.MEASURE_UNIT, QStringLiteral("°С"));
    QCOMPARE(ch.TREE_ORDER, 0);

    // Writing into the WIN1251 database through the UTF-8 connection.
    ch.NAME = QStringLiteral("Обратка ґ є ї");
    QVERIFY(db.SaveChannel(ch));
    QCOMPARE(ch.CHANNEL_ID, 2);
    ChannelRow again;
    again.DEVICE_ID = 1;
    again.DEV_CHANNEL = 2;
    QVERIFY(db.LoadChannel(again));
    QCOMPARE(again.NAME, ch.NAME);
    // A text the old character set cannot hold is refused whole.
    const LogMark mark;
    ch.NAME = QStringLiteral("中文");
    QVERIFY(!db.SaveChannel(ch));
    QCOMPARE(mark.count(QStringLiteral("An exception occured during update channel info.")), 1);
    QVERIFY(db.LoadChannel(again));
    QCOMPARE(again.NAME, QStringLiteral("Обратка ґ є ї"));
}

void TestDatabase::textsRoundTrip_data()
{
    QTest::addColumn<QString>("locale");
    QTest::addColumn<QString>("text");
    QTest::newRow("quotes, en_US") << QStringLiteral("en_US") << QStringLiteral("O'Brien's \"meter\" ''");
    QTest::newRow("injection, en_GB")
        << QStringLiteral("en_GB") << QStringLiteral("x'); DELETE FROM DOMAINS; --");
    QTest::newRow("Cyrillic, de_DE") << QStringLiteral("de_DE") << QStringLiteral("Котельная №1 «Север»");
    QTest::newRow("Ukrainian, uk_UA") << QStringLiteral("uk_UA") << QStringLiteral("Лічильник ґанку, їдальня, Є");
    QTest::newRow("Latin, fr_FR") << QStringLiteral("fr_FR") << QStringLiteral("Ärger ß Çà");
}

void TestDatabase::textsRoundTrip()
{
    QFETCH(QString, locale);
    QFETCH(QString, text);
    const LocaleGuard guard(locale);
    static DbFixture fx; // one database for the table
    QVERIFY2(fx.isValid(), qPrintable(fx.error()));
    Database db;
    QVERIFY(openFixture(db, fx));
    const int domains = scalar(db, QStringLiteral("SELECT COUNT(*) FROM DOMAINS")).toInt();

    DomainRow dom{0, text, text + QStringLiteral(" — описание"), 4};
    QVERIFY(db.AddDomain(dom));
    QVERIFY(dom.DOMAIN_IDX > 1);
    const QList<QVariantList> d = rows(db, QStringLiteral("SELECT NAME, DESCRIPTION, TREE_ORDER FROM DOMAINS WHERE DOMAIN_IDX = ?"),
                                       {dom.DOMAIN_IDX});
    QCOMPARE(d.size(), 1);
    QCOMPARE(d[0][0].toString(), text);
    QCOMPARE(d[0][1].toString(), dom.DESCRIPTION);
    QCOMPARE(scalar(db, QStringLiteral("SELECT COUNT(*) FROM DOMAINS")).toInt(), domains + 1);

    dom.NAME = rtrimmed(text + text.left(5));
    QVERIFY(db.UpdateDomain(dom));
    QCOMPARE(scalar(db, QStringLiteral("SELECT NAME FROM DOMAINS WHERE DOMAIN_IDX = ?"), {dom.DOMAIN_IDX}).toString(),
             dom.NAME);

    DeviceRow dev;
    dev.ParentDomainIdx = dom.DOMAIN_IDX;
    dev.DOMAIN_ID = dom.DOMAIN_IDX;
    dev.NAME = text;
    dev.NAME_SHORT = text;
    dev.DESCRIPTION = text;
    dev.FACTORY_NUMB = rtrimmed(text.left(20));
    dev.Kind = QStringLiteral("ETHERNET");
    QVERIFY(db.SaveDevice(dev));
    DeviceRow back;
    back.DEVICE_IDX = dev.DEVICE_IDX;
    QVERIFY(db.LoadDevice(back));
    QCOMPARE(back.NAME, text);
    QCOMPARE(back.NAME_SHORT, text);
    QCOMPARE(back.DESCRIPTION, text);
    QCOMPARE(back.FACTORY_NUMB, dev.FACTORY_NUMB);
    QCOMPARE(back.DomainName, dom.NAME);

    ChannelRow ch;
    ch.DEVICE_ID = dev.DEVICE_IDX;
    ch.DEV_CHANNEL = 1;
    ch.NAME = text;
    ch.NAME_SHORT = text;
    ch.FACTORY_NUMB = rtrimmed(text.left(20));
    ch.MEASURE_TYPE = text;
    ch.MEASURE_UNIT = rtrimmed(text.left(10));
    ch.MEASURE_UNIT_DSCR = text;
    ch.DESCRIPTION = text;
    ch.ACCURACY = 0.5f;
    QVERIFY(db.SaveChannel(ch));
    ChannelRow chBack;
    chBack.DEVICE_ID = dev.DEVICE_IDX;
    chBack.DEV_CHANNEL = 1;
    QVERIFY(db.LoadChannel(chBack));
    QCOMPARE(chBack.CHANNEL_ID, ch.CHANNEL_ID);
    QCOMPARE(chBack.NAME, text);
    QCOMPARE(chBack.MEASURE_TYPE, text);
    QCOMPARE(chBack.MEASURE_UNIT, ch.MEASURE_UNIT);
    QCOMPARE(chBack.FACTORY_NUMB, ch.FACTORY_NUMB);
    QCOMPARE(chBack.MEASURE_UNIT_DSCR, text);
    QCOMPARE(chBack.ACCURACY, 0.5f);

    // 12.5 whatever the decimal separator, with the exact time.
    const QDateTime t = kBase.addMSecs(1234);
    QCOMPARE(db.AddLogValue(ch.CHANNEL_ID, t, 12.5), 1);
    const QList<QVariantList> v = rows(db, QStringLiteral("SELECT LOG_VALUE, LOG_TIME FROM LOG WHERE CHANNEL_ID = ?"),
                                       {ch.CHANNEL_ID});
    QCOMPARE(v.size(), 1);
    QCOMPARE(v[0][0].toDouble(), 12.5);
    QCOMPARE(v[0][1].toDateTime(), t);
    QCOMPARE(QLocale().name(), locale); // the default locale is left as it was
}

void TestDatabase::domainKeysFromTheInsert()
{
    DbFixture fx;
    QVERIFY2(fx.isValid(), qPrintable(fx.error()));
    Database db;
    QVERIFY(openFixture(db, fx));

    DomainRow a{0, QStringLiteral("A"), QString(), 0};
    QVERIFY(db.AddDomain(a));
    QCOMPARE(a.DOMAIN_IDX, 2);

    // Another writer takes the next key meanwhile: each insert keeps its own.
    fb::Connection other;
    other.attach(fx.measurementPath(), fx.user(), fx.password());
    {
        fb::Transaction tx(other);
        fb::Statement s(other, tx, QStringLiteral("INSERT INTO DOMAINS (NAME) VALUES ('other')"));
        s.execute(tx);
        tx.commit();
    }
    DomainRow b{0, QStringLiteral("B"), QString(), 1};
    QVERIFY(db.AddDomain(b));
    QCOMPARE(b.DOMAIN_IDX, 4);
    QCOMPARE(scalar(db, QStringLiteral("SELECT NAME FROM DOMAINS WHERE DOMAIN_IDX = ?"), {b.DOMAIN_IDX}).toString(),
             QStringLiteral("B"));

    // A failed insert (name longer than its column) leaves the domain
    // without a key instead of taking the last one.
    const LogMark mark;
    DomainRow tooLong{0, QString(60, QLatin1Char('x')), QString(), 2};
    QVERIFY(!db.AddDomain(tooLong));
    QCOMPARE(tooLong.DOMAIN_IDX, 0);
    QCOMPARE(mark.count(QStringLiteral("An exception occured during update domain info.")), 1);
    QCOMPARE(scalar(db, QStringLiteral("SELECT COUNT(*) FROM DOMAINS")).toInt(), 4);
}

// The lengths the fields and the storage hold texts to are the columns' own,
// as the creation script makes them.
void TestDatabase::treeColumnsAreTheSchemas()
{
    DbFixture fx;
    QVERIFY2(fx.isValid(), qPrintable(fx.error()));
    Database db;
    QVERIFY(openFixture(db, fx));
    for (const TreeColumns::Column& c : TreeColumns::All()) {
        const QVariant length = scalar(db, QStringLiteral("SELECT F.RDB$CHARACTER_LENGTH FROM RDB$RELATION_FIELDS R"
                                                          " JOIN RDB$FIELDS F ON F.RDB$FIELD_NAME = R.RDB$FIELD_SOURCE"
                                                          " WHERE R.RDB$RELATION_NAME = ? AND R.RDB$FIELD_NAME = ?"),
                                       {QString::fromLatin1(c.table), QString::fromLatin1(c.column)});
        QVERIFY2(length.isValid(), c.column);
        QCOMPARE(length.toInt(), c.length);
    }
}

// A new device and its channels go in one transaction: a channel the
// database refuses (a trigger of the test's) leaves no device row either,
// and the rows keep no key; a text past its column is refused before the
// server, naming the column.
void TestDatabase::newDeviceStoredWholeOrNotAtAll()
{
    DbFixture fx;
    QVERIFY2(fx.isValid(), qPrintable(fx.error()));
    {
        fb::Connection c;
        c.attach(fx.measurementPath(), fx.user(), fx.password());
        ddl(c, QStringLiteral("CREATE EXCEPTION E_REFUSED 'refused by the test'"));
        ddl(c, QStringLiteral("CREATE TRIGGER T_REFUSED FOR CHANNELS BEFORE INSERT AS BEGIN"
                              " IF (NEW.NAME = 'refused') THEN EXCEPTION E_REFUSED; END"));
    }
    Database db;
    QVERIFY(openFixture(db, fx));
    const int devices = scalar(db, QStringLiteral("SELECT COUNT(*) FROM DEVICE")).toInt();
    DeviceRow dev;
    dev.ParentDomainIdx = 1;
    dev.NAME = QStringLiteral("Тип");
    dev.NAME_SHORT = QStringLiteral("Целый");
    dev.FACTORY_NUMB = QStringLiteral("SN9");
    dev.FACTORY_ID = 1000;
    dev.Kind = QStringLiteral("DEMO");
    dev.PERIOD_REQUEST = 1;
    std::vector<ChannelRow> channels(2);
    channels[0].NAME = QStringLiteral("К1");
    channels[0].DEV_CHANNEL = 1;
    channels[1].NAME = QStringLiteral("refused");
    channels[1].DEV_CHANNEL = 2;
    QVERIFY(!db.AddDevice(dev, channels));
    QVERIFY2(db.LastRowWriteError().contains(QStringLiteral("refused by the test")), qPrintable(db.LastRowWriteError()));
    QCOMPARE(dev.DEVICE_IDX, 0);
    QCOMPARE(channels[0].CHANNEL_ID, 0);
    QCOMPARE(scalar(db, QStringLiteral("SELECT COUNT(*) FROM DEVICE")).toInt(), devices);

    channels[1].NAME = QStringLiteral("К2");
    channels[1].MEASURE_UNIT = QString(TreeColumns::ChannelUnit + 1, QLatin1Char('u'));
    QVERIFY(!db.AddDevice(dev, channels));
    QVERIFY2(db.LastRowWriteError().contains(QStringLiteral("CHANNELS.MEASURE_UNIT")), qPrintable(db.LastRowWriteError()));
    QCOMPARE(scalar(db, QStringLiteral("SELECT COUNT(*) FROM DEVICE")).toInt(), devices);

    channels[1].MEASURE_UNIT = QStringLiteral("°C");
    QVERIFY(db.AddDevice(dev, channels));
    QVERIFY(db.LastRowWriteError().isEmpty());
    QVERIFY(dev.DEVICE_IDX > 0);
    QCOMPARE(scalar(db, QStringLiteral("SELECT FACTORY_ID FROM DEVICE WHERE DEVICE_IDX = ? AND NAME_SHORT = ? AND "
                                       "FACTORY_NUMB = ? AND PERIOD_REQUEST = 1"),
                    {dev.DEVICE_IDX, dev.NAME_SHORT, dev.FACTORY_NUMB})
                 .toInt(),
             1000);
    for (const ChannelRow& c : channels) {
        QVERIFY(c.CHANNEL_ID > 0);
        QCOMPARE(c.DEVICE_ID, dev.DEVICE_IDX);
        QCOMPARE(scalar(db, QStringLiteral("SELECT NAME FROM CHANNELS WHERE CHANNEL_IDX = ? AND DEVICE_ID = ?"),
                        {c.CHANNEL_ID, dev.DEVICE_IDX})
                     .toString(),
                 c.NAME);
    }
}

void TestDatabase::deviceInsertThenUpdate()
{
    DbFixture fx;
    QVERIFY2(fx.isValid(), qPrintable(fx.error()));
    Database db;
    QVERIFY(openFixture(db, fx));

    DeviceRow dev;
    dev.DEVICE_IDX = 0;
    dev.ParentDomainIdx = 1;
    dev.NAME = QStringLiteral("Неизвестный прибор( Нет описания)");
    dev.NAME_SHORT = QStringLiteral("Новый");
    dev.FACTORY_NUMB = QStringLiteral("N-1");
    dev.FACTORY_ID = 1000;
    dev.RS_ADDRESS = 17;
    dev.Kind = QStringLiteral("COM");
    dev.PortName = QStringLiteral("COM3");
    dev.PERIOD_REQUEST = 30;
    dev.NUMB_CHANNEL = 4;
    dev.TREE_ORDER = 3;
    const QDateTime before = QDateTime::currentDateTime().addSecs(-1);
    QVERIFY(db.SaveDevice(dev));
    QCOMPARE(dev.DEVICE_IDX, 4);
    QList<QVariantList> r = rows(db, QStringLiteral(
        "SELECT DOMAIN_ID, COM_DOMAIN, FACTORY_ID, LAST_ACTIVE, NUMB_CHANNEL FROM DEVICE WHERE DEVICE_IDX = 4"));
    QCOMPARE(r.size(), 1);
    QCOMPARE(r[0][0].toInt(), 1);
    QCOMPARE(r[0][1].toString(), QStringLiteral("COM3"));
    QVERIFY(r[0][2].isNull()); // the insert leaves FACTORY_ID empty
    QVERIFY(r[0][3].toDateTime() >= before);

    // The second save updates and writes FACTORY_ID.
    dev.DOMAIN_ID = 1;
    dev.RS_ADDRESS = 18;
    QVERIFY(db.SaveDevice(dev));
    QCOMPARE(dev.DEVICE_IDX, 4);
    QCOMPARE(scalar(db, QStringLiteral("SELECT COUNT(*) FROM DEVICE")).toInt(), 4);
    DeviceRow back;
    back.DEVICE_IDX = 4;
    QVERIFY(db.LoadDevice(back));
    QCOMPARE(back.FACTORY_ID, 1000);
    QCOMPARE(back.RS_ADDRESS, 18);
    QCOMPARE(back.Kind, QStringLiteral("COM"));
    QCOMPARE(back.PortName, QStringLiteral("COM3"));
    QCOMPARE(back.PERIOD_REQUEST, 30);
    QCOMPARE(back.TREE_ORDER, 3);
    QCOMPARE(back.DomainName, QStringLiteral("Демо"));

    // Other kinds are stored as the kind; DEMO comes back as a kind, not a port.
    dev.Kind = QStringLiteral("ETHERNET");
    QVERIFY(db.SaveDevice(dev));
    QVERIFY(db.LoadDevice(back));
    QCOMPARE(back.Kind, QStringLiteral("ETHERNET"));
    DeviceRow demo;
    demo.DEVICE_IDX = 1;
    QVERIFY(db.LoadDevice(demo));
    QCOMPARE(demo.Kind, QStringLiteral("DEMO"));

    // Without a domain the existing row is not written over.
    dev.DOMAIN_ID = 0;
    dev.NAME_SHORT = QStringLiteral("Чужой");
    QVERIFY(!db.SaveDevice(dev));
    QVERIFY(db.LoadDevice(back));
    QCOMPARE(back.NAME_SHORT, QStringLiteral("Новый"));

    // A device that has no row leaves the row struct as it was.
    DeviceRow none;
    none.DEVICE_IDX = 99;
    none.NAME = QStringLiteral("keep");
    QVERIFY(!db.LoadDevice(none));
    QCOMPARE(none.NAME, QStringLiteral("keep"));
}

// A network load reads the channel rows of a device at once and the rows in
// one read transaction: each channel still gets the row it got on its own,
// the first by TREE_ORDER when a channel number is stored twice, and a row
// added meanwhile is seen.
void TestDatabase::networkLoadReadsTheSameRows()
{
    DbFixture fx;
    QVERIFY2(fx.isValid(), qPrintable(fx.error()));
    Database db;
    QVERIFY(openFixture(db, fx));
    ChannelRow twice;
    twice.DEVICE_ID = 1;
    twice.DEV_CHANNEL = 2;
    twice.NAME = QStringLiteral("Второй раз");
    twice.TREE_ORDER = -1;
    QVERIFY(db.SaveChannel(twice));

    auto fields = [](const ChannelRow &c) {
        return QStringList{QString::number(c.CHANNEL_ID), c.NAME, c.NAME_SHORT, c.FACTORY_NUMB,
                           QString::number(c.DEV_CHANNEL), c.MEASURE_UNIT, c.MEASURE_UNIT_DSCR,
                           QString::number(c.WORKING_RANGE_HI), QString::number(c.TREE_ORDER)}
            .join(QLatin1Char('|'));
    };
    QStringList alone;
    for (int device = 1; device <= 3; ++device)
        for (int ch = 1; ch <= 5; ++ch) {
            ChannelRow c;
            c.DEVICE_ID = device;
            c.DEV_CHANNEL = ch;
            alone << (db.LoadChannel(c) ? fields(c) : QStringLiteral("none"));
        }
    QVERIFY(alone.contains(fields(twice)));
    QCOMPARE(alone.count(QStringLiteral("none")), 3);  // channel 5 of each device

    QStringList loaded;
    {
        Database::NetworkLoad load(db);
        for (int device = 1; device <= 3; ++device)
            for (int ch = 1; ch <= 5; ++ch) {
                ChannelRow c;
                c.DEVICE_ID = device;
                c.DEV_CHANNEL = ch;
                loaded << (db.LoadChannel(c) ? fields(c) : QStringLiteral("none"));
                QCOMPARE(c.DEVICE_ID, device);
            }
        // A channel stored during the load is found by it.
        ChannelRow added;
        added.DEVICE_ID = 3;
        added.DEV_CHANNEL = 5;
        added.NAME = QStringLiteral("Новый");
        QVERIFY(db.SaveChannel(added));
        ChannelRow again;
        again.DEVICE_ID = 3;
        again.DEV_CHANNEL = 5;
        QVERIFY(db.LoadChannel(again));
        QCOMPARE(again.CHANNEL_ID, added.CHANNEL_ID);
    }
    QCOMPARE(loaded, alone);
}

void TestDatabase::channelSaveAndLoad()
{
    DbFixture fx;
    QVERIFY2(fx.isValid(), qPrintable(fx.error()));
    Database db;
    QVERIFY(openFixture(db, fx));
    const int units = scalar(db, QStringLiteral("SELECT COUNT(*) FROM MEASURE_UNIT")).toInt();

    auto newChannel = [](int number, const QString& unit, const QString& quantity) {
        ChannelRow c;
        c.DEVICE_ID = 2;
        c.DEV_CHANNEL = number;
        c.NAME = QStringLiteral("Канал %1").arg(number);
        c.MEASURE_UNIT = unit;
        c.MEASURE_UNIT_DSCR = quantity;
        return c;
    };
    ChannelRow a = newChannel(5, QStringLiteral("кПа"), QStringLiteral("Давление"));
    ChannelRow b = newChannel(6, QStringLiteral("кПа"), QStringLiteral("Давление"));
    QVERIFY(db.SaveChannel(a));
    QVERIFY(db.SaveChannel(b));
    QVERIFY(a.CHANNEL_ID > 12);
    QCOMPARE(b.CHANNEL_ID, a.CHANNEL_ID + 1);
    QCOMPARE(scalar(db, QStringLiteral("SELECT COUNT(*) FROM MEASURE_UNIT")).toInt(), units + 1);
    ChannelRow c = newChannel(7, QStringLiteral("кПа"), QStringLiteral("Разрежение"));
    QVERIFY(db.SaveChannel(c));
    QCOMPARE(scalar(db, QStringLiteral("SELECT COUNT(*) FROM MEASURE_UNIT")).toInt(), units + 2);
    // The copies in CHANNELS are written by the insert as well.
    QCOMPARE(scalar(db, QStringLiteral("SELECT MEASURE_UNIT FROM CHANNELS WHERE CHANNEL_IDX = ?"), {a.CHANNEL_ID})
                 .toString(),
             QStringLiteral("кПа"));

    // Updating keeps the key and rewrites every column.
    a.NAME = QStringLiteral("Давление котла");
    a.ACCURACY = 0.25f;
    a.WORKING_RANGE_HI = 1200;
    a.WORKING_RANGE_LO = -5;
    a.TREE_ORDER = 9;
    const int id = a.CHANNEL_ID;
    QVERIFY(db.SaveChannel(a));
    QCOMPARE(a.CHANNEL_ID, id);
    ChannelRow back;
    back.DEVICE_ID = 2;
    back.DEV_CHANNEL = 5;
    QVERIFY(db.LoadChannel(back));
    QCOMPARE(back.CHANNEL_ID, id);
    QCOMPARE(back.NAME, a.NAME);
    QCOMPARE(back.ACCURACY, 0.25f);
    QCOMPARE(back.WORKING_RANGE_HI, 1200);
    QCOMPARE(back.WORKING_RANGE_LO, -5);
    QCOMPARE(back.TREE_ORDER, 9);

    // Edges stored with fractions load truncated toward zero.
    {
        fb::Transaction tx(db.MainConnection());
        fb::Statement s(db.MainConnection(), tx, QStringLiteral(
            "UPDATE CHANNELS SET WORKING_RANGE_HI = 12.7, WORKING_RANGE_LO = -3.5 WHERE CHANNEL_IDX = ?"));
        s.execute(tx, {id});
        tx.commit();
    }
    QVERIFY(db.LoadChannel(back));
    QCOMPARE(back.WORKING_RANGE_HI, 12);
    QCOMPARE(back.WORKING_RANGE_LO, -3);

    // A channel without a unit row is still found (and so not inserted twice).
    {
        fb::Transaction tx(db.MainConnection());
        fb::Statement s(db.MainConnection(), tx, QStringLiteral(
            "UPDATE CHANNELS SET MEASURE_UNIT_ID = NULL WHERE CHANNEL_IDX = ?"));
        s.execute(tx, {id});
        tx.commit();
    }
    ChannelRow orphan;
    orphan.DEVICE_ID = 2;
    orphan.DEV_CHANNEL = 5;
    QVERIFY(db.LoadChannel(orphan));
    QCOMPARE(orphan.CHANNEL_ID, id);
    QCOMPARE(orphan.MEASURE_UNIT, QStringLiteral("кПа"));

    // Not found: the row struct keeps what it had.
    ChannelRow missing;
    missing.DEVICE_ID = 2;
    missing.DEV_CHANNEL = 99;
    missing.CHANNEL_ID = 0;
    missing.NAME = QStringLiteral("keep");
    QVERIFY(!db.LoadChannel(missing));
    QCOMPARE(missing.CHANNEL_ID, 0);
    QCOMPARE(missing.NAME, QStringLiteral("keep"));
}

void TestDatabase::failedChannelSaveKeepsNoKey()
{
    DbFixture fx;
    QVERIFY2(fx.isValid(), qPrintable(fx.error()));
    Database db;
    QVERIFY(openFixture(db, fx));
    const int units = scalar(db, QStringLiteral("SELECT COUNT(*) FROM MEASURE_UNIT")).toInt();

    // A channel of a device that has no row: nothing is stored, the unit
    // row it would have added goes with it, and the channel has no key, so
    // no settings section can be written under CHANNEL_0.
    ChannelRow c;
    c.DEVICE_ID = 77;
    c.DEV_CHANNEL = 1;
    c.MEASURE_UNIT = QStringLiteral("мг/л");
    c.MEASURE_UNIT_DSCR = QStringLiteral("Концентрация");
    const LogMark mark;
    QVERIFY(!db.SaveChannel(c));
    QCOMPARE(c.CHANNEL_ID, 0);
    QCOMPARE(mark.count(QStringLiteral("An exception occured during update channel info.")), 1);
    QCOMPARE(scalar(db, QStringLiteral("SELECT COUNT(*) FROM MEASURE_UNIT")).toInt(), units);
    QCOMPARE(scalar(db, QStringLiteral("SELECT COUNT(*) FROM CHANNELS")).toInt(), 12);
}

void TestDatabase::episodeSequences_data()
{
    // Commands, separated by ';': "add ch code t edge", "at ch code t",
    // "close ch code t", "before ch t" (t in seconds after a base time).
    // Result: the episodes of channel 1 as "code start end valset".
    QTest::addColumn<QString>("script");
    QTest::addColumn<QString>("expected");

    QTest::newRow("open") << "add 1 32760 10 0" << "32760 10 - -";
    QTest::newRow("repeat keeps one open")
        << "add 1 32760 10 0; add 1 32760 20 0" << "32760 10 - -";
    QTest::newRow("close then reopen")
        << "add 1 32760 10 0; close 1 32760 20; add 1 32760 30 0" << "32760 10 20 -; 32760 30 - -";
    QTest::newRow("close without open") << "close 1 32760 20" << "";
    QTest::newRow("edges") << "add 1 32764 10 500; add 1 32763 11 0; add 1 32755 12 -50"
                           << "32764 10 - 500; 32763 11 - -; 32755 12 - -50";
    QTest::newRow("other channel apart")
        << "add 1 32760 10 0; add 2 32760 11 0; close 2 32760 12" << "32760 10 - -";
    QTest::newRow("close one code")
        << "add 1 32760 10 0; add 1 32761 11 0; close 1 32761 12" << "32760 10 - -; 32761 11 12 -";
    QTest::newRow("close before")
        << "add 1 32760 10 0; add 1 32761 20 0; add 1 32762 40 0; before 1 30"
        << "32760 10 30 -; 32761 20 30 -; 32762 40 - -";
    QTest::newRow("close before at the start")
        << "add 1 32760 10 0; before 1 10" << "32760 10 10 -";
    QTest::newRow("import inside a closed episode")
        << "add 1 32760 10 0; close 1 32760 20; at 1 32760 15; at 1 32760 20; at 1 32760 10"
        << "32760 10 20 -";
    QTest::newRow("import outside every episode")
        << "add 1 32760 10 0; close 1 32760 20; at 1 32760 25; at 1 32760 5"
        << "32760 10 20 -; 32760 25 - -";
    QTest::newRow("import while open")
        << "at 1 32760 10; at 1 32760 5; at 1 32760 50" << "32760 10 - -";
    QTest::newRow("import other code inside")
        << "add 1 32760 10 0; close 1 32760 20; at 1 32761 15" << "32760 10 20 -; 32761 15 - -";
}

void TestDatabase::episodeSequences()
{
    QFETCH(QString, script);
    QFETCH(QString, expected);
    static DbFixture fx; // one database for the table, emptied per row
    QVERIFY2(fx.isValid(), qPrintable(fx.error()));
    // A group boundary anywhere in the sequence changes nothing.
    for (const int groupSize : {5000, 1}) {
        Database db;
        MeasurementWriter::Options o;
        o.GroupSize = groupSize;
        db.SetWriterOptions(o);
        QVERIFY(openFixture(db, fx));
        {
            fb::Transaction tx(db.MainConnection());
            fb::Statement s(db.MainConnection(), tx, QStringLiteral("DELETE FROM ERRORS_LOG"));
            s.execute(tx);
            tx.commit();
        }
        for (const QString& cmd : script.split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
            const QStringList w = cmd.trimmed().split(QLatin1Char(' '));
            const int ch = w.value(1).toInt();
            bool ok = false;
            if (w[0] == QLatin1String("add"))
                ok = db.AddError(ch, quint16(w[2].toUInt()), kBase.addSecs(w[3].toInt()), w[4].toFloat());
            else if (w[0] == QLatin1String("at"))
                ok = db.AddErrorAt(ch, quint16(w[2].toUInt()), kBase.addSecs(w[3].toInt()), 0);
            else if (w[0] == QLatin1String("close"))
                ok = db.CloseError(ch, quint16(w[2].toUInt()), kBase.addSecs(w[3].toInt()));
            else if (w[0] == QLatin1String("before"))
                ok = db.CloseErrorsBefore(ch, kBase.addSecs(w[2].toInt()));
            else
                QFAIL(qPrintable(QStringLiteral("unknown command ") + cmd));
            QVERIFY2(ok, qPrintable(cmd));
        }
        QCOMPARE(episodes(db, 1), expected);
        QCOMPARE(db.FailedErrorEvents(), quint64(0));
    }
}

void TestDatabase::measurementsStoreExactValues()
{
    DbFixture fx;
    QVERIFY2(fx.isValid(), qPrintable(fx.error()));
    Database db;
    QVERIFY(openFixture(db, fx));
    const QList<double> values{12.5, -0.001, 1e-300, 123456789.123456789, 0.1 + 0.2};
    for (int i = 0; i < values.size(); ++i)
        QCOMPARE(db.AddLogValue(3, kBase.addSecs(i), values[i]), 1);
    const auto r = rows(db, QStringLiteral("SELECT LOG_VALUE FROM LOG WHERE CHANNEL_ID = 3 ORDER BY LOG_TIME"));
    QCOMPARE(r.size(), values.size());
    for (int i = 0; i < values.size(); ++i)
        QCOMPARE(r[i][0].toDouble(), values[i]); // bit for bit, no text on the way
    QCOMPARE(db.FailedLogValues(), quint64(0));
}

void TestDatabase::writesKeepAnotherUnitsCursor()
{
    DbFixture fx;
    QVERIFY2(fx.isValid(), qPrintable(fx.error()));
    Database db;
    QVERIFY(openFixture(db, fx));
    // Another unit walks rows on the default transaction while values and
    // episodes are stored: its cursor stays open and its walk goes on.
    fb::Statement& q = db.WorkQuery();
    q.prepare(db.DefaultTransaction(), QStringLiteral("SELECT CHANNEL_IDX FROM CHANNELS ORDER BY CHANNEL_IDX"));
    q.execute(db.DefaultTransaction());
    QVERIFY(q.next());
    QCOMPARE(q.value(0).toInt(), 1);
    QCOMPARE(db.AddLogValue(1, kBase, 1.0), 1);
    QVERIFY(db.AddError(1, 32760, kBase, 0));
    QVERIFY(db.AddError(9999, 32760, kBase, 0)); // refused by the writer later
    QVERIFY(db.Flush());
    QVERIFY(q.next());
    QCOMPARE(q.value(0).toInt(), 2);
    QVERIFY(db.DefaultTransaction().isActive());
    // The writes are committed all the same: another connection sees them.
    fb::Connection other;
    other.attach(fx.measurementPath(), fx.user(), fx.password());
    fb::Transaction tx(other, {QStringLiteral("read_committed"), QStringLiteral("read")});
    fb::Statement s(other, tx, QStringLiteral("SELECT COUNT(*) FROM LOG WHERE CHANNEL_ID = 1"));
    s.execute(tx);
    QVERIFY(s.next());
    QCOMPARE(s.value(0).toInt(), 1);
    q.close();
    db.DefaultTransaction().commit();
}

void TestDatabase::failedWritesAreCountedAndReported()
{
    DbFixture fx;
    QVERIFY2(fx.isValid(), qPrintable(fx.error()));
    Database db;
    QVERIFY(openFixture(db, fx));

    // A row refused for its content is logged with its channel and time,
    // whatever the event-logging option, counted and skipped; the rows around
    // it in the same group are stored.
    Globals::LogEventsFlag = 0;
    const LogMark mark;
    QCOMPARE(db.AddLogValue(1, kBase, 1.0), 1);
    QCOMPARE(db.AddLogValue(9999, kBase.addSecs(1), 2.0), 1); // no such channel
    QVERIFY(db.AddError(9999, 32760, kBase, 0));
    QCOMPARE(db.AddLogValue(1, kBase.addSecs(2), 3.0), 1);
    QVERIFY(db.Flush());
    QCOMPARE(db.FailedLogValues(), quint64(1));
    QCOMPARE(db.FailedErrorEvents(), quint64(1));
    QVERIFY2(mark.text().contains(QStringLiteral("refused a value of channel 9999 at 2024-03-10 08:00:01.000")),
             qPrintable(mark.text()));
    QVERIFY(mark.text().contains(QStringLiteral("refused an error episode start of channel 9999")));
    QCOMPARE(mark.count(QStringLiteral("An exception occured during adding error to db.")), 0);
    QCOMPARE(scalar(db, QStringLiteral("SELECT COUNT(*) FROM LOG WHERE CHANNEL_ID = 1")).toInt(), 2);
    QVERIFY(db.IsConnected() && !db.IsReconnecting());
    QVERIFY(db.IsStoreReachable());
    QCOMPARE(db.WaitingValues(), quint64(0));

    // The counts survive closing; the operation's own line stays gated by the option.
    QCOMPARE(db.Close(), 1);
    QCOMPARE(db.FailedLogValues(), quint64(1));
    Globals::LogEventsFlag = 1;
    QVERIFY(openFixture(db, fx));
    const LogMark gated;
    QVERIFY(db.AddError(9999, 32760, kBase, 0));
    QVERIFY(db.Flush());
    QCOMPARE(gated.count(QStringLiteral("An exception occured during adding error to db.")), 1);
    QCOMPARE(db.FailedErrorEvents(), quint64(2));
}

void TestDatabase::deletions_data()
{
    // Before: channel 1 (device 1) and channel 5 (device 2) have 3 values
    // each at +0, +100, +200 s, and one episode ended at +50, one ended at
    // +150, one open, each. Result: "values of ch1, of ch5, episodes of ch1,
    // of ch5, channels, devices, domains".
    QTest::addColumn<QString>("operation");
    QTest::addColumn<QString>("expected");
    QTest::newRow("channel data") << "channel 1" << "0 3 0 3 12 3 1";
    QTest::newRow("before a date") << "before 100" << "2 2 2 2 12 3 1";
    QTest::newRow("before the start") << "before 0" << "3 3 3 3 12 3 1";
    QTest::newRow("device") << "device 1" << "0 3 0 3 8 2 1";
    QTest::newRow("domain") << "domain 1" << "0 0 0 0 0 0 0";
    QTest::newRow("everything") << "all" << "0 0 0 0 0 0 0";
}

void TestDatabase::deletions()
{
    QFETCH(QString, operation);
    QFETCH(QString, expected);
    DbFixture fx;
    QVERIFY2(fx.isValid(), qPrintable(fx.error()));
    Database db;
    QVERIFY(openFixture(db, fx));
    for (int ch : {1, 5}) {
        for (int t : {0, 100, 200})
            QCOMPARE(db.AddLogValue(ch, kBase.addSecs(t), t), 1);
        QVERIFY(db.AddError(ch, 32760, kBase.addSecs(10), 0));
        QVERIFY(db.CloseError(ch, 32760, kBase.addSecs(50)));
        QVERIFY(db.AddError(ch, 32761, kBase.addSecs(60), 0));
        QVERIFY(db.CloseError(ch, 32761, kBase.addSecs(150)));
        QVERIFY(db.AddError(ch, 32762, kBase.addSecs(160), 0));
    }

    const QStringList w = operation.split(QLatin1Char(' '));
    bool ok = false;
    if (w[0] == QLatin1String("channel"))
        ok = db.DeleteChannelData(w[1].toInt());
    else if (w[0] == QLatin1String("before"))
        ok = db.DeleteDataBefore(kBase.addSecs(w[1].toInt()));
    else if (w[0] == QLatin1String("device"))
        ok = db.DeleteDevice(w[1].toInt());
    else if (w[0] == QLatin1String("domain"))
        ok = db.DeleteDomain(w[1].toInt());
    else if (w[0] == QLatin1String("all"))
        ok = db.DeleteAllData();
    QVERIFY(ok);

    auto count = [&](const char* sql, const QVariantList& p = {}) {
        return QString::number(scalar(db, QString::fromLatin1(sql), p).toInt());
    };
    const QString got = QStringList{count("SELECT COUNT(*) FROM LOG WHERE CHANNEL_ID = ?", {1}),
                                    count("SELECT COUNT(*) FROM LOG WHERE CHANNEL_ID = ?", {5}),
                                    count("SELECT COUNT(*) FROM ERRORS_LOG WHERE CHANNEL_ID = ?", {1}),
                                    count("SELECT COUNT(*) FROM ERRORS_LOG WHERE CHANNEL_ID = ?", {5}),
                                    count("SELECT COUNT(*) FROM CHANNELS"), count("SELECT COUNT(*) FROM DEVICE"),
                                    count("SELECT COUNT(*) FROM DOMAINS")}
                            .join(QLatin1Char(' '));
    QCOMPARE(got, expected);
}

void TestDatabase::channelDataDeletedInOneTransaction()
{
    DbFixture fx;
    QVERIFY2(fx.isValid(), qPrintable(fx.error()));
    Database db;
    QVERIFY(openFixture(db, fx));
    QCOMPARE(db.AddLogValue(1, kBase, 1.0), 1);
    QVERIFY(db.AddError(1, 32760, kBase, 0));
    // The second delete of the pair fails: the first must not stay done.
    ddl(db.MainConnection(), QStringLiteral("CREATE EXCEPTION E_KEEP 'episodes are kept'"));
    ddl(db.MainConnection(), QStringLiteral(
        "CREATE TRIGGER ERRORS_LOG_BD FOR ERRORS_LOG BEFORE DELETE AS BEGIN EXCEPTION E_KEEP; END"));
    const LogMark mark;
    QVERIFY(!db.DeleteChannelData(1));
    QCOMPARE(mark.count(QStringLiteral("An exception occured during delete record.")), 1);
    QCOMPARE(scalar(db, QStringLiteral("SELECT COUNT(*) FROM LOG WHERE CHANNEL_ID = 1")).toInt(), 1);
    QCOMPARE(scalar(db, QStringLiteral("SELECT COUNT(*) FROM ERRORS_LOG WHERE CHANNEL_ID = 1")).toInt(), 1);

    // Likewise the two deletes before a date.
    const LogMark mark2;
    QVERIFY(db.CloseError(1, 32760, kBase.addSecs(1)));
    QVERIFY(!db.DeleteDataBefore(kBase.addSecs(3600)));
    QCOMPARE(mark2.count(QStringLiteral("An exception occured during delete data before date")), 1);
    QCOMPARE(scalar(db, QStringLiteral("SELECT COUNT(*) FROM LOG WHERE CHANNEL_ID = 1")).toInt(), 1);
    // The database is still in working order afterwards.
    QCOMPARE(db.AddLogValue(1, kBase.addSecs(5), 2.0), 1);
}

void TestDatabase::operationsOnAClosedDatabase()
{
    Database db;
    const LogMark mark;
    QCOMPARE(db.AddLogValue(1, kBase, 1.0), 0);
    QVERIFY(!db.AddError(1, 32760, kBase, 0));
    QVERIFY(!db.CloseError(1, 32760, kBase));
    QVERIFY(!db.DeleteChannelData(1));
    QVERIFY(!db.DeleteDataBefore(kBase));
    DomainRow dom;
    QVERIFY(!db.AddDomain(dom));
    ChannelRow ch;
    QVERIFY(!db.SaveChannel(ch));
    QCOMPARE(mark.text(), QString()); // quiet, and nothing counted as lost
    QCOMPARE(db.FailedLogValues(), quint64(0));
    // The deletes of rows and of everything say they could not run.
    QVERIFY(!db.DeleteDomain(1));
    QVERIFY(!db.DeleteDevice(1));
    QVERIFY(!db.DeleteAllData());
    QCOMPARE(mark.count(QStringLiteral("An exception occured during remove domain info.")), 1);
    QCOMPARE(mark.count(QStringLiteral("An exception occured during remove device info.")), 1);
    QCOMPARE(mark.count(QStringLiteral("An exception occured during delete all data in DB")), 1);
}

void TestDatabase::testConnectionAgainstServer()
{
    DbFixture fx;
    QVERIFY2(fx.isValid(), qPrintable(fx.error()));
    Database db;
    QVERIFY(openFixture(db, fx));
    QCOMPARE(Database::TestConnection(fx.measurementPath(), fx.user(), fx.password()), 1);

    FbServer server;
    if (!server.start())
        QSKIP(qPrintable(server.skipReason()));
    const QString remote = server.remotePath(server.dataDir() + QStringLiteral("/t.fdb"));
    DbCreate::createMeasurement(remote, DbCreate::Kind::Empty, server.user(), server.password());

    const LogMark mark;
    QCOMPARE(Database::TestConnection(remote, server.user(), QStringLiteral("wrong-password")), 0);
    QCOMPARE(Database::TestConnection(remote, server.user(), server.password()), 1);
    QCOMPARE(Database::TestConnection(server.remotePath(server.dataDir() + QStringLiteral("/none.fdb")),
                                      server.user(), server.password()),
             0);
    QCOMPARE(mark.text(), QString());
    // The open database is left as it was.
    QVERIFY(db.IsConnected());
    QCOMPARE(db.ConnectedPath(), fx.measurementPath());
    QCOMPARE(db.AddLogValue(1, kBase, 4.0), 1);
}

void TestDatabase::jobsNeverWaitForASilentServer_data()
{
    QTest::addColumn<QString>("job");
    QTest::newRow("database copy") << QStringLiteral("DatabaseCopy");
    QTest::newRow("deletion of stored data") << QStringLiteral("DataDeletion");
    QTest::newRow("connection test") << QStringLiteral("test");
}

// A database server that takes the connection and never answers: the
// connection test gives up within the attach bound, a job's outcome comes
// within it, and a job that goes while its thread still waits for the
// server returns at once; the thread it leaves ends by itself at the bound.
void TestDatabase::jobsNeverWaitForASilentServer()
{
    QFETCH(QString, job);
    const SilentPort silent;
    QVERIFY(silent.port() != 0);
    const AttachParams target{QStringLiteral("127.0.0.1/%1:/nowhere/m.fdb").arg(silent.port()),
                              QStringLiteral("SYSDBA"), QStringLiteral("masterkey")};
    const int bound = kAttachBoundMs;
    constexpr int Margin = 2000;  // a loaded machine
    QElapsedTimer clock;
    clock.start();
    if (job == QLatin1String("test")) {
        QCOMPARE(Database::TestConnection(target.Path, target.User, target.Password), 0);
        QVERIFY2(clock.elapsed() < bound + Margin, qPrintable(QString::number(clock.elapsed())));
        return;
    }
    QTemporaryDir folder;
    auto start = [&](QObject *&made) {
        if (job == QLatin1String("DatabaseCopy")) {
            auto *copy = new DatabaseCopyJob;
            QVERIFY(copy->Start(folder.path(), target.Path, target.User, target.Password, -1));
            made = copy;
        } else {
            auto *deletion = new StoredDataDeletion;
            StoredDataDeletion::Order order;
            order.Channels = {1};
            deletion->Queue(target, order);
            made = deletion;
        }
    };
    // Left alone, the job reports its failure within the bound.
    QObject *first = nullptr;
    start(first);
    QVERIFY(first);
    QSignalSpy ended(first, job == QLatin1String("DatabaseCopy") ? SIGNAL(Finished(DatabaseCopies::Result, QStringList))
                                                                  : SIGNAL(Finished(int, StoredDataDeletion::Outcome, QString)));
    QVERIFY(ended.wait(bound + Margin));
    delete first;
    // The services client leaves threads of its own, named after the
    // thread that made them: only the deletion's thread is counted.
    const bool counted = job == QLatin1String("DataDeletion");
    if (counted)
        QTRY_COMPARE(ThreadsNamed(job), 0);

    // Destroyed during its attach, it returns at once.
    QObject *second = nullptr;
    start(second);
    QVERIFY(second);
    // The client library may start threads of its own from the job's thread
    // during the attach, and those carry its name as well.
    if (counted)
        QTRY_VERIFY(ThreadsNamed(job) >= 1);
    QTest::qWait(200);  // well into the attach
    clock.restart();
    delete second;
    QVERIFY2(clock.elapsed() < 500, qPrintable(QString::number(clock.elapsed())));
    if (counted)
        QTRY_COMPARE_WITH_TIMEOUT(ThreadsNamed(job), 0, bound + Margin);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

void TestDatabase::serverRestartDuringWrites()
{
    DbFixture fx; // its description database, opened with the embedded engine
    QVERIFY2(fx.isValid(), qPrintable(fx.error()));
    FbServer server;
    const QString remote = demoOnServer(server);
    if (remote.isEmpty())
        QSKIP(qPrintable(server.skipReason()));

    Database db;
    db.SetReconnectInterval(200);
    QCOMPARE(db.Open(remote, server.user(), server.password(), fx.descriptorsPath()), 1);
    for (int i = 0; i < 20; ++i)
        QCOMPARE(db.AddLogValue(1, kBase.addSecs(i), i), 1);
    QVERIFY(db.AddError(1, 32760, kBase, 0));
    QVERIFY(db.Flush());

    const LogMark mark;
    server.pause();
    // The writes of the outage are queued at once, none refused.
    QElapsedTimer t;
    t.start();
    for (int i = 0; i < 11; ++i)
        QCOMPARE(db.AddLogValue(1, kBase.addSecs(100 + i), 100 + i), 1);
    QVERIFY(db.CloseError(1, 32760, kBase.addSecs(110)));
    QVERIFY2(t.elapsed() < 1000, qPrintable(QString::number(t.elapsed())));
    QVERIFY(!db.Flush(500));
    QVERIFY(!db.IsStoreReachable());
    QCOMPARE(db.WaitingValues(), quint64(12));
    QVERIFY(mark.text().contains(QStringLiteral("lost")));
    // The main connection notices the loss when asked.
    QVERIFY(!db.CheckConnection());
    QVERIFY(db.IsReconnecting());

    QVERIFY2(server.start(), qPrintable(server.skipReason()));
    QTRY_VERIFY_WITH_TIMEOUT(db.IsConnected(), 20000);
    QVERIFY(db.Flush(20000));
    QVERIFY(db.IsStoreReachable());
    QVERIFY(mark.text().contains(QStringLiteral("reachable again after")));

    // Writing goes on; nothing of the outage nor before it was lost.
    for (int i = 0; i < 5; ++i)
        QCOMPARE(db.AddLogValue(1, kBase.addSecs(200 + i), 200 + i), 1);
    QCOMPARE(scalar(db, QStringLiteral("SELECT COUNT(*) FROM LOG WHERE CHANNEL_ID = 1")).toInt(), 36);
    QCOMPARE(episodes(db, 1), QStringLiteral("32760 0 110 -"));
    QCOMPARE(db.FailedLogValues(), quint64(0));
    QCOMPARE(db.Close(), 1);
}

void TestDatabase::guiCallsGiveUpOnAHungServer_data()
{
    QTest::addColumn<QString>("call");
    QTest::newRow("connection check (client-mode refresh)") << QStringLiteral("check");
    QTest::newRow("read of a tree row (network load)") << QStringLiteral("read");
    QTest::newRow("write of a tree row") << QStringLiteral("write");
}

// The server hangs (SIGSTOP) while the GUI thread asks it something on the
// main connection: the call gives up within the bound, the connection
// counts as lost (attached again on the timer) and says the server did not
// answer. Closing then does not wait for that server again, and what the
// writer held is stored once it is back, once.
void TestDatabase::guiCallsGiveUpOnAHungServer()
{
    QFETCH(QString, call);
    DbFixture fx; // its description database, opened with the embedded engine
    QVERIFY2(fx.isValid(), qPrintable(fx.error()));
    FbServer server;
    const QString remote = demoOnServer(server);
    if (remote.isEmpty())
        QSKIP(qPrintable(server.skipReason()));
    const int bound = MeasurementWriter::Options().AttachTimeoutMs;
    constexpr int Margin = 2000; // the watch's look, a loaded machine

    Database db;
    db.SetReconnectInterval(200);
    QCOMPARE(db.Open(remote, server.user(), server.password(), fx.descriptorsPath()), 1);
    QCOMPARE(db.AddLogValue(1, kBase, 1.5), 1);
    QVERIFY(db.Flush());

    const LogMark mark;
    // Should the call wait for it, the server answers again long after the
    // bound and the test fails instead of hanging.
    server.suspend(3 * (bound + Margin));
    QCOMPARE(db.AddLogValue(1, kBase.addSecs(1), 2.5), 1); // its commit waits on the hung server
    QElapsedTimer clock;
    clock.start();
    bool answered = true;
    if (call == QLatin1String("check")) {
        answered = db.CheckConnection();
    } else if (call == QLatin1String("read")) {
        DeviceRow device;
        device.DEVICE_IDX = 1;
        answered = db.LoadDevice(device);
    } else {
        DomainRow domain;
        domain.NAME = QStringLiteral("Hung");
        answered = db.AddDomain(domain);
    }
    const qint64 took = clock.elapsed();
    QVERIFY(!answered);
    QVERIFY2(took >= bound - 100 && took < bound + Margin, qPrintable(QString::number(took)));
    QVERIFY(db.IsReconnecting());
    QVERIFY2(db.LossReason().contains(QStringLiteral("did not answer within")), qPrintable(db.LossReason()));
    QVERIFY2(mark.text().contains(QStringLiteral("lost")), qPrintable(mark.text()));

    // The server found away is not waited for again while closing.
    clock.restart();
    QCOMPARE(db.Close(), 1);
    QVERIFY2(clock.elapsed() < 3000, qPrintable(QString::number(clock.elapsed())));
    server.resume();

    QCOMPARE(db.Open(remote, server.user(), server.password(), fx.descriptorsPath()), 1);
    QVERIFY(db.Flush(20000));
    QCOMPARE(scalar(db, QStringLiteral("SELECT COUNT(*) FROM LOG WHERE CHANNEL_ID = 1 AND LOG_TIME = ?"),
                    {kBase.addSecs(1)})
                 .toInt(),
             1);
    QCOMPARE(db.Close(), 1);
}

QTEST_GUILESS_MAIN(TestDatabase)
#include "tst_database.moc"
