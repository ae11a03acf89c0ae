// The chart's fill job against a real embedded database: rows come back as
// stored, read on the job's own thread; a newer fill makes an older one
// stale; closing the program stops a fill under way.

#include "DbFixture.h"
#include "ZoneScope.h"

#include "LocalClock.h"
#include "LongOperations.h"
#include "chart/ChartFillJob.h"
#include "fb/Connection.h"
#include "fb/Statement.h"
#include "fb/Transaction.h"

#include <QThread>
#include <QtTest>

namespace {

constexpr int kChannel = 1;
constexpr int kOther = 2;

QDateTime wholeSeconds(const QDateTime &t)
{
    return QDateTime::fromSecsSinceEpoch(t.toSecsSinceEpoch());
}

} // namespace

class TestChartFill : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();

    void rowsAsStoredOnTheJobsThread_data();
    void rowsAsStoredOnTheJobsThread();
    void skippedHourBetweenItsNeighbours_data();
    void skippedHourBetweenItsNeighbours();
    void unreachableDatabaseSaysSo();
    void newerFillMakesTheOlderStale();
    void closingStopsAFillUnderWay();

private:
    void store(int channel, const QList<QPair<QDateTime, double>> &rows);
    // count rows of channel, one a second back from now, in the database itself.
    void storeMany(int channel, int count);
    AttachParams source() const { return {m_db.measurementPath(), m_db.user(), m_db.password()}; }

    DbFixture m_db;
    QDateTime m_now;
};

void TestChartFill::initTestCase()
{
    LocalClock::PinSystemZone();
    QVERIFY2(m_db.isValid(), qPrintable(m_db.error()));
}

void TestChartFill::init()
{
    fb::Connection c;
    c.attach(m_db.measurementPath(), m_db.user(), m_db.password());
    fb::Transaction tx(c, {QStringLiteral("concurrency"), QStringLiteral("wait")});
    c.executeImmediate(tx, QStringLiteral("DELETE FROM LOG"));
    tx.commit();
    m_now = wholeSeconds(QDateTime::currentDateTime());
}

void TestChartFill::store(int channel, const QList<QPair<QDateTime, double>> &rows)
{
    fb::Connection c;
    c.attach(m_db.measurementPath(), m_db.user(), m_db.password());
    fb::Transaction tx(c, {QStringLiteral("concurrency"), QStringLiteral("wait")});
    fb::Statement insert(c, tx, QStringLiteral("INSERT INTO LOG (CHANNEL_ID, LOG_TIME, LOG_VALUE) VALUES (?, ?, ?)"));
    for (const auto &[time, value] : rows)
        insert.execute(tx, {channel, time, value});
    tx.commit();
}

void TestChartFill::storeMany(int channel, int count)
{
    fb::Connection c;
    c.attach(m_db.measurementPath(), m_db.user(), m_db.password());
    fb::Transaction tx(c, {QStringLiteral("concurrency"), QStringLiteral("wait")});
    c.executeImmediate(tx, QStringLiteral("EXECUTE BLOCK AS DECLARE I INTEGER = 0; BEGIN"
                                          " WHILE (I < %1) DO BEGIN"
                                          " INSERT INTO LOG (CHANNEL_ID, LOG_TIME, LOG_VALUE)"
                                          " VALUES (%2, DATEADD(SECOND, -:I - 1, CAST('NOW' AS TIMESTAMP)), MOD(:I, 100));"
                                          " I = I + 1; END END")
                               .arg(count)
                               .arg(channel));
    tx.commit();
}

void TestChartFill::rowsAsStoredOnTheJobsThread_data()
{
    QTest::addColumn<QList<int>>("secondsAgo"); // negative: stored ahead of this clock
    QTest::addColumn<QList<int>>("shown");      // the rows the fill gives, oldest first (indexes)
    QTest::newRow("none") << QList<int>{} << QList<int>{};
    QTest::newRow("a few") << QList<int>{3600, 600, 60} << QList<int>{0, 1, 2};
    QTest::newRow("older than the window") << QList<int>{2 * 86400, 60} << QList<int>{1};
    QTest::newRow("another station ahead") << QList<int>{60, -30} << QList<int>{0, 1};
}

