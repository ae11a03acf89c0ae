// The Firebird layer against real embedded databases made by the fixture.

#include "DbFixture.h"
#include "ZoneScope.h"

#include "fb/Connection.h"
#include "fb/Error.h"
#include "fb/Statement.h"
#include "fb/Transaction.h"
#include "LongOperations.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QThread>
#include <QTest>

#include <ibase.h> // the GDS codes checked below
#include <iberror.h>

#include <atomic>
#include <climits>
#include <memory>

namespace {

// Prepares sql on tx, runs it with the given values and returns the first column of the first row
// as a qlonglong. It returns -1 when there is no row, so a missing result is not mistaken for a
// count of 0. The statement is freed when the helper returns, and the transaction stays open for
// the caller.
qlonglong count(fb::Connection& c, fb::Transaction& tx, const QString& sql,
                const QVariantList& values = {})
{
    fb::Statement st(c, tx, sql);
    st.execute(tx, values);
    // Returning -1 here keeps "no row" apart from a real COUNT(*) of 0.
    if (!st.next())
        return -1;
    return st.value(0).toLongLong();
}

} // namespace

// Tests for the fb layer. The tests share one fixture and one connection, both set up in
// initTestCase. Rows written to table T take their primary key from m_nextId, so a committed row
// from one test never collides with a later one.
class TestFbLayer : public QObject
{
    Q_OBJECT

private slots:
    // Runs once before every other slot. It builds the fixture databases, attaches m_conn and
    // creates table T, which the binding tests need.
    void initTestCase();
    void cleanupTestCase();

    void bindingRoundTrip_data();
    void bindingRoundTrip();
    void badValuesAreRefusedBeforeSending_data();
    void badValuesAreRefusedBeforeSending();
    void insertReturningGivesNewIds();
    void updateOrDeleteReturningWithoutRowGivesNoRow();
    void columnsByNameAndPosition();
    void preparedOnceExecutedOnSeveralTransactions();
    void readCommittedSeesCommitConcurrencyDoesNot();
    void nowaitReportsLockConflict();
    void transactionWords();
    void lockTimeoutBoundsAWait();
    void rollbackAndDestructorDiscardWork();
    void commitClosesOpenCursor();
    void errorsCarryServerText();
    void attachErrors();
    void serverOfConnectionStrings_data();
    void serverOfConnectionStrings();
    void objectsOutliveTheirConnection();
    void detachTwiceAndReattach();
    void movedConnectionKeepsItsTransactions();
    void longStatementCancelledFromAnotherThread();
    void rawReadsMatchValues();
    void timestampsAcrossSummerTime_data();
    void timestampsAcrossSummerTime();

private:
    // Owns the fixture. cleanupTestCase detaches m_conn before resetting this, so the connection
    // is closed before the databases go away.
    std::unique_ptr<DbFixture> m_db;
    // Shared by almost every test. A test that needs a second attachment, or wants to detach or
    // move a connection, makes its own.
    fb::Connection m_conn;
    // The next unused ID in T. The binding, bad-value, raw-read and summer-time tests each take
    // one or more IDs. The IDs are never handed back, even when a test rolls back its rows.
    int m_nextId = 1;
};

void TestFbLayer::initTestCase()
{
    // The tests below rely on rows this demo fixture holds, for example DOMAINS row 1 named
    // "Демо", three DEVICE rows and the ERR_CODES values.
    m_db = std::make_unique<DbFixture>(DbCreate::Kind::Demo);
    QVERIFY2(m_db->isValid(), qPrintable(m_db->error()));
    m_conn.attach(m_db->measurementPath(), m_db->user(), m_db->password());
    QVERIFY(m_conn.isConnected());
    QVERIFY(m_conn.ping());
    // The DDL runs in its own transaction and is committed, so later transactions see table T.
    fb::Transaction tx(m_conn);
    // T has one column per type the binding rows cover. C_SHORT is VARCHAR(5), so the length
    // checks have a narrow column to fail against.
    m_conn.executeImmediate(tx, QStringLiteral(
        "CREATE TABLE T (ID INTEGER NOT NULL PRIMARY KEY, C_VARCHAR VARCHAR(100), "
        "C_SHORT VARCHAR(5), C_CHAR CHAR(10), C_INT INTEGER, C_SMALL SMALLINT, C_BIG BIGINT, "
        "C_DOUBLE DOUBLE PRECISION, C_FLOAT FLOAT, C_TS TIMESTAMP, C_DATE DATE, C_TIME TIME, "
        "C_BOOL BOOLEAN, C_NUM NUMERIC(10,3), C_BLOB BLOB SUB_TYPE TEXT)"));
    tx.commit();
}

void TestFbLayer::cleanupTestCase()
{
    m_conn.detach();
    m_db.reset();
}

