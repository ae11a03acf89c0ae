// The report contract without a database: filters and variables handed to
// templates, the chart-settings reading, the template parser and expander.

#include "DisplayFormat.h"
#include "ReportEngine.h"
#include "ReportFilters.h"
#include "ReportSql.h"
#include "ReportTemplate.h"
#include "ReportTemplateFolder.h"
#include "ReportVariables.h"
#include "TemplateExpander.h"
#include "TestEnv.h"

#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <functional>

namespace {

// Rows handed back by a query, keyed by a part of its SQL; every query is kept.
class TableRunner : public ISqlRunner
{
public:
    // Keyed by a fragment of SQL: Run returns the table of the first key, in QMap's ascending key
    // order, that the SQL contains, so when two keys both occur in one query the alphabetically
    // first wins.
    QMap<QString, ReportTable> tables;
    // Every SQL passed to Run, in call order, recorded before the lookup, so a query that then
    // throws is still listed.
    QStringList ran;
    // The bound values of each call, index-aligned with ran, so params[i] belongs to ran[i].
    QList<QVariantList> params;
    // An unmatched query throws ReportError instead of yielding an empty table, so a test that
    // prepares a report never gets rows it did not set up.
    ReportTable Run(const QString &sql, const QVariantList &p) override
    {
        ran << sql;
        params << p;
        // A linear scan over the keys with contains, not an exact match: a key such as "FROM LOG"
        // matches any query naming that table.
        for (auto it = tables.begin(); it != tables.end(); ++it)
            if (sql.contains(it.key()))
                return it.value();
        throw ReportError(QStringLiteral("no table for ") + sql);
    }
};

// The listing as one line: names in order, a folder's children in brackets.
QString listingText(const QList<ReportTemplateNode> &nodes)
{
    QStringList parts;
    for (const ReportTemplateNode &n : nodes)
        parts << (n.Folder ? n.Name + QLatin1Char('[') + listingText(n.Children) + QLatin1Char(']') : n.Name);
    // Siblings are joined by single spaces, giving for example "a b A[x B[y]] Z[]" for the top
    // level.
    return parts.join(QLatin1Char(' '));
}

// Creates the parent folders first, then writes the text; the default content is a minimal report
// element. QVERIFY inside this void helper only returns from the helper, so a failed open is
// recorded while the caller goes on.
void touch(const QString &path, const QByteArray &text = "<report/>")
{
    // QFileInfo(path).path() is the folder part of the path, so nested layouts such as
    // "A/B/y.zrep" need no separate mkdir.
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(text);
}

// Peak resident memory of this process so far, in KiB.
qint64 peakKiB()
{
    // Read from the Linux proc file system; where it cannot be opened the function gives 0, and
    // the memory checks then compare 0 with 0.
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    // The line reads like "VmHWM:   123456 kB": mid(6) drops the label, trimmed drops the spaces,
    // and the first word before a space is the number in KiB. VmHWM only rises during the process,
    // so it is the highest point reached.
    for (const QByteArray &line : f.readAll().split('\n'))
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').first().toLongLong();
    // No VmHWM line also gives 0.
    return 0;
}

// Period bounds shared by the filter and variable tests, from the first second of one day to the
// last second of the next; the expected SQL and period texts below are written from these exact
// values.
const QDateTime kFrom(QDate(2024, 3, 1), QTime(0, 0, 0));
const QDateTime kTo(QDate(2024, 3, 2), QTime(23, 59, 59));

} // namespace

// QtTest runs each private slot as one test function; a slot with a partner ending in _data runs
// once for every row that partner adds with QTest::newRow, and QFETCH reads that row's columns by
// name.
class TestReportCore : public QObject
{
    Q_OBJECT

private slots:
    void filters_data();
    void filters();
    void noChannelMatchesNothing();
    void variablesInOrder();
    void expander_data();
    void expander();
    void expanderErrorsNameTheLine_data();
    void expanderErrorsNameTheLine();
    void expansionBounds_data();
    void expansionBounds();
    void expansionStops();
    void textPerRow_data();
    void textPerRow();
    void breaksAtEveryPass_data();
    void breaksAtEveryPass();
    void parserErrors();
    void languageVariants_data();
    void languageVariants();
    void shippedListIsTheSources();
    void shippedTemplatesInEveryLanguage_data();
    void shippedTemplatesInEveryLanguage();
    void prepareSkipsEmptyAndBuildsCharts();
    void dbGraphTitles();
    void templateSql_data();
    void templateSql();
    void countQuery_data();
    void countQuery();
    void templateFolderWalk_data();
    void templateFolderWalk();
    void hostileTemplateFolder();
    void mainTable_data();
    void mainTable();
};

// Each row gives channel ids with one checked flag per id; the expected texts hold only the
// checked ids, and the positions text holds their indexes in the list, so ids 12,13,14,15 with 14
// unchecked give "0|1|3".
void TestReportCore::filters_data()
{
    QTest::addColumn<QList<int>>("ids");
    QTest::addColumn<QList<bool>>("checked");
    QTest::addColumn<QString>("channelFilter");
    QTest::addColumn<QString>("sCh");
    QTest::addColumn<QString>("slC");
    QTest::newRow("12,13,15 at 0,1,3") << QList<int>{12, 13, 14, 15} << QList<bool>{true, true, false, true}
                                       << " AND (CHANNEL_IDX=12 OR CHANNEL_IDX=13 OR CHANNEL_IDX=15)"
                                       << "CHANNEL_IDX=12|CHANNEL_IDX=13|CHANNEL_IDX=15" << "0|1|3";
    // A single checked channel still gets parentheses around its one condition.
    QTest::newRow("single 7") << QList<int>{7} << QList<bool>{true} << " AND (CHANNEL_IDX=7)" << "CHANNEL_IDX=7"
                              << "0";
}

void TestReportCore::filters()
{
    QFETCH(QList<int>, ids);
    QFETCH(QList<bool>, checked);
    QList<ReportChannel> channels;
    // checked must be as long as ids; the index i is the position that CheckedPositionsText
    // reports for a checked channel.
    for (int i = 0; i < ids.size(); ++i)
        channels.append({ids[i], 1, QStringLiteral("Канал"), checked[i]});  // one DEV_CHANNEL for all: ids decide
    ReportFilters f;
    // One call fills every filter text from the channels and the two bounds; the checks below read
    // its public fields.
    f.BuildFilters(channels, kFrom, kTo);
    QFETCH(QString, channelFilter);
    QCOMPARE(f.ChannelFilter, channelFilter);
    QFETCH(QString, sCh);
    QCOMPARE(f.ChannelIdList, sCh);
    QFETCH(QString, slC);
    QCOMPARE(f.CheckedPositionsText(), slC);
    // The log filter keeps rows whose LOG_TIME lies inside both bounds, each bound included,
    // written to the second.
    QCOMPARE(f.LogPeriodFilter,
             QStringLiteral(" AND (LOG_TIME >= '2024-03-01 00:00:00' AND LOG_TIME <= '2024-03-02 23:59:59')"));
    // The error filter is an overlap test, not a containment test: an error is kept if it began by
    // the period's end and either ended after its start or has no end yet, so errors still open
    // are included.
    QCOMPARE(f.ErrorPeriodFilter, QStringLiteral(" AND (ERR_START <= '2024-03-02 23:59:59' AND "
                                                 "(ERR_END >= '2024-03-01 00:00:00' OR ERR_END IS NULL))"));
}

void TestReportCore::noChannelMatchesNothing()
{
    ReportFilters f;
    // The first call checks channel 5; the second must replace its results entirely, since nothing
    // of channel 5 may be left after it.
    f.BuildFilters({{5, 1, QStringLiteral("A"), true}}, kFrom, kTo);
    f.BuildFilters({{9, 1, QStringLiteral("B"), false}}, kFrom, kTo);  // another device, nothing checked
    // With nothing checked the filter is the always-false 1=0, so the queries get no rows rather
    // than every channel's rows.
    QCOMPARE(f.ChannelFilter, QStringLiteral(" AND (1=0)"));
    QVERIFY(f.ChannelIdList.isEmpty());
    QVERIFY(f.CheckedChannelIds.isEmpty());
    // The bound form gives the same bare 1=0, without the leading AND that the text filter
    // carries.
    QCOMPARE(f.BoundChannelCondition(QStringLiteral("CHANNEL_IDX")), QStringLiteral("1=0"));
}

