// Reports against a real demo database: the filters parse in Firebird and
// select exactly the checked channels' rows of the period, the error report
// query, and PDFs written by the program as poppler reads them.

#include "DbFixture.h"
#include "DisplayFormat.h"
#include "TestEnv.h"

#include "ErrorReport.h"
#include "FbSqlRunner.h"
#include "ReportDocument.h"
#include "ReportEngine.h"
#include "ReportFilters.h"
#include "ReportJob.h"
#include "ReportOutput.h"
#include "ReportTemplate.h"
#include "fb/Connection.h"
#include "fb/Statement.h"
#include "fb/Transaction.h"
#include "storage/Database.h"

#include <QDataStream>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QElapsedTimer>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>
#include <sys/sysmacros.h>

namespace {

const QDateTime kDay(QDate(2024, 3, 10), QTime(0, 0, 0));

QString run(const QString &program, const QStringList &args)
{
    QProcess p;
    p.start(program, args);
    if (!p.waitForFinished(30000) || p.exitCode() != 0)
        return QStringLiteral("<failed: %1>").arg(QString::fromUtf8(p.readAllStandardError()));
    return QString::fromUtf8(p.readAllStandardOutput());
}

int pdfPages(const QString &pdf)
{
    const QString info = run(QStringLiteral("pdfinfo"), {pdf});
    for (const QString &line : info.split(QLatin1Char('\n')))
        if (line.startsWith(QLatin1String("Pages:")))
            return line.mid(6).trimmed().toInt();
    return -1;
}

QString pdfPageText(const QString &pdf, int page)
{
    return run(QStringLiteral("pdftotext"),
               {QStringLiteral("-f"), QString::number(page), QStringLiteral("-l"), QString::number(page),
                QStringLiteral("-layout"), pdf, QStringLiteral("-")});
}

QString templatePath(const QString &relative)
{
    return TestEnv::sourceDir() + QStringLiteral("resources/report/") + relative;
}

// Alarm episodes of channel 4 in December 2025, each marked by its VAL_SET;
// an invalid end: open still.
struct Episode
{
    int Mark;
    QDateTime Start, End;
};
QDateTime dec(int day, int hour, int minute = 0)
{
    return QDateTime(QDate(2025, 12, day), QTime(hour, minute));
}
const QList<Episode> &decemberEpisodes()
{
    static const QList<Episode> list{
        {1, dec(8, 10), dec(9, 8)},     // closed before the 10th
        {2, dec(9, 10), dec(10, 12)},   // began before the 10th, ended on it
        {3, dec(11, 8), dec(11, 9)},    // within 10-12
        {4, dec(12, 20), dec(14, 6)},   // began on the 12th, ended after it
        {5, dec(9, 6), dec(13, 7)},     // spans 10-12
        {6, dec(11, 15), QDateTime()},  // open, began on the 11th
        {7, dec(16, 9), QDateTime()},   // open, began on the 16th (a live alarm)
        {8, dec(5, 0), QDateTime()},    // open, began on the 5th
    };
    return list;
}

// Device 1 of the demo network: channels 1..4 with DEV_CHANNEL 1..4.
QList<ReportChannel> demoChannels(QList<bool> checked)
{
    QList<ReportChannel> list;
    for (int i = 0; i < 4; ++i)
        list.append({i + 1, i + 1, QStringLiteral("Канал %1").arg(i + 1), checked.value(i)});
    return list;
}

// A report of tables one after the other, with rows[t] rows marked
// R<t>x<row> and a header Key<t> each, and between between two of them.
PreparedReport tablesReport(const QList<int> &rows, const QString &between)
{
    QString body = QStringLiteral("<h2>Tables</h2>");
    QString datasets;
    QMap<QString, ReportTable> data;
    for (int t = 0; t < rows.size(); ++t) {
        const QString name = QStringLiteral("T%1").arg(t);
        datasets += QStringLiteral("<dataset name=\"%1\"/>").arg(name);
        if (t > 0)
            body += between;
        body += QStringLiteral("<table width=\"100%\" border=\"1\" cellspacing=\"0\" cellpadding=\"2\">"
                               "<thead><tr><th>Key%1</th><th>Value</th></tr></thead>"
                               "[#%2]<tr><td>[%2.K]</td><td>[%2.V]</td></tr>[/%2]</table>")
                    .arg(t)
                    .arg(name);
        ReportTable table;
        table.columns = QStringList{QStringLiteral("K"), QStringLiteral("V")};
        for (int i = 0; i < rows[t]; ++i)
            table.rows << QVariantList{QStringLiteral("R%1x%2").arg(t).arg(i, 3, 10, QLatin1Char('0')), i * 1.5};
        data.insert(name, table);
    }
    body += QStringLiteral("<p>End of report</p>");
    const ReportTemplate tpl = ReportTemplate::Parse(
        QStringLiteral("<report>%1<body><![CDATA[%2]]></body><footer>Page [Page] of [TotalPages]</footer></report>")
            .arg(datasets, body)
            .toUtf8());
    struct NoSql : ISqlRunner
    {
        ReportTable Run(const QString &, const QVariantList &) override { throw ReportError(QStringLiteral("no SQL")); }
    } none;
    return PrepareReport(tpl, ReportVariables(), none, data);
}

} // namespace

class TestReportPdf : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void fragmentsSelectCheckedChannelsOfPeriod();
    void generatorsStayWhereTheyWere();
    void errorReportWithAndWithoutRows();
    void alarmEpisodesOverlapThePeriod_data();
    void alarmEpisodesOverlapThePeriod();
    void pdfPagesHeaderAndFooter();
    void chartPageIsDrawn();
    void emptyDatasetSkipsReport();
    void jobWritesPdf();
    void jobCancelsRunningStatement();
    void jobAsksPastPageLimit_data();
    void jobAsksPastPageLimit();
    void tooLargeSaidBeforeAsking();
    void pagesHoldEveryRowOnce_data();
    void pagesHoldEveryRowOnce();
    void tableAfterTableSharesThePage_data();
    void tableAfterTableSharesThePage();
    void templateSqlReadsOnly_data();
    void templateSqlReadsOnly();
    void templateFilesStayInTheirFolder_data();
    void templateFilesStayInTheirFolder();

private:
    DbFixture *m_db = nullptr;
    Database m_database;
    QTemporaryDir m_out;
};