// Each row gives the column to write, the value bound on insert and the value expected back. For
// rows made with same(), the expected value is the bound value itself. The other rows show a
// conversion the layer performs.
void TestFbLayer::bindingRoundTrip_data()
{
    QTest::addColumn<QString>("column");
    QTest::addColumn<QVariant>("input");
    QTest::addColumn<QVariant>("expected");

    const auto same = [](const char* name, const char* column, const QVariant& v) {
        QTest::newRow(name) << QString::fromLatin1(column) << v << v;
    };
    same("text with quotes and comment marks", "C_VARCHAR",
         QStringLiteral("O'Brien said \"hi\"; -- not /* a */ comment ''"));
    same("cyrillic", "C_VARCHAR", QStringLiteral("Температура подачи, °С"));
    same("ukrainian", "C_VARCHAR", QStringLiteral("Ґанок, їжак, єнот, Іван"));
    same("latin accents", "C_VARCHAR", QStringLiteral("Größe, café, naïve"));
    // An empty text must read back as an empty string and not as SQL NULL. bindingRoundTrip checks
    // this through isNull(0), because the expected value here is valid.
    same("empty text is not NULL", "C_VARCHAR", QString(QLatin1String("")));
    // An int bound to a VARCHAR column is stored as its text and read back as a QString.
    QTest::newRow("number into text") << "C_VARCHAR" << QVariant(12) << QVariant(QStringLiteral("12"));
    // CHAR(10) pads "ab" with eight blanks. The read side trims trailing blanks only, as the next
    // row shows by keeping leading ones.
    QTest::newRow("char trailing blanks removed") << "C_CHAR" << QVariant(QStringLiteral("ab"))
                                                  << QVariant(QStringLiteral("ab"));
    same("char keeps leading blanks", "C_CHAR", QStringLiteral("  ab"));
    // Ten characters fill CHAR(10) exactly, although in UTF-8 they take 18 bytes: six Cyrillic
    // letters at 2 bytes each, one sign at 3 bytes and three digits.
    same("char full of cyrillic", "C_CHAR", QStringLiteral("Прибор№123"));
    same("int", "C_INT", 42);
    same("int lowest", "C_INT", INT_MIN);
    // A qlonglong bound to INTEGER must come back typed as int, because the round trip compares
    // metaType.
    QTest::newRow("int from int64") << "C_INT" << QVariant(qlonglong(7)) << QVariant(7);
    // The surrounding blanks are ignored when the text is parsed as a number.
    QTest::newRow("int from text") << "C_INT" << QVariant(QStringLiteral(" -15 ")) << QVariant(-15);
    QTest::newRow("smallint lowest") << "C_SMALL" << QVariant(-32768) << QVariant(-32768);
    // The value is 2^53 + 1, which a double cannot hold. Reading back the exact value shows the
    // BIGINT never passed through a double.
    same("int64 beyond double precision", "C_BIG", qlonglong(9007199254740993LL));
    same("double", "C_DOUBLE", 3.141592653589793);
    same("double tiny", "C_DOUBLE", -1.5e-300);
    // An int bound to a DOUBLE PRECISION column must come back as a double, so metaType is double
    // and not int.
    QTest::newRow("double from int") << "C_DOUBLE" << QVariant(5) << QVariant(5.0);
    same("float", "C_FLOAT", 0.1f);
    QTest::newRow("float from double") << "C_FLOAT" << QVariant(12.5) << QVariant(12.5f);
    same("timestamp with milliseconds", "C_TS", QDateTime(QDate(2024, 3, 1), QTime(12, 34, 56, 789)));
    same("timestamp of the old day zero", "C_TS", QDateTime(QDate(1899, 12, 30), QTime(0, 0)));
    // A bare date bound to a TIMESTAMP is stored at midnight and read back as a QDateTime in local
    // time.
    QTest::newRow("timestamp from date") << "C_TS" << QVariant(QDate(2023, 12, 31))
                                         << QVariant(QDateTime(QDate(2023, 12, 31), QTime(0, 0)));
    // A TIMESTAMP holds a wall clock: one carried in UTC stores as it reads.
    QTest::newRow("timestamp from a wall clock in UTC is stored as it reads")
        << "C_TS" << QVariant(QDateTime(QDate(2024, 7, 1), QTime(10, 0), Qt::UTC))
        << QVariant(QDateTime(QDate(2024, 7, 1), QTime(10, 0)));
    // The instant is kept, and the wall clock stored is the local one. For example, 10:00 at
    // +05:00 is 05:00 UTC, which stores as 08:00 on a machine at UTC+3.
    QTest::newRow("timestamp from another zone is stored in local time")
        << "C_TS" << QVariant(QDateTime(QDate(2024, 7, 1), QTime(10, 0), Qt::OffsetFromUTC, 5 * 3600))
        << QVariant(QDateTime(QDate(2024, 7, 1), QTime(10, 0), Qt::OffsetFromUTC, 5 * 3600).toLocalTime());
    same("date", "C_DATE", QDate(2000, 2, 29));
    same("time", "C_TIME", QTime(23, 59, 59, 999));
    same("boolean", "C_BOOL", true);
    // NUMERIC(10,3) reads back as a double. 12.345 has exactly three decimals, so nothing is lost
    // to the scale.
    same("numeric from double", "C_NUM", 12.345);
    QTest::newRow("numeric from text") << "C_NUM" << QVariant(QStringLiteral("-0.5")) << QVariant(-0.5);
    QTest::newRow("numeric from int") << "C_NUM" << QVariant(7) << QVariant(7.0);
    // An invalid QVariant binds SQL NULL. The round trip then expects isNull(0) and an invalid
    // value back.
    same("NULL int", "C_INT", QVariant());
    same("NULL text", "C_VARCHAR", QVariant());
    same("NULL timestamp", "C_TS", QVariant());
    same("NULL char", "C_CHAR", QVariant());
    // The text is 140000 characters (20000 times 7) and about 260000 bytes in UTF-8, so the BLOB
    // must carry far more than any VARCHAR.
    same("long text blob", "C_BLOB", QString(QStringLiteral("Строка ")).repeated(20000));
}

// Writes the input in a committed concurrency transaction, then reads it back in a separate
// read-only read_committed transaction, so the value really goes through the database. The type
// and value are then compared, and finally the server is asked to match the row by the expected
// value.
void TestFbLayer::bindingRoundTrip()
{
    QFETCH(QString, column);
    QFETCH(QVariant, input);
    QFETCH(QVariant, expected);
    // A fresh ID keeps every data row separate, because each insert is committed.
    const int id = m_nextId++;

    fb::Transaction tx(m_conn, {QStringLiteral("concurrency"), QStringLiteral("write"),
                                QStringLiteral("wait")});
    // The column name is spliced into the SQL text. Only the ID and the value are parameters,
    // which is why the count below must be 2.
    fb::Statement insert(m_conn, tx, QStringLiteral("INSERT INTO T (ID, %1) VALUES (?, ?)").arg(column));
    QCOMPARE(insert.parameterCount(), 2);
    insert.execute(tx, {id, input});
    // The read below uses another transaction, so the row must be committed to be visible to it.
    tx.commit();

    fb::Transaction read(m_conn, {QStringLiteral("read_committed"), QStringLiteral("read")});
    fb::Statement select(m_conn, read, QStringLiteral("SELECT %1 FROM T WHERE ID = ?").arg(column));
    select.execute(read, {id});
    QVERIFY(select.next());
    const QVariant got = select.value(0);
    // The NULL flag must agree with an invalid expected value, so a NULL cannot pass as an empty
    // or zero value.
    QCOMPARE(select.isNull(0), !expected.isValid());
    if (!expected.isValid()) {
        QVERIFY(!got.isValid());
    } else {
        // The type must match exactly. For example, C_DOUBLE bound with int 5 must come back as a
        // double, not an int.
        QCOMPARE(got.metaType(), expected.metaType());
        QCOMPARE(got, expected);
    }
    // Exactly one row has this ID.
    QVERIFY(!select.next());

    // The server itself finds the row by the same bound value (no text
    // conversion on the way), except for BLOBs, which do not compare so.
    if (expected.isValid() && column != QLatin1String("C_BLOB"))
        QCOMPARE(count(m_conn, read, QStringLiteral("SELECT COUNT(*) FROM T WHERE ID = ? AND %1 = ?")
                                         .arg(column),
                       {id, expected}),
                 1);
    read.commit();
}

