#pragma once

#include <QFont>
#include <QFontMetricsF>
#include <QList>
#include <QString>

#include <memory>
#include <vector>

class QPainter;
class QPaintDevice;
class QTextDocument;

// The rows of one table of a report's body painted by the program itself:
// a page of table rows is the bulk of a big report, and laying each page out
// as rich text costs many times more than painting it. The table's geometry
// (column edges, padding, spacing, borders) is taken once from the text
// engine's own layout of its header and first rows, and checked there, so
// the rows look as the text engine would draw them; a table this painter
// cannot draw the same way (styles, spans, pictures, markup in cells) is
// left to the text engine.
class ReportTableBand
{
public:
    struct Cell
    {
        QString Text;
        Qt::Alignment Align = Qt::AlignLeft;
        bool Bold = false;
    };
    using Row = QList<Cell>;

    // Rows as the template expands them: "<tr><td align=...>text</td>...</tr>"
    // with entities, <b> around a whole cell and whitespace between the tags;
    // with header, also <thead>/<tbody> around them. False for anything else.
    static bool ParseRows(QStringView html, std::vector<Row> &rows, bool header = false);

    // context: the table's start and header rows; sample: its first rows;
    // doc: an empty document set up for layout (its paint device and default
    // font are the band's), which lays them out. Null when the table is not
    // one this painter draws like the text engine.
    static std::unique_ptr<ReportTableBand> Make(const QString &context, QStringView sample, double width,
                                                 QTextDocument &doc);

    int Columns() const { return int(m_left.size()); }
    // Heights in layout units. A page of the table: Top(), the header rows,
    // the rows, then Bottom().
    double Top() const { return m_top; }
    // From the table's top to the text of its first cell.
    double FirstContent() const { return m_top + m_cellBorder + m_padding; }
    double HeaderHeight() const { return m_headerHeight; }
    double Bottom() const { return m_bottom; }
    // < 0 when the row does not belong to this table (other columns).
    double RowHeight(const Row &row) const;

    // Paints the header at y and then rows from their tops; returns the
    // table's bottom edge.
    double Paint(QPainter &painter, double y, const std::vector<Row> &rows) const;

private:
    ReportTableBand() = default;
    double advance(const Cell &cell) const;
    int lines(const Cell &cell, int column, double advance) const;
    double rowHeight(const Row &row) const;
    double paintRow(QPainter &painter, const Row &row, double y, const QFont &plain, const QFont &bold) const;
    void paintBorders(QPainter &painter, double y, const std::vector<double> &rowTops, double bottom) const;

    QPaintDevice *m_device = nullptr;
    QFont m_font, m_bold;
    QFontMetricsF m_metrics{QFont()}, m_boldMetrics{QFont()};
    std::vector<double> m_left, m_width;  // cell contents
    double m_tableLeft = 0, m_tableRight = 0;
    double m_border = 0, m_cellBorder = 0, m_padding = 0, m_spacing = 0, m_line = 16, m_ascent = 12;
    double m_top = 0, m_bottom = 0, m_headerHeight = 0;
    std::vector<Row> m_header;
};