void TestReportPdf::initTestCase()
{
    m_db = new DbFixture;
    QVERIFY2(m_db->isValid(), qPrintable(m_db->error()));
    QCOMPARE(m_database.Open(m_db->measurementPath(), m_db->user(), m_db->password(), m_db->descriptorsPath()), 1);
    // Every 10 minutes of the day, channels 1..4 of device 1 and channel 5 of
    // device 2; one reading before and one after the day.
    {
        fb::Transaction tx(m_database.MainConnection());
        fb::Statement insert(m_database.MainConnection(), tx,
                             QStringLiteral("INSERT INTO LOG (CHANNEL_ID, LOG_TIME, LOG_VALUE) VALUES (?, ?, ?)"));
        for (int i = 0; i < 144; ++i)
            for (int ch : {1, 2, 3, 4, 5})
                insert.execute(tx, {ch, kDay.addSecs(i * 600), ch * 10 + (i % 12) * 0.5});
        tx.commit();
    }
    QCOMPARE(m_database.AddLogValue(1, kDay.addSecs(-60), 99), 1);
    QCOMPARE(m_database.AddLogValue(1, kDay.addDays(1).addSecs(60), 99), 1);
    // Episodes: two in the day on channels 1 and 2, one on channel 3, one before.
    QVERIFY(m_database.AddError(1, 32764, kDay.addSecs(3600), 80));
    QVERIFY(m_database.CloseError(1, 32764, kDay.addSecs(4000)));
    QVERIFY(m_database.AddError(2, 32753, kDay.addSecs(7200), 0));
    QVERIFY(m_database.AddError(3, 32753, kDay.addSecs(7300), 0));
    QVERIFY(m_database.AddError(1, 32763, kDay.addSecs(-7200), 5));
    QVERIFY(m_database.CloseError(1, 32763, kDay.addSecs(-7000)));
    // Reports read what is committed; the measurement writer commits these.
    QVERIFY(m_database.Flush());
    {
        fb::Transaction tx(m_database.MainConnection());
        fb::Statement insert(m_database.MainConnection(), tx,
                             QStringLiteral("INSERT INTO ERRORS_LOG (CHANNEL_ID, ERR_START, ERR_END, ERR_CODE_ID, VAL_SET) "
                                            "VALUES (4, ?, ?, 32753, ?)"));
        for (const Episode &e : decemberEpisodes())
            insert.execute(tx, {e.Start, e.End.isValid() ? QVariant(e.End) : QVariant(), e.Mark});
        tx.commit();
    }
}

void TestReportPdf::cleanupTestCase()
{
    m_database.Close();
    delete m_db;
}

void TestReportPdf::fragmentsSelectCheckedChannelsOfPeriod()
{
    FbSqlRunner runner(m_database.MainConnection(), m_database.ReportTransaction());
    ReportFilters f;
    f.BuildFilters(demoChannels({true, false, true, false}), kDay, kDay.addSecs(86399));
    const ReportTable t = runner.Run(QStringLiteral("SELECT CHANNEL_IDX, COUNT(*) FROM LOG INNER JOIN CHANNELS ON "
                                                    "LOG.CHANNEL_ID = CHANNELS.CHANNEL_IDX WHERE (DEVICE_ID = 1)")
                                     + f.ChannelFilter + f.LogPeriodFilter + QStringLiteral(" GROUP BY CHANNEL_IDX"));
    QCOMPARE(t.rows.size(), 2);
    QCOMPARE(t.rows[0][0].toInt(), 1);
    QCOMPARE(t.rows[0][1].toInt(), 144);  // not the readings just outside the day
    QCOMPARE(t.rows[1][0].toInt(), 3);

    const ReportTable e = runner.Run(QStringLiteral("SELECT COUNT(*) FROM ERRORS_LOG INNER JOIN CHANNELS ON "
                                                    "ERRORS_LOG.CHANNEL_ID = CHANNELS.CHANNEL_IDX WHERE 1=1")
                                     + f.ChannelFilter + f.ErrorPeriodFilter);
    QCOMPARE(e.rows[0][0].toInt(), 2);  // channel 1's closed episode of the day, channel 3's open one

    f.BuildFilters(demoChannels({false, false, false, false}), kDay, kDay.addSecs(86399));
    const ReportTable none = runner.Run(QStringLiteral("SELECT COUNT(*) FROM LOG INNER JOIN CHANNELS ON "
                                                       "LOG.CHANNEL_ID = CHANNELS.CHANNEL_IDX WHERE 1=1")
                                        + f.ChannelFilter);
    QCOMPARE(none.rows[0][0].toInt(), 0);

    // A template cannot write: its transaction is read-only.
    QVERIFY_THROWS_EXCEPTION(ReportError, runner.Run(QStringLiteral("DELETE FROM LOG")));
    QVERIFY_THROWS_EXCEPTION(ReportError, runner.Run(QStringLiteral(
        "SELECT * FROM LOG WHERE 1=1; DELETE FROM LOG")));
}

void TestReportPdf::generatorsStayWhereTheyWere()
{
    // Firebird moves a generator even in a read-only transaction, so only the
    // statement check keeps a template from doing it.
    FbSqlRunner runner(m_database.MainConnection(), m_database.ReportTransaction());
    const QString read = QStringLiteral("SELECT GEN_ID(GEN_DEVICE_ID, 0) FROM RDB$DATABASE");
    const qlonglong before = runner.Run(read).rows.at(0).at(0).toLongLong();
    QVERIFY_THROWS_EXCEPTION(ReportError, runner.Run(QStringLiteral("SELECT GEN_ID(GEN_DEVICE_ID, 1000) FROM RDB$DATABASE")));
    QVERIFY_THROWS_EXCEPTION(ReportError, runner.Run(QStringLiteral("SELECT NEXT VALUE FOR GEN_DEVICE_ID FROM RDB$DATABASE")));
    QCOMPARE(runner.Run(read).rows.at(0).at(0).toLongLong(), before);
}

void TestReportPdf::errorReportWithAndWithoutRows()
{
    FbSqlRunner runner(m_database.MainConnection(), m_database.ReportTransaction());
    ReportFilters f;
    f.BuildFilters(demoChannels({true, true, true, true}), kDay, kDay.addSecs(86399));
    const ReportTemplate tpl = ReportTemplate::Load(TestEnv::sourceDir() + QStringLiteral("src/report/ui/ErrorReport.zrep"));
    const PreparedReport r = PrepareErrorReport(tpl, runner, 1, f);
    const ReportTable &rows = r.Data.value(QStringLiteral("FRXDS"));
    QCOMPARE(rows.rows.size(), 3);
    QCOMPARE(rows.columns.first(), QStringLiteral("ERR_START"));
    QCOMPARE(rows.columns.last(), QStringLiteral("DEVICE_IDX"));
    // The device header is printed once, the episodes as rows of one table.
    QCOMPARE(r.BodyHtml.count(QStringLiteral("Демо 1")), 1);
    QCOMPARE(r.BodyHtml.count(QStringLiteral("<tr><td>10.03.2024")), 3);
    QVERIFY(r.BodyHtml.contains(QStringLiteral("Выход за верхнюю границу")));

    const QString pdf = m_out.filePath(QStringLiteral("errors.pdf"));
    ReportDocument doc(r);
    QVERIFY(ReportOutput::WritePdf(doc, pdf));
    const QString text = pdfPageText(pdf, 1);
    QVERIFY2(text.contains(QStringLiteral("АВАРИЙНЫЕ СИТУАЦИИ")), qPrintable(text));
    QVERIFY(text.contains(QStringLiteral("Страница 1 из 1")));

    // Days before every episode of the device.
    f.BuildFilters(demoChannels({true, true, true, true}), kDay.addDays(-6), kDay.addDays(-5));
    QVERIFY(PrepareErrorReport(tpl, runner, 1, f).Data.value(QStringLiteral("FRXDS")).isEmpty());
}

void TestReportPdf::alarmEpisodesOverlapThePeriod_data()
{
    QTest::addColumn<QDateTime>("from");
    QTest::addColumn<QDateTime>("to");
    QTest::addColumn<QList<int>>("marks");  // the episodes of the period, by start
    QTest::newRow("10-12") << dec(10, 0) << dec(12, 23, 59).addSecs(59) << QList<int>{8, 5, 2, 3, 6, 4};
    QTest::newRow("the 15th") << dec(15, 0) << dec(15, 23, 59).addSecs(59) << QList<int>{8, 6};
    QTest::newRow("bounds on an end and a start") << dec(10, 12) << dec(12, 20) << QList<int>{8, 5, 2, 3, 6, 4};
    QTest::newRow("a second after them") << dec(10, 12).addSecs(1) << dec(12, 20).addSecs(-1)
                                         << QList<int>{8, 5, 3, 6};
    QTest::newRow("before all") << dec(1, 0) << dec(4, 0) << QList<int>{};
    QTest::newRow("the 16th on") << dec(16, 0) << dec(31, 0) << QList<int>{8, 6, 7};
}

