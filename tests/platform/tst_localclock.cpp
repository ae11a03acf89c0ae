#include "LocalClock.h"

#include <QDateTime>
#include <QtTest>

#include <cstdlib>
#include <limits>
#include <ctime>

// Local time and wall clocks, minute by minute around the offset changes of
// zones that have them.
class TestLocalClock : public QObject
{
    Q_OBJECT
private slots:
    void cleanup();
    void pinsOnlyAnUnsetZone();
    void viewKeepsWallOrder_data();
    void viewKeepsWallOrder();
    void wallClocksAcrossSummerTime_data();
    void wallClocksAcrossSummerTime();

private:
    QByteArray m_tz = qgetenv("TZ");
    bool m_hadTz = qEnvironmentVariableIsSet("TZ");
};

void TestLocalClock::cleanup()
{
    if (m_hadTz)
        qputenv("TZ", m_tz);
    else
        qunsetenv("TZ");
    ::tzset();
}

void TestLocalClock::pinsOnlyAnUnsetZone()
{
    const QDateTime summer(QDate(2024, 7, 1), QTime(12, 0));
    qunsetenv("TZ");
    ::tzset();
    const qint64 before = summer.toMSecsSinceEpoch();
    QVERIFY(LocalClock::PinSystemZone());
    QVERIFY(qEnvironmentVariableIsSet("TZ"));
    // The same zone as before, only pinned.
    QCOMPARE(QDateTime(QDate(2024, 7, 1), QTime(12, 0)).toMSecsSinceEpoch(), before);

    qputenv("TZ", "Asia/Tokyo");
    QVERIFY(!LocalClock::PinSystemZone());
    QCOMPARE(qgetenv("TZ"), QByteArray("Asia/Tokyo"));
}

void TestLocalClock::viewKeepsWallOrder_data()
{
    QTest::addColumn<QByteArray>("zone");
    QTest::addColumn<QDateTime>("around");
    // Summer time starts and ends; a half-hour change; a zone without any.
    QTest::newRow("Kyiv spring") << QByteArray("Europe/Kyiv") << QDateTime(QDate(2026, 3, 29), QTime(3, 0));
    QTest::newRow("Kyiv autumn") << QByteArray("Europe/Kyiv") << QDateTime(QDate(2025, 10, 26), QTime(3, 30));
    QTest::newRow("Sydney spring") << QByteArray("Australia/Sydney") << QDateTime(QDate(2025, 10, 5), QTime(2, 0));
    QTest::newRow("New York spring") << QByteArray("America/New_York")
                                     << QDateTime(QDate(2026, 3, 8), QTime(2, 0));
    QTest::newRow("Lord Howe autumn") << QByteArray("Australia/Lord_Howe")
                                      << QDateTime(QDate(2024, 4, 7), QTime(1, 45));
    QTest::newRow("UTC") << QByteArray("UTC0") << QDateTime(QDate(2024, 3, 31), QTime(3, 0));
}

// The views' one conversion of a stored time: every 20 s over four hours
// around the change, each time as the storage reads it back (LocalClock::At)
// is placed at its own wall clock, in the wall clock's order, and read back
// as that wall clock: a skipped hour's time between its neighbours, none
// moved by the zone's offset.
void TestLocalClock::viewKeepsWallOrder()
{
    QFETCH(QByteArray, zone);
    QFETCH(QDateTime, around);
    qputenv("TZ", zone);
    ::tzset();
    const QDateTime centre(around.date(), around.time(), Qt::UTC);
    qint64 before = std::numeric_limits<qint64>::min();
    for (qint64 s = -2 * 3600; s <= 2 * 3600; s += 20) {
        const QDateTime wall = centre.addSecs(s);
        const QDateTime stored = LocalClock::At(wall.date(), wall.time());
        const qint64 at = LocalClock::ViewMSecs(stored);
        QCOMPARE(at, wall.toMSecsSinceEpoch());
        QVERIFY(at > before);
        before = at;
        const QDateTime shown = LocalClock::ViewTime(stored);
        QCOMPARE(shown.date(), wall.date());
        QCOMPARE(shown.time(), wall.time());
        QCOMPARE(LocalClock::ViewTimeAt(at), shown);
    }
}

void TestLocalClock::wallClocksAcrossSummerTime_data()
{
    QTest::addColumn<QDate>("date");
    QTest::addColumn<QTime>("time");
    QTest::addColumn<bool>("local"); // the zone has that moment
    // Kyiv: 2026-03-29 skips 03:00-03:59, 2025-10-26 has 03:00-03:59 twice.
    QTest::newRow("before the skipped hour") << QDate(2026, 3, 29) << QTime(2, 59, 59) << true;
    QTest::newRow("in the skipped hour") << QDate(2026, 3, 29) << QTime(3, 0) << false;
    QTest::newRow("the skipped hour's last minute") << QDate(2026, 3, 29) << QTime(3, 59, 59, 999) << false;
    QTest::newRow("after the skipped hour") << QDate(2026, 3, 29) << QTime(4, 0) << true;
    QTest::newRow("in the repeated hour") << QDate(2025, 10, 26) << QTime(3, 30) << true;
    QTest::newRow("an ordinary day") << QDate(2025, 7, 1) << QTime(12, 0) << true;
}

// A clock's date and time carried as they read in every hour: local where
// the zone has them, a wall clock in UTC where it skips them; compared by
// the clock either way.
void TestLocalClock::wallClocksAcrossSummerTime()
{
    QFETCH(QDate, date);
    QFETCH(QTime, time);
    QFETCH(bool, local);
    qputenv("TZ", "Europe/Kyiv");
    ::tzset();
    const QDateTime at = LocalClock::At(date, time);
    QVERIFY(at.isValid());
    QCOMPARE(at.timeSpec(), local ? Qt::LocalTime : Qt::UTC);
    QCOMPARE(at.date(), date);
    QCOMPARE(at.time(), time);
    const QDateTime wall = LocalClock::Wall(at);
    QCOMPARE(wall, QDateTime(date, time, Qt::UTC));
    // Qt's own local date-time of the skipped hour is invalid, and still
    // holds its wall clock.
    QCOMPARE(LocalClock::Wall(QDateTime(date, time)), wall);
    // Against the minutes around it, of either kind.
    const QDateTime before = LocalClock::At(date, time).addSecs(-3600 * 2);
    const QDateTime after = LocalClock::At(date.addDays(1), time);
    QVERIFY(LocalClock::WallBefore(before, at));
    QVERIFY(LocalClock::WallBefore(at, after));
    QVERIFY(!LocalClock::WallBefore(at, at));
    QVERIFY(!LocalClock::At(date, QTime()).isValid());
}

QTEST_GUILESS_MAIN(TestLocalClock)
#include "tst_localclock.moc"
