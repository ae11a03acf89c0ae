/*
 * Shows a document's pages one under another with a fixed gap, rendering each page into an image
 * at the current zoom only when its slot scrolls into the viewport. The scroll ranges come from
 * the page count and the page step, so any change to either, through PagesChanged, SetZoom or a
 * resize, must rerun updateScrollBars. pageImage keeps rendered pages in a hash keyed by the
 * 0-based page index, while the public page calls count from 1. Cached images hold the zoom they
 * were drawn at, so a zoom change or new pages empty the cache.
 */
#include "ReportPageView.h"

#include "ReportDocument.h"

#include <QPainter>
#include <QScrollBar>

#include <cmath>

namespace {
constexpr int kGap = 12;
// Once the cache holds this many images it is emptied whole rather than trimmed by one.
constexpr int kCachedPages = 8;
} // namespace

ReportPageView::ReportPageView(QWidget *parent) : QAbstractScrollArea(parent)
{
    setObjectName(QStringLiteral("ReportPageView"));
    viewport()->setBackgroundRole(QPalette::Dark);
    viewport()->setAutoFillBackground(true);
}

void ReportPageView::SetDocument(const ReportDocument *doc)
{
    m_doc = doc;
    PagesChanged();
}

void ReportPageView::PagesChanged()
{
    // [TotalPages] changes with every batch: nothing drawn before stays right.
    m_cache.clear();
    updateScrollBars();
    viewport()->update();
}

int ReportPageView::PageCount() const
{
    return m_doc ? m_doc->PageCount() : 0;
}

QSizeF ReportPageView::pageSize() const
{
    // With no document a 1×1 page keeps pageStep above zero for the divisions in CurrentPage and
    // SetZoom.
    return m_doc ? m_doc->PageSize() * m_zoom : QSizeF(1, 1);
}

double ReportPageView::pageStep() const
{
    return pageSize().height() + kGap;
}

void ReportPageView::SetZoom(double zoom)
{
    // The scroll position in pages survives the zoom change: value 2424 with a step of 1212 gives
    // 2.0, which is multiplied back by the new step once the ranges are updated.
    const double keep = verticalScrollBar()->value() / std::max(1.0, pageStep());
    m_zoom = std::clamp(zoom, 0.1, 8.0);
    // Cached images were drawn at the old zoom.
    m_cache.clear();
    updateScrollBars();
    verticalScrollBar()->setValue(int(keep * pageStep()));
    viewport()->update();
}

void ReportPageView::FitToWidth()
{
    if (m_doc)
        SetZoom((viewport()->width() - 2.0 * kGap) / m_doc->PageSize().width());
}

void ReportPageView::FitInView()
{
    if (!m_doc)
        return;
    const QSizeF page = m_doc->PageSize();
    // SetZoom keeps only the fractional position, so the page is saved first and scrolled back to
    // its top afterwards.
    const int current = CurrentPage();
    SetZoom(std::min((viewport()->width() - 2.0 * kGap) / page.width(),
                     (viewport()->height() - 2.0 * kGap) / page.height()));
    SetCurrentPage(current);
}

int ReportPageView::CurrentPage() const
{
    if (PageCount() == 0)
        return 0;
    // The page under a point a third of the way down the viewport: value 1500, viewport 600 and
    // step 1000 give (1500 + 200) / 1000 = 1, so page 2.
    const int page = int((verticalScrollBar()->value() + viewport()->height() / 3) / pageStep());
    return std::clamp(page + 1, 1, PageCount());
}

void ReportPageView::SetCurrentPage(int page)
{
    if (PageCount() == 0)
        return;
    page = std::clamp(page, 1, PageCount());
    // The scroll bar clamps this to its range, so the last pages may not reach the top of the
    // view.
    verticalScrollBar()->setValue(int((page - 1) * pageStep()));
}

void ReportPageView::updateScrollBars()
{
    const QSizeF page = pageSize();
    // Every page has a gap above it and one more gap closes the column: 3 pages 1000 high give 3 ×
    // 1012 + 12 = 3048.
    const double height = PageCount() * pageStep() + kGap;
    verticalScrollBar()->setRange(0, std::max(0, int(height) - viewport()->height()));
    verticalScrollBar()->setPageStep(viewport()->height());
    verticalScrollBar()->setSingleStep(40);
    horizontalScrollBar()->setRange(0, std::max(0, int(page.width()) + 2 * kGap - viewport()->width()));
    horizontalScrollBar()->setPageStep(viewport()->width());
}

QImage ReportPageView::pageImage(int page)
{
    auto it = m_cache.find(page);
    if (it != m_cache.end())
        return it.value();
    // Rendered at device pixels so pages stay sharp on high-DPI screens.
    const qreal ratio = devicePixelRatioF();
    QImage image((pageSize() * ratio).toSize(), QImage::Format_RGB32);
    image.setDevicePixelRatio(ratio);
    image.fill(Qt::white);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);
    // The document paints in layout units, and this scale maps them to screen pixels.
    painter.scale(m_zoom, m_zoom);
    m_doc->PaintPage(painter, page);
    painter.end();
    if (m_cache.size() >= kCachedPages)
        m_cache.clear();
    m_cache.insert(page, image);
    return image;
}

void ReportPageView::paintEvent(QPaintEvent *)
{
    if (PageCount() == 0)
        return;
    QPainter painter(viewport());
    const QSizeF page = pageSize();
    const double step = pageStep();
    const int top = verticalScrollBar()->value();
    // A page narrower than the viewport is centred; otherwise it starts one gap from the left,
    // shifted by the horizontal scroll.
    const double x = std::max<double>(kGap, (viewport()->width() - page.width()) / 2) - horizontalScrollBar()->value();
    // The first page whose slot can reach the top edge; floor keeps negative quotients from
    // rounding toward zero.
    const int first = std::max(0, int(std::floor((top - kGap) / step)));
    for (int i = first; i < PageCount(); ++i) {
        const double y = kGap + i * step - top;
        // Pages below the viewport's bottom are never rendered.
        if (y > viewport()->height())
            break;
        painter.drawImage(QPointF(x, y), pageImage(i));
    }
}

void ReportPageView::resizeEvent(QResizeEvent *event)
{
    QAbstractScrollArea::resizeEvent(event);
    updateScrollBars();
}

// Painting reads positions from the scroll bar values, so a repaint is enough and the deltas are
// not needed.
void ReportPageView::scrollContentsBy(int, int)
{
    viewport()->update();
}
