#pragma once

#include "ReportEngine.h"

#include <QImage>
#include <QMap>
#include <QPageLayout>
#include <QRectF>
#include <QSizeF>

#include <functional>
#include <map>
#include <memory>
#include <vector>

class QPainter;
class QPagedPaintDevice;
class QTextDocument;
class ReportResources;
class ReportTableBand;

// One page of the body: the pieces [First, First + Count) of the body (a
// piece is one pass of a repeat [#DS], a nested one too, or the text
// between them), or,
// with Part >= 0, page Part of piece First alone when that piece is taller
// than a page.
struct ReportPage
{
    int First = 0;
    int Count = 0;
    int Part = -1;
    // Table rows painted by ReportTableBand rather than laid out as text.
    bool Rows = false;
    bool operator==(const ReportPage &o) const
    {
        return First == o.First && Count == o.Count && Part == o.Part && Rows == o.Rows;
    }
};
Q_DECLARE_METATYPE(ReportPage)

// The pages of a prepared report. A page holds whole passes of the body's
// repeats: it is laid out and painted from its own rows only, with the open
// table's header rows in front, so a page costs the same at page 10 as at
// page 10 000. The header and footer are laid out again for each page with
// [Page] and [TotalPages] filled in. Everything is in units of 1/96 inch and
// painted through one path for preview, printer, PDF and pictures.
class ReportDocument
{
public:
    // Lays every page out at once.
    explicit ReportDocument(const PreparedReport &report);
    // The body cut into pieces and the charts painted: made once per report
    // (on the worker) and shared, read-only, by its documents.
    struct Body
    {
        struct Piece
        {
            qsizetype Begin = 0, End = 0;
            int Context = -1;  // index into Contexts: the open table's start and header
        };
        std::vector<Piece> Pieces;
        QStringList Contexts;
        std::vector<int> ContextFirst;  // the first piece of each context
        QMap<QString, QImage> Charts;
        // What the text points at (the charts, the template's pictures and
        // style sheets), read on the worker as its pages are laid out.
        std::shared_ptr<ReportResources> Resources;
    };
    using BodyPtr = std::shared_ptr<const Body>;

    // Pages come later: from LayoutNextPage() or AppendPages(). body: made
    // by another document of the same report. stop: asked while the body is
    // cut and its charts painted (ReportError when it says stop) and while
    // the template's files are read.
    enum Deferred { LayOutLater };
    ReportDocument(const PreparedReport &report, Deferred, BodyPtr body = {}, std::function<bool()> stop = {});
    ~ReportDocument();
    ReportDocument(const ReportDocument &) = delete;
    ReportDocument &operator=(const ReportDocument &) = delete;

    // The template's paper, orientation and margins.
    static QPageLayout TemplateLayout(const ReportTemplate &tpl);
    QPageLayout PageLayout() const { return m_layout; }
    // Other paper (page setup of the preview): the pages are dropped and laid
    // out again, at once unless the document was made deferred.
    void SetPageLayout(const QPageLayout &layout);

    // Adds the next page; false once every page is laid out.
    bool LayoutNextPage();
    bool IsComplete() const { return m_complete; }
    // Pages laid out elsewhere (a worker) for the same report and paper.
    void AppendPages(const QList<ReportPage> &pages, bool complete);
    const QList<ReportPage> &Pages() const { return m_pages; }

    // Pages laid out so far (all of them once complete).
    int PageCount() const { return int(m_pages.size()); }
    // Paper size in layout units.
    QSizeF PageSize() const;
    // Paints page (from 0) with the painter's origin at the paper's top left
    // corner and one unit = 1/96 inch.
    void PaintPage(QPainter &painter, int page) const;
    // Paints every page on a printer or PDF writer set to the page layout,
    // each page where the PDF export puts it whether or not the device is in
    // full-page mode; what lies outside the device's printable area is
    // brought inside it. progress gets the pages done and may stop
    // the painting by returning false. False when painting failed or stopped.
    bool Paint(QPagedPaintDevice &device, const std::function<bool(int)> &progress = {}) const;
    const PreparedReport &Report() const { return m_report; }
    const QMap<QString, QImage> &Charts() const { return m_body->Charts; }
    BodyPtr SharedBody() const { return m_body; }
    // The template's files left out of the report, each with why.
    QStringList LeftOut() const;

    static constexpr double Dpi = 96.0;

private:
    using Piece = Body::Piece;

    // A page of table rows: one table's rows, with the text before the
    // table on its first page; a table that follows with the text between
    // them; the text after the last table on its last page.
    struct TableRun
    {
        int Context = -1;
        int RowsBegin = 0, RowsEnd = 0;
        QString Before;
    };
    struct TablePlan
    {
        std::vector<TableRun> Runs;
        QString After;
    };

    static BodyPtr splitBody(const PreparedReport &report, const std::function<bool()> &stop);
    void layout();
    // An empty document set up for layout, reading through the body's resources.
    std::unique_ptr<QTextDocument> newDocument() const;
    QRectF contentRect() const;
    QStringView pieceText(int first, int count = 1) const;
    std::unique_ptr<QTextDocument> htmlDocument(const QString &html) const;
    std::unique_ptr<QTextDocument> bodyDocument(int first, int count) const;
    const ReportTableBand *band(int context) const;
    double rowsHeight(int piece) const;
    bool opensTable(int piece, int context) const;
    double tableTop(const TableRun &run) const;
    double afterHeight(const QString &after) const;
    static double afterGap(const QTextDocument &after);
    // Where a table that follows another begins below the first's bottom.
    double runGap(const TableRun &run) const;
    // The table whose start and header rows piece ends with, its rows from
    // the next piece on (before end); false when piece opens no table, or
    // one whose rows no band paints.
    bool opensRun(int piece, int end, TableRun &run) const;
    bool tablePlan(int first, int count, TablePlan &plan) const;
    int tableFit(int first);
    void paintTable(QPainter &painter, const ReportPage &page) const;
    bool fits(int first, int count) const;
    int fittingCount(int first);
    QString pageHtml(const QString &html, int page) const;
    double sectionHeight(const QString &html) const;
    enum Section { Header, Footer };
    void paintSection(QPainter &painter, Section section, const QPointF &at, int page) const;

    PreparedReport m_report;
    QPageLayout m_layout;
    bool m_deferred = false;
    std::function<bool()> m_stop;
    BodyPtr m_body;
    double m_headerHeight = 0, m_footerHeight = 0, m_bodyHeight = 0;
    QList<ReportPage> m_pages;
    bool m_complete = false;
    // Made when first needed, for the paper laid out now: each table's band
    // (null: the text engine's), each piece's height as table rows (< 0: not
    // rows, NaN: not measured yet).
    mutable std::map<int, std::unique_ptr<ReportTableBand>> m_bands;
    mutable std::vector<double> m_rowsHeight;
    mutable std::unique_ptr<QTextDocument> m_sections[2];  // header and footer without page numbers
    // Where LayoutNextPage goes on.
    int m_next = 0, m_nextPart = -1, m_parts = 0, m_lastCount = 0, m_trusted = 0;
};
Q_DECLARE_METATYPE(ReportDocument::BodyPtr)