void TestReportCore::variablesInOrder()
{
    // An empty temporary folder is the settings folder, so in the first part no chart file is
    // found there.
    QTemporaryDir dir;
    ReportFilters f;
    f.BuildFilters({{12, 1, QStringLiteral("A"), true}, {13, 2, QStringLiteral("B"), true}}, kFrom, kTo);
    ReportVariables v;
    // The settings give the database path, the user name, the numbers 3 and 1 and the settings
    // folder with a closing slash; 3 comes back as _DID, and the chart file read later is named
    // from 1 and 3.
    SetReportVariables(v, f, {QStringLiteral("/data/TLDBase.fdb"), QStringLiteral("SYSDBA"), 3, 1, dir.path() + '/'});
    // The names must come out in exactly this order, the password's name included even though its
    // value is left empty.
    QCOMPARE(v.Names(), (QStringList{"Tabl", "_DB_Path", "_DB_UserName", "_DB_UserPwd", "_CSQLsub", "_DSQLsub",
                                     "_DSQLError", "_DID", "_Chart_LeftAxis_Auto", "_sCh", "_slC_num",
                                     "_StartReportTime", "_EndReportTime"}));
    // Tabl is stored as an int, not as text, so a template formatting it sees a number.
    QCOMPARE(v.Value("Tabl").typeId(), int(QMetaType::Int));
    QCOMPARE(v.Value("_DID").toString(), QStringLiteral("3"));
    QCOMPARE(v.Value("_DB_UserPwd").toString(), QString());  // never the password
    // Without a chart file the left axis is automatic.
    QCOMPARE(v.Value("_Chart_LeftAxis_Auto"), QVariant(true));
    // The variable separates the date from the time with exactly two spaces, and they occur once
    // in the whole text; ReportPeriodText, checked below, uses one space.
    QCOMPARE(v.Value("_StartReportTime").toString().count(QStringLiteral("  ")), 1);
    QVERIFY(v.Value("_StartReportTime").toString().endsWith(QStringLiteral("  00:00:00")));
    QVERIFY(v.Value("_EndReportTime").toString().endsWith(QStringLiteral("  23:59:59")));
    QVERIFY(ReportPeriodText(kFrom, 1, QLocale()).endsWith(QStringLiteral(" 00:00:00")));
    QVERIFY(!ReportPeriodText(kFrom, 1, QLocale()).contains(QStringLiteral("  ")));
    // The period's dates read as the interface's language writes them.
    ReportFilters ru = f;
    // Only the locale differs from f, so any change in the start text comes from DateLocale alone.
    ru.DateLocale = QLocale(QLocale::Russian, QLocale::Russia);
    ReportVariables r;
    SetReportVariables(r, ru, {QString(), QString(), 3, 1, dir.path() + '/'});
    // Expected: the locale's short date, two spaces, then the time; the Russian short format
    // writes dots, which the next check confirms on its own.
    QCOMPARE(r.Value("_StartReportTime").toString(),
             ru.DateLocale.toString(kFrom.date(), QLocale::ShortFormat) + QStringLiteral("  00:00:00"));
    QVERIFY(r.Value("_StartReportTime").toString().contains(QLatin1Char('.')));

    // With a chart file the two bounds follow the flag, as floats.
    QFile file(dir.path() + "/SetChart_1_3.ini");
    QVERIFY(file.open(QIODevice::WriteOnly));
    // Lines of the form "Section.Key = value"; False turns the automatic axis off, and the two
    // bounds follow.
    file.write("LeftAxis.Automatic = False\nLeftAxis.Minimum = -50\nLeftAxis.Maximum = 500\n");
    file.close();
    ReportVariables w;
    SetReportVariables(w, f, {QString(), QString(), 3, 1, dir.path() + '/'});
    const QStringList names = w.Names();
    // The two bounds are inserted right after the auto flag, at positions 8 to 10, _End before
    // _Start, pushing the later names back.
    QCOMPARE(names.mid(8, 3), (QStringList{"_Chart_LeftAxis_Auto", "_End", "_Start"}));
    // Stored as float, so the minimum compares exactly as -50.0f.
    QCOMPARE(w.Value("_End").typeId(), int(QMetaType::Float));
    QCOMPARE(w.Value("_Start").toFloat(), -50.0f);
    QCOMPARE(w.Value("_Chart_LeftAxis_Auto"), QVariant(false));
}

namespace {

// Two tables keyed by upper-case name: LOG with three rows, one of them a NULL value and one name
// full of HTML special characters, and EMPTY with one column and no rows.
QMap<QString, ReportTable> sampleData()
{
    ReportTable log;
    log.columns = QStringList{"CH_NAME", "LOG_TIME", "LOG_VALUE"};
    // The NULL in the third row is what the aggregates leave out: SUM is 21.5 + 23.25 = 44.75 over
    // 2 values, while COUNT(LOG) counts all 3 rows.
    log.rows << QVariantList{"Температура", QDateTime(QDate(2024, 3, 1), QTime(8, 0)), 21.5}
             << QVariantList{"<b>x</b> & y", QDateTime(QDate(2024, 3, 1), QTime(9, 30)), 23.25}
             << QVariantList{"Давление", QDateTime(QDate(2024, 3, 1), QTime(10, 0)), QVariant()};
    ReportTable empty;
    empty.columns = QStringList{"V"};
    return {{"LOG", log}, {"EMPTY", empty}};
}

} // namespace

void TestReportCore::expander_data()
{
    QTest::addColumn<QString>("html");
    QTest::addColumn<QString>("expected");
    QTest::addColumn<QString>("language");  // "": the built-in one, Russian
    QTest::newRow("variable") << "id [_DID]" << "id 3" << QString();
    // A bool true writes as 1.
    QTest::newRow("variable bool") << "[flag]" << "1" << QString();
    // Outside a repeat, a field reads the table's first row.
    QTest::newRow("first row outside repeat") << "[LOG.CH_NAME]" << "Температура" << QString();
    // Each field takes its own format: HH:mm for the time and 0.0 for the value, so 23.25 writes
    // as 23,3 with the Russian comma; the NULL value writes as nothing.
    QTest::newRow("repeat with formats") << "[#LOG]<td>[LOG.LOG_TIME|HH:mm] [LOG.LOG_VALUE|0.0]</td>[/LOG]"
                                         << "<td>08:00 21,5</td><td>09:30 23,3</td><td>10:00 </td>" << QString();
    // Text from the database is HTML-escaped: <, > and & become entities, so a name cannot add
    // markup to the report.
    QTest::newRow("escaping of database text") << "[#LOG][LOG.CH_NAME];[/LOG]"
                                               << "Температура;&lt;b&gt;x&lt;/b&gt; &amp; y;Давление;" << QString();
    // A variable's text is escaped the same way as database text.
    QTest::newRow("variable text escaped") << "[title]" << "a &lt; b" << QString();
    // AVG divides by the 2 non-null values, 44.75 / 2 = 22.375, and COUNT of a field gives 2 where
    // COUNT of the table gives 3.
    QTest::newRow("aggregates") << "[SUM(LOG.LOG_VALUE)|0.00] [MIN(LOG.LOG_VALUE)] [MAX(LOG.LOG_VALUE)] "
                                   "[AVG(LOG.LOG_VALUE)|0.000] [COUNT(LOG.LOG_VALUE)] [COUNT(LOG)]"
                                << "44,75 21,5 23,25 22,375 2 3" << QString();
    // With no rows COUNT is 0, MIN writes nothing and SUM writes 0, hence the two spaces in "0
    // 0".
    QTest::newRow("aggregates of no rows") << "[COUNT(EMPTY)] [MIN(EMPTY.V)] [SUM(EMPTY.V)]" << "0  0" << QString();
    // A repeat over no rows writes nothing, not even its inner text.
    QTest::newRow("empty repeat") << "a[#EMPTY]x[/EMPTY]b" << "ab" << QString();
    // The page markers are left as written for a later stage, and a doubled opening bracket writes
    // one literal bracket.
    QTest::newRow("page markers and brackets") << "[Page]/[TotalPages] [[x]" << "[Page]/[TotalPages] [x]" << QString();
    // The chart's 100 by 50 mm become 378 by 189 pixels, that is 100 × 96 / 25.4 = 377.95 and 50 ×
    // 96 / 25.4 = 188.98, each rounded.
    QTest::newRow("chart") << "[chart DBGraph]" << "<img src=\"chart:DBGraph\" width=\"378\" height=\"189\"/>" << QString();
    // Dates day first and decimals as the interface language writes them; a
    // pattern of the template's own stands as written.
    const QString plain = QStringLiteral("[LOG.LOG_TIME] [LOG.LOG_VALUE] [LOG.LOG_VALUE|0.00] [LOG.LOG_TIME|yyyy-MM-dd]");
    QTest::newRow("Russian") << plain << "01.03.2024 08:00:00 21,5 21,50 2024-03-01" << "Русский";
    QTest::newRow("Ukrainian") << plain << "01.03.2024 08:00:00 21,5 21,50 2024-03-01" << "Український";
    QTest::newRow("English") << plain << "01/03/2024 08:00:00 21.5 21.50 2024-03-01" << "English";
    // AVG 22.375 with the format 0.0 gives 22.4 under English.
    QTest::newRow("English aggregates") << "[SUM(LOG.LOG_VALUE)] [AVG(LOG.LOG_VALUE)|0.0]" << "44.75 22.4" << "English";
}

void TestReportCore::expander()
{
    QFETCH(QString, html);
    ReportVariables v;
    v.Set("_DID", QStringLiteral("3"));
    v.Set("flag", true);
    v.Set("title", QStringLiteral("a < b"));
    ReportChartDef chart;
    chart.Name = "DBGraph";
    chart.WidthMm = 100;
    chart.HeightMm = 50;
    const auto data = sampleData();
    QFETCH(QString, language);
    // The language name is turned into a locale; an empty name gives the built-in Russian, as the
    // first rows' commas show.
    const TemplateExpander ex(v, data, {chart}, DisplayFormat::LocaleOf(language));
    QFETCH(QString, expected);
    // The section is passed with its first line, 1 here, which error messages count from.
    QCOMPARE(ex.Expand({html, 1}), expected);
}

