#pragma once

#include <QString>
#include <QStringList>

class ReportDocument;
struct ReportTable;

// Files written from a report, each through the document's one paint path.
namespace ReportOutput {

// A PDF of every page. False with error when the file cannot be written.
bool WritePdf(const ReportDocument &doc, const QString &path, QString *error = nullptr);
// One PNG per page: path itself for one page, else name_1.png, name_2.png...
// Returns the files written (empty on failure).
QStringList WritePng(const ReportDocument &doc, const QString &path, int dpi = 150, QString *error = nullptr);
// A dataset as CSV: ';' between fields, UTF-8, a header line of the column names.
bool WriteCsv(const ReportTable &table, const QString &path, QString *error = nullptr);

} // namespace ReportOutput