void TestChartFill::rowsAsStoredOnTheJobsThread()
{
    QFETCH(QList<int>, secondsAgo);
    QFETCH(QList<int>, shown);
    QList<QPair<QDateTime, double>> rows;
    for (int i = 0; i < secondsAgo.size(); ++i)
        rows.append({m_now.addSecs(-secondsAgo[i]), 10.0 + i});
    store(kChannel, rows);
    store(kOther, {{m_now.addSecs(-5), 99.0}}); // never among the channel's rows

    ChartFillJob job;
    QList<ChartFillRows> got;
    QList<QThread *> threads;
    connect(&job, &ChartFillJob::Filled, &job, [&](quint64, const ChartFillRows &) {
        threads << QThread::currentThread();
    }, Qt::DirectConnection);
    connect(&job, &ChartFillJob::Filled, this, [&](quint64 ticket, const ChartFillRows &r) {
        QCOMPARE(ticket, job.Ticket());
        got << r;
    });
    job.Start(source(), {ChartFillRequest{kChannel, m_now.addDays(-1), m_now, 200}});
    QVERIFY(job.IsBusy());
    job.Wait();
    QCOMPARE(got.size(), 1);
    QCOMPARE(threads.size(), 1);
    QVERIFY(threads[0] != QThread::currentThread());
    const ChartFillRows &r = got[0];
    QVERIFY2(r.Ok, qPrintable(r.Error));
    QCOMPARE(r.ChannelId, kChannel);
    QCOMPARE(r.Rows, qint64(shown.size()));
    QCOMPARE(r.Points.size(), shown.size());
    for (int i = 0; i < shown.size(); ++i) {
        QCOMPARE(qint64(r.Points[i].x()), LocalClock::ViewMSecs(rows[shown[i]].first));
        QCOMPARE(r.Points[i].y(), rows[shown[i]].second);
    }
    if (!shown.isEmpty()) {
        QCOMPARE(r.NewestTime, rows[shown.last()].first);
        QCOMPARE(r.NewestValue, rows[shown.last()].second);
    } else {
        QVERIFY(!r.NewestTime.isValid());
    }
}

void TestChartFill::skippedHourBetweenItsNeighbours_data()
{
    QTest::addColumn<QByteArray>("zone");
    QTest::addColumn<QDate>("night");  // a night summer time begins: an hour of its clock is skipped
    QTest::newRow("Europe/Kyiv") << QByteArray("Europe/Kyiv") << QDate(2026, 3, 29);
    QTest::newRow("Australia/Sydney") << QByteArray("Australia/Sydney") << QDate(2025, 10, 5);
    QTest::newRow("America/New_York") << QByteArray("America/New_York") << QDate(2026, 3, 8);
}

// A logger's records every 5 minutes from 01:00 to 05:00 of its clock, the
// skipped hour's among them as stored: the fill draws each at its own wall
// clock, in order, the skipped hour's between 02:55 (or 01:55) and the hour
// after, never on top of the next hour's points nor hours away.
void TestChartFill::skippedHourBetweenItsNeighbours()
{
    QFETCH(QByteArray, zone);
    QFETCH(QDate, night);
    const ZoneScope scope(zone.constData());
    QList<QPair<QDateTime, double>> rows;
    QList<bool> skipped;
    for (int minutes = 60; minutes <= 300; minutes += 5) {
        const QTime clock = QTime(0, 0).addSecs(minutes * 60);
        rows.append({LocalClock::At(night, clock), double(minutes)});
        skipped.append(rows.last().first.timeSpec() == Qt::UTC);
    }
    QCOMPARE(skipped.count(true), 12);
    store(kChannel, rows);

    ChartFillJob job;
    QList<ChartFillRows> got;
    connect(&job, &ChartFillJob::Filled, this, [&](quint64, const ChartFillRows &r) { got << r; });
    // Buckets of a few seconds over the day: every row is a point of its own.
    job.Start(source(), {ChartFillRequest{kChannel, QDateTime(night, QTime(0, 0)), QDateTime(night.addDays(1), QTime(0, 0)),
                                          20000}});
    job.Wait();
    QCOMPARE(got.size(), 1);
    const ChartFillRows &r = got[0];
    QVERIFY2(r.Ok, qPrintable(r.Error));
    QCOMPARE(r.Points.size(), rows.size());
    for (qsizetype i = 0; i < rows.size(); ++i) {
        QCOMPARE(r.Points[i].y(), rows[i].second);
        QCOMPARE(LocalClock::ViewTimeAt(qint64(r.Points[i].x())).time(), rows[i].first.time());
        if (i > 0)
            QVERIFY2(r.Points[i - 1].x() < r.Points[i].x(), qPrintable(rows[i].first.toString()));
    }
    QCOMPARE(r.NewestTime, rows.last().first);
}