// The operator reads these in the interface's language (Russian defaults
// here, no language file).
void TestReportCore::expanderErrorsNameTheLine_data()
{
    QTest::addColumn<QString>("html");
    QTest::addColumn<QString>("message");
    // The line given is the base passed to Expand, 10 in this test, plus the newlines before the
    // name: two here, so 12.
    QTest::newRow("unknown variable") << "a\nb\n  [nosuch]" << "строка 12: неизвестное имя nosuch";
    QTest::newRow("unknown field") << "\n[LOG.NOPE]" << "строка 11: неизвестное поле LOG.NOPE";
    // An unclosed repeat names the line where it opens, 10, not the end of the text.
    QTest::newRow("unclosed repeat") << "[#LOG]\nx" << "строка 10: [#LOG] нигде не закрыт";
    // A close with no open repeat names its own line, two newlines down, 12.
    QTest::newRow("stray close") << "\n\n[/LOG]" << "строка 12: [/LOG] не закрывает ни одного [#LOG]";
    // A number format that cannot be applied is an error too, found while the rows are written.
    QTest::newRow("bad number format") << "\n[#LOG][LOG.LOG_VALUE|#,##][/LOG]" << "строка 11: формат числа";
    // With no charts given to the expander, every chart name is unknown.
    QTest::newRow("unknown chart") << "[chart Nope]" << "строка 10: неизвестный график Nope";
}

void TestReportCore::expanderErrorsNameTheLine()
{
    QFETCH(QString, html);
    ReportVariables v;
    const auto data = sampleData();
    // Only variables and data: no charts, and the default locale, which the expected messages show
    // is Russian.
    const TemplateExpander ex(v, data);
    try {
        ex.Expand({html, 10});
        QFAIL("no error");
    } catch (const ReportError &e) {
        QFETCH(QString, message);
        // Only the start is compared, so the message may carry details after it.
        QVERIFY2(e.message().startsWith(message), qPrintable(e.message()));
    }
    // Unknown variables in SQL name their line too.
    QVERIFY_THROWS_EXCEPTION(ReportError, TemplateExpander::ExpandSql("SELECT\n[_x]", 4, v));
}

namespace {

// body with a dataset VAL of rows rows (X: the row's number) and, where
// heading > 0, a dataset HEAD of that many rows, prepared as a report of
// the template "Nest".
PreparedReport nestedReport(const QString &body, int rows, int heading = 0,
                            const std::function<bool()> &stopped = {})
{
    QMap<QString, ReportTable> data;
    ReportTable val;
    val.columns = QStringList{QStringLiteral("X")};
    // X holds 0 to rows − 1, so the last row writes rows − 1, which expansionBounds looks for in
    // the text.
    for (int i = 0; i < rows; ++i)
        val.rows << QVariantList{i};
    data.insert(QStringLiteral("VAL"), val);
    // The dataset elements hold no SQL; their rows come from the data map handed to PrepareReport.
    QString datasets = QStringLiteral("<dataset name=\"VAL\"/>");
    if (heading > 0) {
        ReportTable head;
        head.columns = QStringList{QStringLiteral("NAME")};
        for (int i = 0; i < heading; ++i)
            head.rows << QVariantList{QStringLiteral("H%1").arg(i)};
        data.insert(QStringLiteral("HEAD"), head);
        datasets += QStringLiteral("<dataset name=\"HEAD\"/>");
    }
    // The body sits in CDATA, so its markup and brackets reach the expander as written.
    const ReportTemplate tpl = ReportTemplate::Parse(
        QStringLiteral("<report><title>Nest</title>%1<body><![CDATA[%2]]></body></report>").arg(datasets, body).toUtf8());
    // A runner with no tables: any query reaching it would throw.
    TableRunner none;
    // stopped is passed through, so a test can end the preparation between passes.
    return PrepareReport(tpl, ReportVariables(), none, data, stopped);
}

// levels repeats of VAL, each inside the one before.
QString nested(int levels)
{
    // For 2 levels: "<div>[#VAL][VAL.X] <div>[#VAL][VAL.X] [/VAL]</div>\n[/VAL]</div>\n". Each
    // level runs the whole of VAL for each row of the level outside it, so n levels over r rows
    // make r^n innermost passes.
    return QStringLiteral("<div>[#VAL][VAL.X] ").repeated(levels) + QStringLiteral("[/VAL]</div>\n").repeated(levels);
}

} // namespace

void TestReportCore::expansionBounds_data()
{
    QTest::addColumn<QString>("body");
    QTest::addColumn<int>("rows");
    QTest::addColumn<int>("heading");  // rows of HEAD (0: none)
    QTest::addColumn<QString>("error");  // the start of the error ("": none)
    const QString passes = QStringLiteral("шаблон «Nest», строка 1: повторы, начиная с [#VAL], прошли бы строки наборов "
                                          "данных больше 100000 раз при %1 прочитанных");
    // 2 rows over 20 levels make 2^20 = 1 048 576 innermost passes, past the 100 000 bound, with 2
    // rows read.
    QTest::newRow("20 levels of 2 rows") << nested(20) << 2 << 0 << passes.arg(2);
    // The second [#VAL] sits inside the first, so 10 000 rows make 10 000 × 10 000 = 100 million
    // passes.
    QTest::newRow("the slip [#VAL]...[#VAL]...[/VAL]...[/VAL] over 10 000 rows")
        << QStringLiteral("<table>[#VAL]<tr><td>[VAL.X]</td></tr>\n[#VAL]<tr><td>[VAL.X]</td></tr>[/VAL]\n[/VAL]</table>")
        << 10000 << 0 << passes.arg(10000);
    // 33 levels of 1 row make one pass each, so this one is refused by its depth alone.
    QTest::newRow("the same repeat deeper than 32 levels")
        << nested(33) << 1 << 0 << QStringLiteral("шаблон «Nest», строка 1: повторы [#...] вложены глубже 32 уровней");
    // 100 passes of a million x's each make 100 million characters, past the 64 million bound, and
    // the error comes as the text grows.
    QTest::newRow("past the text's bound") << QStringLiteral("[#VAL]%1[VAL.X][/VAL]").arg(QString(1000000, QLatin1Char('x')))
                                           << 100 << 0
                                           << QStringLiteral("шаблон «Nest», строка 1: текст отчета превысил 64 млн знаков");
    // What reports do: kept whole.
    QTest::newRow("15 levels of 2 rows") << nested(15) << 2 << 0 << QString();
    // Two repeats side by side add rather than multiply: 2 × 50 000 = 100 000 passes in all.
    QTest::newRow("the rows in two tables") << QStringLiteral("[#VAL]<p>[VAL.X]</p>[/VAL]<hr>[#VAL]<p>[VAL.X]</p>[/VAL]")
                                            << 50000 << 0 << QString();
    // One heading row around 50 000 rows: 1 × 50 000 passes.
    QTest::newRow("a heading's row around the rows")
        << QStringLiteral("[#HEAD]<h2>[HEAD.NAME]</h2>[#VAL]<p>[VAL.X]</p>[/VAL][/HEAD]") << 50000 << 1 << QString();
    // 10 headings × 1000 rows = 10 000 passes.
    QTest::newRow("ten headings across a thousand rows")
        << QStringLiteral("[#HEAD]<h2>[HEAD.NAME]</h2>[#VAL]<p>[VAL.X]</p>[/VAL][/HEAD]") << 1000 << 10 << QString();
    // Worked out once, not once a row: 50 000 rows, not 50 000 squared.
    QTest::newRow("a sum in every row of 50 000")
        << QStringLiteral("[#VAL]<p>[VAL.X] [SUM(VAL.X)|0] [AVG(VAL.X)|0.0]</p>[/VAL]") << 50000 << 0 << QString();
}

// Repeats nested in one another stop with an error that names the template
// and the line, before they write anything and at once; text past a size no
// report needs stops as it grows, its memory bounded. Reports that show
// their rows a few times, even many rows, are kept whole.
void TestReportCore::expansionBounds()
{
    QFETCH(QString, body);
    QFETCH(int, rows);
    QFETCH(int, heading);
    QFETCH(QString, error);
    // Taken before the report is built, so the difference covers this row's work alone.
    const qint64 before = peakKiB();
    QElapsedTimer took;
    took.start();
    try {
        const PreparedReport r = nestedReport(body, rows, heading);
        // A row that expected an error fails when preparation succeeds.
        QVERIFY2(error.isEmpty(), "no error");
        // The last row's number in the text, for example 49999 for 50 000 rows, shows every row
        // was written.
        QVERIFY(r.BodyHtml.contains(QString::number(rows - 1)));
    } catch (const ReportError &e) {
        // Only a row with an error may throw, and the message must start with that row's text.
        QVERIFY2(!error.isEmpty() && e.message().startsWith(error), qPrintable(e.message()));
        // A refusal must come within 5000 ms.
        QVERIFY2(took.elapsed() < 5000, qPrintable(QString::number(took.elapsed())));
    }
    // The text's bound in memory: 64 million characters are 128 MB.
    QVERIFY2(peakKiB() - before < 320 * 1024, qPrintable(QString::number(peakKiB() - before)));
}

