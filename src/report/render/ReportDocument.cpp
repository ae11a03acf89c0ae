#include "ReportDocument.h"

#include "ChartPainter.h"

#include <QAbstractTextDocumentLayout>
#include <QPagedPaintDevice>
#include <QPainter>
#include <QTextDocument>
#include <QUrl>

namespace {

constexpr double kPointsToLayout = ReportDocument::Dpi / 72.0;
constexpr double kSectionGap = 6;  // between header, body and footer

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

} // namespace

ReportDocument::ReportDocument(const PreparedReport &report) : m_report(report)
{
    const ReportTemplate &t = report.Template;
    m_layout = QPageLayout(pageSizeByName(t.PageSize), t.Landscape ? QPageLayout::Landscape : QPageLayout::Portrait,
                           t.MarginsMm, QPageLayout::Millimeter);
    for (const auto &c : report.Charts)
        m_charts.insert(c.Name, PaintChart(c));
    layout();
}

ReportDocument::~ReportDocument() = default;

void ReportDocument::SetPageLayout(const QPageLayout &layout)
{
    m_layout = layout;
    this->layout();
}

QSizeF ReportDocument::PageSize() const
{
    return m_layout.fullRectPoints().size() * kPointsToLayout;
}

QString ReportDocument::pageHtml(const QString &html, int page) const
{
    QString s = html;
    s.replace(QLatin1String("[Page]"), QString::number(page + 1));
    s.replace(QLatin1String("[TotalPages]"), QString::number(m_pageCount));
    return s;
}

double ReportDocument::sectionHeight(const QString &html) const
{
    if (html.trimmed().isEmpty())
        return 0;
    QTextDocument doc;
    prepareDocument(doc);
    doc.setHtml(pageHtml(html, 998));
    doc.setTextWidth(m_layout.paintRectPoints().width() * kPointsToLayout);
    return doc.size().height() + kSectionGap;
}

void ReportDocument::layout()
{
    const QRectF content(QPointF(m_layout.paintRectPoints().topLeft()) * kPointsToLayout,
                         QSizeF(m_layout.paintRectPoints().size()) * kPointsToLayout);
    m_headerHeight = sectionHeight(m_report.HeaderHtml);
    m_footerHeight = sectionHeight(m_report.FooterHtml);
    m_bodyHeight = std::max(content.height() - m_headerHeight - m_footerHeight, content.height() / 4);
    m_body = std::make_unique<QTextDocument>();
    prepareDocument(*m_body);
    m_body->setHtml(m_report.BodyHtml);
    for (auto it = m_charts.cbegin(); it != m_charts.cend(); ++it)
        m_body->addResource(QTextDocument::ImageResource, QUrl(QStringLiteral("chart:") + it.key()), it.value());
    m_body->setPageSize(QSizeF(content.width(), m_bodyHeight));
    m_pageCount = std::max(1, m_body->pageCount());
}

void ReportDocument::paintSection(QPainter &painter, const QString &html, const QPointF &at, int page) const
{
    if (html.trimmed().isEmpty())
        return;
    QTextDocument doc;
    prepareDocument(doc);
    doc.setHtml(pageHtml(html, page));
    doc.setTextWidth(m_layout.paintRectPoints().width() * kPointsToLayout);
    painter.save();
    painter.translate(at);
    doc.drawContents(&painter);
    painter.restore();
}

void ReportDocument::PaintPage(QPainter &painter, int page) const
{
    const QRectF content(QPointF(m_layout.paintRectPoints().topLeft()) * kPointsToLayout,
                         QSizeF(m_layout.paintRectPoints().size()) * kPointsToLayout);
    paintSection(painter, m_report.HeaderHtml, content.topLeft(), page);

    painter.save();
    painter.translate(content.left(), content.top() + m_headerHeight - page * m_bodyHeight);
    const QRectF clip(0, page * m_bodyHeight, content.width(), m_bodyHeight);
    painter.setClipRect(clip, Qt::IntersectClip);
    QAbstractTextDocumentLayout::PaintContext ctx;
    ctx.clip = clip;
    ctx.palette.setColor(QPalette::Text, Qt::black);
    m_body->documentLayout()->draw(&painter, ctx);
    painter.restore();

    paintSection(painter, m_report.FooterHtml,
                 QPointF(content.left(), content.bottom() - m_footerHeight + kSectionGap), page);
}

bool ReportDocument::Paint(QPagedPaintDevice &device) const
{
    QPainter painter;
    if (!painter.begin(&device))
        return false;
    const double scale = device.logicalDpiX() / Dpi;
    for (int i = 0; i < m_pageCount; ++i) {
        if (i > 0 && !device.newPage())
            return false;
        painter.save();
        painter.scale(scale, scale);
        PaintPage(painter, i);
        painter.restore();
    }
    return painter.end();
}
