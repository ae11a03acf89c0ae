// Table rows painted by the report's own row painter: what it takes from the
// expanded rows, and pages that look as the text engine draws them, in
// preview, print and picture resolutions alike. Charts painted by the
// report's own chart painter: their axes' ticks, and a chart drawn on a
// worker thread.

#include "LocalClock.h"
#include "ChartPainter.h"
#include "ReportDocument.h"
#include "ReportEngine.h"
#include "ReportOutput.h"
#include "ReportTableBand.h"
#include "ReportTemplate.h"

#include <QDir>
#include <QImage>
#include <QTemporaryDir>
#include <QTest>

#include <cmath>
#include <QThread>

namespace {

struct NoSql : ISqlRunner
{
    ReportTable Run(const QString &, const QVariantList &) override { throw ReportError(QStringLiteral("no SQL")); }
};

// A report of rows readings like the channel values one, with body as its body.
PreparedReport readings(const QString &body, int rows, const QString &header = QString())
{
    const ReportTemplate tpl = ReportTemplate::Parse(
        QStringLiteral("<report><page size=\"A4\" margins=\"20 10 10 10\"/><dataset name=\"V\"/>"
                       "<header><![CDATA[%1]]></header><body><![CDATA[%2]]></body>"
                       "<footer><![CDATA[<p align=\"center\">Страница [Page] из [TotalPages]</p>]]></footer></report>")
            .arg(header, body)
            .toUtf8());
    ReportTable t;
    t.columns = QStringList{QStringLiteral("T"), QStringLiteral("C"), QStringLiteral("N"), QStringLiteral("V"),
                            QStringLiteral("U")};
    const QDateTime start(QDate(2024, 3, 10), QTime(0, 0));
    const QStringList names{QStringLiteral("Температура"), QStringLiteral("Давление <P> & \"Q\"")};
    for (int i = 0; i < rows; ++i)
        t.rows << QVariantList{start.addSecs(i / 2 * 60), 1 + i % 2, names[i % 2], i * 0.75,
                               i % 2 ? QStringLiteral("кПа") : QStringLiteral("°С")};
    NoSql none;
    return PrepareReport(tpl, ReportVariables(), none, {{QStringLiteral("V"), t}});
}

const QString kRow = QStringLiteral(
    "[#V]<tr><td>[V.T|dd.MM.yyyy HH:mm:ss]</td><td align=\"center\">[V.C]</td><td>[V.N]</td>\n"
    "<td align=\"right\">[V.V|0.00]</td><td>[V.U]</td></tr>\n[/V]");

// Both pictures blurred to cells of 4 x 4 pixels (text may sit a fraction
// of a pixel apart): the share of cells whose grey differs visibly, and
// whether any cell is inked in one picture and blank in the other.
double differingShare(const QImage &a, const QImage &b, bool &lost)
{
    lost = false;
    if (a.size() != b.size())
        return 1;
    const int cell = 4;
    int differing = 0, cells = 0;
    for (int y = 0; y + cell <= a.height(); y += cell)
        for (int x = 0; x + cell <= a.width(); x += cell) {
            int sa = 0, sb = 0;
            for (int dy = 0; dy < cell; ++dy)
                for (int dx = 0; dx < cell; ++dx) {
                    sa += qGray(a.pixel(x + dx, y + dy));
                    sb += qGray(b.pixel(x + dx, y + dy));
                }
            sa /= cell * cell;
            sb /= cell * cell;
            ++cells;
            if (std::abs(sa - sb) > 48)
                ++differing;
            if ((sa > 250) != (sb > 250) && std::abs(sa - sb) > 128)
                lost = true;
        }
    return cells ? double(differing) / cells : 1;
}

} // namespace

class TestReportBand : public QObject
{
    Q_OBJECT

private slots:
    void rowsTaken_data();
    void rowsTaken();
    void pagesLookAsText_data();
    void pagesLookAsText();
    void markupLeftToText();
    void chartTicks_data();
    void chartTicks();
    void chartOnAWorker();
    void chartPaintingHearsItsStop();
};