// A stop (the report's Cancel, the program's close) is asked between any two
// passes of a repeat, and ends the expansion at its first "yes".
void TestReportCore::expansionStops()
{
    int asked = 0;
    try {
        // The callback counts every question and says yes on the 100th, so the count shows how
        // many questions came before the stop.
        nestedReport(nested(15), 2, 0, [&asked] { return ++asked == 100; });
        QFAIL("not stopped");
    } catch (const ReportError &e) {
        // A stop is a ReportError with its own message, not an empty report.
        QCOMPARE(e.message(), QStringLiteral("отчет остановлен"));
    }
    // Exactly 100: nothing asks again after the first yes.
    QCOMPARE(asked, 100);
    // Without a stop, the same expansion goes through all its passes.
    asked = 0;
    // ++asked < 0 is never true for a counter starting at 0, so nothing stops and the count shows
    // how often it asks.
    nestedReport(nested(15), 2, 0, [&asked] { return ++asked < 0; });
    // Level k of 15 runs 2^k passes over 2 rows, and 2 + 4 + … + 2^15 = 2^16 − 2 = 65 534, one
    // question per pass.
    QCOMPARE(asked, (1 << 16) - 2);
}

void TestReportCore::textPerRow_data()
{
    QTest::addColumn<QString>("body");    // "": the shipped channel values
    QTest::addColumn<QString>("language");
    QTest::addColumn<double>("least");    // the least share of the text written the estimate makes
    // The estimate must reach at least 97% of the characters measured per row.
    QTest::newRow("the shipped channel values") << QString() << QString() << 0.97;
    QTest::newRow("the shipped channel values in English") << QString() << QStringLiteral("English") << 0.97;
    QTest::newRow("formats, a variable and an escaped name")
        << QStringLiteral("<p>[#VAL][VAL.LOG_TIME|yyyy-MM-dd HH:mm] [VAL.LOG_VALUE|0.000] [Unit] [VAL.CH_NAME][/VAL]</p>")
        << QString() << 0.97;
    // Only this row's tag makes the test copy the body into the header and the footer.
    QTest::newRow("in the header and the footer too")
        << QStringLiteral("<p>[#VAL][VAL.LOG_VALUE][/VAL]</p>") << QString() << 0.97;
    // What a repeat inside writes is left out: never more than is written.
    QTest::newRow("a repeat inside the pass")
        << QStringLiteral("[#VAL]<h3>[VAL.CH_NAME]</h3>[#DEV]<p>[DEV.DEV_NAME] [DEV.DEV_DSCR]</p>[/DEV][/VAL]") << QString()
        << 0.3;
}

// The characters a row adds to a section, estimated before the rows are all
// read, against what the expansion writes for them: never above it (a report
// that can be made is never refused), close to it where the pass shows the
// row's own values.
void TestReportCore::textPerRow()
{
    QFETCH(QString, body);
    QFETCH(QString, language);
    QFETCH(double, least);
    QByteArray xml;
    if (body.isEmpty()) {
        QFile f(TestEnv::sourceDir() + QStringLiteral("resources/report/Значения каналов.zrep"));
        QVERIFY(f.open(QIODevice::ReadOnly));
        xml = f.readAll();
    } else {
        // The data tag picks the layout: only that row puts body in the header and footer as well;
        // otherwise they stay empty.
        const bool everywhere = QTest::currentDataTag() == QByteArray("in the header and the footer too");
        // Unit's value holds an XML-escaped &, so the written text carries &amp;; the DEV and VAL
        // queries are matched by the runner through "FROM DEVICE" and "FROM LOG".
        xml = QStringLiteral("<report><text name=\"Unit\" value=\"°C &amp; more\"/>"
                             "<dataset name=\"DEV\">SELECT FROM DEVICE</dataset><dataset name=\"VAL\">SELECT FROM LOG</dataset>"
                             "<header><![CDATA[%1]]></header><body><![CDATA[%2]]></body><footer><![CDATA[%1]]></footer></report>")
                  .arg(everywhere ? body : QString(), body)
                  .toUtf8();
    }
    ReportTemplate tpl = ReportTemplate::Parse(xml, QStringLiteral("values.zrep"));
    // The language is set after parsing, so the same parsed template is expanded in it.
    tpl.Language = language;
    ReportTable dev;
    dev.columns = QStringList{"DOM_NAME", "DEV_SHORTNAME", "DEV_NAME", "FACTORY_NUMB", "DEV_DSCR"};
    // One device row whose description holds angle brackets, so it grows when escaped.
    dev.rows << QVariantList{"Цех", "Котел 1", "Прибор", "123", "Котел <первый>"};
    // Values of every width: names with signs that escape, NULLs, long and short numbers.
    const auto values = [](int n) {
        ReportTable val;
        val.columns = QStringList{"DEV_CHANNEL", "CH_NAME", "MEASURE_UNIT", "LOG_TIME", "LOG_VALUE"};
        for (int i = 0; i < n; ++i)
            val.rows << QVariantList{i % 12 + 1, i % 3 ? QStringLiteral("Температура & <давление>") : QStringLiteral("T"),
                                     i % 5 ? QVariant(QStringLiteral("°C")) : QVariant(),
                                     QDateTime(QDate(2023, 1, 1), QTime(0, 0)).addSecs(i * 60), i % 7 ? (i * 7919 % 1000) * 1.37 : -0.5};
        return val;
    };
    // Prepares the whole report for n rows and returns the length of its largest section with the
    // prepared report.
    const auto text = [&](int n) {
        TableRunner runner;
        runner.tables["FROM DEVICE"] = dev;
        runner.tables["FROM LOG"] = values(n);
        ReportVariables vars;
        // Set empty because a name with no variable stops the expansion with an error.
        for (const char *name : {"_DID", "_CSQLsub", "_DSQLsub"})
            vars.Set(QString::fromLatin1(name), QString());
        vars.Set(QStringLiteral("_StartReportTime"), QStringLiteral("01.01.2023  00:00:00"));
        vars.Set(QStringLiteral("_EndReportTime"), QStringLiteral("31.12.2023  23:59:59"));
        const PreparedReport r = PrepareReport(tpl, vars, runner);
        return std::make_pair(double(std::max({r.HeaderHtml.size(), r.BodyHtml.size(), r.FooterHtml.size()})), r);
    };
    const auto [small, prepared] = text(1000);
    // Characters per row from the difference between 3000 and 1000 rows over the 2000 extra rows,
    // so text written once, outside the repeat, cancels out.
    const double written = (text(3000).first - small) / 2000;
    // Estimated on the first rows read, as the reading does.
    const double estimate = TemplateExpander::TextPerRow(tpl, QStringLiteral("val"), values(600), prepared.Variables,
                                                         DisplayFormat::LocaleOf(language));
    // The estimate may pass what is written by at most half a character per row and must reach the
    // row's least share of it.
    QVERIFY2(estimate <= written + 0.5 && estimate >= least * written,
             qPrintable(QStringLiteral("%1 estimated, %2 written").arg(estimate).arg(written)));
    // A dataset no section repeats adds nothing.
    if (!xml.contains("[#DEV]"))
        QCOMPARE(TemplateExpander::TextPerRow(tpl, QStringLiteral("DEV"), dev, prepared.Variables, QLocale::c()), 0.0);
}

void TestReportCore::breaksAtEveryPass_data()
{
    QTest::addColumn<QString>("body");
    QTest::addColumn<int>("heading");  // rows of HEAD (0: none)
    // Each row writes one "<td>R" mark, which the test counts per piece.
    QTest::newRow("one repeat") << QStringLiteral("<table>[#VAL]<tr><td>R[VAL.X]</td></tr>[/VAL]</table>") << 0;
    QTest::newRow("rows in a repeat of one row")
        << QStringLiteral("[#HEAD]<h2>[HEAD.NAME]</h2><table>[#VAL]<tr><td>R[VAL.X]</td></tr>[/VAL]</table>[/HEAD]") << 1;
    // HEAD repeated inside itself, one row each, so the inner breaks fall inside two outer passes.
    QTest::newRow("rows in 1 x 1 nested repeats")
        << QStringLiteral("[#HEAD]<h2>[HEAD.NAME]</h2>[#HEAD]<h3>[HEAD.NAME]</h3><table>[#VAL]<tr><td>R[VAL.X]</td></tr>"
                          "[/VAL]</table>[/HEAD][/HEAD]")
        << 1;
    // Three heading rows write the 500 rows three times: 1500 marks.
    QTest::newRow("rows under three headings")
        << QStringLiteral("[#HEAD]<h2>[HEAD.NAME]</h2><table>[#VAL]<tr><td>R[VAL.X]</td></tr>[/VAL]</table>[/HEAD]") << 3;
}

