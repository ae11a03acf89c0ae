/*
 * Writes a laid-out report document to PDF, PNG and CSV files, and to the PDF file that a print
 * dialog's printer names. Each writer opens a SaveFiles::File at the target name and writes into
 * it. Only Commit puts that file in place; on failure or stop the file is cancelled or left
 * uncommitted. Error texts come from WriteFailure. Both PDF paths share paintPdf and commit, while
 * WritePng keeps every page's finished part until all pages are written and then commits them in
 * page order. Progress callbacks get the pages done so far, and returning false stops the writing.
 */
#include "ReportOutput.h"

#include "Globals.h"
#include "ISqlRunner.h"
#include "ReportDocument.h"
#include "SaveFiles.h"
#include "TemplateExpander.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QPainter>
#include <QPdfWriter>
#include <QPrinter>

#include <memory>
#include <vector>

namespace ReportOutput {

namespace {

// error is optional: a caller may pass null and still get the false result.
void setError(QString *error, const QString &text)
{
    if (error)
        *error = text;
}

// Looks key up in the ReportPreview section of the interface texts, with def passed as the default
// text.
QString text(const char *key, const char *def)
{
    return LangText(QStringLiteral("ReportPreview"), QString::fromLatin1(key), QString::fromUtf8(def));
}

// Puts a file in place, or leaves none of its own and says why.
bool commit(SaveFiles::File &file, QString *error)
{
    // Commit fills reason when it fails; WriteFailure turns that into the message shown.
    QString reason;
    if (file.Commit(&reason))
        return true;
    setError(error, WriteFailure(file.fileName(), reason));
    return false;
}

// Writes a PDF of doc painted on writer's pages into file.
bool paintPdf(const ReportDocument &doc, SaveFiles::File &file, QPdfWriter &writer, QString *error,
              const PageProgress &progress)
{
    // Paint gives false both when progress stops it and when the device fails. The file's reason
    // is taken before the file is cancelled.
    if (!doc.Paint(writer, progress)) {
        const QString reason = file.Reason();
        file.Cancel();
        // Stopped: no message; else the system's reason where there is one.
        setError(error, WriteFailure(file.fileName(), reason));
        return false;
    }
    return true;
}

} // namespace

// ShownReason gives the reason in the interface language or empty; an empty reason picks the
// message with no colon and no reason. The path is shown with the platform's separators.
QString WriteFailure(const QString &path, const QString &systemReason)
{
    const QString reason = SaveFiles::ShownReason(systemReason);
    const QString shown = QDir::toNativeSeparators(path);
    if (reason.isEmpty())
        return text("MsgFileNotWritten", "Файл %1 не записан").arg(shown);
    return text("MsgFileNotWrittenWhy", "Файл %1 не записан: %2").arg(shown, reason);
}

bool WritePdf(const ReportDocument &doc, const QString &path, QString *error, const PageProgress &progress)
{
    SaveFiles::File file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        setError(error, WriteFailure(path, file.Reason()));
        return false;
    }
    {
        // The writer lives in its own scope, so it is destroyed before commit puts the file in
        // place.
        QPdfWriter writer(&file);
        // 300 dots per inch; margins and minimum margins are set to zero, so the painted area is
        // the whole page of the document's layout.
        writer.setResolution(300);
        writer.setCreator(QStringLiteral("ZAV"));
        QPageLayout layout = doc.PageLayout();
        layout.setMinimumMargins(QMarginsF());
        layout.setMargins(QMarginsF());
        writer.setPageLayout(layout);
        if (!paintPdf(doc, file, writer, error, progress))
            return false;
    }
    return commit(file, error);
}

bool PrintsToPdfFile(const QPrinter &printer)
{
    // Both parts are needed: a PdfFormat printer with no file name is not a print to a file.
    return printer.outputFormat() == QPrinter::PdfFormat && !printer.outputFileName().isEmpty();
}

bool PrintPdfFile(const ReportDocument &doc, const QPrinter &printer, QString *error, const PageProgress &progress)
{
    // What a printer that prints to a PDF file writes itself, through a file
    // of our own: the printer's file is written without a check.
    const QString path = printer.outputFileName();
    SaveFiles::File file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        setError(error, WriteFailure(path, file.Reason()));
        return false;
    }
    {
        QPdfWriter writer(&file);
        // Resolution, title and page layout come from the printer, so the file matches what
        // printing to it gives. The creator falls back to the one WritePdf uses.
        writer.setResolution(printer.resolution());
        writer.setCreator(printer.creator().isEmpty() ? QStringLiteral("ZAV") : printer.creator());
        writer.setTitle(printer.docName());
        writer.setPageLayout(printer.pageLayout());
        if (!paintPdf(doc, file, writer, error, progress))
            return false;
    }
    return commit(file, error);
}

