#include "ReportDocument.h"

#include "ChartPainter.h"

#include <QAbstractTextDocumentLayout>
#include <QPagedPaintDevice>
#include <QPainter>
#include <QTextDocument>
#include <QUrl>

#include <algorithm>

namespace {

constexpr double kPointsToLayout = ReportDocument::Dpi / 72.0;
constexpr double kSectionGap = 6;  // between header, body and footer
// Pages laid out with the last page's row count before looking for room again.
constexpr int kTrustedPages = 7;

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

ReportDocument::ReportDocument(const PreparedReport &report, Deferred, BodyPtr body)
    : m_report(report), m_layout(TemplateLayout(report.Template)), m_deferred(true),
      m_body(body ? std::move(body) : splitBody(report))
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

ReportDocument::BodyPtr ReportDocument::splitBody(const PreparedReport &report)
{
    auto body = std::make_shared<Body>();
    for (const auto &c : report.Charts)
        body->Charts.insert(c.Name, PaintChart(c));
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
    QTextDocument doc;
    prepareDocument(doc);
    doc.setHtml(pageHtml(html, 998));
    doc.setTextWidth(contentRect().width());
    return doc.size().height() + kSectionGap;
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
}

std::unique_ptr<QTextDocument> ReportDocument::bodyDocument(int first, int count) const
{
    auto doc = std::make_unique<QTextDocument>();
    prepareDocument(*doc);
    const Piece &a = m_body->Pieces[size_t(first)];
    const Piece &b = m_body->Pieces[size_t(first + count - 1)];
    QString html;
    if (a.Context >= 0)
        html = m_body->Contexts[a.Context];
    html += QStringView(m_report.BodyHtml).mid(a.Begin, b.End - a.Begin);
    doc->setHtml(html);
    for (auto it = m_body->Charts.cbegin(); it != m_body->Charts.cend(); ++it)
        doc->addResource(QTextDocument::ImageResource, QUrl(QStringLiteral("chart:") + it.key()), it.value());
    doc->setTextWidth(contentRect().width());
    return doc;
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

void ReportDocument::paintSection(QPainter &painter, const QString &html, const QPointF &at, int page) const
{
    if (html.trimmed().isEmpty())
        return;
    QTextDocument doc;
    prepareDocument(doc);
    doc.setHtml(pageHtml(html, page));
    doc.setTextWidth(contentRect().width());
    painter.save();
    painter.translate(at);
    doc.drawContents(&painter);
    painter.restore();
}

void ReportDocument::PaintPage(QPainter &painter, int page) const
{
    if (page < 0 || page >= PageCount())
        return;
    const QRectF content = contentRect();
    paintSection(painter, m_report.HeaderHtml, content.topLeft(), page);

    const ReportPage &p = m_pages[page];
    if (p.Count > 0 && p.First + p.Count <= int(m_body->Pieces.size())) {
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

    paintSection(painter, m_report.FooterHtml,
                 QPointF(content.left(), content.bottom() - m_footerHeight + kSectionGap), page);
}

bool ReportDocument::Paint(QPagedPaintDevice &device, const std::function<bool(int)> &progress) const
{
    // The device's paper and what it can print on, in layout units. A printer
    // may not reach the template's margins, or hold other paper: the page
    // then shrinks into the printable area rather than lose its edges.
    QPageLayout deviceLayout = device.pageLayout();
    deviceLayout.setUnits(QPageLayout::Point);
    const QRectF paper(QPointF(), deviceLayout.fullRectPoints().size() * kPointsToLayout);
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