void TestReportBand::rowsTaken_data()
{
    QTest::addColumn<QString>("html");
    QTest::addColumn<bool>("header");
    QTest::addColumn<int>("rows");  // -1: not taken
    QTest::addColumn<QStringList>("texts");  // cells of the first row
    QTest::addColumn<QString>("aligns");     // L, C, R per cell
    QTest::addColumn<QString>("bolds");      // 1 for bold

    QTest::newRow("plain row") << QStringLiteral("<tr><td>a</td><td align=\"center\">1</td><td align='right'>2.50</td></tr>\n")
                               << false << 1 << QStringList{"a", "1", "2.50"} << "LCR" << "000";
    QTest::newRow("entities and blanks")
        << QStringLiteral("<TR>\n <TD>  x &amp;  y\n&lt;z&gt; &quot;q&quot;&#39;</TD><td>&nbsp;</td></TR>") << false << 1
        << QStringList{"x & y <z> \"q\"'", QString(QChar::Nbsp)} << "LL" << "00";
    QTest::newRow("header cells and bold") << QStringLiteral("<thead><tr><th>Время</th><td><b>Итого</b></td><th align=left>x</th></tr></thead>")
                                           << true << 1 << QStringList{"Время", "Итого", "x"} << "CLL" << "111";
    QTest::newRow("two rows") << QStringLiteral("<tr><td>1</td></tr><tr><td></td></tr>") << false << 2
                              << QStringList{"1"} << "L" << "0";
    QTest::newRow("only blanks") << QStringLiteral(" \n ") << false << 0 << QStringList{} << "" << "";
    QTest::newRow("header tags outside a header") << QStringLiteral("<thead><tr><th>x</th></tr></thead>") << false << -1
                                                  << QStringList{} << "" << "";
    const QStringList refused{QStringLiteral("<tr><td style=\"color:red\">a</td></tr>"),
                              QStringLiteral("<tr><td colspan=\"2\">a</td></tr>"),
                              QStringLiteral("<tr><td>a<br/>b</td></tr>"),
                              QStringLiteral("<tr><td><i>a</i></td></tr>"),
                              QStringLiteral("<tr><td>a <b>b</b></td></tr>"),
                              QStringLiteral("<tr bgcolor=\"#eee\"><td>a</td></tr>"),
                              QStringLiteral("<tr><td>a</td>text<td>b</td></tr>"),
                              QStringLiteral("<tr><td>a</td>"),
                              QStringLiteral("<tr><td>&copy;</td></tr>"),
                              QStringLiteral("<tr><td><img src=\"chart:A\"></td></tr>"),
                              QStringLiteral("<tr><td>a</td></tr><p>after</p>"),
                              QStringLiteral("<tr></tr>")};
    for (const QString &html : refused)
        QTest::newRow(qPrintable(html)) << html << false << -1 << QStringList{} << "" << "";
}

void TestReportBand::rowsTaken()
{
    QFETCH(QString, html);
    QFETCH(bool, header);
    QFETCH(int, rows);
    QFETCH(QStringList, texts);
    QFETCH(QString, aligns);
    QFETCH(QString, bolds);
    std::vector<ReportTableBand::Row> parsed;
    const bool taken = ReportTableBand::ParseRows(html, parsed, header);
    QCOMPARE(taken, rows >= 0);
    if (!taken)
        return;
    QCOMPARE(int(parsed.size()), rows);
    if (rows == 0)
        return;
    const ReportTableBand::Row &row = parsed.front();
    QCOMPARE(row.size(), texts.size());
    for (int c = 0; c < row.size(); ++c) {
        QCOMPARE(row[c].Text, texts[c]);
        const QChar a = row[c].Align & Qt::AlignRight ? 'R' : row[c].Align & Qt::AlignHCenter ? 'C' : 'L';
        QCOMPARE(a, aligns[c]);
        QCOMPARE(row[c].Bold, bolds[c] == QLatin1Char('1'));
    }
}

void TestReportBand::pagesLookAsText_data()
{
    // Pages of three kinds: the one with the title, rows alone, the closing one.
    QTest::addColumn<QString>("table");
    QTest::addColumn<int>("dpi");
    QTest::addColumn<QString>("again");  // the text before a second such table after the first ("": none)
    const QString bordered = QStringLiteral("<table width=\"100%\" border=\"1\" cellspacing=\"0\" cellpadding=\"3\">");
    const QString apart = QStringLiteral("<table border=\"1\" cellspacing=\"2\" cellpadding=\"1\">");
    QTest::newRow("borders and padding, screen") << bordered << 96 << QString();
    QTest::newRow("borders and padding, picture") << bordered << 150 << QString();
    QTest::newRow("cells apart") << apart << 96 << QString();
    QTest::newRow("no borders") << QStringLiteral("<table width=\"100%\">") << 96 << QString();
    QTest::newRow("a table after a table") << bordered << 96 << QStringLiteral("\n<h3>Снова</h3>\n");
    QTest::newRow("a table right after a table") << apart << 150 << QStringLiteral("\n");
}

