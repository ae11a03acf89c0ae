#include "ReportOutput.h"

#include "Globals.h"
#include "ISqlRunner.h"
#include "ReportDocument.h"
#include "SaveFiles.h"
#include "TemplateExpander.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QPainter>
#include <QPdfWriter>
#include <QPrinter>
#include <QRandomGenerator>
#include <QSaveFile>

#include <cerrno>
#include <cstdio>

namespace ReportOutput {

namespace {

void setError(QString *error, const QString &text)
{
    if (error)
        *error = text;
}

QString text(const char *key, const char *def)
{
    return LangText(QStringLiteral("ReportPreview"), QString::fromLatin1(key), QString::fromUtf8(def));
}

// Puts a QSaveFile in place, or leaves no file and says why.
bool commit(QSaveFile &file, QString *error)
{
    QString reason;
    if (SaveFiles::Commit(file, &reason))
        return true;
    setError(error, WriteFailure(file.fileName(), reason));
    return false;
}

// A new file beside name, made as any new file is (the process's umask
// decides its permissions), to be renamed over name once written whole.
QString newPartFile(const QString &name, QFile &file, QString *reason)
{
    for (int attempt = 0; attempt < 10; ++attempt) {
        const QString part = QStringLiteral("%1.%2.part").arg(name).arg(QRandomGenerator::global()->generate(), 8, 16,
                                                                          QLatin1Char('0'));
        file.setFileName(part);
        if (file.open(QIODevice::WriteOnly | QIODevice::NewOnly))
            return part;
        *reason = file.errorString();
        if (QFileInfo::exists(part))
            continue;  // a name taken by chance: another one
        break;
    }
    return QString();
}

// Writes a PDF of doc painted on writer's pages into file.
bool paintPdf(const ReportDocument &doc, QSaveFile &file, QPdfWriter &writer, QString *error,
              const PageProgress &progress)
{
    if (!doc.Paint(writer, progress)) {
        const QString reason = file.error() != QFileDevice::NoError ? file.errorString() : QString();
        file.cancelWriting();
        file.commit();
        // Stopped: no message; else the system's reason where there is one.
        setError(error, WriteFailure(file.fileName(), reason));
        return false;
    }
    return true;
}

} // namespace

QString WriteFailure(const QString &path, const QString &systemReason)
{
    struct Known
    {
        int code;
        const char *key, *def;
    };
    static const Known known[] = {
        {ENOSPC, "MsgNoSpace", "на диске нет места"},
        {EDQUOT, "MsgDiskQuota", "превышена дисковая квота"},
        {EACCES, "MsgNoAccess", "нет доступа"},
        {EPERM, "MsgNotPermitted", "действие не разрешено"},
        {EROFS, "MsgReadOnlyDisk", "диск доступен только для чтения"},
        {ENOENT, "MsgNoSuchFolder", "нет такой папки"},
        {ENOTDIR, "MsgNoSuchFolder", "нет такой папки"},
        {EISDIR, "MsgIsFolder", "это папка"},
        {ENAMETOOLONG, "MsgNameTooLong", "слишком длинное имя"},
        {EFBIG, "MsgFileTooLarge", "файл слишком велик"},
        {EIO, "MsgIoError", "ошибка ввода-вывода"},
    };
    QString reason = systemReason;
    for (const Known &k : known) {
        if (systemReason.contains(qt_error_string(k.code), Qt::CaseInsensitive)) {
            reason = text(k.key, k.def);
            break;
        }
    }
    const QString shown = QDir::toNativeSeparators(path);
    if (reason.isEmpty())
        return text("MsgFileNotWritten", "Файл %1 не записан").arg(shown);
    return text("MsgFileNotWrittenWhy", "Файл %1 не записан: %2").arg(shown, reason);
}

bool WritePdf(const ReportDocument &doc, const QString &path, QString *error, const PageProgress &progress)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        setError(error, WriteFailure(path, file.errorString()));
        return false;
    }
    {
        QPdfWriter writer(&file);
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
    return printer.outputFormat() == QPrinter::PdfFormat && !printer.outputFileName().isEmpty();
}

bool PrintPdfFile(const ReportDocument &doc, const QPrinter &printer, QString *error, const PageProgress &progress)
{
    // What a printer that prints to a PDF file writes itself, through a file
    // of our own: the printer's file is written without a check.
    const QString path = printer.outputFileName();
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        setError(error, WriteFailure(path, file.errorString()));
        return false;
    }
    {
        QPdfWriter writer(&file);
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
    // Every page goes to a file of its own beside its name first; the pages
    // replace their names only once all of them are written.
    const QStringList files = PngFiles(path, doc.PageCount());
    QStringList parts;
    const auto discard = [&parts] {
        for (const QString &p : std::as_const(parts))
            QFile::remove(p);
        return QStringList();
    };
    const double scale = dpi / ReportDocument::Dpi;
    for (int i = 0; i < doc.PageCount(); ++i) {
        QImage image((doc.PageSize() * scale).toSize(), QImage::Format_RGB32);
        image.fill(Qt::white);
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.scale(scale, scale);
        doc.PaintPage(painter, i);
        painter.end();
        QByteArray png;
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        if (!image.save(&buffer, "PNG")) {
            setError(error, WriteFailure(files[i], QString()));
            return discard();
        }
        QFile file;
        QString reason;
        const QString part = newPartFile(files[i], file, &reason);
        if (part.isEmpty()) {
            setError(error, WriteFailure(files[i], reason));
            return discard();
        }
        parts << part;
        if (file.write(png) != png.size() || !file.flush()) {
            setError(error, WriteFailure(files[i], file.errorString()));
            file.close();
            return discard();
        }
        file.close();
        // A file replaced keeps its permissions.
        if (QFileInfo::exists(files[i]))
            QFile::setPermissions(part, QFile::permissions(files[i]));
        if (progress && !progress(i + 1))
            return discard();
    }
    for (int i = 0; i < parts.size(); ++i) {
        if (std::rename(QFile::encodeName(parts[i]).constData(), QFile::encodeName(files[i]).constData()) != 0) {
            setError(error, WriteFailure(files[i], qt_error_string(errno)));
            parts = parts.mid(i);
            return discard();
        }
    }
    return files;
}

bool WriteCsv(const ReportTable &table, const QString &path, const QLocale &locale, QString *error)
{
    auto field = [](QString text) {
        if (text.contains(QLatin1Char(';')) || text.contains(QLatin1Char('"')) || text.contains(QLatin1Char('\n')))
            text = QLatin1Char('"') + text.replace(QLatin1Char('"'), QStringLiteral("\"\"")) + QLatin1Char('"');
        return text;
    };
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        setError(error, WriteFailure(path, file.errorString()));
        return false;
    }
    QStringList header;
    for (const auto &c : table.columns)
        header << field(c);
    file.write((header.join(QLatin1Char(';')) + QLatin1Char('\n')).toUtf8());
    for (const auto &row : table.rows) {
        QStringList parts;
        for (const auto &v : row)
            parts << field(TemplateExpander::Format(v, QString(), locale));
        file.write((parts.join(QLatin1Char(';')) + QLatin1Char('\n')).toUtf8());
    }
    return commit(file, error);
}

} // namespace ReportOutput
