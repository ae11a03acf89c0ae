#include "ReportDocument.h"

#include "ChartPainter.h"
#include "ReportResources.h"
#include "ReportTableBand.h"

#include <QAbstractTextDocumentLayout>
#include <QPagedPaintDevice>
#include <QPainter>
#include <QTextDocument>
#include <QTextTable>

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

constexpr double kPointsToLayout = ReportDocument::Dpi / 72.0;
constexpr double kSectionGap = 6;  // between header, body and footer
// Pages laid out with the last page's row count before looking for room again.
constexpr int kTrustedPages = 7;
// Rows of a table whose layout by the text engine gives its band's geometry.
constexpr int kSampleRows = 20;
// Pieces of text after a table tried on the table's last page.
constexpr int kAfterPieces = 4;
// Pieces cut between two looks at the stop.
constexpr qsizetype kPiecesPerLook = 4096;

// Text is measured on one device of fixed resolution, so the pages come out
// the same on screen, paper and PDF.
QPaintDevice *layoutDevice()
{
    static QImage device = [] {
        QImage i(1, 1, QImage::Format_ARGB32);
        i.setDotsPerMeterX(qRound(ReportDocument::Dpi / 0.0254));
        i.setDotsPerMeterY(qRound(ReportDocument::Dpi / 0.0254));
        return i;
    }();
    return &device;
}

QPageSize pageSizeByName(const QString &name)
{
    static const QList<QPair<QString, QPageSize::PageSizeId>> sizes{
        {QStringLiteral("A3"), QPageSize::A3}, {QStringLiteral("A4"), QPageSize::A4},
        {QStringLiteral("A5"), QPageSize::A5}, {QStringLiteral("Letter"), QPageSize::Letter},
        {QStringLiteral("Legal"), QPageSize::Legal}};
    for (const auto &s : sizes)
        if (s.first.compare(name, Qt::CaseInsensitive) == 0)
            return QPageSize(s.second);
    return QPageSize(QPageSize::A4);
}

void prepareDocument(QTextDocument &doc)
{
    doc.documentLayout()->setPaintDevice(layoutDevice());
    doc.setDocumentMargin(0);
    QFont font = doc.defaultFont();
    font.setPointSizeF(10);
    doc.setDefaultFont(font);
}

// The first tag at or after from, lower case without "<" ("table", "/table").
QStringView firstTag(const QString &html, qsizetype from, qsizetype to)
{
    const qsizetype lt = html.indexOf(QLatin1Char('<'), from);
    if (lt < 0 || lt >= to)
        return {};
    qsizetype end = lt + 1;
    while (end < to && (html[end].isLetterOrNumber() || html[end] == QLatin1Char('/')))
        ++end;
    return QStringView(html).mid(lt + 1, end - lt - 1);
}

} // namespace

ReportDocument::ReportDocument(const PreparedReport &report) : ReportDocument(report, LayOutLater)
{
    m_deferred = false;
    while (LayoutNextPage()) {
    }
}

QPageLayout ReportDocument::TemplateLayout(const ReportTemplate &t)
{
    return QPageLayout(pageSizeByName(t.PageSize), t.Landscape ? QPageLayout::Landscape : QPageLayout::Portrait,
                       t.MarginsMm, QPageLayout::Millimeter);
}

ReportDocument::ReportDocument(const PreparedReport &report, Deferred, BodyPtr body, std::function<bool()> stop)
    : m_report(report), m_layout(TemplateLayout(report.Template)), m_deferred(true), m_stop(std::move(stop)),
      m_body(body ? std::move(body) : splitBody(report, m_stop))
{
    layout();
}

ReportDocument::~ReportDocument() = default;

void ReportDocument::SetPageLayout(const QPageLayout &layout)
{
    m_layout = layout;
    this->layout();
    if (!m_deferred)
        while (LayoutNextPage()) {
        }
}

QSizeF ReportDocument::PageSize() const
{
    return m_layout.fullRectPoints().size() * kPointsToLayout;
}

QRectF ReportDocument::contentRect() const
{
    return QRectF(QPointF(m_layout.paintRectPoints().topLeft()) * kPointsToLayout,
                  QSizeF(m_layout.paintRectPoints().size()) * kPointsToLayout);
}