void TestChartFill::unreachableDatabaseSaysSo()
{
    ChartFillJob job;
    QList<ChartFillRows> got;
    connect(&job, &ChartFillJob::Filled, this, [&](quint64, const ChartFillRows &r) { got << r; });
    job.Start({m_db.folder() + QStringLiteral("/none.fdb"), m_db.user(), m_db.password()},
              {ChartFillRequest{kChannel, m_now.addDays(-1), m_now, 200},
               ChartFillRequest{kOther, m_now.addDays(-1), m_now, 200}});
    job.Wait();
    QCOMPARE(got.size(), 2);
    for (const ChartFillRows &r : std::as_const(got)) {
        QVERIFY(!r.Ok);
        QVERIFY(!r.Error.isEmpty());
        QVERIFY(r.Points.isEmpty());
    }
    QCOMPARE(got[0].ChannelId, kChannel);
    QCOMPARE(got[1].ChannelId, kOther);
}

void TestChartFill::newerFillMakesTheOlderStale()
{
    storeMany(kChannel, 100000);
    store(kOther, {{m_now.addSecs(-5), 7.0}});
    ChartFillJob job;
    QList<QPair<quint64, int>> current; // what reached the owner as current
    connect(&job, &ChartFillJob::Filled, this, [&](quint64 ticket, const ChartFillRows &r) {
        if (ticket == job.Ticket())
            current << qMakePair(ticket, r.ChannelId);
    });
    const quint64 first = job.Start(source(), {ChartFillRequest{kChannel, m_now.addDays(-7), m_now, 200}});
    const quint64 second = job.Start(source(), {ChartFillRequest{kOther, m_now.addDays(-7), m_now, 200},
                                                ChartFillRequest{kChannel, m_now.addDays(-1), m_now, 200}});
    QVERIFY(second > first);
    job.Wait();
    QCOMPARE(current, (QList<QPair<quint64, int>>{{second, kOther}, {second, kChannel}}));
    QVERIFY(!job.IsBusy());
}

void TestChartFill::closingStopsAFillUnderWay()
{
    store(kChannel, {{m_now.addSecs(-60), 1.0}});
    ChartFillJob job;
    int read = 0;
    QList<ChartFillRows> got;
    // The close hook runs while the fill is under way (right after its
    // first channel, on the job's thread).
    const auto hook = connect(&job, &ChartFillJob::Filled, &job, [&](quint64, const ChartFillRows &) {
        if (++read == 1)
            LongOperations::CancelAll();
    }, Qt::DirectConnection);
    connect(&job, &ChartFillJob::Filled, this, [&](quint64 ticket, const ChartFillRows &r) {
        if (ticket == job.Ticket())
            got << r;
    });
    job.Start(source(), {ChartFillRequest{kChannel, m_now.addDays(-1), m_now, 200},
                         ChartFillRequest{kOther, m_now.addDays(-1), m_now, 200},
                         ChartFillRequest{kChannel, m_now.addDays(-2), m_now, 200}});
    job.Wait();
    QVERIFY(!job.IsBusy());
    QCOMPARE(read, 1);      // the rest was never read
    QVERIFY(got.isEmpty()); // and nothing of it is shown

    // The job serves the next fill as before.
    disconnect(hook);
    job.Start(source(), {ChartFillRequest{kChannel, m_now.addDays(-1), m_now, 200}});
    job.Wait();
    QCOMPARE(got.size(), 1);
    QVERIFY(got[0].Ok);
    QCOMPARE(got[0].Rows, qint64(1));
}

QTEST_GUILESS_MAIN(TestChartFill)
#include "tst_chartfill.moc"
