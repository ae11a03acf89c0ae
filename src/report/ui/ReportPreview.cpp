#include "ReportPreview.h"

#include "AppLog.h"
#include "Globals.h"
#include "MessageBoxes.h"
#include "ReportDocument.h"
#include "ReportOutput.h"

#include <QAction>
#include <QFileDialog>
#include <QPageSetupDialog>
#include <QPrintDialog>
#include <QPrintPreviewWidget>
#include <QPrinter>
#include <QToolBar>
#include <QVBoxLayout>

namespace {
const QString kSection = QStringLiteral("ReportPreview");
QString text(const QString &key, const QString &def)
{
    return LangText(kSection, key, def);
}
} // namespace

ReportPreview::ReportPreview(const PreparedReport &report, QWidget *parent)
    : QDialog(parent), m_doc(std::make_unique<ReportDocument>(report)),
      m_printer(std::make_unique<QPrinter>(QPrinter::HighResolution))
{
    setObjectName(QStringLiteral("ReportPreview"));
    setWindowTitle(text(QStringLiteral("Caption"), QStringLiteral("Просмотр отчета")));
    resize(900, 800);
    m_printer->setFullPage(true);
    m_printer->setPageLayout(m_doc->PageLayout());

    auto *layout = new QVBoxLayout(this);
    m_tools = new QToolBar(this);
    m_preview = new QPrintPreviewWidget(m_printer.get(), this);
    connect(m_preview, &QPrintPreviewWidget::paintRequested, this, [this](QPrinter *printer) { m_doc->Paint(*printer); });
    auto action = [this](const char *name, const QString &caption, auto slot) {
        QAction *a = m_tools->addAction(text(QString::fromLatin1(name), caption));
        a->setObjectName(QString::fromLatin1(name));
        connect(a, &QAction::triggered, this, slot);
        return a;
    };
    action("ActPrint", QStringLiteral("Печать"), &ReportPreview::Print);
    action("ActPageSetup", QStringLiteral("Параметры страницы"), &ReportPreview::PageSetup);
    m_tools->addSeparator();
    action("ActZoomIn", QStringLiteral("Крупнее"), [this] { m_preview->zoomIn(); });
    action("ActZoomOut", QStringLiteral("Мельче"), [this] { m_preview->zoomOut(); });
    action("ActFitWidth", QStringLiteral("По ширине"), [this] { m_preview->fitToWidth(); });
    action("ActFitPage", QStringLiteral("Страница целиком"), [this] { m_preview->fitInView(); });
    m_tools->addSeparator();
    action("ActFirst", QStringLiteral("Первая"), [this] { m_preview->setCurrentPage(1); });
    action("ActPrev", QStringLiteral("Назад"), [this] { m_preview->setCurrentPage(m_preview->currentPage() - 1); });
    action("ActNext", QStringLiteral("Вперед"), [this] { m_preview->setCurrentPage(m_preview->currentPage() + 1); });
    action("ActLast", QStringLiteral("Последняя"), [this] { m_preview->setCurrentPage(m_preview->pageCount()); });
    m_tools->addSeparator();
    action("ActExportPdf", QStringLiteral("PDF..."), &ReportPreview::ExportPdf);
    action("ActExportPng", QStringLiteral("PNG..."), &ReportPreview::ExportPng);
    action("ActExportCsv", QStringLiteral("CSV..."), &ReportPreview::ExportCsv);
    m_tools->addSeparator();
    action("ActClose", QStringLiteral("Закрыть"), &QDialog::accept);
    layout->addWidget(m_tools);
    layout->addWidget(m_preview, 1);
}

ReportPreview::~ReportPreview() = default;

void ReportPreview::failed(const QString &message)
{
    AppLog::Write(QStringLiteral("An exception occured during exporting a report: %1").arg(message));
    ShowMessageBox(this, QMessageBox::Critical, LangText(QStringLiteral("Common"), QStringLiteral("MsgError"), QStringLiteral("Ошибка")),
                   message);
}

QString ReportPreview::askFile(const QString &filter, const QString &suffix)
{
    QString path = QFileDialog::getSaveFileName(this, QString(), Globals::ExportDir, filter);
    if (!path.isEmpty() && QFileInfo(path).suffix().isEmpty())
        path += suffix;
    return path;
}

void ReportPreview::PageSetup()
{
    QPageSetupDialog dialog(m_printer.get(), this);
    if (dialog.exec() != QDialog::Accepted)
        return;
    // Paper and orientation from the dialog; the template keeps its margins.
    QPageLayout layout = m_printer->pageLayout();
    layout.setUnits(QPageLayout::Millimeter);
    layout.setMinimumMargins(QMarginsF());
    layout.setMargins(m_doc->PageLayout().margins(QPageLayout::Millimeter));
    m_doc->SetPageLayout(layout);
    m_printer->setFullPage(true);
    m_preview->updatePreview();
}

void ReportPreview::Print()
{
    QPrinter printer(QPrinter::HighResolution);
    printer.setFullPage(true);
    printer.setPageLayout(m_doc->PageLayout());
    QPrintDialog dialog(&printer, this);
    if (dialog.exec() == QDialog::Accepted && !m_doc->Paint(printer))
        failed(text(QStringLiteral("MsgPrintFailed"), QStringLiteral("Отчет не напечатан")));
}

void ReportPreview::ExportPdf()
{
    const QString path = askFile(QStringLiteral("PDF (*.pdf)"), QStringLiteral(".pdf"));
    QString error;
    if (!path.isEmpty() && !ReportOutput::WritePdf(*m_doc, path, &error))
        failed(error);
}

void ReportPreview::ExportPng()
{
    const QString path = askFile(QStringLiteral("PNG (*.png)"), QStringLiteral(".png"));
    QString error;
    if (!path.isEmpty() && ReportOutput::WritePng(*m_doc, path, 150, &error).isEmpty())
        failed(error);
}

void ReportPreview::ExportCsv()
{
    // The dataset with the most rows is the report's table.
    const ReportTable *table = nullptr;
    for (const auto &t : m_doc->Report().Data)
        if (!table || t.rows.size() > table->rows.size())
            table = &t;
    if (!table)
        return;
    const QString path = askFile(QStringLiteral("CSV (*.csv)"), QStringLiteral(".csv"));
    QString error;
    if (!path.isEmpty() && !ReportOutput::WriteCsv(*table, path, &error))
        failed(error);
}