QStringList ReportDocument::LeftOut() const
{
    return m_body->Resources ? m_body->Resources->Notes() : QStringList();
}

std::unique_ptr<QTextDocument> ReportDocument::newDocument() const
{
    auto doc = std::make_unique<ReportTextDocument>(m_body->Resources, m_stop);
    prepareDocument(*doc);
    return doc;
}

ReportDocument::BodyPtr ReportDocument::splitBody(const PreparedReport &report, const std::function<bool()> &stop)
{
    const auto stopped = [] { return ReportError(ReportText("MsgExpansionStopped", "отчет остановлен")); };
    auto body = std::make_shared<Body>();
    for (const auto &c : report.Charts) {
        // A year's chart is millions of points: the stop is heard inside.
        const QImage chart = PaintChart(c, 2.0, stop);
        if (stop && stop())
            throw stopped();
        body->Charts.insert(c.Name, chart);
    }
    body->Resources = std::make_shared<ReportResources>(report.Template.Source, body->Charts);
    // Pieces between the break offsets; a piece that starts inside an open
    // <table> gets that table's start and header rows in front when it opens
    // a page, unless it starts by closing the table.
    const QString &html = report.BodyHtml;
    QList<qsizetype> cuts = report.BodyBreaks;
    cuts.prepend(0);
    cuts.append(html.size());
    std::sort(cuts.begin(), cuts.end());
    cuts.erase(std::unique(cuts.begin(), cuts.end()), cuts.end());

    QList<qsizetype> openTables;  // offsets of "<table" not closed yet
    QMap<qsizetype, int> contextOf;
    qsizetype scanned = 0;
    auto scanTo = [&](qsizetype to) {
        for (qsizetype i = html.indexOf(QLatin1Char('<'), scanned); i >= 0 && i < to;
             i = html.indexOf(QLatin1Char('<'), i + 1)) {
            const QStringView tag = firstTag(html, i, to);
            if (tag.compare(QLatin1String("table"), Qt::CaseInsensitive) == 0)
                openTables.append(i);
            else if (tag.compare(QLatin1String("/table"), Qt::CaseInsensitive) == 0 && !openTables.isEmpty())
                openTables.removeLast();
        }
        scanned = std::max(scanned, to);
    };
    for (qsizetype i = 0; i + 1 < cuts.size(); ++i) {
        if (i % kPiecesPerLook == kPiecesPerLook - 1 && stop && stop())
            throw stopped();
        Piece p{cuts[i], cuts[i + 1], -1};
        scanTo(p.Begin);
        if (!openTables.isEmpty()
            && firstTag(html, p.Begin, p.End).compare(QLatin1String("/table"), Qt::CaseInsensitive) != 0) {
            const qsizetype start = openTables.last();
            auto it = contextOf.find(start);
            if (it == contextOf.end()) {
                // The header: from the table's start to its first piece.
                const qsizetype end = *std::upper_bound(cuts.begin(), cuts.end(), start);
                it = contextOf.insert(start, int(body->Contexts.size()));
                body->Contexts << html.mid(start, end - start);
                body->ContextFirst.push_back(int(i));
            }
            p.Context = it.value();
        }
        body->Pieces.push_back(p);
    }
    return body;
}

double ReportDocument::sectionHeight(const QString &html) const
{
    if (html.trimmed().isEmpty())
        return 0;
    const auto doc = newDocument();
    doc->setHtml(pageHtml(html, 998));
    doc->setTextWidth(contentRect().width());
    return doc->size().height() + kSectionGap;
}

void ReportDocument::layout()
{
    const QRectF content = contentRect();
    m_headerHeight = sectionHeight(m_report.HeaderHtml);
    m_footerHeight = sectionHeight(m_report.FooterHtml);
    m_bodyHeight = std::max(content.height() - m_headerHeight - m_footerHeight, content.height() / 4);
    m_pages.clear();
    m_complete = false;
    m_next = 0;
    m_nextPart = -1;
    m_parts = 0;
    m_lastCount = 0;
    m_trusted = 0;
    m_bands.clear();
    for (auto &section : m_sections)
        section.reset();
    m_rowsHeight.assign(m_body->Pieces.size(), std::numeric_limits<double>::quiet_NaN());
}