// An alarm episode is of a period when it overlaps it: it began by the
// period's end and ended at its start or later, or is open still. The alarm
// report's own query and the fragment templates get ([_DSQLError]) agree.
void TestReportPdf::alarmEpisodesOverlapThePeriod()
{
    QFETCH(QDateTime, from);
    QFETCH(QDateTime, to);
    QFETCH(QList<int>, marks);
    FbSqlRunner runner(m_database.MainConnection(), m_database.ReportTransaction());
    ReportFilters f;
    f.BuildFilters(demoChannels({false, false, false, true}), from, to);
    QList<QDateTime> starts;
    for (int mark : marks)
        for (const Episode &e : decemberEpisodes())
            if (e.Mark == mark)
                starts << e.Start;

    const ReportTable episodes = QueryErrorEpisodes(runner, 1, f);
    QList<QDateTime> reported;
    for (const QVariantList &row : episodes.rows)
        reported << row[0].toDateTime();
    QCOMPARE(reported, starts);

    const ReportTable fragment = runner.Run(QStringLiteral("SELECT VAL_SET FROM ERRORS_LOG INNER JOIN CHANNELS ON "
                                                           "ERRORS_LOG.CHANNEL_ID = CHANNELS.CHANNEL_IDX WHERE 1=1")
                                            + f.ChannelFilter + f.ErrorPeriodFilter + QStringLiteral(" ORDER BY ERR_START"));
    QList<int> selected;
    for (const QVariantList &row : fragment.rows)
        selected << qRound(row[0].toDouble());
    QCOMPARE(selected, marks);
}

void TestReportPdf::pdfPagesHeaderAndFooter()
{
    FbSqlRunner runner(m_database.MainConnection(), m_database.ReportTransaction());
    ReportFilters f;
    // Channels 1 and 2 over 500 minutes: 2 x 50 rows, three pages.
    f.BuildFilters(demoChannels({true, true, false, false}), kDay, kDay.addSecs(49 * 600));
    ReportVariables v;
    SetReportVariables(v, f, {QString(), QString(), 1, 1, m_out.path() + '/'});
    const PreparedReport r = PrepareReport(ReportTemplate::Load(templatePath(QStringLiteral("Значения каналов.zrep"))),
                                           v, runner);
    QVERIFY(!r.Skip());
    QCOMPARE(r.Data.value(QStringLiteral("VAL")).rows.size(), 2 * 50);
    ReportDocument doc(r);
    const QString pdf = m_out.filePath(QStringLiteral("values.pdf"));
    QVERIFY(ReportOutput::WritePdf(doc, pdf));
    QCOMPARE(pdfPages(pdf), doc.PageCount());
    QCOMPARE(doc.PageCount(), 3);
    for (int page = 1; page <= 3; ++page) {
        const QString text = pdfPageText(pdf, page);
        QVERIFY2(text.contains(QStringLiteral("Страница %1 из 3").arg(page)), qPrintable(text));
        QVERIFY2(text.contains(QStringLiteral("Время")) && text.contains(QStringLiteral("Значение")),
                 qPrintable(QStringLiteral("page %1 lacks the table header").arg(page)));
        QVERIFY(text.contains(QStringLiteral("Демо / Демо 1")));
    }
    // The text matches the stored rows: the first reading and the last one.
    QVERIFY(pdfPageText(pdf, 1).contains(QStringLiteral("10.03.2024 00:00:00")));
    QVERIFY(pdfPageText(pdf, 1).contains(QStringLiteral("Температура")));
    QVERIFY(pdfPageText(pdf, 3).contains(QStringLiteral("10.03.2024 08:10:00")));
    QVERIFY(!pdfPageText(pdf, 3).contains(QStringLiteral("10.03.2024 08:20:00")));

    // The same pages as pictures, and the rows as CSV.
    const QStringList pngs = ReportOutput::WritePng(doc, m_out.filePath(QStringLiteral("values.png")), 30);
    QCOMPARE(pngs.size(), 3);
    QVERIFY(pngs.last().endsWith(QStringLiteral("values_3.png")));
    QVERIFY(!QImage(pngs.first()).isNull());
    const QString csv = m_out.filePath(QStringLiteral("values.csv"));
    QVERIFY(ReportOutput::WriteCsv(r.Data.value(QStringLiteral("VAL")), csv, DisplayFormat::LocaleOf(QString())));
    QFile file(csv);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QStringList lines = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    QCOMPARE(lines.size(), 101);
    QCOMPARE(lines.first(), QStringLiteral("DEV_CHANNEL;CH_NAME;MEASURE_UNIT;LOG_TIME;LOG_VALUE"));
    QCOMPARE(lines.at(1), QStringLiteral("1;Температура;°С;10.03.2024 00:00:00;10"));
    QVERIFY(!pdfPageText(pdf, 3).contains(QStringLiteral("Влажность")));
}

void TestReportPdf::chartPageIsDrawn()
{
    FbSqlRunner runner(m_database.MainConnection(), m_database.ReportTransaction());
    ReportFilters f;
    f.BuildFilters(demoChannels({true, true, true, false}), kDay, kDay.addSecs(86399));
    ReportVariables v;
    SetReportVariables(v, f, {QString(), QString(), 1, 1, m_out.path() + '/'});
    PreparedReport r = PrepareReport(ReportTemplate::Load(templatePath(QStringLiteral("Графики/График каналов.zrep"))),
                                     v, runner);
    TitleDBGraph(r, runner, 1, f);
    const PreparedChart *c = r.Chart(QStringLiteral("DBGraph"));
    QVERIFY(c);
    QCOMPARE(c->SeriesList.size(), 3);
    QCOMPARE(c->SeriesList[1].Title, QStringLiteral("Давление"));
    ReportDocument doc(r);
    const QString pdf = m_out.filePath(QStringLiteral("chart.pdf"));
    QVERIFY(ReportOutput::WritePdf(doc, pdf));
    QCOMPARE(pdfPages(pdf), 1);
    QVERIFY(pdfPageText(pdf, 1).contains(QStringLiteral("График каналов: Демо / Демо 1")));
    run(QStringLiteral("pdftoppm"), {QStringLiteral("-r"), QStringLiteral("40"), QStringLiteral("-png"),
                                     QStringLiteral("-singlefile"), pdf, m_out.filePath(QStringLiteral("chart"))});
    QImage image(m_out.filePath(QStringLiteral("chart.png")));
    QVERIFY(!image.isNull());
    int coloured = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QColor px = image.pixelColor(x, y);
            coloured += std::max({px.red(), px.green(), px.blue()}) - std::min({px.red(), px.green(), px.blue()}) > 60;
        }
    QVERIFY2(coloured > 200, qPrintable(QString::number(coloured)));
}

void TestReportPdf::emptyDatasetSkipsReport()
{
    FbSqlRunner runner(m_database.MainConnection(), m_database.ReportTransaction());
    ReportFilters f;
    f.BuildFilters(demoChannels({true, true, true, true}), kDay.addYears(-1), kDay.addYears(-1).addDays(1));
    ReportVariables v;
    SetReportVariables(v, f, {QString(), QString(), 1, 1, m_out.path() + '/'});
    const PreparedReport r = PrepareReport(ReportTemplate::Load(templatePath(QStringLiteral("Значения каналов.zrep"))),
                                           v, runner);
    QVERIFY(r.Skip());
}