// A page may begin at every pass of a repeat, an inner one too: whatever
// the nesting, the body comes in pieces of one pass each, as one repeat's
// rows do, and the text between them stays whole.
void TestReportCore::breaksAtEveryPass()
{
    QFETCH(QString, body);
    QFETCH(int, heading);
    constexpr int rows = 500;
    const PreparedReport r = nestedReport(body, rows, heading);
    // Offsets into BodyHtml where a page may begin.
    QList<qsizetype> cuts = r.BodyBreaks;
    // The offsets increase with none repeated, so each piece below has positive length.
    QVERIFY(std::is_sorted(cuts.begin(), cuts.end()));
    QVERIFY(std::adjacent_find(cuts.begin(), cuts.end()) == cuts.end());
    // With 0 and the text's end added, the offsets bound consecutive pieces covering the whole
    // body.
    cuts.prepend(0);
    cuts.append(r.BodyHtml.size());
    int marks = 0;
    for (qsizetype i = 0; i + 1 < cuts.size(); ++i) {
        const QString piece = r.BodyHtml.mid(cuts[i], cuts[i + 1] - cuts[i]);
        // A piece may hold no mark, the text between passes, but never two.
        const int inPiece = int(piece.count(QStringLiteral("<td>R")));
        QVERIFY2(inPiece <= 1, qPrintable(piece.left(200)));
        marks += inPiece;
    }
    // The marks across all pieces add up to every row written: 500 per heading row, with at least
    // one pass; three headings give 1500.
    QCOMPARE(marks, rows * std::max(heading, 1));
}

void TestReportCore::parserErrors()
{
    const QByteArray good = "<report>\n<description>Суточный отчет</description>\n"
                            "<page size=\"A4\" orientation=\"landscape\" margins=\"20 10 10 10\"/>\n"
                            "<dataset name=\"LOG\" skip-report-if-empty=\"true\">\nSELECT 1 FROM RDB$DATABASE</dataset>\n"
                            "<body><![CDATA[\n<p>\n[nosuch]</p>]]></body>\n</report>\n";
    const ReportTemplate t = ReportTemplate::Parse(good);
    // Fallback is the description without a lang attribute.
    QCOMPARE(t.Description.Fallback, QStringLiteral("Суточный отчет"));
    QVERIFY(t.Landscape);
    QCOMPARE(t.Datasets.size(), 1);
    QVERIFY(t.Datasets[0].SkipReportIfEmpty);
    QCOMPARE(t.Datasets[0].Line, 4);
    // The body's error names the file line of the unknown name.
    ReportVariables v;
    QMap<QString, ReportTable> data;
    try {
        // Expand takes the Body section, which carries its starting line in the file, so the error
        // counts file lines, not body lines.
        TemplateExpander(v, data).Expand(t.Body);
        QFAIL("no error");
    } catch (const ReportError &e) {
        QVERIFY2(e.message().startsWith("строка 8:"), qPrintable(e.message()));
    }
    // A chart naming the dataset X, which no dataset element defines, is refused.
    QVERIFY_THROWS_EXCEPTION(ReportError, ReportTemplate::Parse("<report><chart name=\"c\" dataset=\"X\" x=\"a\" y=\"b\"/></report>"));
    // The body element is never closed, so the XML is not well formed.
    QVERIFY_THROWS_EXCEPTION(ReportError, ReportTemplate::Parse("<report><body>x</report>"));
    // A root element other than report is refused.
    QVERIFY_THROWS_EXCEPTION(ReportError, ReportTemplate::Parse("<other/>"));
    // A text is a variable: it needs a name the sections can write, once.
    for (const char *bad : {"<report><text value=\"x\"/></report>", "<report><text name=\"A.B\" value=\"x\"/></report>",
                            "<report><text name=\"A|B\" value=\"x\"/></report>",
                            "<report><text name=\"A\" value=\"x\"/><text name=\"a\" value=\"y\"/></report>"})
        QVERIFY_THROWS_EXCEPTION(ReportError, ReportTemplate::Parse(bad));
}

void TestReportCore::languageVariants_data()
{
    QTest::addColumn<QByteArray>("xml");
    QTest::addColumn<QString>("language");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("description");
    QTest::addColumn<QString>("body");
    // A template with no title and no variants of any kind.
    const QByteArray old = "<report><description>Суточный отчет</description>"
                           "<body><![CDATA[<p>Период: [_DID]</p>]]></body></report>";
    const QByteArray variants =
        "<report><title>Суточный</title><title lang=\"English\">Daily</title>"
        "<title lang=\"Український\">Добовий</title>"
        "<description>Отчет за сутки</description><description lang=\"English\">One day's report</description>"
        "<text name=\"Period\" value=\"Период\" value-English=\"Period\" value-Український=\"Період\"/>"
        "<text name=\"Unit\" value=\"Ед.\" value-English=\"Unit\"/>"
        "<body><![CDATA[<p>[Period]: [_DID] [Unit]</p>]]></body></report>";
    // With no title the title is empty in every language; the description and body stay as
    // written.
    QTest::newRow("old template, English") << old << "English" << "" << "Суточный отчет" << "<p>Период: 7</p>";
    QTest::newRow("English") << variants << "English" << "Daily" << "One day's report" << "<p>Period: 7 Unit</p>";
    // Language names match regardless of case.
    QTest::newRow("language in other case") << variants << "english" << "Daily" << "One day's report"
                                            << "<p>Period: 7 Unit</p>";
    // Ukrainian has a title and a Period value of its own but no description and no Unit value, so
    // those fall back to the plain ones.
    QTest::newRow("Ukrainian, a text and the description without it") << variants << "Український" << "Добовий"
                                                                     << "Отчет за сутки" << "<p>Період: 7 Ед.</p>";
    QTest::newRow("Russian: the plain ones") << variants << "Русский" << "Суточный" << "Отчет за сутки"
                                             << "<p>Период: 7 Ед.</p>";
    // An unknown language gets the plain texts, the same as no language.
    QTest::newRow("unknown language") << variants << "Deutsch" << "Суточный" << "Отчет за сутки" << "<p>Период: 7 Ед.</p>";
    QTest::newRow("no language") << variants << "" << "Суточный" << "Отчет за сутки" << "<p>Период: 7 Ед.</p>";
    // The XML entities decode to <b>A&B, and writing it into the body escapes it again.
    QTest::newRow("a text is escaped, never markup")
        << QByteArray("<report><text name=\"T\" value=\"&lt;b&gt;A&amp;B\"/><body>[T]</body></report>") << "English"
        << "" << "" << "&lt;b&gt;A&amp;B";
    // A text named like a variable the program sets does not replace it: the program's 7 is
    // written, in any language.
    QTest::newRow("the program's variable wins")
        << QByteArray("<report><text name=\"_DID\" value=\"x\" value-English=\"y\"/><body>[_DID]</body></report>")
        << "English" << "" << "" << "7";
}

// A template's texts in the interface language, the plain ones for any other.
void TestReportCore::languageVariants()
{
    QFETCH(QByteArray, xml);
    QFETCH(QString, language);
    QFETCH(QString, title);
    QFETCH(QString, description);
    QFETCH(QString, body);
    ReportTemplate t = ReportTemplate::Parse(xml);
    // The language stored in the template decides what the body's texts write; Title and
    // Description take the language in each call to In.
    t.Language = language;
    QCOMPARE(t.Title.In(language), title);
    QCOMPARE(t.Description.In(language), description);
    ReportVariables v;
    v.Set("_DID", QStringLiteral("7"));
    // The templates define no datasets, so the runner gets no query.
    TableRunner runner;
    QCOMPARE(PrepareReport(t, v, runner).BodyHtml, body);
}

// The program lists its own templates first: its list is what the sources
// ship in the report folder.
void TestReportCore::shippedListIsTheSources()
{
    const QString folder = TestEnv::sourceDir() + QStringLiteral("resources/report/");
    QStringList found;
    // Walks subfolders too; paths are kept relative to the folder, such as "Folder/name.zrep".
    QDirIterator it(folder, {QStringLiteral("*.zrep")}, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext())
        found << QDir(folder).relativeFilePath(it.next());
    QStringList shipped = ShippedReportTemplates();
    // Both lists are sorted, so only the set of paths is compared, not the program's listing
    // order.
    found.sort();
    shipped.sort();
    QCOMPARE(shipped, found);
}

void TestReportCore::shippedTemplatesInEveryLanguage_data()
{
    QTest::addColumn<QString>("path");
    QDirIterator it(TestEnv::sourceDir() + QStringLiteral("resources/report"), {QStringLiteral("*.zrep")}, QDir::Files,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        // The row tag is the file's name without its extension.
        QTest::newRow(qPrintable(QFileInfo(path).completeBaseName())) << path;
    }
    // This template lives with the sources, outside the report folder, and is checked the same
    // way.
    QTest::newRow("error report") << TestEnv::sourceDir() + QStringLiteral("src/report/ui/ErrorReport.zrep");
}