QStringView ReportDocument::pieceText(int first, int count) const
{
    const Piece &a = m_body->Pieces[size_t(first)];
    const Piece &b = m_body->Pieces[size_t(first + count - 1)];
    return QStringView(m_report.BodyHtml).mid(a.Begin, b.End - a.Begin);
}

std::unique_ptr<QTextDocument> ReportDocument::htmlDocument(const QString &html) const
{
    auto doc = newDocument();
    doc->setHtml(html);
    doc->setTextWidth(contentRect().width());
    return doc;
}

std::unique_ptr<QTextDocument> ReportDocument::bodyDocument(int first, int count) const
{
    const Piece &a = m_body->Pieces[size_t(first)];
    QString html;
    if (a.Context >= 0)
        html = m_body->Contexts[a.Context];
    html += pieceText(first, count);
    return htmlDocument(html);
}

const ReportTableBand *ReportDocument::band(int context) const
{
    auto it = m_bands.find(context);
    if (it != m_bands.end())
        return it->second.get();
    // The table's first rows, the same whichever page asks first, so every
    // document of the report gets the same band.
    QString sample;
    const int first = m_body->ContextFirst[size_t(context)];
    for (int i = first; i < int(m_body->Pieces.size()) && i < first + kSampleRows
                        && m_body->Pieces[size_t(i)].Context == context;
         ++i)
        sample += pieceText(i);
    const auto doc = newDocument();
    auto made = ReportTableBand::Make(m_body->Contexts[context], sample, contentRect().width(), *doc);
    return m_bands.emplace(context, std::move(made)).first->second.get();
}

double ReportDocument::rowsHeight(int piece) const
{
    double &h = m_rowsHeight[size_t(piece)];
    if (!std::isnan(h))
        return h;
    h = -1;
    const int context = m_body->Pieces[size_t(piece)].Context;
    const ReportTableBand *b = context >= 0 ? band(context) : nullptr;
    std::vector<ReportTableBand::Row> rows;
    if (!b || !ReportTableBand::ParseRows(pieceText(piece), rows))
        return h;
    double sum = 0;
    for (const auto &row : rows) {
        const double r = b->RowHeight(row);
        if (r < 0)
            return h;
        sum += r;
    }
    return h = sum;
}

bool ReportDocument::opensTable(int piece, int context) const
{
    // The piece ends with the table's start and header: the text before them
    // is laid out as text, the table by its band.
    return m_body->Pieces[size_t(piece)].Context < 0 && pieceText(piece).endsWith(m_body->Contexts[context]);
}

double ReportDocument::tableTop(const TableRun &run) const
{
    if (run.Before.isEmpty())
        return 0;
    // Where the text engine puts the table after that text.
    auto doc = htmlDocument(run.Before + m_body->Contexts[run.Context] + pieceText(run.RowsBegin).toString()
                            + QStringLiteral("</table>"));
    // The rows' table is the last one: the text before it may hold tables of its own.
    const ReportTableBand *b = band(run.Context);
    const QList<QTextFrame *> frames = doc->rootFrame()->childFrames();
    for (auto it = frames.crbegin(); it != frames.crend(); ++it)
        if (auto *table = qobject_cast<QTextTable *>(*it))
            return doc->documentLayout()->blockBoundingRect(table->cellAt(0, 0).firstCursorPosition().block()).top()
                   - b->FirstContent();
    return -1;
}

double ReportDocument::afterHeight(const QString &after) const
{
    QString rest = after;
    rest.remove(QLatin1String("</table>"), Qt::CaseInsensitive).remove(QLatin1String("</tbody>"), Qt::CaseInsensitive);
    if (rest.trimmed().isEmpty())
        return 0;  // the table's end alone: nothing to show
    auto doc = htmlDocument(after);
    return afterGap(*doc) + doc->size().height();
}

double ReportDocument::afterGap(const QTextDocument &after)
{
    // Alone, the text's first block loses the top margin it keeps after a table.
    return after.begin().blockFormat().topMargin();
}

double ReportDocument::runGap(const TableRun &run) const
{
    // The text between two tables stands as text after the first does.
    return afterGap(*htmlDocument(run.Before));
}