QStringList PngFiles(const QString &path, int pages)
{
    // Zero or one page gives the path as given. For report.png with 3 pages the names are
    // report_1.png, report_2.png and report_3.png in the same folder; completeBaseName keeps inner
    // dots, so a.b.png gives a.b_1.png.
    if (pages <= 1)
        return {path};
    const QFileInfo info(path);
    QStringList files;
    for (int i = 0; i < pages; ++i)
        files << info.path() + QLatin1Char('/') + info.completeBaseName() + QStringLiteral("_%1.png").arg(i + 1);
    return files;
}

QStringList WritePng(const ReportDocument &doc, const QString &path, int dpi, QString *error,
                     const PageProgress &progress)
{
    // Every page goes to a part of its own beside its name first; the pages
    // replace their names only once all of them are written.
    const QStringList files = PngFiles(path, doc.PageCount());
    std::vector<std::unique_ptr<SaveFiles::File>> parts;
    // scale turns document units into pixels: a page of PageSize units becomes an image of
    // PageSize times scale, and the painter is scaled the same way.
    const double scale = dpi / ReportDocument::Dpi;
    for (int i = 0; i < doc.PageCount(); ++i) {
        QImage image((doc.PageSize() * scale).toSize(), QImage::Format_RGB32);
        // Filled white because a new RGB32 image's pixels are not initialised and it has no alpha.
        image.fill(Qt::white);
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.scale(scale, scale);
        doc.PaintPage(painter, i);
        painter.end();
        auto file = std::make_unique<SaveFiles::File>(files[i]);
        if (!file->open(QIODevice::WriteOnly)) {
            setError(error, WriteFailure(files[i], file->Reason()));
            return {};
        }
        // Closed once written: a report of many pages never holds a
        // descriptor for each.
        const bool encoded = image.save(file.get(), "PNG");
        // Finish closes the part, so only one descriptor is open at a time. A failed encode also
        // fails the page, with Finish's reason, which may be empty.
        if (QString reason; !file->Finish(&reason) || !encoded) {
            setError(error, WriteFailure(files[i], reason));
            return {};
        }
        // Kept uncommitted until every page has been written.
        parts.push_back(std::move(file));
        // A stop sets no error, and the parts written so far are never committed.
        if (progress && !progress(i + 1))
            return {};
    }
    // Commits in page order and stops at the first part that fails.
    for (const std::unique_ptr<SaveFiles::File> &part : parts) {
        if (QString reason; !part->Commit(&reason)) {
            setError(error, WriteFailure(part->fileName(), reason));
            return {};
        }
    }
    return files;
}

bool WriteCsv(const ReportTable &table, const QString &path, const QLocale &locale, QString *error,
              const std::function<bool()> &stopped)
{
    // Quotes a field that holds ';', a quote or a newline, and doubles its quotes: a;b"c becomes
    // "a;b""c".
    auto field = [](QString text) {
        if (text.contains(QLatin1Char(';')) || text.contains(QLatin1Char('"')) || text.contains(QLatin1Char('\n')))
            text = QLatin1Char('"') + text.replace(QLatin1Char('"'), QStringLiteral("\"\"")) + QLatin1Char('"');
        return text;
    };
    SaveFiles::File file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        setError(error, WriteFailure(path, file.Reason()));
        return false;
    }
    QStringList header;
    for (const auto &c : table.columns)
        header << field(c);
    // The header and rows are UTF-8, with no byte-order mark written here.
    file.write((header.join(QLatin1Char(';')) + QLatin1Char('\n')).toUtf8());
    for (qsizetype i = 0; i < table.rows.size(); ++i) {
        // stopped is asked on rows 4095, 8191 and so on, once per 4096 rows. A stop cancels the
        // file and sets no error.
        if (i % 4096 == 4095 && stopped && stopped()) {
            file.Cancel();
            return false;
        }
        const QVariantList &row = table.rows[i];
        QStringList parts;
        for (const auto &v : row)
            parts << field(TemplateExpander::Format(v, QString(), locale));
        file.write((parts.join(QLatin1Char(';')) + QLatin1Char('\n')).toUtf8());
    }
    return commit(file, error);
}

} // namespace ReportOutput