namespace {

ReportSource sourceOf(const DbFixture &db)
{
    return {db.measurementPath(), db.user(), db.password()};
}

ReportVariables valuesOfChannels12(const QString &chartDir, int minutes)
{
    ReportFilters f;
    f.BuildFilters(demoChannels({true, true, false, false}), kDay, kDay.addSecs(minutes * 60 - 60));
    ReportVariables v;
    SetReportVariables(v, f, {QString(), QString(), 1, 1, chartDir});
    return v;
}

// Waits for the job's end, bounded.
ReportJob::Outcome outcomeOf(ReportJob &job, int ms = 60000)
{
    QSignalSpy done(&job, &ReportJob::finished);
    if (!done.wait(ms))
        return ReportJob::Failed;
    return done.first().first().value<ReportJob::Outcome>();
}

} // namespace

void TestReportPdf::jobWritesPdf()
{
    // The entry point for a report made without the form: its own
    // attachment, the main connection untouched.
    ReportJob job;
    const QString pdf = m_out.filePath(QStringLiteral("job.pdf"));
    QSignalSpy pages(&job, &ReportJob::pagesMade);
    QVERIFY(job.StartPdf(sourceOf(*m_db), ReportTemplate::Load(templatePath(QStringLiteral("Значения каналов.zrep"))),
                         valuesOfChannels12(m_out.path() + '/', 500), pdf));
    QCOMPARE(outcomeOf(job), ReportJob::Done);
    QCOMPARE(pdfPages(pdf), 3);
    QVERIFY(pdfPageText(pdf, 3).contains(QStringLiteral("Страница 3 из 3")));
    QVERIFY(!pages.isEmpty());
    QVERIFY(pages.last().at(1).toBool());  // the last batch says the pages are complete
}

void TestReportPdf::jobCancelsRunningStatement()
{
    // A query that runs for minutes inside the server, returning one row:
    // cancelling must stop the statement itself, not wait for a row.
    const ReportTemplate tpl = ReportTemplate::Parse(
        "<report><dataset name=\"N\">SELECT COUNT(*) AS N FROM LOG L1, LOG L2, LOG L3, LOG L4</dataset>"
        "<body>[N.N]</body></report>");
    ReportJob job;
    const QString pdf = m_out.filePath(QStringLiteral("runaway.pdf"));
    QVERIFY(job.StartPdf(sourceOf(*m_db), tpl, ReportVariables(), pdf));
    QTest::qWait(500);
    QVERIFY(job.IsRunning());
    QElapsedTimer stopping;
    stopping.start();
    job.cancel();
    QCOMPARE(outcomeOf(job, 10000), ReportJob::Cancelled);
    QVERIFY2(stopping.elapsed() < 5000, qPrintable(QString::number(stopping.elapsed())));
    QVERIFY(!QFile::exists(pdf));
    // The database serves the next report as before.
    ReportJob next;
    QVERIFY(next.StartPdf(sourceOf(*m_db), ReportTemplate::Load(templatePath(QStringLiteral("Значения каналов.zrep"))),
                          valuesOfChannels12(m_out.path() + '/', 10), pdf));
    QCOMPARE(outcomeOf(next), ReportJob::Done);
}

void TestReportPdf::jobAsksPastPageLimit_data()
{
    // The question comes back at each further multiple of the limit, by
    // pages while laying out and by rows (50 a page) while reading, until
    // the operator says stop. A chart makes one picture however many rows
    // it draws: its rows are not asked about.
    QTest::addColumn<QString>("kind");      // "values": three pages of channel values; "join", "chart": the cross join
    QTest::addColumn<int>("limit");
    QTest::addColumn<QList<bool>>("answers");
    QTest::addColumn<QList<qint64>>("asked");  // pages, or rows for the cross join
    QTest::addColumn<int>("outcome");
    QTest::newRow("go on at 2 and 3 pages") << "values" << 1 << QList<bool>{true, true} << QList<qint64>{2, 3}
                                            << int(ReportJob::Done);
    QTest::newRow("stop at 2 pages") << "values" << 1 << QList<bool>{false} << QList<qint64>{2} << int(ReportJob::Cancelled);
    QTest::newRow("go on at 2, stop at 3") << "values" << 1 << QList<bool>{true, false} << QList<qint64>{2, 3}
                                           << int(ReportJob::Cancelled);
    QTest::newRow("limit past the report") << "values" << 5 << QList<bool>{} << QList<qint64>{} << int(ReportJob::Done);
    // 20 pages: asked past 1000, 2000, 3000 and 4000 rows (counted by 512).
    QTest::newRow("cross join asked at each multiple") << "join" << 20 << QList<bool>{true, true, true, false}
                                                       << QList<qint64>{1024, 2048, 3072, 4096} << int(ReportJob::Cancelled);
    QTest::newRow("a chart of the cross join, one page") << "chart" << 1 << QList<bool>{} << QList<qint64>{}
                                                         << int(ReportJob::Done);
}

void TestReportPdf::jobAsksPastPageLimit()
{
    QFETCH(QString, kind);
    QFETCH(int, limit);
    QFETCH(QList<bool>, answers);
    QFETCH(QList<qint64>, asked);
    QFETCH(int, outcome);
    ReportRequest request;
    if (kind == QLatin1String("join")) {
        request.Template = ReportTemplate::Parse("<report><dataset name=\"J\">SELECT L1.LOG_VALUE FROM LOG L1, LOG L2"
                                                 "</dataset><body>[COUNT(J)]</body></report>");
    } else if (kind == QLatin1String("chart")) {
        request.Template = ReportTemplate::Parse(
            "<report><dataset name=\"J\">SELECT L1.LOG_TIME, L2.LOG_VALUE FROM LOG L1, LOG L2 WHERE L2.CHANNEL_ID = 5 "
            "ORDER BY L1.LOG_TIME"
            "</dataset><chart name=\"C\" dataset=\"J\" x=\"LOG_TIME\" y=\"LOG_VALUE\"/>"
            "<body><![CDATA[<p>[COUNT(J)]</p>[chart C]]]></body></report>");
    } else {
        request.Template = ReportTemplate::Load(templatePath(QStringLiteral("Значения каналов.zrep")));
        request.Variables = valuesOfChannels12(m_out.path() + '/', 500);  // three pages
    }
    request.AskAfterPages = limit;
    request.PdfPath = m_out.filePath(QStringLiteral("asked.pdf"));
    QFile::remove(request.PdfPath);
    ReportJob job;
    QList<qint64> seen;
    qint64 rowsRead = 0;
    connect(&job, &ReportJob::progress, this, [&](const QString &stage, qint64 count) {
        if (stage == QLatin1String("rows"))
            rowsRead = std::max(rowsRead, count);
    });
    connect(&job, &ReportJob::askToGoOn, this, [&](qint64 rows, int pages) {
        seen << (kind == QLatin1String("join") ? rows : pages);
        job.answer(answers.value(seen.size() - 1, false));
    });
    QVERIFY(job.Start(sourceOf(*m_db), request));
    QCOMPARE(int(outcomeOf(job)), outcome);
    QCOMPARE(seen, asked);
    QCOMPARE(QFile::exists(request.PdfPath), outcome == ReportJob::Done);
    if (kind == QLatin1String("chart"))
        QVERIFY2(rowsRead > qint64(limit) * 50, qPrintable(QString::number(rowsRead)));  // past where rows would ask
}