bool ReportDocument::opensRun(int piece, int end, TableRun &run) const
{
    if (piece + 1 >= end || m_body->Pieces[size_t(piece)].Context >= 0)
        return false;
    const int context = m_body->Pieces[size_t(piece + 1)].Context;
    if (context < 0 || rowsHeight(piece + 1) < 0 || !opensTable(piece, context))
        return false;
    const QStringView text = pieceText(piece);
    run.Context = context;
    run.RowsBegin = run.RowsEnd = piece + 1;
    run.Before = text.left(text.size() - m_body->Contexts[context].size()).toString();
    return true;
}

bool ReportDocument::tablePlan(int first, int count, TablePlan &plan) const
{
    const int end = first + count;
    plan = TablePlan();
    int i = first;
    for (;;) {
        TableRun run;
        if (i == first && rowsHeight(first) >= 0) {
            run.Context = m_body->Pieces[size_t(first)].Context;
            run.RowsBegin = first;
        } else if (!opensRun(i, end, run)) {
            break;
        }
        run.RowsEnd = run.RowsBegin;
        while (run.RowsEnd < end && m_body->Pieces[size_t(run.RowsEnd)].Context == run.Context
               && rowsHeight(run.RowsEnd) >= 0)
            ++run.RowsEnd;
        i = run.RowsEnd;
        plan.Runs.push_back(std::move(run));
    }
    if (plan.Runs.empty())
        return false;
    for (int k = i; k < end; ++k)
        if (m_body->Pieces[size_t(k)].Context >= 0)
            return false;
    if (i < end)
        plan.After = pieceText(i, end - i).toString();
    return true;
}

int ReportDocument::tableFit(int first)
{
    // The most pieces from first on a page of table rows painted by the
    // tables' bands; 0 when the page is not one. A table that follows
    // another shares its page while a row of it fits there.
    const int n = int(m_body->Pieces.size());
    TablePlan plan;
    if (!tablePlan(first, 1, plan) && !(n - first > 1 && tablePlan(first, 2, plan)))
        return 0;
    TableRun run = plan.Runs.front();
    double origin = 0;  // where the text before the table begins
    double bottom = 0;  // the last table's bottom edge
    int end = first;
    for (;;) {
        const ReportTableBand *b = band(run.Context);
        const double top = tableTop(run);
        if (top < 0)
            break;
        double y = origin + top + b->Top() + b->HeaderHeight();
        int i = run.RowsBegin;
        for (; i < n && m_body->Pieces[size_t(i)].Context == run.Context; ++i) {
            const double h = rowsHeight(i);
            if (h < 0 || y + h + b->Bottom() > m_bodyHeight)
                break;
            y += h;
        }
        if (i == run.RowsBegin)
            break;  // not a row of it: the table begins the next page
        bottom = y + b->Bottom();
        end = i;
        // The table goes on past the page, or another follows right after it.
        if ((i < n && m_body->Pieces[size_t(i)].Context >= 0) || !opensRun(i, n, run))
            break;
        origin = bottom + runGap(run);
    }
    if (end == first)
        return 0;
    int last = end;
    for (int k = end; k < n && k < end + kAfterPieces && m_body->Pieces[size_t(k)].Context < 0; ++k) {
        // A table's heading and header go with its rows.
        if (k + 1 < n && m_body->Pieces[size_t(k + 1)].Context >= 0
            && opensTable(k, m_body->Pieces[size_t(k + 1)].Context))
            break;
        if (bottom + afterHeight(pieceText(end, k + 1 - end).toString()) > m_bodyHeight)
            break;
        last = k + 1;
    }
    return last - first;
}

bool ReportDocument::fits(int first, int count) const
{
    return bodyDocument(first, count)->size().height() <= m_bodyHeight;
}