void TestReportBand::pagesLookAsText()
{
    // The channel values report's shape: a title and a paragraph, the table
    // with its header, a closing paragraph.
    QFETCH(QString, table);
    QFETCH(int, dpi);
    QFETCH(QString, again);
    const QString rows = QStringLiteral(
        "%1\n<thead><tr><th>Время</th><th>Канал</th><th>Название</th><th>Значение</th><th>Ед.</th></tr></thead>\n"
        "%2</table>").arg(table, kRow);
    const PreparedReport r = readings(
        QStringLiteral("<h2 align=\"center\">Значения каналов</h2><p>Записей: [COUNT(V)]</p>%1%2<p>Конец отчета</p>")
            .arg(rows, again.isEmpty() ? QString() : again + rows),
        110, QStringLiteral("<table width=\"100%\"><tr><td>Демо / Демо 1</td><td align=\"right\">Период</td></tr></table>"));
    ReportDocument doc(r);
    QVERIFY(doc.PageCount() >= 3);
    for (const ReportPage &p : doc.Pages())
        QVERIFY2(p.Rows, "every page of this table is painted by the row painter");

    // The same pages laid out by the text engine.
    ReportDocument text(r, ReportDocument::LayOutLater, doc.SharedBody());
    QList<ReportPage> pages = doc.Pages();
    for (ReportPage &p : pages)
        p.Rows = false;
    text.AppendPages(pages, true);
    QTemporaryDir dir;
    {
        // As the pictures are exported.
        const QStringList mineFiles = ReportOutput::WritePng(doc, dir.filePath(QStringLiteral("band.png")), dpi);
        const QStringList theirFiles = ReportOutput::WritePng(text, dir.filePath(QStringLiteral("text.png")), dpi);
        QCOMPARE(mineFiles.size(), doc.PageCount());
        QCOMPARE(theirFiles.size(), doc.PageCount());
        for (int page = 0; page < doc.PageCount(); ++page) {
            const QImage mine(mineFiles[page]), theirs(theirFiles[page]);
            bool lost = false;
            const double share = differingShare(mine, theirs, lost);
            if (share > 0.01 || lost) {
                mine.save(QDir::temp().filePath(QStringLiteral("band_%1.png").arg(page)));
                theirs.save(QDir::temp().filePath(QStringLiteral("text_%1.png").arg(page)));
            }
            QVERIFY2(!lost && share <= 0.01,
                     qPrintable(QStringLiteral("page %1 at %2 dpi: %3% differs").arg(page + 1).arg(dpi).arg(share * 100)));
        }
    }
}

void TestReportBand::markupLeftToText()
{
    // Rows with markup the painter does not draw stay with the text engine.
    const QString marked = QStringLiteral(
        "<table border=\"1\" cellspacing=\"0\"><thead><tr><th>Время</th><th>Значение</th></tr></thead>"
        "[#V]<tr><td><i>[V.T|dd.MM.yyyy HH:mm:ss]</i></td><td>[V.V|0.00]</td></tr>[/V]</table>");
    ReportDocument doc(readings(marked, 200));
    QVERIFY(doc.PageCount() > 1);
    for (const ReportPage &p : doc.Pages())
        QVERIFY(!p.Rows);
}

void TestReportBand::chartTicks_data()
{
    QTest::addColumn<bool>("time");
    QTest::addColumn<double>("lo");
    QTest::addColumn<double>("hi");
    QTest::addColumn<int>("most");
    QTest::addColumn<QList<double>>("expected");  // values, or for times the clock's seconds of the day
    QTest::newRow("unit range") << false << 0.0 << 1.0 << 5 << QList<double>{0, 0.2, 0.4, 0.6, 0.8, 1.0};
    QTest::newRow("across zero") << false << -3.7 << 12.2 << 4 << QList<double>{0, 5, 10};
    QTest::newRow("narrow") << false << 0.1001 << 0.1009 << 4 << QList<double>{0.1002, 0.1004, 0.1006, 0.1008};
    QTest::newRow("flat") << false << 5.0 << 5.0 << 4 << QList<double>{};
    const double day = double(LocalClock::ViewMSecs(QDateTime(QDate(2024, 3, 10), QTime(0, 0))));
    QList<double> everyTwoHours;
    for (int h = 0; h < 24; h += 2)
        everyTwoHours << h * 3600.0;
    QTest::newRow("a day") << true << day << day + 86399e3 << 12 << everyTwoHours;
    QTest::newRow("a minute") << true << day + 36007e3 << day + 36052e3 << 5
                              << QList<double>{36010, 36020, 36030, 36040, 36050};
}

// Ticks inside the range, on round values and round clock times, no more
// than asked for.
void TestReportBand::chartTicks()
{
    QFETCH(bool, time);
    QFETCH(double, lo);
    QFETCH(double, hi);
    QFETCH(int, most);
    QFETCH(QList<double>, expected);
    const QList<double> ticks = time ? ChartTimeTicks(lo, hi, most) : ChartValueTicks(lo, hi, most);
    QVERIFY(ticks.size() <= most + 1);
    QList<double> got;
    for (double t : ticks) {
        QVERIFY(t >= lo && t <= hi);
        got << (time ? LocalClock::ViewTimeAt(qint64(t)).time().msecsSinceStartOfDay() / 1000.0
                     : std::round(t * 1e9) / 1e9);
    }
    QCOMPARE(got, expected);
}