// Each row gives a column, a value the layer must refuse, and a fragment expected in the error
// message, matched without regard to case.
void TestFbLayer::badValuesAreRefusedBeforeSending_data()
{
    QTest::addColumn<QString>("column");
    QTest::addColumn<QVariant>("input");
    QTest::addColumn<QString>("message");

    // VARCHAR(5) in UTF8 takes up to 20 bytes: longer texts are refused
    // here, shorter ones with more than five characters by the server.
    QTest::newRow("text longer than the column's bytes")
        << "C_SHORT" << QVariant(QStringLiteral("abcdefghijklmnopqrstu")) << "longer than 20 bytes";
    // Six characters take 6 bytes, within 20 bytes, so the server reports the truncation.
    QTest::newRow("text longer than the column") << "C_SHORT" << QVariant(QStringLiteral("abcdef"))
                                                 << "truncation";
    // Seven Cyrillic letters take 14 bytes. That passes the byte check, but the server refuses the
    // seven characters.
    QTest::newRow("cyrillic longer than the column") << "C_SHORT" << QVariant(QStringLiteral("абвгдеж"))
                                                     << "truncation";
    QTest::newRow("text that is no number") << "C_INT" << QVariant(QStringLiteral("12abc"))
                                            << "not a number";
    // 40000 is above 32767, the largest SMALLINT.
    QTest::newRow("smallint out of range") << "C_SMALL" << QVariant(40000) << "out of range";
    // 2^40 does not fit the 32-bit INTEGER column.
    QTest::newRow("int out of range") << "C_INT" << QVariant(qlonglong(1) << 40) << "out of range";
    // 1e300 is far beyond what NUMERIC(10,3) can hold.
    QTest::newRow("numeric out of range") << "C_NUM" << QVariant(1e300) << "out of range";
    QTest::newRow("text that is no date") << "C_TS" << QVariant(QStringLiteral("yesterday"))
                                          << "not a valid date-time";
    QTest::newRow("date-time into int") << "C_INT" << QVariant(QDateTime::currentDateTime())
                                        << "not a number";
}

// Every row must throw fb::Error carrying the expected fragment. After the failure, nothing may
// have been written, and the same prepared statement must still insert the ID with NULL.
void TestFbLayer::badValuesAreRefusedBeforeSending()
{
    QFETCH(QString, column);
    QFETCH(QVariant, input);
    QFETCH(QString, message);
    // The ID is used up, because a NULL row with it is committed at the end.
    const int id = m_nextId++;

    fb::Transaction tx(m_conn);
    fb::Statement insert(m_conn, tx, QStringLiteral("INSERT INTO T (ID, %1) VALUES (?, ?)").arg(column));
    try {
        insert.execute(tx, {id, input});
        QFAIL("no error");
    } catch (const fb::Error& e) {
        // The full message is printed when the fragment is missing, so a failure shows what the
        // layer actually said.
        QVERIFY2(e.message().contains(message, Qt::CaseInsensitive), qPrintable(e.message()));
    }
    // The count runs in the same transaction as the failed insert, so even an uncommitted row
    // would be seen.
    QCOMPARE(count(m_conn, tx, QStringLiteral("SELECT COUNT(*) FROM T WHERE ID = ?"), {id}), 0);
    // The statement stays usable.
    insert.execute(tx, {id, QVariant()});
    QCOMPARE(count(m_conn, tx, QStringLiteral("SELECT COUNT(*) FROM T WHERE ID = ?"), {id}), 1);
    tx.commit();
}

// An INSERT with RETURNING is not a select, yet it has one output column. Its row is readable
// through value() straight after execute() and is also delivered once by next().
void TestFbLayer::insertReturningGivesNewIds()
{
    fb::Transaction tx(m_conn);
    fb::Statement insert(m_conn, tx, QStringLiteral(
        "INSERT INTO DOMAINS (NAME, DESCRIPTION, TREE_ORDER) VALUES (?, ?, ?) RETURNING DOMAIN_IDX"));
    QVERIFY(!insert.isSelect());
    QCOMPARE(insert.columnCount(), 1);
    QCOMPARE(insert.columnName(0), QStringLiteral("DOMAIN_IDX"));

    insert.execute(tx, {QStringLiteral("Цех 1"), QStringLiteral("Описание"), 1});
    // value(0) is read straight after execute(), without calling next(). The following next()
    // still yields the same row, and then no further row.
    const int first = insert.value(0).toInt();
    QVERIFY(insert.next());
    // The column name is looked up without regard to case.
    QCOMPARE(insert.value(QStringLiteral("domain_idx")).toInt(), first);
    QVERIFY(!insert.next());

    // QVariant() leaves DESCRIPTION NULL.
    insert.execute(tx, {QStringLiteral("Цех 2"), QVariant(), 2});
    QVERIFY(insert.next());
    const int second = insert.value(0).toInt();
    // The test expects the second insert to get the next ID after the first.
    QCOMPARE(second, first + 1);
    tx.commit();
    // The returned row stays readable after the commit.
    QCOMPARE(insert.value(0).toInt(), second);

    // The rows were committed above, so a fresh transaction sees them. This one is never committed
    // and ends when it is destroyed.
    fb::Transaction read(m_conn);
    fb::Statement st(m_conn, read, QStringLiteral("SELECT NAME FROM DOMAINS WHERE DOMAIN_IDX = ?"));
    st.execute(read, {second});
    QVERIFY(st.next());
    QCOMPARE(st.value(0).toString(), QStringLiteral("Цех 2"));
}

// UPDATE or DELETE with RETURNING gives no row when the WHERE matches nothing, and affectedRows()
// reports 0. When one row matches, it gives that row.
void TestFbLayer::updateOrDeleteReturningWithoutRowGivesNoRow()
{
    fb::Transaction tx(m_conn);
    fb::Statement update(m_conn, tx, QStringLiteral(
        "UPDATE DOMAINS SET TREE_ORDER = ? WHERE DOMAIN_IDX = ? RETURNING DOMAIN_IDX"));
    // ID 999999 is assumed to be absent from DOMAINS.
    update.execute(tx, {5, 999999});
    QVERIFY(!update.next());
    QCOMPARE(update.affectedRows(), 0u);
    update.execute(tx, {5, 1});
    QVERIFY(update.next());
    QCOMPARE(update.value(0).toInt(), 1);
    QCOMPARE(update.affectedRows(), 1u);
    fb::Statement remove(m_conn, tx, QStringLiteral(
        "/* gone */ DELETE FROM DOMAINS WHERE DOMAIN_IDX = ? RETURNING NAME"));
    remove.execute(tx, {999999});
    QVERIFY(!remove.next());
    remove.execute(tx, {1});
    QVERIFY(remove.next());
    QCOMPARE(remove.value(0).toString(), QStringLiteral("Демо"));
    // The rollback restores DOMAINS row 1, which the lock tests below update.
    tx.rollback();
}

