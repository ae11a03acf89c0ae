#pragma once

#include <QList>
#include <QMarginsF>
#include <QString>

// A report template (*.zrep): an XML file of our own.
//
//   <report>
//     <title>Tree caption</title> <title lang="English">...</title>   (else the file's name)
//     <description>Text shown beside the template tree</description> (lang= likewise)
//     <text name="Period" value="Период" value-English="Period"/>  ([Period] in the sections)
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
// A text with its variants by language (the base name of a language file,
// "English"); the one without a language is the fallback.
struct ReportLangText
{
    QString Fallback;
    QList<QPair<QString, QString>> Variants;

    // The variant of language (any case), else the fallback.
    QString In(const QString &language) const;
    void Set(const QString &language, const QString &text);
};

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
    // What the form takes of a template: a title or a description past its
    // bound is cut (the tree and the memo stay quick), and a file past its
    // bound is refused rather than read whole.
    static constexpr int MaxTitleChars = 200;
    static constexpr int MaxDescriptionChars = 4000;
    static constexpr qint64 MaxFileBytes = 8 * 1024 * 1024;
    // How much of a file the template tree reads for its captions.
    static constexpr qint64 TitleScanBytes = 64 * 1024;

    // The file the template was read from ("" for a text given).
    QString Source;
    ReportLangText Title, Description;
    // Template variables whose value follows the language.
    QList<QPair<QString, ReportLangText>> Texts;
    // The language the texts are taken in when the report is prepared ("":
    // the fallbacks).
    QString Language;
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
    // What the operator knows it by: its title in language, else its file's name.
    QString Name(const QString &language) const;
};

// A template's captions without the rest of it (the tree's, read off the GUI
// thread: no message is made); the fallback is the file's name. Only the
// file's first TitleScanBytes are read, so the titles must stand near its
// top (where the editor writes them). A missing or broken file gives the
// name alone, its fault shows when it is loaded.
ReportLangText ReadReportTitle(const QString &path);
// The captions of a template folder: folder.xml in it, <folder> with <title>
// elements as above; the fallback is the folder's name. A missing or broken
// file leaves the name alone.
ReportLangText ReadReportFolderTitle(const QString &folder);