// The chart of a report is drawn on the report's thread: lines in their
// colours over the whole width, a spike in 100 000 points kept, a value
// range fixed by the template keeping what lies outside it off the picture,
// and Qt says nothing of objects made on the wrong thread.
void TestReportBand::chartOnAWorker()
{
    PreparedChart chart;
    chart.XIsTime = true;
    chart.WidthMm = 120;
    chart.HeightMm = 60;
    chart.Title = QStringLiteral("Title");
    const qint64 t0 = QDateTime(QDate(2024, 3, 10), QTime(0, 0)).toMSecsSinceEpoch();
    PreparedChart::Series dense{QStringLiteral("dense"), {}, 1}, single{QStringLiteral("single"), {}, 2};
    for (int i = 0; i < 100000; ++i)
        dense.Points << QPointF(double(t0 + i * 1000LL), i == 50000 ? 100.0 : 10.0);
    single.Points << QPointF(double(t0 + 3600000), 20.0);
    chart.SeriesList << dense << single;
    static QStringList warnings;
    warnings.clear();
    const QtMessageHandler previous = qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &text) {
        warnings << text;
    });
    QImage autoRange, fixedRange;
    std::unique_ptr<QThread> worker(QThread::create([&] {
        autoRange = PaintChart(chart, 1.0);
        PreparedChart fixed = chart;
        fixed.AxisAuto = false;
        fixed.Minimum = 0;
        fixed.Maximum = 50;
        fixedRange = PaintChart(fixed, 1.0);
    }));
    worker->start();
    QVERIFY(worker->wait(60000));
    qInstallMessageHandler(previous);
    QVERIFY2(warnings.isEmpty(), qPrintable(warnings.join(QLatin1Char('\n'))));
    QCOMPARE(autoRange.size(), QSize(qRound(120 / 25.4 * 96), qRound(60 / 25.4 * 96)));
    // Columns holding the dense series' blue, and its spike's height.
    auto blue = [](const QImage &image, int &columns, int &top) {
        columns = 0;
        top = image.height();
        for (int x = 0; x < image.width(); ++x) {
            bool any = false;
            for (int y = 0; y < image.height() * 3 / 4; ++y) {
                const QColor c = image.pixelColor(x, y);
                if (c.blue() > 150 && c.red() < 100 && c.green() < 160) {
                    any = true;
                    top = std::min(top, y);
                }
            }
            columns += any;
        }
    };
    int autoColumns = 0, autoTop = 0, fixedColumns = 0, fixedTop = 0;
    blue(autoRange, autoColumns, autoTop);
    blue(fixedRange, fixedColumns, fixedTop);
    QVERIFY2(autoColumns > autoRange.width() * 2 / 3, qPrintable(QString::number(autoColumns)));
    QVERIFY2(autoTop < autoRange.height() / 4, qPrintable(QString::number(autoTop)));  // the spike reaches up
    QVERIFY2(fixedColumns > fixedRange.width() * 2 / 3, qPrintable(QString::number(fixedColumns)));
}

// A year's chart is millions of points: painting it asks its stop as it
// goes through them and as it strokes their lines, and ends with no picture
// at the first "stop", wherever that comes.
void TestReportBand::chartPaintingHearsItsStop()
{
    PreparedChart chart;
    chart.XIsTime = true;
    chart.WidthMm = 260;
    chart.HeightMm = 150;
    const qint64 t0 = QDateTime(QDate(2023, 1, 1), QTime(0, 0)).toMSecsSinceEpoch();
    for (int s = 0; s < 2; ++s) {
        PreparedChart::Series series{QStringLiteral("S%1").arg(s), {}, 1};
        for (int i = 0; i < 400000; ++i)
            series.Points << QPointF(double(t0 + i * 60000LL), 50 + 40 * std::sin(i / 20000.0 + s));
        chart.SeriesList << series;
    }
    int asked = 0;
    QVERIFY(!PaintChart(chart, 2.0, [&asked] { return ++asked < 0; }).isNull());
    // Every few thousand points of each series, twice (their range, their
    // line), and between the runs of each line.
    const int whole = asked;
    QVERIFY2(whole > 2 * 2 * 400000 / 4096, qPrintable(QString::number(whole)));
    for (const int at : {1, whole / 2, whole}) {
        asked = 0;
        QVERIFY(PaintChart(chart, 2.0, [&asked, at] { return ++asked >= at; }).isNull());
        QCOMPARE(asked, at);
    }
}

QTEST_MAIN(TestReportBand)
#include "tst_reportband.moc"