// SELECT * over a join returns MEASURE_UNIT twice. The second occurrence is addressed with the
// suffix "_1". Lookups ignore case, an unknown name gives -1, and value() throws when there is no
// current row, for a bad name, or for an index past the end.
void TestFbLayer::columnsByNameAndPosition()
{
    // The channel query joins two tables that both have MEASURE_UNIT.
    fb::Transaction tx(m_conn, {QStringLiteral("read_committed"), QStringLiteral("read")});
    fb::Statement st(m_conn, tx, QStringLiteral(
        "SELECT * FROM CHANNELS INNER JOIN MEASURE_UNIT ON (CHANNELS.MEASURE_UNIT_ID = "
        "MEASURE_UNIT.MEASURE_UNIT_IDX) WHERE DEVICE_ID = ? ORDER BY TREE_ORDER, CHANNEL_IDX"));
    QVERIFY(st.isSelect());
    QCOMPARE(st.columnIndex(QStringLiteral("channel_idx")), 0);
    const int unit = st.columnIndex(QStringLiteral("MEASURE_UNIT"));
    // Names that occur twice get "_1" on the later column.
    const int unit1 = st.columnIndex(QStringLiteral("Measure_Unit_1"));
    QVERIFY(unit >= 0 && unit1 > unit);
    QCOMPARE(st.columnIndex(QStringLiteral("NO_SUCH")), -1);

    // Device 2 of the fixture has four channels.
    st.execute(tx, {2});
    QStringList names;
    int devChannel = 0;
    while (st.next()) {
        // DEV_CHANNEL counts 1, 2, 3 and 4 in the ORDER BY order.
        QCOMPARE(st.value(QStringLiteral("DEV_CHANNEL")).toInt(), ++devChannel);
        // In the fixture, each channel's own MEASURE_UNIT text equals that of its joined unit row.
        QCOMPARE(st.value(unit), st.value(unit1));
        QCOMPARE(st.value(QStringLiteral("FACTORY_NUMB")).toString(),
                 QStringLiteral("DEMO-0002-%1").arg(devChannel)); // CHAR(20), trimmed
        // The ACCURACY column is read as a float, not widened to a double.
        QCOMPARE(st.value(QStringLiteral("ACCURACY")).metaType(), QMetaType::fromType<float>());
        names << st.value(QStringLiteral("name")).toString();
    }
    QCOMPARE(names, (QStringList{QStringLiteral("Температура"), QStringLiteral("Давление"),
                                 QStringLiteral("Влажность"), QStringLiteral("Состояние")}));
    // The loop above ended with next() returning false, so no row is current.
    QVERIFY_THROWS_EXCEPTION(fb::Error, st.value(0)); // no current row
    st.execute(tx, {2});
    QVERIFY(st.next());
    QVERIFY_THROWS_EXCEPTION(fb::Error, st.value(QStringLiteral("NO_SUCH")));
    // columnCount() is one past the last valid index.
    QVERIFY_THROWS_EXCEPTION(fb::Error, st.value(st.columnCount()));
    st.close();
    // After close(), next() returns false instead of throwing.
    QVERIFY(!st.next());
}

// One statement, prepared under transaction a, runs 300 times alternating between a and b. Its
// parameters come from bind() before each parameterless execute(). Even i goes to a, which is
// committed, and odd i goes to b, which is rolled back, so 150 rows remain.
void TestFbLayer::preparedOnceExecutedOnSeveralTransactions()
{
    fb::Transaction a(m_conn);
    fb::Transaction b(m_conn);
    fb::Statement insert(m_conn, a, QStringLiteral(
        "INSERT INTO LOG (CHANNEL_ID, LOG_TIME, LOG_VALUE) VALUES (?, ?, ?)"));
    const QDateTime t0(QDate(2024, 1, 1), QTime(0, 0));
    for (int i = 0; i < 300; ++i) {
        // Parameter indexes start at 0. Channel 5 must exist, because LOG refuses a channel
        // without a row.
        insert.bind(0, 5);
        insert.bind(1, t0.addSecs(i));
        insert.bind(2, i * 0.5);
        insert.execute(i % 2 ? b : a);
    }
    a.commit();
    b.rollback();
    fb::Transaction read(m_conn);
    QCOMPARE(count(m_conn, read, QStringLiteral("SELECT COUNT(*) FROM LOG WHERE CHANNEL_ID = 5")), 150);
    // i = 298 is even, so it was committed through a, with time t0 + 298 s and value 298 × 0.5 =
    // 149.0.
    QCOMPARE(count(m_conn, read,
                   QStringLiteral("SELECT COUNT(*) FROM LOG WHERE CHANNEL_ID = 5 AND LOG_TIME = ? "
                                  "AND LOG_VALUE = ?"),
                   {t0.addSecs(298), 149.0}),
             1);
    // Executing after the rollback starts the transaction again.
    insert.execute(b, {5, t0, -1.0});
    // b was ended by the rollback, and the execute() call started it again.
    QVERIFY(b.isActive());
    b.rollback();
}

// Three transactions share one connection. The writer's uncommitted row is invisible to both
// readers. After the commit, the read_committed reader sees it, while the concurrency reader keeps
// its snapshot until it commits and a new execute starts a fresh one.
void TestFbLayer::readCommittedSeesCommitConcurrencyDoesNot()
{
    fb::Transaction writer(m_conn, {QStringLiteral("concurrency"), QStringLiteral("write"),
                                    QStringLiteral("wait")});
    fb::Transaction committed(m_conn, {QStringLiteral("read_committed"),
                                       QStringLiteral("rec_version"), QStringLiteral("read"),
                                       QStringLiteral("wait")});
    fb::Transaction snapshot(m_conn, {QStringLiteral("concurrency"), QStringLiteral("read"),
                                      QStringLiteral("wait")});
    const QString sql = QStringLiteral("SELECT COUNT(*) FROM DOMAINS");
    fb::Statement countCommitted(m_conn, committed, sql);
    fb::Statement countSnapshot(m_conn, snapshot, sql);
    // The lambda runs COUNT(*) again on each call. It ignores the result of next(), because
    // COUNT(*) always returns one row.
    const auto current = [](fb::Statement& st, fb::Transaction& tx) {
        st.execute(tx);
        st.next();
        return st.value(0).toInt();
    };
    const int before = current(countCommitted, committed);
    QCOMPARE(current(countSnapshot, snapshot), before);

    fb::Statement insert(m_conn, writer, QStringLiteral("INSERT INTO DOMAINS (NAME) VALUES (?)"));
    insert.execute(writer, {QStringLiteral("Новый")});
    // rec_version reads the last committed version without waiting, so the uncommitted insert is
    // not counted.
    QCOMPARE(current(countCommitted, committed), before);
    QCOMPARE(current(countSnapshot, snapshot), before);

    writer.commit();
    QCOMPARE(current(countCommitted, committed), before + 1);
    QCOMPARE(current(countSnapshot, snapshot), before);
    // Committing ends the snapshot. The next execute() restarts the transaction with a new
    // snapshot.
    snapshot.commit();
    QCOMPARE(current(countSnapshot, snapshot), before + 1); // a new snapshot
}

