/*
 * Turns a template into a PreparedReport. PrepareReport gives the template's defaults and texts
 * only names the program did not set. It runs each dataset through the runner or takes it from
 * provided, builds each chart from its dataset's table, and expands header, body and footer with
 * TemplateExpander. Before each SQL dataset it tells the runner whether those rows count toward
 * the report's size and, for datasets a section repeats, sets a bound derived from the text per
 * row; a scope guard resets both after that query. stopped is polled while charts are built and
 * handed to the expander. TitleDBGraph may then title the DBGraph chart's series.
 */
#include "ReportEngine.h"

#include "DisplayFormat.h"
#include "LocalClock.h"

#include "ReportFilters.h"
#include "TemplateExpander.h"

#include <QDateTime>
#include <QScopeGuard>
#include <QSet>

// Matches names case-insensitively and returns the first chart of that name, or null.
PreparedChart *PreparedReport::Chart(const QString &name)
{
    for (auto &c : Charts)
        if (c.Name.compare(name, Qt::CaseInsensitive) == 0)
            return &c;
    return nullptr;
}

const ReportTable *PreparedReport::MainTable() const
{
    // Names are gathered in order of preference; duplicates do no harm because the first name
    // found in Data wins, and lookups are upper-cased to match Data's keys.
    QStringList names = TemplateExpander::RepeatedDatasets(Template.Body);
    for (const auto &c : Template.Charts)
        names << c.Dataset;
    for (const auto &d : Template.Datasets)
        if (d.SkipReportIfEmpty)
            names << d.Name;
    for (const auto &d : Template.Datasets)
        names << d.Name;
    for (const QString &name : std::as_const(names)) {
        const auto it = Data.constFind(name.toUpper());
        if (it != Data.constEnd())
            return &it.value();
    }
    // QMap is ordered by key, so the fallback is the dataset whose upper-case name sorts first.
    return Data.isEmpty() ? nullptr : &Data.first();
}

namespace {

// Rows between two looks at the stop: a chart over a year is millions.
constexpr qsizetype kRowsPerLook = 4096;

ReportError stoppedError()
{
    return ReportError(ReportText("MsgExpansionStopped", "отчет остановлен"));
}

// Turns each row with non-null X and Y into one point, grouped into series by the series-by
// column's text, or into one series titled by the Y column's name when there is none.
PreparedChart buildChart(const ReportChartDef &def, const ReportTable &table, const ReportVariables &vars,
                         const std::function<bool()> &stopped)
{
    auto fail = [&](const QString &what) {
        return ReportError(ReportText("MsgChartError", "строка %1: график %2: %3").arg(def.Line).arg(def.Name, what));
    };
    PreparedChart c;
    c.Name = def.Name;
    c.Title = def.Title;
    c.WidthMm = def.WidthMm;
    c.HeightMm = def.HeightMm;
    // column() upper-cases the name, and -1 for any named column means the chart cannot be built.
    const int xc = table.column(def.X), yc = table.column(def.Y);
    const int sc = def.SeriesBy.isEmpty() ? -1 : table.column(def.SeriesBy);
    if (xc < 0 || yc < 0 || (!def.SeriesBy.isEmpty() && sc < 0))
        throw fail(ReportText("MsgChartNoColumn", "в его наборе данных %1 нет названного столбца").arg(def.Dataset));
    const QString autoText = TemplateExpander::ExpandText(def.AxisAuto, def.Line, vars).trimmed().toLower();
    // Only "false" or "0", trimmed and case-insensitive, turn the automatic axis off; empty or any
    // other text keeps it on.
    c.AxisAuto = !(autoText == QLatin1String("false") || autoText == QLatin1String("0"));
    if (!c.AxisAuto) {
        bool okMin = false, okMax = false;
        c.Minimum = TemplateExpander::ExpandText(def.Minimum, def.Line, vars).toDouble(&okMin);
        c.Maximum = TemplateExpander::ExpandText(def.Maximum, def.Line, vars).toDouble(&okMax);
        // For example, Minimum "10" and Maximum "5", or any text that is not a number, fall back
        // to the automatic axis.
        if (!okMin || !okMax || c.Maximum <= c.Minimum)
            c.AxisAuto = true;  // no usable range: let the axis fit the data
    }
    QMap<QString, int> seriesIndex;
    for (qsizetype i = 0; i < table.rows.size(); ++i) {
        // With 4096 rows per look, stopped is asked at rows 4096, 8192 and so on; an empty stopped
        // is never called.
        if (i % kRowsPerLook == kRowsPerLook - 1 && stopped && stopped())
            throw stoppedError();
        const QVariantList &row = table.rows[i];
        const QVariant &x = row[xc], &y = row[yc];
        if (x.isNull() || y.isNull())
            continue;
        // A series is keyed by the value's text, so a null series value goes into a series titled
        // by empty text.
        const QString key = sc < 0 ? def.Y : row[sc].toString();
        if (!seriesIndex.contains(key)) {
            seriesIndex[key] = int(c.SeriesList.size());
            c.SeriesList.append({key, {}, 1});
        }
        double xv;
        // XIsTime turns on once any row's X is a date or date-time; a date becomes that day's
        // start through toDateTime.
        if (x.typeId() == QMetaType::QDateTime || x.typeId() == QMetaType::QDate) {
            // The stored wall clock, as every view places it: a row of the
            // hour summer time skips between its neighbours.
            c.XIsTime = true;
            xv = double(LocalClock::ViewMSecs(x.toDateTime()));
        } else {
            xv = x.toDouble();
        }
        c.SeriesList[seriesIndex[key]].Points.append(QPointF(xv, y.toDouble()));
    }
    return c;
}

} // namespace