int ReportDocument::fittingCount(int first)
{
    // The most pieces from first that fit, 0 when not even one does. Pages
    // of a table are alike, so the last page's count is nearly always right:
    // it is checked (one trial layout) and, for a few pages after a full
    // search, trusted to be the most. The worst that can come of that is a
    // page with room for another row, never a row cut off.
    const int remaining = int(m_body->Pieces.size()) - first;
    int lo = 0, hi = remaining + 1;  // lo pieces fit, hi do not
    const int guess = std::clamp(m_lastCount > 0 ? m_lastCount : 8, 1, remaining);
    if (fits(first, guess)) {
        if (m_trusted > 0 && guess < remaining) {
            --m_trusted;
            return guess;
        }
        m_trusted = kTrustedPages;
        lo = guess;
        for (int step = 1; lo < remaining; step *= 2) {
            const int c = std::min(remaining, lo + step);
            if (!fits(first, c)) {
                hi = c;
                break;
            }
            lo = c;
        }
    } else {
        m_trusted = kTrustedPages;
        hi = guess;
        for (int step = 1; hi > 1; step *= 2) {
            const int c = std::max(1, hi - step);
            if (fits(first, c)) {
                lo = c;
                break;
            }
            hi = c;
        }
    }
    while (hi - lo > 1) {
        const int mid = lo + (hi - lo) / 2;
        (fits(first, mid) ? lo : hi) = mid;
    }
    return lo;
}

bool ReportDocument::LayoutNextPage()
{
    if (m_complete)
        return false;
    const int n = int(m_body->Pieces.size());
    if (m_nextPart >= 0) {
        m_pages.append({m_next, 1, m_nextPart});
        if (++m_nextPart >= m_parts) {
            ++m_next;
            m_nextPart = -1;
        }
        return true;
    }
    if (m_next >= n) {
        if (m_pages.isEmpty())
            m_pages.append({0, 0, -1});  // an empty body still makes a page
        m_complete = true;
        return false;
    }
    if (const int rows = tableFit(m_next); rows > 0) {
        m_pages.append({m_next, rows, -1, true});
        m_next += rows;
        return true;
    }
    const int count = fittingCount(m_next);
    if (count > 0) {
        m_pages.append({m_next, count, -1});
        m_lastCount = count;
        m_next += count;
        return true;
    }
    // A piece taller than a page: the text engine breaks it.
    auto doc = bodyDocument(m_next, 1);
    doc->setPageSize(QSizeF(contentRect().width(), m_bodyHeight));
    m_parts = std::max(1, doc->pageCount());
    m_nextPart = 0;
    return LayoutNextPage();
}

void ReportDocument::AppendPages(const QList<ReportPage> &pages, bool complete)
{
    m_pages << pages;
    m_complete = complete;
}

QString ReportDocument::pageHtml(const QString &html, int page) const
{
    QString s = html;
    s.replace(QLatin1String("[Page]"), QString::number(page + 1));
    s.replace(QLatin1String("[TotalPages]"), QString::number(std::max(1, PageCount())));
    return s;
}

void ReportDocument::paintSection(QPainter &painter, Section section, const QPointF &at, int page) const
{
    const QString &html = section == Header ? m_report.HeaderHtml : m_report.FooterHtml;
    if (html.trimmed().isEmpty())
        return;
    // A section without page numbers is the same on every page: laid out once.
    const bool numbered = html.contains(QLatin1String("[Page]")) || html.contains(QLatin1String("[TotalPages]"));
    std::unique_ptr<QTextDocument> own;
    QTextDocument *doc = nullptr;
    if (!numbered) {
        auto &kept = m_sections[section];
        if (!kept) {
            kept = newDocument();
            kept->setHtml(html);
            kept->setTextWidth(contentRect().width());
        }
        doc = kept.get();
    } else {
        own = newDocument();
        doc = own.get();
        doc->setHtml(pageHtml(html, page));
        doc->setTextWidth(contentRect().width());
    }
    painter.save();
    painter.translate(at);
    doc->drawContents(&painter);
    painter.restore();
}