// The first transaction holds an uncommitted update of row 1. The second, which is nowait and
// no_rec_version, must fail at once on the same row instead of waiting. Both are rolled back, so
// the row is left as it was.
void TestFbLayer::nowaitReportsLockConflict()
{
    fb::Transaction first(m_conn, {QStringLiteral("concurrency"), QStringLiteral("nowait")});
    fb::Transaction second(m_conn, {QStringLiteral("read_committed"),
                                    QStringLiteral("no_rec_version"), QStringLiteral("nowait")});
    // The statement is prepared under first but also executed under second, which is allowed
    // because both belong to m_conn.
    fb::Statement update(m_conn, first, QStringLiteral(
        "UPDATE DOMAINS SET DESCRIPTION = ? WHERE DOMAIN_IDX = 1"));
    update.execute(first, {QStringLiteral("first")});
    try {
        update.execute(second, {QStringLiteral("second")});
        QFAIL("no conflict");
    } catch (const fb::Error& e) {
        // Any of three conflict codes is accepted, since the same clash can be reported in several
        // ways.
        QVERIFY2(e.hasGdsCode(isc_lock_conflict) || e.hasGdsCode(isc_update_conflict)
                     || e.hasGdsCode(isc_deadlock),
                 qPrintable(e.message()));
        QVERIFY(!e.isConnectionLost());
    }
    first.rollback();
    second.rollback();
}

// Checks how transaction words are handled. An unknown word makes construction throw, and words
// are trimmed, case-insensitive and accepted with the isc_tpb_ prefix. The test also covers
// starting twice, writing in a read-only transaction, commitRetaining, committing twice, a
// harmless rollback and a refused setParameters.
void TestFbLayer::transactionWords()
{
    QVERIFY_THROWS_EXCEPTION(fb::Error, fb::Transaction(m_conn, {QStringLiteral("concurrency"),
                                                                  QStringLiteral("fast")}));
    fb::Transaction tx(m_conn, {QStringLiteral(" ISC_TPB_READ_COMMITTED "), QStringLiteral("Read")});
    // Both words are kept, and the second is read as "read" despite its case.
    QCOMPARE(tx.parameters().size(), 2);
    // Construction did not start the transaction, which is why start() succeeds here and a second
    // call throws.
    tx.start();
    QVERIFY(tx.isActive());
    QVERIFY_THROWS_EXCEPTION(fb::Error, tx.start()); // already active
    // A read-only transaction refuses writes.
    QVERIFY_THROWS_EXCEPTION(fb::Error, m_conn.executeImmediate(
                                            tx, QStringLiteral("INSERT INTO DOMAINS (NAME) VALUES ('x')")));
    // commitRetaining() commits the work but leaves the transaction active.
    tx.commitRetaining();
    QVERIFY(tx.isActive());
    tx.commit();
    QVERIFY(!tx.isActive());
    QVERIFY_THROWS_EXCEPTION(fb::Error, tx.commit());
    tx.rollback(); // nothing to do
    QVERIFY_THROWS_EXCEPTION(fb::Error, tx.setParameters({QStringLiteral("snapshot")}));
    // The refused setParameters() left the earlier word list as it was.
    QCOMPARE(tx.parameters().size(), 2); // unchanged
}

// A reader that does not read past another transaction's uncommitted
// version ("no_rec_version") waits for it, at most its lock_timeout.
void TestFbLayer::lockTimeoutBoundsAWait()
{
    // Construction throws for each of these: 0, a non-number and 86401.
    for (const char *bad : {"lock_timeout=0", "lock_timeout=x", "lock_timeout=86401"})
        QVERIFY_THROWS_EXCEPTION(fb::Error, fb::Transaction(m_conn, {QString::fromLatin1(bad)}));
    // The writer's uncommitted update of row 1 is the version the reader on the other attachment
    // has to wait for.
    fb::Transaction writer(m_conn);
    fb::Statement update(m_conn, writer, QStringLiteral("UPDATE DOMAINS SET DESCRIPTION = ? WHERE DOMAIN_IDX = 1"));
    update.execute(writer, {QStringLiteral("uncommitted")});
    // Another attachment: within one, the wait would be a deadlock at once.
    fb::Connection other;
    other.attach(m_db->measurementPath(), m_db->user(), m_db->password());
    // "Lock_Timeout=2" shows that the word is case-insensitive and that it carries its value in
    // seconds.
    fb::Transaction reader(other, {QStringLiteral("read_committed"), QStringLiteral("no_rec_version"),
                                   QStringLiteral("wait"), QStringLiteral("Lock_Timeout=2")});
    fb::Statement read(other, reader, QStringLiteral("SELECT DESCRIPTION FROM DOMAINS WHERE DOMAIN_IDX = 1"));
    QElapsedTimer waited;
    waited.start();
    try {
        // The wait and the error can surface in execute() or in next(), so both are inside the
        // try.
        read.execute(reader);
        read.next();
        QFAIL("read past an uncommitted version");
    } catch (const fb::Error &e) {
        // The engine's lock manager gives up within about a second of the
        // bound and names the read's conflict.
        QVERIFY2(e.hasGdsCode(isc_read_conflict) && e.sqlCode() == -913, qPrintable(e.message()));
        QVERIFY(!e.isConnectionLost());
    }
    // With a 2-second bound, the test accepts 1 to 5 seconds, which allows for the engine's own
    // timing.
    QVERIFY2(waited.elapsed() >= 1000 && waited.elapsed() < 5000, qPrintable(QString::number(waited.elapsed())));
    // Rolling back the writer restores row 1. The other connection detaches when it is destroyed
    // at the end of the function.
    reader.rollback();
    writer.rollback();
}

// A separate read_committed transaction counts MEASURE_UNIT. Work is discarded both by an explicit
// rollback and by destroying a transaction that a later execute() had restarted.
void TestFbLayer::rollbackAndDestructorDiscardWork()
{
    fb::Transaction read(m_conn, {QStringLiteral("read_committed"), QStringLiteral("read")});
    const QString countSql = QStringLiteral("SELECT COUNT(*) FROM MEASURE_UNIT");
    const qlonglong before = count(m_conn, read, countSql);
    {
        fb::Transaction tx(m_conn);
        fb::Statement st(m_conn, tx, QStringLiteral(
            "INSERT INTO MEASURE_UNIT (MEASURE_UNIT, MEASURE_UNIT_DSCR) VALUES (?, ?)"));
        st.execute(tx, {QStringLiteral("В"), QStringLiteral("Напряжение")});
        tx.rollback();
        QVERIFY(!tx.isActive());
        QCOMPARE(count(m_conn, read, countSql), before);
        // Executing on the rolled-back transaction starts it again, as isActive() shows.
        st.execute(tx, {QStringLiteral("А"), QStringLiteral("Ток")});
        QVERIFY(tx.isActive());
    } // destroyed while active: rolled back
    QCOMPARE(count(m_conn, read, countSql), before);
}

