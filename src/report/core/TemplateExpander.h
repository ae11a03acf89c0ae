#pragma once

#include "DisplayFormat.h"
#include "ISqlRunner.h"
#include "ReportTemplate.h"

#include <QHash>
#include <QLocale>
#include <QMap>
#include <QStringList>

#include <functional>

class ReportVariables;

// Expands the HTML of a template section with variables and dataset rows.
//
//   [name|fmt]            a variable
//   [DS.FIELD|fmt]        a field: of the current row inside [#DS]...[/DS],
//                         else of the first row (empty without rows)
//   [#DS] ... [/DS]       the enclosed text once per row of DS
//   [SUM(DS.FIELD)|fmt]   also MIN, MAX, AVG, COUNT; COUNT(DS) counts rows
//   [chart NAME]          the chart's picture
//   [Page] [TotalPages]   left for the page painter
//   [[                    a literal "["
//
// fmt: "0" or "0.00" (decimals) for numbers, a Qt date/time pattern
// ("dd.MM.yyyy HH:mm") for dates and times. Without fmt, dates, times and
// numbers are written in the report language's convention (DisplayFormat),
// as the rest of the screen writes them; a number's decimal separator is
// always the language's. Every value is HTML-escaped, so
// database text never becomes markup. A name that is neither a variable nor a
// dataset field throws ReportError naming its line.
//
// A repeat inside a repeat goes through all of its rows for each row of the
// outer one, so a slip such as [#V]...[#V]...[/V]...[/V] asks for the rows
// squared, and each further level multiplies again. An expansion is
// bounded: it stops, naming the template and the line, past what no report
// needs (below), and between any two passes when its stop says so.
class TemplateExpander
{
public:
    // A template shows each row read a few times (a table, a second table, a
    // summary): passes through the datasets' rows past RowPassesPerRow times
    // the rows read mean repeats nested in one another, each going through
    // all of its rows for each row of the one around it. RowPassesFloor
    // lets small datasets cross (ten devices by a thousand readings) and
    // costs a fraction of a second. Counted before any output.
    static constexpr qint64 RowPassesPerRow = 8;
    static constexpr qint64 RowPassesFloor = 100000;
    // The text of one section: 128 MB, some 10 000 pages of table rows at
    // 130 characters a row, five times the pages past which a report asks
    // by default whether to go on.
    static constexpr qsizetype MaxExpandedChars = 64000000;
    // Repeats nested deeper than this are refused as the template is read.
    static constexpr int MaxRepeatDepth = 32;

    // locale: the report language's (DisplayFormat::LocaleOf).
    TemplateExpander(const ReportVariables &vars, const QMap<QString, ReportTable> &data,
                     const QList<ReportChartDef> &charts = {}, const QLocale &locale = DisplayFormat::LocaleOf(QString()));

    // Asked between the passes of a repeat: true stops the expansion with
    // ReportError (a report cancelled, the program closing).
    void SetStop(std::function<bool()> stop) { m_stop = std::move(stop); }
    // The template the errors of the bounds name (its title, else its file's name).
    void SetTemplateName(const QString &name) { m_templateName = name; }

    QString Expand(const ReportSection &section) const;
    // The same, and where a page may break: the offsets in the result where
    // each pass of a repeat [#DS] starts (nested ones too), and where its
    // last one ends.
    QString Expand(const ReportSection &section, QList<qsizetype> &breaks) const;

    // Dataset SQL: [name] becomes the variable's text as it stands (the filters
    // are SQL fragments); nothing else is touched.
    static QString ExpandSql(const QString &sql, int line, const ReportVariables &vars);
    // A plain value expansion for chart attributes ("[_Start]", "120").
    static QString ExpandText(const QString &text, int line, const ReportVariables &vars);

    // The datasets a section repeats ([#DS]), in the order their bands
    // open: an outer band before the ones inside it. A fault of the text
    // ends the list where it stands.
    static QStringList RepeatedDatasets(const ReportSection &section);

    // Characters each row of dataset ds adds to the longest section at
    // least: the text inside its repeats [#ds] and the values shown there
    // of its rows (measured on a sample of rows) and of variables; 0 when
    // no section repeats ds. What repeats nested inside add is left out,
    // so the estimate is never above what the expansion writes.
    static double TextPerRow(const ReportTemplate &tpl, const QString &ds, const ReportTable &rows,
                             const ReportVariables &vars, const QLocale &locale);

    // "template «name»", as the messages name a template ("template" when
    // it has no name).
    static QString NamedTemplate(const QString &name);

    // A value as a report shows it in locale's convention (fmt as above).
    static QString Format(const QVariant &value, const QString &fmt, const QLocale &locale);
    // Layout size of charts in the page painter's units (1/96 inch).
    static double MmToLayout(double mm) { return mm * 96.0 / 25.4; }

private:
    struct Node;
    QList<Node> parse(const QString &text, int firstLine) const;
    void eval(const QList<Node> &nodes, QMap<QString, int> &rows, QString &out,
              QList<qsizetype> *breaks = nullptr) const;
    const ReportTable *table(const QString &name) const;
    // The passes through rows a repeat makes with those inside it, at most cap.
    qint64 rowPasses(const Node &repeat, qint64 cap) const;
    // Throws when nodes would pass through rows past their bound.
    void checkRowPasses(const QList<Node> &nodes) const;
    QString templateText() const;

    const ReportVariables &m_vars;
    const QMap<QString, ReportTable> &m_data;  // keys upper case
    QList<ReportChartDef> m_charts;
    QLocale m_locale;
    std::function<bool()> m_stop;
    QString m_templateName;
    // Aggregates worked out so far ("SUM(DS.FIELD)"): the datasets never
    // change while the expander lives.
    mutable QHash<QString, QVariant> m_aggregates;
};
