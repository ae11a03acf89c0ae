#pragma once

#include "ReportEngine.h"

#include <QDialog>

#include <memory>

class QPrinter;
class QPrintPreviewWidget;
class QToolBar;
class ReportDocument;

// The report on screen: pages, zoom, page setup, print, and export to PDF,
// PNG and CSV, all painted by the report's one page painter.
class ReportPreview : public QDialog
{
    Q_OBJECT

public:
    explicit ReportPreview(const PreparedReport &report, QWidget *parent = nullptr);
    ~ReportPreview() override;

    const ReportDocument &Document() const { return *m_doc; }
    QPrintPreviewWidget *PreviewWidget() const { return m_preview; }

public slots:
    void PageSetup();
    void Print();
    void ExportPdf();
    void ExportPng();
    void ExportCsv();

private:
    QString askFile(const QString &filter, const QString &suffix);
    void failed(const QString &message);

    std::unique_ptr<ReportDocument> m_doc;
    std::unique_ptr<QPrinter> m_printer;
    QPrintPreviewWidget *m_preview;
    QToolBar *m_tools;
};