// Committing closes the statement's open cursor. value() then throws and next() returns false, and
// a new execute() restarts the transaction with a fresh cursor.
void TestFbLayer::commitClosesOpenCursor()
{
    fb::Transaction tx(m_conn);
    fb::Statement st(m_conn, tx, QStringLiteral("SELECT ERR_CODE FROM ERR_CODES ORDER BY ERR_CODE"));
    st.execute(tx);
    QVERIFY(st.next());
    // The lowest ERR_CODE in the fixture, which errorsCarryServerText reuses as a duplicate key.
    QCOMPARE(st.value(0).toInt(), 32752);
    tx.commit();
    QVERIFY_THROWS_EXCEPTION(fb::Error, st.value(0));
    QVERIFY(!st.next());
    // A new execution opens a new cursor in the restarted transaction.
    st.execute(tx);
    int n = 0;
    while (st.next())
        ++n;
    // The count includes the row read before the commit, because the new cursor starts from the
    // beginning.
    QCOMPARE(n, 15);
}

// Errors carry the server's text, SQL code and state, GDS codes, and in the message the step that
// failed. Wrong parameter counts or indexes are refused, and so is transaction-control SQL. Every
// failure happens inside one transaction, which stays usable to the end.
void TestFbLayer::errorsCarryServerText()
{
    fb::Transaction tx(m_conn);
    try {
        // The constructor prepares the SQL, so the error is thrown from here.
        fb::Statement st(m_conn, tx, QStringLiteral("SELECT * FROM NO_SUCH_TABLE"));
        QFAIL("prepared a select on a missing table");
    } catch (const fb::Error& e) {
        QVERIFY2(e.serverText().contains(QLatin1String("Table unknown")), qPrintable(e.message()));
        QVERIFY(e.serverText().contains(QLatin1String("NO_SUCH_TABLE")));
        QVERIFY(e.message().startsWith(QLatin1String("prepare")));
        QCOMPARE(e.sqlCode(), -204);
        QCOMPARE(e.sqlState(), QStringLiteral("42S02"));
        QVERIFY(!e.isConnectionLost());
    }
    try {
        fb::Statement st(m_conn, tx, QStringLiteral("INSERT INTO ERR_CODES (ERR_CODE) VALUES (?)"));
        // 32752 is already in ERR_CODES, as commitClosesOpenCursor reads.
        st.execute(tx, {32752});
        QFAIL("duplicate key accepted");
    } catch (const fb::Error& e) {
        QCOMPARE(e.sqlCode(), -803);
        QVERIFY(e.hasGdsCode(isc_unique_key_violation));
        QVERIFY(e.serverText().contains(QLatin1String("PK_ERR_CODES")));
    }
    try {
        // A value for a channel without a row is refused, not left orphaned.
        fb::Statement st(m_conn, tx, QStringLiteral(
            "INSERT INTO LOG (CHANNEL_ID, LOG_TIME, LOG_VALUE) VALUES (?, ?, ?)"));
        // Channel 0 has no row in CHANNELS.
        st.execute(tx, {0, QDateTime::currentDateTime(), 1.0});
        QFAIL("orphan value accepted");
    } catch (const fb::Error& e) {
        QVERIFY(e.hasGdsCode(isc_foreign_key));
    }
    fb::Statement st(m_conn, tx, QStringLiteral("SELECT ERR_CODE FROM ERR_CODES WHERE ERR_CODE = ?"));
    // Two values are given for a statement with one placeholder.
    QVERIFY_THROWS_EXCEPTION(fb::Error, st.execute(tx, {1, 2}));
    // Indexes start at 0, so 1 is past the only parameter.
    QVERIFY_THROWS_EXCEPTION(fb::Error, st.bind(1, 5));
    // Transaction control is refused as a prepared statement.
    QVERIFY_THROWS_EXCEPTION(fb::Error, fb::Statement(m_conn, tx, QStringLiteral("COMMIT")));
    tx.rollback();
}

// A failed attach leaves the connection detached, with the path and the server text in the error.
// Attaching while already attached throws and keeps the first path. A transaction of another
// connection cannot be used.
void TestFbLayer::attachErrors()
{
    fb::Connection c;
    const QString missing = m_db->folder() + QStringLiteral("/missing.fdb");
    try {
        c.attach(missing, m_db->user(), m_db->password());
        QFAIL("attached a missing file");
    } catch (const fb::Error& e) {
        // The message names the path, so a failed attach shows which file was meant.
        QVERIFY2(e.message().contains(missing), qPrintable(e.message()));
        QVERIFY(!e.serverText().isEmpty());
    }
    QVERIFY(!c.isConnected());
    QVERIFY(!c.ping());
    // Passing "WIN1251" as the character set makes attach throw, and the connection stays detached
    // for the next line.
    QVERIFY_THROWS_EXCEPTION(fb::Error, c.attach(m_db->measurementPath(), m_db->user(),
                                                 m_db->password(), QStringLiteral("WIN1251")));
    c.attach(m_db->measurementPath(), m_db->user(), m_db->password());
    // A second attach on a connected object throws, and path() still names the first database.
    QVERIFY_THROWS_EXCEPTION(fb::Error, c.attach(m_db->descriptorsPath(), m_db->user(),
                                                 m_db->password()));
    QCOMPARE(c.path(), m_db->measurementPath());
    // A transaction of one connection cannot run a statement of another.
    fb::Transaction other(m_conn);
    QVERIFY_THROWS_EXCEPTION(fb::Error, fb::Statement(c, other, QStringLiteral("SELECT 1 FROM RDB$DATABASE")));
    QVERIFY_THROWS_EXCEPTION(fb::Error, c.executeImmediate(other, QStringLiteral("DELETE FROM LOG")));
}

// Destroying the connection rolls back its active transaction and unprepares its statements. The
// Transaction and Statement objects live on: next() returns false, while execute() and start()
// throw.
void TestFbLayer::objectsOutliveTheirConnection()
{
    auto c = std::make_unique<fb::Connection>();
    c->attach(m_db->measurementPath(), m_db->user(), m_db->password());
    fb::Transaction tx(*c);
    fb::Statement st(*c, tx, QStringLiteral("SELECT ERR_CODE FROM ERR_CODES"));
    st.execute(tx);
    QVERIFY(st.next());
    c.reset(); // detaches: rolls back, frees the statement
    QVERIFY(!tx.isActive());
    // isPrepared() turned false without the statement itself being touched.
    QVERIFY(!st.isPrepared());
    QVERIFY(!st.next());
    QVERIFY_THROWS_EXCEPTION(fb::Error, st.execute(tx));
    QVERIFY_THROWS_EXCEPTION(fb::Error, tx.start());
}