PreparedReport PrepareReport(const ReportTemplate &tpl, const ReportVariables &vars, ISqlRunner &runner,
                             const QMap<QString, ReportTable> &provided, const std::function<bool()> &stopped)
{
    PreparedReport r;
    r.Template = tpl;
    // Defaults and texts are both skipped for names the program sets; a text sharing a default's
    // name replaces that default because it is set later.
    for (const auto &d : tpl.Defaults)
        if (!vars.Contains(d.first))
            r.Variables.Set(d.first, d.second);
    // The template's own texts, in its language; like defaults, they never
    // replace what the program sets.
    for (const auto &text : tpl.Texts)
        if (!vars.Contains(text.first))
            r.Variables.Set(text.first, text.second.In(tpl.Language));
    for (const QString &name : vars.Names())
        r.Variables.Set(name, vars.Value(name));
    // The flag always exists as false, so Skip() and the templates read a definite value.
    if (!r.Variables.Contains(QStringLiteral("_bFlagSkipReport")))
        r.Variables.Set(QStringLiteral("_bFlagSkipReport"), false);

    // Rows a section repeats become the report's rows; those of a dataset
    // only charts draw make a picture whatever their number.
    QSet<QString> shown, drawn;
    // shown holds every dataset repeated in header, body or footer; drawn holds the datasets the
    // charts use.
    for (const ReportSection *section : {&tpl.Header, &tpl.Body, &tpl.Footer})
        for (const QString &name : TemplateExpander::RepeatedDatasets(*section))
            shown.insert(name.toUpper());
    for (const auto &c : tpl.Charts)
        drawn.insert(c.Dataset.toUpper());
    const QLocale locale = DisplayFormat::LocaleOf(tpl.Language);
    const QString named = TemplateExpander::NamedTemplate(tpl.Name(tpl.Language));
    for (const auto &d : tpl.Datasets) {
        ReportTable t;
        if (d.Sql.isEmpty()) {
            auto it = provided.find(d.Name.toUpper());
            if (it == provided.end())
                throw ReportError(ReportText("MsgDatasetNoSql", "строка %1: в наборе данных %2 нет SQL").arg(d.Line).arg(d.Name));
            t = it.value();
        } else {
            const QString sql = TemplateExpander::ExpandSql(d.Sql, d.Line, r.Variables);
            const QString name = d.Name.toUpper();
            // For example, a dataset only a chart draws runs uncounted, while one both drawn and
            // repeated, or neither, counts.
            runner.CountRows(!drawn.contains(name) || shown.contains(name));
            // The rows a section repeats become its text, which may not pass
            // what a report holds: the reading stops once it would, before
            // the rows take the memory of a report that cannot be made.
            if (shown.contains(name))
                runner.BoundRows({[&tpl, &r, &locale, name](const ReportTable &read) -> qint64 {
                                      const double perRow = TemplateExpander::TextPerRow(tpl, name, read, r.Variables, locale);
                                      // Most = MaxExpandedChars / perRow: with 200 characters per
                                      // row, MaxExpandedChars / 200 rows fit; under one character
                                      // per row, no limit (-1).
                                      return perRow >= 1 ? qint64(double(TemplateExpander::MaxExpandedChars) / perRow) : -1;
                                  },
                                  [](qint64 rows, qint64 most) {
                                      return ReportText("MsgTooManyRows",
                                                        "в отчете было бы больше %1 млн знаков текста, больше, чем "
                                                        "может быть в отчете: строк %2, а помещается около %3. "
                                                        "Выберите более короткий период. Отчет не сформирован")
                                          .arg(TemplateExpander::MaxExpandedChars / 1000000)
                                          .arg(rows)
                                          .arg(most);
                                  }});
            // Runs on every exit from this iteration, including a throw, so later datasets and
            // queries such as TitleDBGraph's run counted and unbounded.
            const auto counting = qScopeGuard([&runner] {
                runner.CountRows(true);
                runner.BoundRows({});
            });
            try {
                t = runner.Run(sql);
            } catch (const ReportError &e) {
                // Adds the named template, the dataset's line and its name in front of the
                // runner's message.
                throw ReportError(named + QStringLiteral(", ")
                                  + ReportText("MsgDatasetError", "строка %1: набор данных %2: %3")
                                        .arg(d.Line)
                                        .arg(d.Name, e.message()));
            }
        }
        // Only an empty table from a dataset marked skip-report-if-empty sets the flag, and
        // nothing here clears it again.
        if (d.SkipReportIfEmpty && t.isEmpty())
            r.Variables.Set(QStringLiteral("_bFlagSkipReport"), true);
        // A later dataset whose name differs only in case replaces the earlier table.
        r.Data.insert(d.Name.toUpper(), t);
    }
    for (const auto &c : tpl.Charts) {
        // A chart whose dataset is absent gets an empty table with no columns, so buildChart
        // throws its no-column error.
        r.Charts << buildChart(c, r.Data.value(c.Dataset.toUpper()), r.Variables, stopped);
        // Day and month, then the time, as the report's dates are written.
        r.Charts.last().TimeFormat = DisplayFormat::DatePattern(locale).left(5) + QLatin1Char(' ')
                                     + DisplayFormat::TimePattern(locale, false);
        r.Charts.last().NumberLocale = DisplayFormat::Plain(locale);
    }

    // The body is expanded with BodyBreaks, collecting the offsets where a page may break.
    TemplateExpander ex(r.Variables, r.Data, tpl.Charts, locale);
    ex.SetStop(stopped);
    ex.SetTemplateName(tpl.Name(tpl.Language));
    r.HeaderHtml = ex.Expand(tpl.Header);
    r.BodyHtml = ex.Expand(tpl.Body, r.BodyBreaks);
    r.FooterHtml = ex.Expand(tpl.Footer);
    return r;
}