void ReportDocument::PaintPage(QPainter &painter, int page) const
{
    if (page < 0 || page >= PageCount())
        return;
    const QRectF content = contentRect();
    paintSection(painter, Header, content.topLeft(), page);

    const ReportPage &p = m_pages[page];
    if (p.Rows && p.First + p.Count <= int(m_body->Pieces.size())) {
        painter.save();
        painter.translate(content.left(), content.top() + m_headerHeight);
        painter.setClipRect(QRectF(0, 0, content.width(), m_bodyHeight), Qt::IntersectClip);
        paintTable(painter, p);
        painter.restore();
    } else if (p.Count > 0 && p.First + p.Count <= int(m_body->Pieces.size())) {
        auto doc = bodyDocument(p.First, p.Count);
        const int part = std::max(0, p.Part);
        if (p.Part >= 0)
            doc->setPageSize(QSizeF(content.width(), m_bodyHeight));
        painter.save();
        painter.translate(content.left(), content.top() + m_headerHeight - part * m_bodyHeight);
        const QRectF clip(0, part * m_bodyHeight, content.width(), m_bodyHeight);
        painter.setClipRect(clip, Qt::IntersectClip);
        QAbstractTextDocumentLayout::PaintContext ctx;
        ctx.clip = clip;
        ctx.palette.setColor(QPalette::Text, Qt::black);
        doc->documentLayout()->draw(&painter, ctx);
        painter.restore();
    }

    paintSection(painter, Footer,
                 QPointF(content.left(), content.bottom() - m_footerHeight + kSectionGap), page);
}

void ReportDocument::paintTable(QPainter &painter, const ReportPage &page) const
{
    TablePlan plan;
    if (!tablePlan(page.First, page.Count, plan))
        return;
    QAbstractTextDocumentLayout::PaintContext ctx;
    ctx.palette.setColor(QPalette::Text, Qt::black);
    double bottom = 0;
    for (size_t k = 0; k < plan.Runs.size(); ++k) {
        const TableRun &run = plan.Runs[k];
        const double origin = k == 0 ? 0 : bottom + runGap(run);
        if (!run.Before.isEmpty()) {
            painter.save();
            painter.translate(0, origin);
            htmlDocument(run.Before)->documentLayout()->draw(&painter, ctx);
            painter.restore();
        }
        std::vector<ReportTableBand::Row> rows;
        for (int i = run.RowsBegin; i < run.RowsEnd; ++i)
            ReportTableBand::ParseRows(pieceText(i), rows);
        bottom = band(run.Context)->Paint(painter, origin + std::max(0.0, tableTop(run)), rows);
    }
    if (afterHeight(plan.After) > 0) {
        auto after = htmlDocument(plan.After);
        painter.translate(0, bottom + afterGap(*after));
        after->documentLayout()->draw(&painter, ctx);
    }
}

bool ReportDocument::Paint(QPagedPaintDevice &device, const std::function<bool(int)> &progress) const
{
    // The device's paper and what it can print on, in layout units. A printer
    // may not reach the template's margins, or hold other paper: the page
    // then shrinks into the printable area rather than lose its edges.
    QPageLayout deviceLayout = device.pageLayout();
    deviceLayout.setUnits(QPageLayout::Point);
    const QRectF paper(QPointF(), deviceLayout.fullRectPoints().size() * kPointsToLayout);
    // A device not in full-page mode (a printer as its dialog left it) puts
    // the painter's origin at its margins: the page is placed on the paper
    // all the same, so the template's margins count once.
    const QPointF origin = deviceLayout.mode() == QPageLayout::FullPageMode
                               ? QPointF()
                               : QPointF(deviceLayout.paintRectPoints().topLeft()) * kPointsToLayout;
    const QMarginsF minimum = deviceLayout.minimumMargins() * kPointsToLayout;
    const QRectF printable = paper.marginsRemoved(minimum);
    const QRectF content = contentRect();
    QTransform fit;
    if (!printable.contains(content) && printable.isValid()) {
        const double s = std::min({1.0, printable.width() / content.width(), printable.height() / content.height()});
        const QSizeF size = content.size() * s;
        const QPointF at(std::clamp(content.left() * s, printable.left(), printable.right() - size.width()),
                         std::clamp(content.top() * s, printable.top(), printable.bottom() - size.height()));
        fit.translate(at.x(), at.y());
        fit.scale(s, s);
        fit.translate(-content.left(), -content.top());
    }

    QPainter painter;
    if (!painter.begin(&device))
        return false;
    const double scale = device.logicalDpiX() / Dpi;
    for (int i = 0; i < PageCount(); ++i) {
        if (i > 0 && !device.newPage())
            return false;
        painter.save();
        painter.scale(scale, scale);
        painter.translate(-origin);
        painter.setTransform(fit, true);
        PaintPage(painter, i);
        painter.restore();
        if (progress && !progress(i + 1)) {
            painter.end();
            return false;
        }
    }
    return painter.end();
}