// Every word a shipped template writes itself has its English and Ukrainian
// variant: in English, no Cyrillic letter is left outside the [names].
void TestReportCore::shippedTemplatesInEveryLanguage()
{
    QFETCH(QString, path);
    const ReportTemplate t = ReportTemplate::Load(path);
    const QRegularExpression cyrillic(QStringLiteral("\\p{Cyrillic}"));
    for (const QString &language : {QStringLiteral("English"), QStringLiteral("Український")}) {
        for (const ReportLangText *text : {&t.Title, &t.Description})
            QVERIFY2(!text->Fallback.isEmpty() && text->In(language) != text->Fallback, qPrintable(language));
        for (const auto &text : t.Texts)
            QVERIFY2(text.second.Variants.size() == 2 && !text.second.In(language).isEmpty(), qPrintable(text.first));
    }
    QVERIFY(!t.Title.In("English").contains(cyrillic));
    QVERIFY(!t.Description.In("English").contains(cyrillic));
    for (const auto &text : t.Texts)
        QVERIFY2(!text.second.In("English").contains(cyrillic), qPrintable(text.first));
    // Everything in brackets is removed, so only the text outside the names is searched for
    // Cyrillic.
    const QRegularExpression names(QStringLiteral("\\[[^\\]]*\\]"));
    for (const ReportSection *section : {&t.Header, &t.Body, &t.Footer}) {
        // A copy, since remove changes the string it is called on.
        const QString own = QString(section->Html).remove(names);
        QVERIFY2(!own.contains(cyrillic), qPrintable(own));
    }
    // Dates follow the interface language's order ("15/12/2026" under an
    // English header): no shipped template writes a date pattern of its own.
    const QRegularExpression fixedDate(QStringLiteral("\\[[^\\]|]+\\|[^\\]]*(d|M|y)[^\\]]*\\]"));
    for (const ReportSection *section : {&t.Header, &t.Body, &t.Footer}) {
        const QRegularExpressionMatch m = fixedDate.match(section->Html);
        QVERIFY2(!m.hasMatch(), qPrintable(m.captured()));
    }
}

void TestReportCore::prepareSkipsEmptyAndBuildsCharts()
{
    const QByteArray xml =
        "<report><variable name=\"_Start\" value=\"0\"/><variable name=\"_End\" value=\"0\"/>"
        "<dataset name=\"LOG\">SELECT * FROM LOG WHERE 1=1[_CSQLsub]</dataset>"
        "<dataset name=\"NONE\" skip-report-if-empty=\"true\">SELECT NONE</dataset>"
        "<chart name=\"DBGraph\" dataset=\"LOG\" x=\"LOG_TIME\" y=\"LOG_VALUE\" series-by=\"CH_NAME\" "
        "axis-auto=\"[_Chart_LeftAxis_Auto]\" min=\"[_Start]\" max=\"[_End]\"/>"
        "<body>[COUNT(LOG)] [_Start]</body></report>";
    TableRunner runner;
    runner.tables["FROM LOG"] = sampleData()["LOG"];
    // NONE returns no rows and is marked skip-report-if-empty, so the report is to be skipped, yet
    // its body is still expanded.
    runner.tables["SELECT NONE"] = sampleData()["EMPTY"];
    ReportVariables v;
    v.Set("_CSQLsub", QStringLiteral(" AND (CHANNEL_IDX=1)"));
    v.Set("_Chart_LeftAxis_Auto", false);
    // The program's _End, 500, wins over the template's 0, while _Start, set only by the template,
    // stays 0.
    v.Set("_End", 500.0f);
    PreparedReport r = PrepareReport(ReportTemplate::Parse(xml), v, runner);
    // The first query is LOG's, with [_CSQLsub] replaced by its value.
    QCOMPARE(runner.ran.first(), QStringLiteral("SELECT * FROM LOG WHERE 1=1 AND (CHANNEL_IDX=1)"));
    QVERIFY(r.Skip());
    // COUNT(LOG) gives 3 rows and _Start writes 0.
    QCOMPARE(r.BodyHtml, QStringLiteral("3 0"));
    const PreparedChart *c = r.Chart("DBGraph");
    QVERIFY(c);
    // LOG_TIME holds date-times, so the x axis is time.
    QVERIFY(c->XIsTime);
    // axis-auto reads the variable, which is false here.
    QVERIFY(!c->AxisAuto);
    QCOMPARE(c->Maximum, 500.0);
    // Series come from CH_NAME: three names, but the third name's only row has no value, so no
    // series is made for it.
    QCOMPARE(c->SeriesList.size(), 2);  // the null value is no point
}

void TestReportCore::dbGraphTitles()
{
    // A report with one DBGraph chart of two series, titled a and b, each with pen width 1.
    auto prepared = [] {
        PreparedReport r;
        PreparedChart c;
        c.Name = "DBGraph";
        c.SeriesList = {{"a", {}, 1}, {"b", {}, 1}};
        r.Charts << c;
        return r;
    };
    ReportFilters f;
    // Three checked channels, ids 1 to 3, with 1, 2 and 3 as their second field.
    f.BuildFilters({{1, 1, "A", true}, {2, 2, "B", true}, {3, 3, "C", true}}, kFrom, kTo);
    TableRunner runner;
    ReportTable three;
    three.columns = QStringList{"CH_NAME", "CHANNEL_IDX"};
    three.rows = {{"T", 1}, {"P", 2}, {"H", 3}};
    runner.tables["FROM CHANNELS"] = three;
    PreparedReport r = prepared();
    // TitleDBGraph asks for the channel names with the device number 4 and the checked channel ids
    // as parameters.
    TitleDBGraph(r, runner, 4, f);
    QCOMPARE(r.Charts[0].SeriesList[0].Title, QStringLiteral("a"));  // two series, three names: unchanged
    QCOMPARE(r.Charts[0].SeriesList[0].PenWidth, 1);
    // Parameters: the device number first, then each checked channel id in order.
    QCOMPARE(runner.params.first(), (QVariantList{4, 1, 2, 3}));

    // Now two names for two series.
    three.rows.removeLast();
    runner.tables["FROM CHANNELS"] = three;
    r = prepared();
    TitleDBGraph(r, runner, 4, f);
    // With as many names as series, each series takes the name of its row in order, the second
    // becoming P, and its pen width becomes 2.
    QCOMPARE(r.Charts[0].SeriesList[1].Title, QStringLiteral("P"));
    QCOMPARE(r.Charts[0].SeriesList[1].PenWidth, 2);
}

void TestReportCore::templateSql_data()
{
    // Lexical only; the statements run against a real database, with the
    // generators looked at, in tst_reportpdf.
    QTest::addColumn<QString>("sql");
    QTest::addColumn<QString>("refusal");  // a part of the reason; empty: accepted
    QTest::newRow("plain") << "SELECT * FROM LOG WHERE CHANNEL_ID = 1" << "";
    // Lower case, a closing semicolon and a closing line comment are accepted.
    QTest::newRow("lower case, closing semicolon") << "select 1 from rdb$database;  -- done" << "";
    QTest::newRow("common tables") << "WITH RECURSIVE A AS (SELECT 1 AS N FROM RDB$DATABASE), B (M) AS (SELECT N FROM A)\n"
                                      "SELECT * FROM B" << "";
    // Words inside comments and literals are not read as keywords, a doubled quote included.
    QTest::newRow("leading comment") << "/* DELETE FROM LOG; */ SELECT 1 FROM RDB$DATABASE" << "";
    QTest::newRow("words in a literal") << "SELECT 'DELETE; NEXT VALUE FOR G; GEN_ID(G, 5)' FROM RDB$DATABASE" << "";
    QTest::newRow("quote inside a literal") << "SELECT 'it''s; INSERT' FROM RDB$DATABASE" << "";
    // GEN_ID with a step of 0 only reads the generator; a quoted name and leading zeros still mean
    // 0.
    QTest::newRow("generator read") << "SELECT GEN_ID(GEN_DEVICE_ID, 0) FROM RDB$DATABASE" << "";
    QTest::newRow("generator read, zeros") << "SELECT GEN_ID(\"GEN_DEVICE_ID\" , 000) FROM RDB$DATABASE" << "";
    QTest::newRow("context read") << "SELECT RDB$GET_CONTEXT('SYSTEM', 'DB_NAME') FROM RDB$DATABASE" << "";
    QTest::newRow("quoted names") << "SELECT \"DELETE\" FROM \"LOG\"" << "";
    // Any step other than a plain zero moves the generator and is refused.
    QTest::newRow("generator moved") << "SELECT GEN_ID(GEN_DEVICE_ID, 1000) FROM RDB$DATABASE" << "генератор";
    // Each a step other than 0 for the server, each 0 for a number parser
    // that gives 0 for what it cannot read.
    QTest::newRow("generator moved by hex") << "SELECT GEN_ID(GEN_DOMAINS_ID, 0x10) FROM RDB$DATABASE" << "генератор";
    QTest::newRow("generator moved by an exponent") << "SELECT GEN_ID(GEN_DOMAINS_ID, 1E3) FROM RDB$DATABASE"
                                                    << "генератор";
    QTest::newRow("generator moved past 64 bits") << "SELECT GEN_ID(GEN_DOMAINS_ID, 99999999999999999999) FROM RDB$DATABASE"
                                                  << "генератор";
    QTest::newRow("generator moved by a decimal zero") << "SELECT GEN_ID(GEN_DOMAINS_ID, 0.0) FROM RDB$DATABASE"
                                                       << "генератор";
    // Only a zero literal passes: 0 + 1 is refused.
    QTest::newRow("generator moved by an expression") << "SELECT GEN_ID(GEN_DEVICE_ID, 0 + 1) FROM RDB$DATABASE"
                                                      << "генератор";
    // Lower-case gen_id with spaces, inside a subquery, is still found.
    QTest::newRow("generator in a subquery") << "SELECT (SELECT gen_id ( G , -1 ) FROM RDB$DATABASE) FROM LOG"
                                             << "генератор";
    // NEXT VALUE FOR is found across a double space and a newline.
    QTest::newRow("next value") << "SELECT NEXT  VALUE\nFOR GEN_DEVICE_ID FROM RDB$DATABASE" << "генератор";
    QTest::newRow("context set") << "SELECT rdb$set_context('USER_SESSION', 'X', 1) FROM RDB$DATABASE"
                                 << "RDB$SET_CONTEXT";
    // A second statement after a semicolon is refused, even after a comment and an empty
    // statement.
    QTest::newRow("second statement") << "SELECT * FROM LOG WHERE 1=1; DELETE FROM LOG" << "один оператор";
    QTest::newRow("statement after a comment") << "SELECT 1 FROM RDB$DATABASE; /* */ ;DELETE FROM LOG"
                                               << "один оператор";
    QTest::newRow("delete") << "DELETE FROM LOG" << "DELETE";
    QTest::newRow("update") << "  update LOG set LOG_VALUE = 0" << "UPDATE";
    QTest::newRow("insert after a comment") << "-- SELECT\nINSERT INTO LOG VALUES (1, 2, 3)" << "INSERT";
    QTest::newRow("merge") << "MERGE INTO LOG USING RDB$DATABASE ON 1=0 WHEN NOT MATCHED THEN INSERT VALUES (1,2,3)"
                           << "MERGE";
    QTest::newRow("execute block") << "EXECUTE BLOCK RETURNS (N INT) AS BEGIN N = GEN_ID(G, 1) END" << "EXECUTE";
    QTest::newRow("procedure") << "EXECUTE PROCEDURE P" << "EXECUTE";
    // A WITH clause does not hide the DELETE after it.
    QTest::newRow("common table then delete") << "WITH A AS (SELECT 1 AS N FROM RDB$DATABASE) DELETE FROM LOG"
                                              << "DELETE";
    // Row locks are refused.
    QTest::newRow("row lock") << "SELECT * FROM LOG WITH LOCK" << "WITH LOCK";
    // Only a comment: the SQL counts as empty.
    QTest::newRow("empty") << " -- nothing\n" << "пуст";
    // An unclosed literal or comment cannot be read and is refused.
    QTest::newRow("open literal") << "SELECT 'x FROM RDB$DATABASE" << "не читается";
    QTest::newRow("open comment") << "SELECT 1 FROM RDB$DATABASE /* DELETE" << "не читается";
}