void TitleDBGraph(PreparedReport &report, ISqlRunner &runner, int deviceId, const ReportFilters &filters)
{
    PreparedChart *chart = report.Chart(QStringLiteral("DBGraph"));
    if (!chart)
        return;
    // CHANNEL_IDX is selected too: Firebird orders a DISTINCT list only by
    // columns it holds.
    QVariantList params{deviceId};
    // One bound value per checked channel after the device id, matching the one '?' per id that
    // BoundChannelCondition writes.
    for (int id : filters.CheckedChannelIds)
        params << id;
    const ReportTable names = runner.Run(
        QStringLiteral("SELECT DISTINCT TRIM(CHANNELS.NAME) AS CH_NAME, CHANNEL_IDX FROM CHANNELS "
                       "WHERE (DEVICE_ID = ?) AND %1 ORDER BY CHANNEL_IDX")
            .arg(filters.BoundChannelCondition(QStringLiteral("CHANNEL_IDX"))),
        params);
    // Names go to series by position, so with fewer series than names the chart is left untitled;
    // no checked channel gives "1=0", no rows, and nothing changes.
    if (chart->SeriesList.size() < names.rows.size())
        return;
    for (int i = 0; i < names.rows.size(); ++i) {
        chart->SeriesList[i].Title = names.rows[i][0].toString();
        chart->SeriesList[i].PenWidth = 2;
    }
}
