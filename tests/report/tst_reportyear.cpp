// Reports over a year of readings (two channels every minute of 2023,
// 1 051 200 rows) on an embedded database of their own, through the report
// job as the preview runs it: a table too large to be made is said so with
// its limit before any question and with its memory bounded, a smaller one
// is still asked about; the shipped chart over the year stops within a
// second of Cancel or of the program's close once its rows are read.

#include "DbFixture.h"
#include "ProcessMemory.h"
#include "ProcessThreads.h"
#include "TestEnv.h"

#include "LongOperations.h"
#include "ReportFilters.h"
#include "ReportDocument.h"
#include "ReportJob.h"
#include "ReportTemplate.h"
#include "ReportVariables.h"
#include "TemplateExpander.h"
#include "fb/Connection.h"
#include "fb/Statement.h"
#include "fb/Transaction.h"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

namespace {

const QDateTime kYear(QDate(2023, 1, 1), QTime(0, 0));
constexpr int kMinutes = 365 * 24 * 60;

QString templatePath(const QString &relative)
{
    return TestEnv::sourceDir() + QStringLiteral("resources/report/") + relative;
}

// The demo device's channels 1 and 2 from..to, as the report form sets them.
ReportVariables channels12(const QDateTime &from, const QDateTime &to, const QString &chartDir)
{
    QList<ReportChannel> channels;
    for (int i = 0; i < 4; ++i)
        channels.append({i + 1, i + 1, QStringLiteral("Канал %1").arg(i + 1), i < 2});
    ReportFilters f;
    f.BuildFilters(channels, from, to);
    ReportVariables v;
    SetReportVariables(v, f, {QString(), QString(), 1, 1, chartDir});
    return v;
}

} // namespace

class TestReportYear : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void tooLargeIsSaidFirst_data();
    void tooLargeIsSaidFirst();
    void yearChartIsMade();
    void yearChartStopsWithinASecond_data();
    void yearChartStopsWithinASecond();

private:
    void startYearChart(ReportJob &job, QElapsedTimer &read);
    qint64 m_afterRows = -1;  // ms from the chart's rows read to its end
    ReportSource source() const { return {m_db.measurementPath(), m_db.user(), m_db.password()}; }
    DbFixture m_db;
    QTemporaryDir m_out;
};

void TestReportYear::initTestCase()
{
    QVERIFY2(m_db.isValid(), qPrintable(m_db.error()));
    // Written by the server in one statement: a million rows in seconds.
    fb::Connection c;
    c.attach(m_db.measurementPath(), m_db.user(), m_db.password());
    fb::Transaction tx(c);
    fb::Statement fill(c, tx,
                       QStringLiteral("EXECUTE BLOCK AS DECLARE N INTEGER = 0; DECLARE T TIMESTAMP; BEGIN "
                                      "WHILE (N < %1) DO BEGIN T = DATEADD(N MINUTE TO TIMESTAMP '2023-01-01 00:00:00'); "
                                      "INSERT INTO LOG (CHANNEL_ID, LOG_TIME, LOG_VALUE) VALUES (1, :T, MOD(:N, 977) / 10.0); "
                                      "INSERT INTO LOG (CHANNEL_ID, LOG_TIME, LOG_VALUE) VALUES (2, :T, 50 + MOD(:N, 313) / 7.0); "
                                      "N = N + 1; END END")
                           .arg(kMinutes));
    fill.execute(tx);
    tx.commit();
    c.detach();
}

void TestReportYear::tooLargeIsSaidFirst_data()
{
    QTest::addColumn<int>("days");   // of the period from the year's start
    QTest::addColumn<int>("limit");  // pages past which the operator is asked (0: never)
    QTest::addColumn<int>("asked");  // questions that came (each answered "no")
    QTest::addColumn<int>("outcome");
    QTest::addColumn<int>("rows");  // read at most
    // The program's default limit: where it would ask, at 100 000 rows, the
    // year is counted and found past what a report holds.
    QTest::newRow("a year, asked past 2000 pages") << 365 << 2000 << 0 << int(ReportJob::Failed) << 100352;
    // Read until the rows would make more text than a report holds.
    QTest::newRow("a year, never asked") << 365 << 0 << 0 << int(ReportJob::Failed) << 600000;
    // A month can be made: it is asked about as before.
    QTest::newRow("a month, asked past 1000 pages") << 31 << 1000 << 1 << int(ReportJob::Cancelled) << 50176;
}

