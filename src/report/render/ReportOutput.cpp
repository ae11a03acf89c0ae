#include "ReportOutput.h"

#include "ISqlRunner.h"
#include "ReportDocument.h"
#include "TemplateExpander.h"

#include <QFileInfo>
#include <QImage>
#include <QPainter>
#include <QPdfWriter>
#include <QSaveFile>

namespace ReportOutput {

namespace {
void setError(QString *error, const QString &text)
{
    if (error)
        *error = text;
}
} // namespace

bool WritePdf(const ReportDocument &doc, const QString &path, QString *error, const PageProgress &progress)
{
    // Through a temporary file: a stopped or failed export leaves no half PDF.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        setError(error, QStringLiteral("%1: %2").arg(path, file.errorString()));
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
        if (!doc.Paint(writer, progress)) {
            file.cancelWriting();
            setError(error, QStringLiteral("%1: the file cannot be written").arg(path));
            return false;
        }
    }
    if (file.size() == 0 || !file.commit()) {
        setError(error, QStringLiteral("%1: the file cannot be written").arg(path));
        return false;
    }
    return true;
}

QStringList WritePng(const ReportDocument &doc, const QString &path, int dpi, QString *error,
                     const PageProgress &progress)
{
    QStringList files;
    const QFileInfo info(path);
    const double scale = dpi / ReportDocument::Dpi;
    for (int i = 0; i < doc.PageCount(); ++i) {
        QImage image((doc.PageSize() * scale).toSize(), QImage::Format_RGB32);
        image.fill(Qt::white);
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.scale(scale, scale);
        doc.PaintPage(painter, i);
        painter.end();
        const QString file = doc.PageCount() == 1
                                 ? path
                                 : info.path() + QLatin1Char('/') + info.completeBaseName()
                                       + QStringLiteral("_%1.png").arg(i + 1);
        if (!image.save(file, "PNG")) {
            setError(error, QStringLiteral("%1: the file cannot be written").arg(file));
            return {};
        }
        files << file;
        if (progress && !progress(i + 1))
            return {};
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
        setError(error, QStringLiteral("%1: %2").arg(path, file.errorString()));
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
    if (!file.commit()) {
        setError(error, QStringLiteral("%1: %2").arg(path, file.errorString()));
        return false;
    }
    return true;
}

} // namespace ReportOutput
