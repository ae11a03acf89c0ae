#pragma once

#include <QList>
#include <QMarginsF>
#include <QString>

// A report template (*.zrep): an XML file of our own.
//
//   <report>
//     <description>Text shown beside the template tree</description>
//     <page size="A4" orientation="portrait" margins="20 10 10 10"/>   (mm: left top right bottom)
//     <variable name="_Start" value="0"/>          (a default the program may replace)
//     <dataset name="LOGS" skip-report-if-empty="true">SELECT ... [_CSQLsub]</dataset>
//     <chart name="DBGraph" dataset="LOGS" x="LOG_TIME" y="LOG_VALUE" series-by="CH_NAME"
//            width="180" height="90" axis-auto="[_Chart_LeftAxis_Auto]" min="[_Start]" max="[_End]"/>
//     <header>HTML</header> <body>HTML</body> <footer>HTML</footer>
//   </report>
//
// Dataset SQL takes variables ([name]) as SQL text; field values never reach
// SQL. A dataset without SQL is filled by the program (the error report).
struct ReportDatasetDef
{
    QString Name;
    QString Sql;
    bool SkipReportIfEmpty = false;
    int Line = 0;
};

struct ReportChartDef
{
    QString Name;
    QString Dataset;
    QString X, Y, SeriesBy;
    QString Title;
    double WidthMm = 170, HeightMm = 90;
    QString AxisAuto = QStringLiteral("true");  // may hold a variable
    QString Minimum, Maximum;
    int Line = 0;
};

struct ReportSection
{
    QString Html;
    int Line = 0;  // line of the file where the text starts
};

struct ReportTemplate
{
    QString Description;
    QString PageSize = QStringLiteral("A4");
    bool Landscape = false;
    QMarginsF MarginsMm{20, 10, 10, 10};
    QList<QPair<QString, QString>> Defaults;
    QList<ReportDatasetDef> Datasets;
    QList<ReportChartDef> Charts;
    ReportSection Header, Body, Footer;

    // Throws ReportError naming the line of a fault.
    static ReportTemplate Parse(const QByteArray &xml, const QString &sourceName = QString());
    static ReportTemplate Load(const QString &path);

    const ReportDatasetDef *Dataset(const QString &name) const;
};