// A cross join whose every row would write two thousand characters, with
// columns a derived table would not take as they are (one unnamed, one
// twice): where the operator would first be asked, the server counts the
// query's rows, and the report, past what a report holds, says so instead.
void TestReportPdf::tooLargeSaidBeforeAsking()
{
    ReportRequest request;
    request.Template = ReportTemplate::Parse(
        QStringLiteral("<report><title>Перекрестно</title>\n<dataset name=\"J\">SELECT L1.LOG_VALUE, L1.LOG_VALUE, 1 "
                       "FROM LOG L1, LOG L2 ORDER BY 1</dataset>\n<body><![CDATA[[#J]<p>%1 [J.LOG_VALUE]</p>[/J]]]></body></report>")
            .arg(QString(2000, QLatin1Char('x')))
            .toUtf8());
    request.AskAfterPages = 20;
    ReportJob job;
    int asked = 0;
    qint64 rowsRead = 0;
    connect(&job, &ReportJob::askToGoOn, this, [&](qint64, int) {
        ++asked;
        job.answer(false);
    });
    connect(&job, &ReportJob::progress, this, [&](const QString &stage, qint64 count) {
        if (stage == QLatin1String("rows"))
            rowsRead = std::max(rowsRead, count);
    });
    QSignalSpy finished(&job, &ReportJob::finished);
    QVERIFY(job.Start(sourceOf(*m_db), request));
    QVERIFY(finished.wait(60000));
    QCOMPARE(asked, 0);
    QCOMPARE(finished.first().at(0).value<ReportJob::Outcome>(), ReportJob::Failed);
    const QString message = finished.first().at(1).toString();
    FbSqlRunner runner(m_database.MainConnection(), m_database.ReportTransaction());
    const qlonglong logRows = runner.Run(QStringLiteral("SELECT COUNT(*) FROM LOG")).rows.at(0).at(0).toLongLong();
    QVERIFY2(message.startsWith(QStringLiteral("шаблон «Перекрестно», строка 2: набор данных J: в отчете было бы больше 64 млн"))
                 && message.contains(QStringLiteral("строк %1,").arg(logRows * logRows)),
             qPrintable(message));
    QCOMPARE(rowsRead, 1024);  // read up to where the question would have come
}

void TestReportPdf::pagesHoldEveryRowOnce_data()
{
    // Each row carries a mark R0000...; a page is cut between rows only.
    QTest::addColumn<QString>("body");
    QTest::addColumn<int>("rows");
    QTest::addColumn<int>("tallRow");    // this row's value is a long text (-1: none)
    QTest::addColumn<int>("tallWords");  // words of that text
    QTest::addColumn<bool>("header");    // the table's header on every page
    QTest::addColumn<bool>("painted");   // rows painted by the row painter, not laid out as text
    const QString table = QStringLiteral("<h2>Title</h2><table width=\"100%\" border=\"1\" cellspacing=\"0\">"
                                         "<thead><tr><th>Key</th><th>Value</th></tr></thead>"
                                         "[#T]<tr><td>[T.K]</td><td>[T.V]</td></tr>[/T]</table><p>End of report</p>");
    QTest::newRow("table") << table << 400 << -1 << 0 << true << true;
    QTest::newRow("table, a row over several lines") << table << 300 << 77 << 150 << true << true;
    QTest::newRow("table, a row taller than a page") << table << 120 << 60 << 2500 << true << true;
    QTest::newRow("a paragraph per row") << QStringLiteral("[#T]<p>[T.K] [T.V]</p>[/T]<p>End of report</p>") << 300
                                         << 10 << 100 << false << false;
    QTest::newRow("no repeat") << QStringLiteral("<p>[T.K] [T.V]</p><p>End of report</p>") << 1 << 0 << 6000 << false << false;
    // Repeats of one row around the rows: pages as for the rows alone.
    QTest::newRow("table in a repeat of one row")
        << QStringLiteral("<h2>Title</h2>[#ONE]<table width=\"100%\" border=\"1\" cellspacing=\"0\">"
                          "<thead><tr><th>Key</th><th>Value</th></tr></thead>"
                          "[#T]<tr><td>[T.K]</td><td>[T.V]</td></tr>[/T]</table>[/ONE]<p>End of report</p>")
        << 400 << -1 << 0 << true << true;
    QTest::newRow("a paragraph per row in two repeats of one row")
        << QStringLiteral("[#ONE][#ONE][#T]<p>[T.K] [T.V]</p>[/T][/ONE][/ONE]<p>End of report</p>") << 300 << 10 << 100
        << false << false;
}

void TestReportPdf::pagesHoldEveryRowOnce()
{
    QFETCH(QString, body);
    QFETCH(int, rows);
    QFETCH(int, tallRow);
    QFETCH(int, tallWords);
    QFETCH(bool, header);
    QFETCH(bool, painted);
    const ReportTemplate tpl = ReportTemplate::Parse(
        QStringLiteral("<report><dataset name=\"T\"/><dataset name=\"ONE\"/><body><![CDATA[%1]]></body>"
                       "<footer>Page [Page] of [TotalPages]</footer></report>")
            .arg(body)
            .toUtf8());
    ReportTable t;
    t.columns = QStringList{QStringLiteral("K"), QStringLiteral("V")};
    for (int i = 0; i < rows; ++i) {
        QString v = QStringLiteral("value %1").arg(i * 1.5);
        if (i == tallRow)
            v = QStringLiteral("word ").repeated(tallWords) + QStringLiteral("lastword");
        t.rows << QVariantList{QStringLiteral("R%1").arg(i, 4, 10, QLatin1Char('0')), v};
    }
    struct NoSql : ISqlRunner
    {
        ReportTable Run(const QString &, const QVariantList &) override { throw ReportError(QStringLiteral("no SQL")); }
    } none;
    ReportTable one;
    one.columns = QStringList{QStringLiteral("N")};
    one.rows << QVariantList{1};
    const PreparedReport r = PrepareReport(tpl, ReportVariables(), none, {{QStringLiteral("T"), t}, {QStringLiteral("ONE"), one}});
    ReportDocument doc(r);
    const QString pdf = m_out.filePath(QStringLiteral("rows.pdf"));
    QVERIFY(ReportOutput::WritePdf(doc, pdf));
    QCOMPARE(pdfPages(pdf), doc.PageCount());
    QVERIFY(doc.PageCount() > 1);
    QCOMPARE(std::any_of(doc.Pages().cbegin(), doc.Pages().cend(), [](const ReportPage &p) { return p.Rows; }), painted);
    const QStringList pages = run(QStringLiteral("pdftotext"), {pdf, QStringLiteral("-")})
                                  .split(QLatin1Char('\f'), Qt::SkipEmptyParts);
    QCOMPARE(pages.size(), doc.PageCount());
    const QString all = pages.join(QLatin1Char('\n'));
    for (int i = 0; i < rows; ++i) {
        const QString mark = QStringLiteral("R%1").arg(i, 4, 10, QLatin1Char('0'));
        QVERIFY2(all.count(mark) == 1, qPrintable(QStringLiteral("%1 printed %2 times").arg(mark).arg(all.count(mark))));
    }
    if (tallRow >= 0)
        QCOMPARE(all.count(QStringLiteral("lastword")), 1);
    QCOMPARE(all.count(QStringLiteral("End of report")), 1);
    QVERIFY(pages.last().contains(QStringLiteral("End of report")));
    for (int p = 0; p < pages.size(); ++p) {
        // pdftotext may break the footer's line where a clipped line of the body stands beside it.
        const QString text = QString(pages[p]).replace(QLatin1Char('\n'), QLatin1Char(' '));
        QVERIFY2(text.contains(QStringLiteral("Page %1 of %2").arg(p + 1).arg(pages.size())), qPrintable(pages[p]));
        if (header)
            QVERIFY2(pages[p].contains(QStringLiteral("Key")), qPrintable(QStringLiteral("page %1 lacks the header").arg(p + 1)));
    }
}

