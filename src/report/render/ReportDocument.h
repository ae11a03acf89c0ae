#pragma once

#include "ReportEngine.h"

#include <QPageLayout>
#include <QSizeF>

#include <memory>

class QPainter;
class QPagedPaintDevice;
class QTextDocument;

// The pages of a prepared report. The body is one rich-text document broken
// into pages (table header rows repeat on every page); the header and footer
// are laid out again for each page with [Page] and [TotalPages] filled in.
// Everything is laid out in units of 1/96 inch and painted through one path
// for preview, printer, PDF and pictures.
class ReportDocument
{
public:
    explicit ReportDocument(const PreparedReport &report);
    ~ReportDocument();
    ReportDocument(const ReportDocument &) = delete;
    ReportDocument &operator=(const ReportDocument &) = delete;

    // The template's paper, orientation and margins.
    QPageLayout PageLayout() const { return m_layout; }
    // Lays the pages out again on other paper (page setup of the preview).
    void SetPageLayout(const QPageLayout &layout);

    int PageCount() const { return m_pageCount; }
    // Paper size in layout units.
    QSizeF PageSize() const;
    // Paints page (from 0) with the painter's origin at the paper's top left
    // corner and one unit = 1/96 inch.
    void PaintPage(QPainter &painter, int page) const;
    // Paints every page on a printer or PDF writer, which must be set to the
    // page layout (a QPrinter in full-page mode). False when painting failed.
    bool Paint(QPagedPaintDevice &device) const;
    // The plain text of page (for the preview's search and tests).
    const PreparedReport &Report() const { return m_report; }

    static constexpr double Dpi = 96.0;

private:
    void layout();
    QString pageHtml(const QString &html, int page) const;
    double sectionHeight(const QString &html) const;
    void paintSection(QPainter &painter, const QString &html, const QPointF &at, int page) const;

    PreparedReport m_report;
    QPageLayout m_layout;
    std::unique_ptr<QTextDocument> m_body;
    QMap<QString, QImage> m_charts;
    double m_headerHeight = 0, m_footerHeight = 0, m_bodyHeight = 0;
    int m_pageCount = 1;
};
