#pragma once

#include "ISqlRunner.h"
#include "ReportTemplate.h"
#include "ReportVariables.h"

#include <QLocale>
#include <QMap>
#include <QPointF>

#include <functional>

class ReportFilters;

// A chart ready to draw: one line series per value of the series-by column
// (in order of first appearance), X as date-time when the column holds times.
struct PreparedChart
{
    struct Series
    {
        QString Title;
        QList<QPointF> Points;  // x: the stored wall clock (LocalClock::ViewMSecs) when XIsTime
        int PenWidth = 1;
    };
    QString Name;
    QString Title;
    double WidthMm = 170, HeightMm = 90;
    bool XIsTime = false;
    QString TimeFormat = QStringLiteral("dd.MM HH:mm");  // of the X labels, in the report's language
    QLocale NumberLocale = QLocale::c();  // of the value labels, likewise (DisplayFormat::Plain)
    bool AxisAuto = true;
    double Minimum = 0, Maximum = 0;
    QList<Series> SeriesList;
};

// A template with its datasets run and its sections expanded.
struct PreparedReport
{
    ReportTemplate Template;
    ReportVariables Variables;
    QMap<QString, ReportTable> Data;  // keys upper case
    QString HeaderHtml, BodyHtml, FooterHtml;
    // Offsets in BodyHtml where a page may break: each pass of a repeat
    // [#DS] starts at one, and its last pass ends at one, nested repeats
    // as outer ones, so no piece of the body is longer than one pass.
    QList<qsizetype> BodyBreaks;
    QList<PreparedChart> Charts;

    // The template asked for no report (_bFlagSkipReport).
    bool Skip() const { return Variables.Value(QStringLiteral("_bFlagSkipReport")).toBool(); }
    PreparedChart *Chart(const QString &name);
    // The table the report shows, the one its CSV holds, as the template
    // decides it (never by row counts: a device's one-row heading must not
    // win over a one-row result): the first dataset the body repeats
    // ([#DS]), else the first a chart draws, else the first whose rows
    // decide whether there is a report (skip-report-if-empty), else the
    // first defined. Null when the report has no dataset.
    const ReportTable *MainTable() const;
};

// Runs the datasets (SQL through runner; a dataset without SQL comes from
// provided) and expands header, body and footer; the template's texts are
// variables in tpl.Language. A dataset marked
// skip-report-if-empty that has no rows sets _bFlagSkipReport. Throws
// ReportError, also past the expansion's bounds (TemplateExpander) and when
// stopped says so while the charts are built or the sections expanded.
PreparedReport PrepareReport(const ReportTemplate &tpl, const ReportVariables &vars, ISqlRunner &runner,
                             const QMap<QString, ReportTable> &provided = {},
                             const std::function<bool()> &stopped = {});

// Titles the series of the chart named "DBGraph" with the names of the checked
// channels (in CHANNEL_IDX order) and draws them 2 pixels wide, but only when
// the chart has at least as many series as there are names. Once per
// preparation.
void TitleDBGraph(PreparedReport &report, ISqlRunner &runner, int deviceId, const ReportFilters &filters);
Q_DECLARE_METATYPE(PreparedReport)