void TestReportPdf::tableAfterTableSharesThePage_data()
{
    QTest::addColumn<QList<int>>("rows");    // of each table, one after the other; 0 or less: short of a full page
    QTest::addColumn<QString>("between");    // the template's text between two tables
    QTest::addColumn<QList<int>>("begins");  // the page each table's first row stands on
    QTest::addColumn<int>("pages");
    const QString heading = QStringLiteral("<h3>Second</h3>");
    QTest::newRow("9 rows, then 1") << QList<int>{9, 1} << QString() << QList<int>{1, 1} << 1;
    QTest::newRow("9 rows, a heading, 1") << QList<int>{9, 1} << heading << QList<int>{1, 1} << 1;
    QTest::newRow("three tables") << QList<int>{5, 5, 5} << QStringLiteral("<p>Next</p>") << QList<int>{1, 1, 1} << 1;
    QTest::newRow("30 rows, then 80") << QList<int>{30, 80} << heading << QList<int>{1, 1} << 3;
    QTest::newRow("a full page, then 1") << QList<int>{0, 1} << heading << QList<int>{1, 2} << 2;
    QTest::newRow("room for a heading, a header and a row") << QList<int>{-4, 1} << heading << QList<int>{1, 1} << 2;
}

// In a template of one's own, a table that follows another goes on where the
// first ends, on the same page while a row of it fits, its heading and
// header with its rows, never alone at a page's foot. Every row is printed
// once, and each page a table's rows stand on shows its header.
void TestReportPdf::tableAfterTableSharesThePage()
{
    QFETCH(QList<int>, rows);
    QFETCH(QString, between);
    QFETCH(QList<int>, begins);
    QFETCH(int, pages);
    // The rows of the first table that fill its page: a row of the table
    // after it needs more room than one row.
    const int full = ReportDocument(tablesReport({300}, between)).Pages().first().Count - 1;
    for (int &r : rows)
        if (r <= 0)
            r += full;
    ReportDocument doc(tablesReport(rows, between));
    QVERIFY(doc.Pages().first().Rows);  // painted by the row painter
    const QString pdf = m_out.filePath(QStringLiteral("tables.pdf"));
    QVERIFY(ReportOutput::WritePdf(doc, pdf));
    QCOMPARE(pdfPages(pdf), pages);
    const QStringList text = run(QStringLiteral("pdftotext"), {pdf, QStringLiteral("-")})
                                 .split(QLatin1Char('\f'), Qt::SkipEmptyParts);
    QCOMPARE(text.size(), pages);
    const QString all = text.join(QLatin1Char('\n'));
    for (int t = 0; t < rows.size(); ++t) {
        for (int i = 0; i < rows[t]; ++i) {
            const QString mark = QStringLiteral("R%1x%2").arg(t).arg(i, 3, 10, QLatin1Char('0'));
            QVERIFY2(all.count(mark) == 1, qPrintable(QStringLiteral("%1 printed %2 times").arg(mark).arg(all.count(mark))));
            int page = 0;
            while (!text[page].contains(mark))
                ++page;
            QVERIFY2(text[page].contains(QStringLiteral("Key%1").arg(t)),
                     qPrintable(QStringLiteral("page %1 shows rows of table %2 without its header").arg(page + 1).arg(t)));
            if (i == 0)
                QCOMPARE(page + 1, begins[t]);
        }
        // A header with no row of its table under it stands alone.
        for (int page = 0; page < text.size(); ++page)
            if (text[page].contains(QStringLiteral("Key%1").arg(t)))
                QVERIFY2(text[page].contains(QStringLiteral("R%1x").arg(t)),
                         qPrintable(QStringLiteral("page %1: the header of table %2 without rows").arg(page + 1).arg(t)));
    }
    QCOMPARE(all.count(QStringLiteral("End of report")), 1);
}