void TestReportCore::templateSql()
{
    QFETCH(QString, sql);
    QFETCH(QString, refusal);
    // Refusal gives an empty text for accepted SQL and a reason otherwise; only a part of the
    // reason is compared.
    const QString got = ReportSql::Refusal(sql);
    if (refusal.isEmpty())
        QVERIFY2(got.isEmpty(), qPrintable(got));
    else
        QVERIFY2(got.contains(refusal), qPrintable(got));
}

void TestReportCore::countQuery_data()
{
    QTest::addColumn<QString>("sql");
    QTest::addColumn<QString>("counted");  // what the count runs on; "-": no count
    // A top-level ORDER BY is dropped, the space before it kept.
    QTest::newRow("order left out") << "SELECT A FROM T WHERE B = 1 ORDER BY A, C" << "SELECT A FROM T WHERE B = 1 ";
    // A closing comment and semicolon are dropped with the whitespace before them.
    QTest::newRow("closing comment and semicolon") << "SELECT A FROM T -- all of it\n;" << "SELECT A FROM T";
    // An ORDER BY inside parentheses belongs to the subquery and stays.
    QTest::newRow("order inside a subquery kept")
        << "SELECT A FROM T WHERE B IN (SELECT FIRST 5 B FROM U ORDER BY B)"
        << "SELECT A FROM T WHERE B IN (SELECT FIRST 5 B FROM U ORDER BY B)";
    // With FIRST or ROWS the order decides which rows are taken, so it stays.
    QTest::newRow("first takes by the order") << "SELECT FIRST 10 A FROM T ORDER BY A" << "SELECT FIRST 10 A FROM T ORDER BY A";
    QTest::newRow("rows take by the order") << "SELECT A FROM T ORDER BY A ROWS 5" << "SELECT A FROM T ORDER BY A ROWS 5";
    // ORDER BY inside a literal is not the clause; only the real one at the end is dropped.
    QTest::newRow("a word in a literal") << "SELECT 'ORDER BY' FROM T ORDER BY 1" << "SELECT 'ORDER BY' FROM T ";
    // A query starting with WITH gets no count query: the result is empty.
    QTest::newRow("common tables") << "WITH A AS (SELECT 1 AS N FROM RDB$DATABASE) SELECT N FROM A" << "-";
}

// The count of a query's rows, asked before the operator is asked whether
// to go on: the same rows, without an order nothing depends on.
void TestReportCore::countQuery()
{
    QFETCH(QString, sql);
    QFETCH(QString, counted);
    // The 2 gives the derived table's column list C1,C2.
    const QString got = ReportSql::CountQuery(sql, 2);
    if (counted == QLatin1String("-"))
        QVERIFY2(got.isEmpty(), qPrintable(got));
    else
        QCOMPARE(got, QStringLiteral("SELECT COUNT(*) FROM (%1\n) ZAV_COUNTED (C1,C2)").arg(counted));
}

void TestReportCore::templateFolderWalk_data()
{
    // Each entry: "file", "dir/", or "name -> target" (a link; target
    // relative to the link's folder, or absolute under the outside folder
    // with a leading "@").
    QTest::addColumn<QStringList>("layout");
    QTest::addColumn<QString>("expected");
    QTest::addColumn<bool>("cut");
    QTest::addColumn<int>("linksSkipped");
    QTest::addColumn<QStringList>("first");  // listed before the walk, as the program's own
    QTest::addColumn<int>("nodes");          // the nodes' bound; 0: the default
    // Files come before folders, each group by name; a file not ending in .zrep is left out, and
    // an empty folder is still listed.
    QTest::newRow("files before folders, by name")
        << QStringList{"b.zrep", "a.zrep", "notes.txt", "Z/", "A/x.zrep", "A/B/y.zrep"}
        << "a b A[x B[y]] Z[]" << false << 0 << QStringList() << 0;
    // A link to the parent is skipped and counted, so the walk does not go back up.
    QTest::newRow("link back to the parent")
        << QStringList{"t.zrep", "loop -> .."} << "t" << false << 1 << QStringList() << 0;
    QTest::newRow("link to the folder itself")
        << QStringList{"t.zrep", "self -> ."} << "t" << false << 1 << QStringList() << 0;
    // A link below pointing back to its parent A is skipped, leaving B listed empty.
    QTest::newRow("link in a circle below")
        << QStringList{"A/x.zrep", "A/B/back -> .."} << "A[x B[]]" << false << 1 << QStringList() << 0;
    // Links out of the folder, to a folder and to a file, are both skipped: 2 counted.
    QTest::newRow("link out of the folder")
        << QStringList{"t.zrep", "out -> @", "leak.zrep -> @secret.zrep"} << "t" << false << 2 << QStringList() << 0;
    // A link to a folder inside (Z to A) is skipped, but a link to a file inside is listed under
    // its own name y.
    QTest::newRow("link to a sibling inside")
        << QStringList{"A/x.zrep", "Z -> A", "y.zrep -> A/x.zrep"} << "y A[x]" << false << 1 << QStringList() << 0;
    QStringList deep;
    QString path;
    // Twelve nested folders d0 to d11, each holding one template.
    for (int i = 0; i < 12; ++i) {
        path += QStringLiteral("d%1/").arg(i);
        deep << path + QStringLiteral("t%1.zrep").arg(i);
    }
    // Only d0 to d7 are listed, eight folder levels under the default bounds, and Cut reports the
    // rest left out.
    QTest::newRow("deeper than the bound")
        << deep << "d0[t0 d1[t1 d2[t2 d3[t3 d4[t4 d5[t5 d6[t6 d7[t7]]]]]]]]" << true << 0 << QStringList() << 0;
    // The program's own templates come before the rest in the order given, inside folders too: s
    // before b in S.
    QTest::newRow("the program's own first")
        << QStringList{"a.zrep", "s.zrep", "S/s.zrep", "S/b.zrep", "Z/x.zrep"} << "s S[s b] a Z[x]" << false << 0
        << QStringList{"s.zrep", "S/s.zrep"} << 0;
    // Names in first that do not exist are left out without an error, and the missing folder H is
    // not listed.
    QTest::newRow("the program's own missing")
        << QStringList{"a.zrep", "G/x.zrep"} << "a G[x]" << false << 0
        << QStringList{"gone.zrep", "G/gone.zrep", "H/h.zrep"} << 0;
    // A template of the program's own reached through a link out of the folder is not listed, and
    // the link is counted.
    QTest::newRow("the program's own through a link out")
        << QStringList{"a.zrep", "S -> @"} << "a" << false << 1 << QStringList{"S/secret.zrep"} << 0;
    // With a bound of 3 nodes the program's own come first and survive the cut: S, s and a are
    // listed; b and c are cut.
    QTest::newRow("a cut keeps the program's own")
        << QStringList{"a.zrep", "b.zrep", "c.zrep", "S/s.zrep", "S/t.zrep"} << "S[s] a" << true << 0
        << QStringList{"S/s.zrep"} << 3;
}