// detach() can be called twice. After a re-attach, a statement prepared earlier must be prepared
// again with its own sql().
void TestFbLayer::detachTwiceAndReattach()
{
    fb::Connection c;
    c.attach(m_db->descriptorsPath(), m_db->user(), m_db->password());
    fb::Transaction tx(c, {QStringLiteral("concurrency"), QStringLiteral("wait")});
    fb::Statement st(c, tx, QStringLiteral("SELECT DEVDESCR FROM DEVICES WHERE ID_DEVICE = ?"));
    c.detach();
    c.detach();
    QVERIFY(!c.isConnected());
    c.attach(m_db->descriptorsPath(), m_db->user(), m_db->password());
    QVERIFY(c.ping());
    // The transaction was ended by the detach, and execute() starts it again on the new
    // attachment.
    st.prepare(tx, st.sql()); // statements are prepared anew after a reconnect
    st.execute(tx, {1000});
    QVERIFY(st.next());
    // Device 1000 in the descriptors database is named "Демо-прибор".
    QCOMPARE(st.value(0).toString(), QStringLiteral("Демо-прибор"));
}

// A transaction made on a follows the connection through move construction into b and move
// assignment into c. The moved-from object reports being detached, and detaching c ends the
// transaction.
void TestFbLayer::movedConnectionKeepsItsTransactions()
{
    fb::Connection a;
    a.attach(m_db->measurementPath(), m_db->user(), m_db->password());
    fb::Transaction tx(a);
    fb::Connection b(std::move(a));
    QVERIFY(!a.isConnected());
    QVERIFY(b.isConnected());
    // The fixture's measurement database holds three DEVICE rows.
    QCOMPARE(count(b, tx, QStringLiteral("SELECT COUNT(*) FROM DEVICE")), 3);
    fb::Connection c;
    c = std::move(b);
    QVERIFY(tx.isActive());
    c.detach();
    QVERIFY(!tx.isActive());
}

// The close of the program stops a statement that would run for minutes: the
// registered cancel asks the server from another thread, and the statement
// ends with "cancelled" at once.
void TestFbLayer::longStatementCancelledFromAnotherThread()
{
    // A connection of its own keeps the cancel away from m_conn.
    fb::Connection c;
    c.attach(m_db->measurementPath(), m_db->user(), m_db->password());
    // Atomic, because the worker sets it and the main thread polls it.
    std::atomic<bool> started{false};
    // Written by the worker, and read only after wait() returns.
    QString outcome;
    QThread *worker = QThread::create([&] {
        fb::Transaction tx(c, {QStringLiteral("read_committed"), QStringLiteral("read")});
        // The cancel callback stays registered while the worker's scope lasts, and CancelAll()
        // calls it. It captures c by reference, and c outlives the thread.
        LongOperations::Registration registered([&c] { LongOperations::CancelStatement(c); });
        // A four-way cross join grows as the fourth power of the table's size. For example, 300
        // rows give 300^4 = 8.1 × 10^9 combinations.
        fb::Statement st(c, tx, QStringLiteral("SELECT COUNT(*) FROM RDB$FIELDS A, RDB$FIELDS B, RDB$FIELDS C, RDB$FIELDS D"));
        // This is set after the prepare, so the main thread's wait is spent on the slow execute.
        started = true;
        try {
            st.execute(tx);
            st.next(); // the count is made while fetching
            outcome = QStringLiteral("ran to its end");
        } catch (const fb::Error &e) {
            // Any other error keeps its message, so a failed compare shows what happened.
            outcome = e.hasGdsCode(isc_cancelled) ? QStringLiteral("cancelled") : e.message();
        }
    });
    worker->start();
    // QTRY_VERIFY polls with the event loop running until the flag is set or its timeout passes.
    QTRY_VERIFY(started.load());
    QTest::qWait(300); // in the server's hands by now
    QElapsedTimer t;
    t.start();
    LongOperations::CancelAll();
    // The 30-second bound stops a cancel that never arrives from hanging the test run.
    QVERIFY(worker->wait(30000));
    // QThread::create returns a thread the caller owns, and it has finished by now.
    delete worker;
    QCOMPARE(outcome, QStringLiteral("cancelled"));
    QVERIFY2(t.elapsed() < 5000, qPrintable(QString::number(t.elapsed())));
    QVERIFY(c.ping()); // the connection itself goes on

    // An operation that ended is no longer asked.
    bool asked = false;
    {
        // The registration is dropped at the closing brace, so CancelAll() below must not call it.
        LongOperations::Registration ended([&asked] { asked = true; });
    }
    LongOperations::CancelAll();
    QVERIFY(!asked);
}

// The chart's reads without QVariant give what value() gives: the wall
// clock of a TIMESTAMP (before 1970 too) and scaled numbers; NULL is no value.
void TestFbLayer::rawReadsMatchValues()
{
    // Writes three timestamps with fixed numbers and then a row of NULLs. wallClockMSecs() and
    // number() must agree with value(), must throw on the wrong column type, and must return false
    // for NULL without touching their output.
    fb::Transaction tx(m_conn);
    fb::Statement insert(m_conn, tx, QStringLiteral(
        "INSERT INTO T (ID, C_TS, C_NUM, C_INT, C_DOUBLE, C_VARCHAR) VALUES (?, ?, ?, ?, ?, 'x')"));
    const QList<QDateTime> times = {QDateTime(QDate(2024, 3, 31), QTime(3, 30, 15, 250)),
                                    QDateTime(QDate(1969, 12, 31), QTime(23, 59, 59, 999)),
                                    QDateTime(QDate(1858, 11, 17), QTime(0, 0))};
    // Every earlier row in T has a lower ID, so ID >= first selects only the rows written here.
    const int first = m_nextId;
    for (const QDateTime &t : times)
        insert.execute(tx, {m_nextId++, t, -12.345, 7, 0.1});
    // Four NULLs, one for each placeholder after the ID.
    insert.execute(tx, {m_nextId++, QVariant(), QVariant(), QVariant(), QVariant()});
    fb::Statement read(m_conn, tx, QStringLiteral(
        "SELECT C_TS, C_NUM, C_INT, C_DOUBLE, C_VARCHAR FROM T WHERE ID >= ? ORDER BY ID"));
    read.execute(tx, {first});
    for (const QDateTime &t : times) {
        QVERIFY(read.next());
        qint64 wall = 0;
        QVERIFY(read.wallClockMSecs(0, wall));
        // wall counts milliseconds from 1970 as if the wall clock were UTC. For example,
        // 1969-12-31 23:59:59.999 gives -1.
        QCOMPARE(QDateTime::fromMSecsSinceEpoch(wall, Qt::UTC), QDateTime(t.date(), t.time(), Qt::UTC));
        for (int column = 1; column <= 3; ++column) {
            double x = 0;
            QVERIFY(read.number(column, x));
            // Columns 1 to 3 are NUMERIC, INTEGER and DOUBLE, holding -12.345, 7 and 0.1.
            QCOMPARE(x, read.value(column).toDouble());
        }
        // A text is no number, a number no date-time.
        double ignored = 0;
        QVERIFY_THROWS_EXCEPTION(fb::Error, read.number(4, ignored));
        QVERIFY_THROWS_EXCEPTION(fb::Error, read.wallClockMSecs(1, wall));
    }
    QVERIFY(read.next());
    qint64 wall = 42;
    double x = 42;
    // For NULL, both reads return false and leave the 42 placed beforehand unchanged.
    QVERIFY(!read.wallClockMSecs(0, wall));
    QVERIFY(!read.number(1, x));
    QCOMPARE(wall, 42);
    QCOMPARE(x, 42.0);
    // Rolling back drops the rows, but their IDs stay used up.
    tx.rollback();
}