namespace {

// The generator a template must not move, read apart from the report.
qlonglong domainsGenerator(fb::Connection &connection)
{
    fb::Transaction tx(connection, {QStringLiteral("read_committed"), QStringLiteral("read")});
    fb::Statement st(connection, tx, QStringLiteral("SELECT GEN_ID(GEN_DOMAINS_ID, 0) FROM RDB$DATABASE"));
    st.execute(tx);
    return st.next() ? st.value(0).toLongLong() : -1;
}

quint32 crc32(const QByteArray &data)
{
    quint32 crc = 0xffffffffu;
    for (const char c : data) {
        crc ^= quint8(c);
        for (int k = 0; k < 8; ++k)
            crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

// A PNG file whose header says width x height, a few hundred bytes on the
// disk: what it would take to hold it decoded is the picture's own say.
QByteArray pngHeaderOnly(quint32 width, quint32 height)
{
    const auto chunk = [](const char *type, const QByteArray &data) {
        QByteArray c;
        QDataStream(&c, QIODevice::WriteOnly) << quint32(data.size());
        const QByteArray body = QByteArray(type) + data;
        QByteArray crc;
        QDataStream(&crc, QIODevice::WriteOnly) << crc32(body);
        return c + body + crc;
    };
    QByteArray ihdr;
    QDataStream(&ihdr, QIODevice::WriteOnly) << width << height << quint8(8) << quint8(2) << quint8(0) << quint8(0)
                                             << quint8(0);
    return QByteArray("\x89PNG\r\n\x1a\n", 8) + chunk("IHDR", ihdr) + chunk("IDAT", qCompress(QByteArray(64, 0)).mid(4))
           + chunk("IEND", QByteArray());
}

} // namespace

void TestReportPdf::templateSqlReadsOnly_data()
{
    QTest::addColumn<QString>("sql");
    QTest::addColumn<QString>("refusal");  // a part of the reason; "": the query runs
    QTest::newRow("the generator read") << "SELECT GEN_ID(GEN_DOMAINS_ID, 0) AS N FROM RDB$DATABASE" << "";
    QTest::newRow("a context read") << "SELECT RDB$GET_CONTEXT('SYSTEM', 'DB_NAME') AS N FROM RDB$DATABASE" << "";
    QTest::newRow("the catalogue read") << "SELECT COUNT(*) AS N FROM RDB$PROCEDURES WHERE RDB$PROCEDURE_NAME = 'MOVE_ROWS'"
                                        << "";
    QTest::newRow("rows read") << "SELECT FIRST 5 LOG_VALUE AS N FROM LOG ORDER BY LOG_TIME" << "";
    QTest::newRow("a step in hex") << "SELECT GEN_ID(GEN_DOMAINS_ID, 0x10) AS N FROM RDB$DATABASE" << "генератор";
    QTest::newRow("a step with an exponent") << "SELECT GEN_ID(GEN_DOMAINS_ID, 1E3) AS N FROM RDB$DATABASE" << "генератор";
    QTest::newRow("a step past 64 bits") << "SELECT GEN_ID(GEN_DOMAINS_ID, 99999999999999999999) AS N FROM RDB$DATABASE"
                                         << "генератор";
    QTest::newRow("a step near the end") << "SELECT GEN_ID(GEN_DOMAINS_ID, 0x7FFFFFFFFFFFFFF0) AS N FROM RDB$DATABASE"
                                         << "генератор";
    QTest::newRow("a step worked out") << "SELECT GEN_ID(GEN_DOMAINS_ID, CHAR_LENGTH('x')) AS N FROM RDB$DATABASE"
                                       << "генератор";
    QTest::newRow("the next value") << "SELECT NEXT VALUE FOR GEN_DOMAINS_ID AS N FROM RDB$DATABASE" << "генератор";
    QTest::newRow("in a subquery") << "SELECT (SELECT GEN_ID(GEN_DOMAINS_ID, -1) FROM RDB$DATABASE) AS N FROM LOG"
                                   << "генератор";
    // The database's own routines, each of which moves the generator.
    QTest::newRow("a selectable procedure") << "SELECT N FROM MOVE_ROWS" << "MOVE_ROWS";
    QTest::newRow("a procedure with a quoted name") << "SELECT N FROM \"quiet mover\"" << "quiet mover";
    QTest::newRow("a function") << "SELECT MOVE_ONE() AS N FROM RDB$DATABASE" << "MOVE_ONE";
    QTest::newRow("a packaged function") << "SELECT MOVER.STEP() AS N FROM RDB$DATABASE" << "MOVER";
    QTest::newRow("an external function") << "SELECT OUTSIDE_ABS(-1) AS N FROM RDB$DATABASE" << "OUTSIDE_ABS";
    QTest::newRow("a context set") << "SELECT RDB$SET_CONTEXT('USER_SESSION', 'N', 1) AS N FROM RDB$DATABASE"
                                   << "RDB$SET_CONTEXT";
    QTest::newRow("a block") << "EXECUTE BLOCK RETURNS (N BIGINT) AS BEGIN N = GEN_ID(GEN_DOMAINS_ID, 1); SUSPEND; END"
                             << "EXECUTE";
    QTest::newRow("a procedure executed") << "EXECUTE PROCEDURE MOVE_ROWS" << "EXECUTE";
    QTest::newRow("rows inserted") << "INSERT INTO DOMAINS (NAME) VALUES ('x') RETURNING DOMAIN_IDX" << "INSERT";
    QTest::newRow("a sequence set") << "ALTER SEQUENCE GEN_DOMAINS_ID RESTART WITH 100" << "ALTER";
    QTest::newRow("a generator set") << "SET GENERATOR GEN_DOMAINS_ID TO 100" << "SET";
    QTest::newRow("a table made") << "CREATE TABLE T (N INTEGER)" << "CREATE";
    QTest::newRow("rows locked") << "SELECT * FROM DOMAINS WITH LOCK" << "WITH LOCK";
}

// A template's SQL against the database: what only reads runs; whatever
// could change something, a generator above all (the read-only transaction
// does not stop one, nor does a rollback bring it back), is refused with a
// message naming the template, and the generator stays where it was.
void TestReportPdf::templateSqlReadsOnly()
{
    QFETCH(QString, sql);
    QFETCH(QString, refusal);
    fb::Connection &main = m_database.MainConnection();
    static bool routinesMade = false;
    if (!routinesMade) {
        routinesMade = true;
        for (const char *ddl : {
                 "CREATE PROCEDURE MOVE_ROWS RETURNS (N BIGINT) AS BEGIN N = GEN_ID(GEN_DOMAINS_ID, 1); SUSPEND; END",
                 "CREATE PROCEDURE \"quiet mover\" RETURNS (N BIGINT) AS BEGIN N = GEN_ID(GEN_DOMAINS_ID, 1); SUSPEND; END",
                 "CREATE FUNCTION MOVE_ONE RETURNS BIGINT AS BEGIN RETURN GEN_ID(GEN_DOMAINS_ID, 1); END",
                 "CREATE PACKAGE MOVER AS BEGIN FUNCTION STEP RETURNS BIGINT; END",
                 "CREATE PACKAGE BODY MOVER AS BEGIN FUNCTION STEP RETURNS BIGINT AS BEGIN "
                 "RETURN GEN_ID(GEN_DOMAINS_ID, 1); END END",
                 // Declared only: what its library would do is out of sight.
                 "DECLARE EXTERNAL FUNCTION OUTSIDE_ABS DOUBLE PRECISION RETURNS DOUBLE PRECISION BY VALUE "
                 "ENTRY_POINT 'IB_UDF_abs' MODULE_NAME 'ib_udf'"}) {
            fb::Transaction tx(main);
            fb::Statement(main, tx, QString::fromLatin1(ddl)).execute(tx);
            tx.commit();
        }
        // What the check stands in for: the report's own transaction does
        // not keep a routine from moving the generator, nor brings it back.
        const qlonglong was = domainsGenerator(main);
        fb::Transaction readOnly(main, {QStringLiteral("read_committed"), QStringLiteral("read")});
        fb::Statement moved(main, readOnly, QStringLiteral("SELECT N FROM MOVE_ROWS"));
        moved.execute(readOnly);
        QVERIFY(moved.next());
        readOnly.rollback();
        QCOMPARE(domainsGenerator(main), was + 1);
    }
    const ReportTemplate tpl = ReportTemplate::Parse(
        QStringLiteral("<report><title>Только чтение</title>\n<dataset name=\"Q\">%1</dataset>\n<body>[Q.N]</body></report>")
            .arg(sql.toHtmlEscaped())
            .toUtf8());
    const qlonglong before = domainsGenerator(main);
    FbSqlRunner runner(main, m_database.ReportTransaction());
    try {
        const PreparedReport r = PrepareReport(tpl, ReportVariables(), runner);
        QVERIFY2(refusal.isEmpty(), "not refused");
        QVERIFY(!r.Data.value(QStringLiteral("Q")).isEmpty());
    } catch (const ReportError &e) {
        QVERIFY2(!refusal.isEmpty(), qPrintable(e.message()));
        QVERIFY2(e.message().startsWith(QStringLiteral("шаблон «Только чтение», строка 2: набор данных Q: "))
                     && e.message().contains(refusal),
                 qPrintable(e.message()));
    }
    QCOMPARE(domainsGenerator(main), before);
    // A domain is still added with the next key.
    fb::Transaction tx(main);
    fb::Statement add(main, tx, QStringLiteral("INSERT INTO DOMAINS (NAME) VALUES ('после отчета') RETURNING DOMAIN_IDX"));
    add.execute(tx);
    QVERIFY(add.next());
    QCOMPARE(add.value(0).toLongLong(), before + 1);
    tx.rollback();
}

void TestReportPdf::templateFilesStayInTheirFolder_data()
{
    // %1: the name as the template writes it. Outside: a folder beside the
    // template's, holding a good picture and style sheet.
    QTest::addColumn<QString>("tag");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("why");  // the reason named; "": read and shown
    const QString img = QStringLiteral("<img src=\"%1\"/>");
    const QString sheet = QStringLiteral("<link rel=\"stylesheet\" type=\"text/css\" href=\"%1\"/>");
    QTest::newRow("a picture in a folder beside it") << img << "pictures/inside.png" << "";
    QTest::newRow("a link to a picture beside it") << img << "inner-link.png" << "";
    QTest::newRow("a style sheet beside it") << sheet << "style.css" << "";
    QTest::newRow("an absolute path out") << img << "@OUT@/outside.png" << "вне папки шаблона";
    QTest::newRow("a path up and out") << img << "../outside/outside.png" << "вне папки шаблона";
    QTest::newRow("up to the system's files") << img << "../../../../../../../../etc/passwd" << "вне папки шаблона";
    QTest::newRow("a file URL") << img << "file:///etc/passwd" << "вне папки шаблона";
    QTest::newRow("the process's environment") << img << "/proc/self/environ" << "вне папки шаблона";
    QTest::newRow("an endless device") << img << "/dev/zero" << "вне папки шаблона";
    QTest::newRow("another scheme") << img << "qrc:/report/ErrorReport.zrep" << "не файл: qrc";
    QTest::newRow("a link out of the folder") << img << "out-link.png" << "ссылка ведет за пределы папки";
    QTest::newRow("a folder's link out") << img << "away/outside.png" << "ссылка ведет за пределы папки";
    QTest::newRow("a named pipe") << img << "pipe.png" << "не обычный файл, а именованный канал";
    QTest::newRow("a device beside it") << img << "zero.png" << "не обычный файл, а устройство";
    QTest::newRow("a folder") << img << "pictures" << "не обычный файл, а папка";
    QTest::newRow("larger than its bound") << img << "big.png" << "больше 4096 КБ";
    QTest::newRow("more pixels than its bound") << img << "huge.png" << "картинка больше 16 млн точек";
    QTest::newRow("not a picture") << img << "text.png" << "не картинка";
    QTest::newRow("missing") << img << "missing.png" << "нет такого файла";
    QTest::newRow("a name of a thousand characters") << img << QString(1000, QLatin1Char('n')) + ".png"
                                                     << "не читается";
    QTest::newRow("a style sheet in a pipe") << sheet << "pipe.css" << "именованный канал";
    QTest::newRow("a style sheet out") << sheet << "../outside/style.css" << "вне папки шаблона";
    QTest::newRow("an import in a pipe") << "<style>@import url(\"%1\");</style>" << "pipe.css" << "именованный канал";
    QTest::newRow("a table's background in a pipe") << "<table background=\"%1\"><tr><td>x</td></tr></table>"
                                                    << "pipe.png" << "именованный канал";
    QTest::newRow("a background by style out") << "<p style=\"background-image: url(%1)\">x</p>" << "/etc/passwd"
                                               << "вне папки шаблона";
}

// A template's pictures and style sheets, as a template from another
// machine may name them: only regular files of its own folder are read,
// each bounded; anything else is named in the report's message with why,
// and the report is made without it, its picture beside it shown all the
// same. A named pipe or a device never holds the report.
void TestReportPdf::templateFilesStayInTheirFolder()
{
    QFETCH(QString, tag);
    QFETCH(QString, name);
    QFETCH(QString, why);
    QTemporaryDir root;
    const QString folder = root.filePath(QStringLiteral("templates")) + QLatin1Char('/');
    const QString outside = root.filePath(QStringLiteral("outside"));
    for (const QString &dir : {folder + QStringLiteral("pictures"), outside})
        QVERIFY(QDir().mkpath(dir));
    const auto write = [](const QString &path, const QByteArray &bytes) {
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    };
    QImage red(40, 20, QImage::Format_RGB32), blue(30, 30, QImage::Format_RGB32);
    red.fill(Qt::red);
    blue.fill(Qt::blue);
    QVERIFY(red.save(folder + QStringLiteral("good.png")));
    QVERIFY(blue.save(folder + QStringLiteral("pictures/inside.png")));
    QVERIFY(blue.save(outside + QStringLiteral("/outside.png")));
    write(folder + QStringLiteral("style.css"), "p { color: #0000ff }");
    write(outside + QStringLiteral("/style.css"), "p { color: #0000ff }");
    write(folder + QStringLiteral("big.png"), QByteArray(5 * 1024 * 1024, 'x'));
    write(folder + QStringLiteral("huge.png"), pngHeaderOnly(30000, 30000));
    write(folder + QStringLiteral("text.png"), "PATH=/usr/bin\n");
    QVERIFY(QFile::link(folder + QStringLiteral("pictures/inside.png"), folder + QStringLiteral("inner-link.png")));
    QVERIFY(QFile::link(outside + QStringLiteral("/outside.png"), folder + QStringLiteral("out-link.png")));
    QVERIFY(QFile::link(outside, folder + QStringLiteral("away")));
    for (const char *pipe : {"pipe.png", "pipe.css"})
        QCOMPARE(::mkfifo(QFile::encodeName(folder + QLatin1String(pipe)).constData(), 0600), 0);
    if (::mknod(QFile::encodeName(folder + QStringLiteral("zero.png")).constData(), S_IFCHR | 0600, makedev(1, 5)) != 0
        && QTest::currentDataTag() == QByteArray("a device beside it"))
        QSKIP("no right to make a device file here");

    const QString written = QString(name).replace(QStringLiteral("@OUT@"), outside);
    const QString path = folder + QStringLiteral("Pictures.zrep");
    write(path, QStringLiteral("<report><title>Картинки</title>\n<dataset name=\"V\">SELECT FIRST 3 LOG_VALUE AS X "
                               "FROM LOG</dataset>\n<body><![CDATA[%1<p><img src=\"good.png\"/></p><p>[COUNT(V)]</p>]]>"
                               "</body></report>")
                    .arg(tag.arg(written.toHtmlEscaped()))
                    .toUtf8());
    ReportRequest request;
    request.Template = ReportTemplate::Load(path);
    request.PngPath = root.filePath(QStringLiteral("page.png"));
    request.PngDpi = 96;
    ReportJob job;
    QSignalSpy finished(&job, &ReportJob::finished);
    QElapsedTimer took;
    took.start();
    QVERIFY(job.Start(sourceOf(*m_db), request));
    QVERIFY2(finished.wait(20000), "the report hangs");
    QVERIFY2(took.elapsed() < 10000, qPrintable(QString::number(took.elapsed())));
    QCOMPARE(finished.first().at(0).value<ReportJob::Outcome>(), ReportJob::Done);
    const QString message = finished.first().at(1).toString();
    if (why.isEmpty()) {
        QVERIFY2(message.isEmpty(), qPrintable(message));
    } else {
        QVERIFY2(message.startsWith(QStringLiteral("шаблон «Картинки»")), qPrintable(message));
        QVERIFY2(message.contains(why) && !message.contains(QStringLiteral("good.png")), qPrintable(message));
        // Named as written; a name past what a message shows, cut in the middle.
        if (written.size() < 160)
            QVERIFY2(message.contains(QLatin1Char('\n') + written + QStringLiteral(": ")), qPrintable(message));
        else
            QVERIFY2(message.contains(written.left(80) + QStringLiteral("…") + written.right(80)), qPrintable(message));
        for (const QString &line : message.split(QLatin1Char('\n')))
            QVERIFY2(line.size() < 400, qPrintable(line));
    }
    // The picture beside the template shows whatever else it names.
    const QImage page(request.PngPath);
    QVERIFY(!page.isNull());
    int reds = 0;
    for (int y = 0; y < page.height(); ++y)
        for (int x = 0; x < page.width(); ++x)
            reds += page.pixel(x, y) == qRgb(255, 0, 0);
    QVERIFY2(reds >= 40 * 20, qPrintable(QString::number(reds)));
}

QTEST_MAIN(TestReportPdf)
#include "tst_reportpdf.moc"