// The walk lists what the report folder holds and nothing through a link
// out of it or back into a folder already walked; at a bound it says so.
void TestReportCore::templateFolderWalk()
{
    QFETCH(QStringList, layout);
    QFETCH(QString, expected);
    QFETCH(bool, cut);
    QFETCH(int, linksSkipped);
    QFETCH(QStringList, first);
    QFETCH(int, nodes);
    QTemporaryDir tmp;
    // The root ends with a slash, so entries are appended to it directly.
    const QString root = tmp.path() + QStringLiteral("/Report/");
    const QString outside = tmp.path() + QStringLiteral("/outside/");
    // The outside file is reachable only through links made below.
    touch(outside + QStringLiteral("secret.zrep"));
    QDir().mkpath(root);
    for (const QString &entry : std::as_const(layout)) {
        const qsizetype arrow = entry.indexOf(QStringLiteral(" -> "));
        if (arrow < 0) {
            if (entry.endsWith(QLatin1Char('/')))
                QDir().mkpath(root + entry);
            else
                touch(root + entry);
            continue;
        }
        const QString link = root + entry.left(arrow);
        // arrow + 4 skips the four characters of " -> ".
        QString target = entry.mid(arrow + 4);
        // "@" marks a target under the outside folder; bare "@" means that folder itself.
        if (target.startsWith(QLatin1Char('@')))
            target = outside + target.mid(1);
        QDir().mkpath(QFileInfo(link).path());
        // The target is written as given, so a relative target resolves from the link's own
        // folder.
        QVERIFY2(QFile::link(target, link), qPrintable(link));
    }
    ReportTemplateWalkLimits limits;
    // 0 keeps the default node bound.
    if (nodes > 0)
        limits.Nodes = nodes;
    const ReportTemplateListing listing = ListReportTemplates(root, limits, first);
    QCOMPARE(listingText(listing.Top), expected);
    QCOMPARE(listing.Cut, cut);
    QCOMPARE(listing.LinksSkipped, linksSkipped);
}

// The folder of the field report: a link back up, a template with a 5 MB
// title, thousands of templates. The walk and the captions stay within a
// moment and a few megabytes, and the title comes back cut.
void TestReportCore::hostileTemplateFolder()
{
    QTemporaryDir tmp;
    const QString root = tmp.path() + QStringLiteral("/Report/");
    QDir().mkpath(root);
    // A link back up from the root, which the walk must skip and count.
    QVERIFY(QFile::link(QStringLiteral(".."), root + QStringLiteral("loop")));
    // A 5 MiB title and a 1 MiB description.
    const QByteArray huge = "<report><title>" + QByteArray(5 * 1024 * 1024, 'W') + "</title><description>"
                            + QByteArray(1024 * 1024, 'D') + "</description></report>";
    touch(root + QStringLiteral("huge.zrep"), huge);
    // 2500 templates in one folder, named t0000 to t2499, more than the default node bound.
    for (int i = 0; i < 2500; ++i)
        touch(root + QStringLiteral("many/t%1.zrep").arg(i, 4, 10, QLatin1Char('0')));

    const qint64 before = peakKiB();
    QElapsedTimer clock;
    clock.start();
    const ReportTemplateListing listing = ListReportTemplates(root);
    qint64 captions = 0;
    // Reads a caption for every listed node, folders by their folder title, and adds up the
    // lengths; std::function lets the lambda call itself.
    std::function<void(const QList<ReportTemplateNode> &)> read = [&](const QList<ReportTemplateNode> &nodes) {
        for (const ReportTemplateNode &n : nodes) {
            captions += (n.Folder ? ReadReportFolderTitle(n.Path) : ReadReportTitle(n.Path)).Fallback.size();
            read(n.Children);
        }
    };
    read(listing.Top);
    const qint64 ms = clock.elapsed();
    QVERIFY(captions > 0);
    // The walk and all captions together within 3000 ms.
    QVERIFY2(ms < 3000, qPrintable(QString::number(ms)));
    // The listing is cut at exactly the default node bound.
    QVERIFY(listing.Cut);
    QCOMPARE(listing.Nodes, ReportTemplateWalkLimits().Nodes);
    // Only the loop link is skipped.
    QCOMPARE(listing.LinksSkipped, 1);
    // The peak may grow by under 32 MiB for the walk and all captions.
    QVERIFY2(peakKiB() - before < 32 * 1024, qPrintable(QString::number(peakKiB() - before)));

    const ReportLangText title = ReadReportTitle(root + QStringLiteral("huge.zrep"));
    // The caption is cut to MaxTitleChars, keeping its start.
    QCOMPARE(title.Fallback.size(), ReportTemplate::MaxTitleChars);
    QVERIFY(title.Fallback.startsWith(QStringLiteral("WWW")));
    // Loaded for the form: the texts cut to their bounds, the rest intact.
    const ReportTemplate loaded = ReportTemplate::Load(root + QStringLiteral("huge.zrep"));
    QCOMPARE(loaded.Title.Fallback.size(), ReportTemplate::MaxTitleChars);
    QCOMPARE(loaded.Description.Fallback.size(), ReportTemplate::MaxDescriptionChars);
    // A file past the bound is refused by name, not read whole.
    QFile big(root + QStringLiteral("big.zrep"));
    QVERIFY(big.open(QIODevice::WriteOnly));
    // resize makes a file one byte past MaxFileBytes without writing its contents.
    QVERIFY(big.resize(ReportTemplate::MaxFileBytes + 1));
    big.close();
    try {
        ReportTemplate::Load(big.fileName());
        QFAIL("a template past the bound loaded");
    } catch (const ReportError &e) {
        // The error must name the file's path.
        QVERIFY2(e.message().contains(big.fileName()), qPrintable(e.message()));
    }
}

void TestReportCore::mainTable_data()
{
    QTest::addColumn<QString>("datasets");  // name:rows, in the template's order; "!" marks skip-report-if-empty
    QTest::addColumn<QString>("body");
    QTest::addColumn<QString>("chartOf");
    QTest::addColumn<QString>("table");
    // STAT is repeated by the body while DEV is only read, so STAT is the table though both have
    // one row.
    QTest::newRow("a band beside a heading of as many rows") << "DEV:1 STAT:1" << "[DEV.X][#STAT][STAT.X][/STAT]" << ""
                                                            << "STAT";
    // T is repeated; BIG, though larger, is only counted.
    QTest::newRow("a band beside a larger dataset") << "BIG:5 T:1" << "[COUNT(BIG)][#T][T.X][/T]" << "" << "T";
    // Of nested repeats, the outer one is the table.
    QTest::newRow("the outer of nested bands") << "A:1 B:9" << "[#A][#B][B.X][/B][/A]" << "" << "A";
    // The first repeat in the body wins, not the first dataset defined.
    QTest::newRow("the first of two bands") << "A:1 B:9" << "[#B][/B][#A][/A]" << "" << "B";
    // With no repeat, the dataset a chart draws is the table.
    QTest::newRow("a chart's dataset") << "DEV:1 VAL:1" << "[DEV.X][chart C]" << "VAL" << "VAL";
    // With no repeat and no chart, the dataset marked skip-report-if-empty wins, though DEV has
    // more rows.
    QTest::newRow("the one that decides the report") << "DEV:3 V:1!" << "[DEV.X]" << "" << "V";
    // Otherwise the first defined wins, even with fewer rows than another.
    QTest::newRow("the first defined") << "Z:1 A:4" << "[Z.X]" << "" << "Z";
    // "[[#X]" is an escaped bracket followed by text, not a repeat, so the first defined, H, is
    // chosen.
    QTest::newRow("an escaped bracket repeats nothing") << "H:1 X:2" << "[[#X]" << "" << "H";
}

// Which of a report's datasets is the table it shows (its CSV): decided by
// the template, whatever the row counts.
void TestReportCore::mainTable()
{
    QFETCH(QString, datasets);
    QFETCH(QString, body);
    QFETCH(QString, chartOf);
    QFETCH(QString, table);
    PreparedReport report;
    // Each spec reads "NAME:rows", with "!" at the end marking skip-report-if-empty.
    for (const QString &d : datasets.split(QLatin1Char(' '))) {
        ReportDatasetDef def;
        def.Name = d.section(QLatin1Char(':'), 0, 0);
        def.SkipReportIfEmpty = d.endsWith(QLatin1Char('!'));
        report.Template.Datasets << def;
        ReportTable t;
        t.columns = {QStringLiteral("X"), def.Name};  // the second column tells the tables apart
        // The row count is the part after the colon with the mark removed.
        for (int i = 0; i < d.section(QLatin1Char(':'), 1).remove(QLatin1Char('!')).toInt(); ++i)
            t.rows << QVariantList{i, i};
        // The data is keyed by the upper-cased name, while the template keeps the name as written.
        report.Data.insert(def.Name.toUpper(), t);
    }
    if (!chartOf.isEmpty()) {
        ReportChartDef chart;
        chart.Name = QStringLiteral("C");
        chart.Dataset = chartOf;
        report.Template.Charts << chart;
    }
    report.Template.Body.Html = body;
    const ReportTable *main = report.MainTable();
    QVERIFY(main);
    // The table is identified by its second column, which holds the dataset's name.
    QCOMPARE(main->columns.last(), table);
    // A report with no datasets has no main table: nullptr rather than an empty table.
    QCOMPARE(PreparedReport().MainTable(), nullptr);
}

// Runs the tests under a QCoreApplication, with no GUI.
QTEST_GUILESS_MAIN(TestReportCore)
#include "tst_reportcore.moc"
