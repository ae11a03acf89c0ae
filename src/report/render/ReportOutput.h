#pragma once

#include <QLocale>
#include <QString>
#include <QStringList>

#include <functional>

class ReportDocument;
struct ReportTable;

// Files written from a report, each through the document's one paint path.
namespace ReportOutput {

// progress gets the pages done so far and stops the writing by returning false.
using PageProgress = std::function<bool(int pages)>;

// A PDF of every page. False with error when the file cannot be written, and
// when stopped: an existing file of that name is then left as it was.
bool WritePdf(const ReportDocument &doc, const QString &path, QString *error = nullptr,
              const PageProgress &progress = {});
// One PNG per page: path itself for one page, else name_1.png, name_2.png...
// Returns the files written (empty on failure or when stopped).
QStringList WritePng(const ReportDocument &doc, const QString &path, int dpi = 150, QString *error = nullptr,
                     const PageProgress &progress = {});
// A dataset as CSV: ';' between fields, UTF-8, a header line of the column
// names. Values as the report shows them in locale (DisplayFormat): a
// spreadsheet of that language reads the numbers (decimal comma in Russian
// and Ukrainian, which ';' leaves unambiguous) and the day-first dates.
bool WriteCsv(const ReportTable &table, const QString &path, const QLocale &locale, QString *error = nullptr);

} // namespace ReportOutput