// The shipped channel values over a period: a report that cannot be made
// (its text past what a report holds) is said so, naming the template, the
// limit and a shorter period, without a question before it and without
// reading more rows than a report can show; a report that can be made is
// asked about as before.
void TestReportYear::tooLargeIsSaidFirst()
{
    QFETCH(int, days);
    QFETCH(int, limit);
    QFETCH(int, asked);
    QFETCH(int, outcome);
    QFETCH(int, rows);
    ReportRequest request;
    request.Template = ReportTemplate::Load(templatePath(QStringLiteral("Значения каналов.zrep")));
    request.Variables = channels12(kYear, kYear.addDays(days).addSecs(-1), m_out.path() + '/');
    request.AskAfterPages = limit;
    ReportJob job;
    int questions = 0;
    qint64 rowsRead = 0;
    connect(&job, &ReportJob::askToGoOn, this, [&](qint64, int) {
        ++questions;
        job.answer(false);
    });
    connect(&job, &ReportJob::progress, this, [&](const QString &stage, qint64 count) {
        if (stage == QLatin1String("rows"))
            rowsRead = std::max(rowsRead, count);
    });
    QSignalSpy finished(&job, &ReportJob::finished);
    const qint64 before = ResidentKiB();
    qint64 most = before;
    QVERIFY(job.Start(source(), request));
    QElapsedTimer clock;
    clock.start();
    while (finished.isEmpty() && clock.elapsed() < 120000) {
        finished.wait(50);
        most = std::max(most, ResidentKiB());
    }
    QCOMPARE(finished.count(), 1);
    QCOMPARE(questions, asked);
    QCOMPARE(finished.first().at(0).value<ReportJob::Outcome>(), ReportJob::Outcome(outcome));
    QVERIFY2(rowsRead <= rows, qPrintable(QString::number(rowsRead)));
    if (outcome == ReportJob::Failed) {
        const QString message = finished.first().at(1).toString();
        const QString named = TemplateExpander::NamedTemplate(request.Template.Name(QString()));
        QVERIFY2(message.startsWith(named) && message.contains(QStringLiteral("64 млн"))
                     && message.contains(QStringLiteral("более короткий период")),
                 qPrintable(message));
        // Well short of the year's rows, and of the memory they took (500 MB
        // and more).
        QVERIFY2(most - before < 300 * 1024, qPrintable(QStringLiteral("%1 MiB more").arg((most - before) / 1024)));
    }
}

// Starts the shipped chart over the year; read: started once its rows are
// all read.
void TestReportYear::startYearChart(ReportJob &job, QElapsedTimer &read)
{
    ReportRequest request;
    request.Template = ReportTemplate::Load(templatePath(QStringLiteral("Графики/График каналов.zrep")));
    request.Variables = channels12(kYear, kYear.addDays(365).addSecs(-1), m_out.path() + '/');
    connect(&job, &ReportJob::progress, this, [&read](const QString &stage, qint64 count) {
        if (stage == QLatin1String("rows") && count > 2 * kMinutes - 512 && !read.isValid())
            read.start();
    });
    QVERIFY(job.Start(source(), request));
}

// The chart is made, its points turned into series and painted after the
// rows are read; how long that takes here tells the next test when to stop it.
void TestReportYear::yearChartIsMade()
{
    ReportJob job;
    QElapsedTimer read;
    QSignalSpy finished(&job, &ReportJob::finished);
    QSignalSpy prepared(&job, &ReportJob::prepared);
    startYearChart(job, read);
    QVERIFY(finished.wait(180000));
    QCOMPARE(finished.first().at(0).value<ReportJob::Outcome>(), ReportJob::Done);
    QVERIFY(read.isValid());
    m_afterRows = read.elapsed();
    QCOMPARE(prepared.count(), 1);
    const auto body = prepared.first().at(1).value<ReportDocument::BodyPtr>();
    QVERIFY(body && !body->Charts.value(QStringLiteral("DBGraph")).isNull());
}

void TestReportYear::yearChartStopsWithinASecond_data()
{
    QTest::addColumn<bool>("close");  // the program's close, else Cancel
    QTest::newRow("Cancel") << false;
    QTest::newRow("the program's close") << true;
}

// The same chart stopped halfway through what follows its rows (the points
// painted, above all): the report ends within a second, and its thread with
// it.
void TestReportYear::yearChartStopsWithinASecond()
{
    QFETCH(bool, close);
    if (m_afterRows < 0)
        QSKIP("the chart was not made whole first");
    ReportJob job;
    QElapsedTimer read;
    QSignalSpy finished(&job, &ReportJob::finished);
    startYearChart(job, read);
    QTRY_VERIFY_WITH_TIMEOUT(read.isValid() || !finished.isEmpty(), 180000);
    while (read.elapsed() < m_afterRows / 2 && finished.isEmpty())
        finished.wait(10);
    QVERIFY2(finished.isEmpty(), qPrintable(QStringLiteral("done %1 ms after the rows").arg(read.elapsed())));
    QElapsedTimer stopping;
    stopping.start();
    if (close)
        LongOperations::CancelAll();
    else
        job.cancel();
    QVERIFY(finished.wait(30000));
    QVERIFY2(stopping.elapsed() < 1000, qPrintable(QStringLiteral("%1 ms after the stop, %2 ms after the rows")
                                                       .arg(stopping.elapsed())
                                                       .arg(read.elapsed())));
    QCOMPARE(finished.first().at(0).value<ReportJob::Outcome>(), ReportJob::Cancelled);
    QTRY_COMPARE_WITH_TIMEOUT(ThreadsNamed(QStringLiteral("Report")), 0, 1000);
}

QTEST_MAIN(TestReportYear)
#include "tst_reportyear.moc"
