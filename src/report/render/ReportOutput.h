#pragma once

#include <QLocale>
#include <QString>
#include <QStringList>

#include <functional>

class QPrinter;
class ReportDocument;
struct ReportTable;

// Files written from a report, each through the document's one paint path.
// Every file is written beside its name and put in place whole once written:
// a write that fails or is stopped leaves no file of its own and an existing
// file of that name as it was. A failure's error names the file and the
// system's reason in the interface language.
namespace ReportOutput {

// progress gets the pages done so far and stops the writing by returning false.
using PageProgress = std::function<bool(int pages)>;

// A PDF of every page. False with error when the file cannot be written, and
// when stopped.
bool WritePdf(const ReportDocument &doc, const QString &path, QString *error = nullptr,
              const PageProgress &progress = {});
// The names of a PNG export of pages pages to path: path itself for one
// page, else name_1.png, name_2.png... beside it.
QStringList PngFiles(const QString &path, int pages);
// One PNG per page, named as PngFiles says. Returns the files written (empty
// on failure or when stopped, and then none of them is written).
QStringList WritePng(const ReportDocument &doc, const QString &path, int dpi = 150, QString *error = nullptr,
                     const PageProgress &progress = {});
// A dataset as CSV: ';' between fields, UTF-8, a header line of the column
// names. Values as the report shows them in locale (DisplayFormat): a
// spreadsheet of that language reads the numbers (decimal comma in Russian
// and Ukrainian, which ';' leaves unambiguous) and the day-first dates.
// stopped is asked every few thousand rows: true drops what was written and
// returns false, a file of the name left as it was.
bool WriteCsv(const ReportTable &table, const QString &path, const QLocale &locale, QString *error = nullptr,
              const std::function<bool()> &stopped = {});
// Whether printer prints to a PDF file (the print dialog's "print to file").
bool PrintsToPdfFile(const QPrinter &printer);
// The print to such a printer's file, on its paper and resolution, written
// as the other files are.
bool PrintPdfFile(const ReportDocument &doc, const QPrinter &printer, QString *error = nullptr,
                  const PageProgress &progress = {});

// "The file path was not written: reason", the system's reason (its text, as
// a file device's errorString() gives it) in the interface language where it
// is a common one.
QString WriteFailure(const QString &path, const QString &systemReason);

} // namespace ReportOutput