// Each row gives the date-time bound, the server's CAST text of what was stored, and whether it
// reads back in local time or as a UTC-spec wall clock.
void TestFbLayer::timestampsAcrossSummerTime_data()
{
    QTest::addColumn<QDateTime>("bound");
    QTest::addColumn<QString>("stored"); // the server's own text of the TIMESTAMP
    QTest::addColumn<bool>("local");     // read back as a local date-time (else as a wall clock)
    // Kyiv: 2026-03-29 skips 03:00-03:59, 2025-10-26 has 03:00-03:59 twice.
    QTest::newRow("a wall clock in the skipped hour")
        << QDateTime(QDate(2026, 3, 29), QTime(3, 30), Qt::UTC) << "2026-03-29 03:30:00.0000" << false;
    // Qt keeps the date and time of this invalid local date-time. They are stored as given and
    // read back with UTC spec.
    QTest::newRow("Qt's invalid local date-time of the skipped hour")
        << QDateTime(QDate(2026, 3, 29), QTime(3, 45)) << "2026-03-29 03:45:00.0000" << false;
    // 04:00 exists locally, so it reads back as local time.
    QTest::newRow("the hour after it") << QDateTime(QDate(2026, 3, 29), QTime(4, 0)) << "2026-03-29 04:00:00.0000"
                                       << true;
    // An hour that occurs twice is still a valid local time and reads back as local.
    QTest::newRow("the repeated hour") << QDateTime(QDate(2025, 10, 26), QTime(3, 30)) << "2025-10-26 03:30:00.0000"
                                       << true;
    // A UTC-spec wall clock of the repeated hour reads back as local, because that hour exists
    // locally.
    QTest::newRow("a wall clock of the repeated hour")
        << QDateTime(QDate(2025, 10, 26), QTime(3, 30), Qt::UTC) << "2025-10-26 03:30:00.0000" << true;
}

// A TIMESTAMP holds the wall clock it was given in every hour of the local
// zone: the hour a change to summer time skips stores, binds in a WHERE and
// reads back as it was written.
void TestFbLayer::timestampsAcrossSummerTime()
{
    QFETCH(QDateTime, bound);
    QFETCH(QString, stored);
    QFETCH(bool, local);
    // kyiv is kept until the function ends, so the insert, the select and every conversion below
    // happen while it exists.
    const ZoneScope kyiv("Europe/Kyiv");

    const int id = m_nextId++;
    fb::Transaction tx(m_conn);
    fb::Statement insert(m_conn, tx, QStringLiteral("INSERT INTO T (ID, C_TS) VALUES (?, ?)"));
    insert.execute(tx, {id, bound});
    // The CAST shows the server's own text of the stored value, apart from any Qt conversion.
    // Matching C_TS against the bound value checks the WHERE binding too.
    fb::Statement read(m_conn, tx, QStringLiteral("SELECT C_TS, CAST(C_TS AS VARCHAR(30)) FROM T WHERE ID = ? AND C_TS = ?"));
    read.execute(tx, {id, bound});
    QVERIFY(read.next());
    QCOMPARE(read.value(1).toString(), stored);
    const QDateTime got = read.value(0).toDateTime();
    QVERIFY(got.isValid());
    // Whether the value comes back in local time or with UTC spec follows the data row's flag.
    QCOMPARE(got.timeSpec(), local ? Qt::LocalTime : Qt::UTC);
    QCOMPARE(got.date(), bound.date());
    QCOMPARE(got.time(), bound.time());
    qint64 wall = 0;
    QVERIFY(read.wallClockMSecs(0, wall));
    QCOMPARE(QDateTime::fromMSecsSinceEpoch(wall, Qt::UTC), QDateTime(bound.date(), bound.time(), Qt::UTC));
    // The cursor is closed before the commit ends the transaction.
    read.close();
    tx.commit();
}

// Builds main() so that it runs the test slots without a GUI application object.
QTEST_GUILESS_MAIN(TestFbLayer)
// Which host and port an attach reaches, for bounding it in time; a local
// path (no host) is attached without a bound.
void TestFbLayer::serverOfConnectionStrings_data()
{
    // Each row gives a connection string, the host it reaches (empty for a local attach) and the
    // port.
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("host");
    QTest::addColumn<int>("port");
    QTest::newRow("local") << "/var/db/TLDBase.fdb" << "" << 0;
    QTest::newRow("relative") << "Data/TLDBase.fdb" << "" << 0;
    // The single drive letter before the colon is not taken as a host.
    QTest::newRow("windows drive") << "C:\\Data\\TLDBase.fdb" << "" << 0;
    // Without a port, the host gets 3050, the Firebird default.
    QTest::newRow("host") << "server:/var/db/TLDBase.fdb" << "server" << 3050;
    QTest::newRow("host and windows path") << "server:C:\\Data\\TLDBase.fdb" << "server" << 3050;
    QTest::newRow("host/port") << "127.0.0.1/3051:/var/db/a.fdb" << "127.0.0.1" << 3051;
    // The service name gds_db is expected to give 3050.
    QTest::newRow("host/service") << "server/gds_db:/var/db/a.fdb" << "server" << 3050;
    QTest::newRow("alias") << "server:measurements" << "server" << 3050;
    // The brackets around an IPv6 address are removed from the host.
    QTest::newRow("v6") << "[::1]/3052:/var/db/a.fdb" << "::1" << 3052;
    QTest::newRow("url") << "inet://server:3053//var/db/a.fdb" << "server" << 3053;
    QTest::newRow("url, no port") << "inet4://server/measurements" << "server" << 3050;
    QTest::newRow("url v6") << "inet6://[::1]:3054/a" << "::1" << 3054;
    // xnet names a local attachment, so no host is expected.
    QTest::newRow("xnet") << "xnet://measurements" << "" << 0;
}

void TestFbLayer::serverOfConnectionStrings()
{
    QFETCH(QString, path);
    QFETCH(QString, host);
    QFETCH(int, port);
    // serverOf() is static and returns the host and port as a pair.
    const auto [h, p] = fb::Connection::serverOf(path);
    QCOMPARE(h, host);
    // The port is checked only when a host is expected, because local rows give 0.
    if (!host.isEmpty())
        QCOMPARE(int(p), port);
}

#include "tst_fblayer.moc"
