/*
 * Paints a plain HTML table band straight onto a painter, after proving that this painting matches
 * the text engine's own layout. Make parses the header rows from context and the sample rows with
 * ParseRows. That parser is strict: it takes only tr, td and th with at most an align attribute,
 * an optional whole-cell <b>, and a few entities. Make then lays the same HTML out in doc and
 * checks every cell's position, text, boldness, alignment and line count against what advance,
 * lines and rowHeight compute; any difference gives no band. Paint then draws the kept header and
 * the given rows with paintRow, and the outset and inset borders with paintBorders, at the layout
 * device's font size.
 */
#include "ReportTableBand.h"

#include <QAbstractTextDocumentLayout>
#include <QPaintDevice>
#include <QPainter>
#include <QTextDocument>
#include <QTextLayout>
#include <QTextTable>

#include <cmath>

namespace {

// The colours the text engine gives a one-pixel table border of its default
// grey: the table stands out (light top and left), its cells sink in.
const QColor kLight(0xc0, 0xc0, 0xc0);
// kDark is also the border brush a table must have for Make to accept its border.
const QColor kDark(0x80, 0x80, 0x80);

bool isBlank(QChar c)
{
    // HTML's blank characters only; other spaces, such as a no-break space, count as text.
    return c == QLatin1Char(' ') || c == QLatin1Char('\n') || c == QLatin1Char('\t') || c == QLatin1Char('\r')
           || c == QLatin1Char('\f');
}

struct Reader
{
    // A cursor over html: tag moves at past one tag, and expect rewinds when the tag is not the
    // one asked for.
    QStringView s;
    qsizetype at = 0;

    void skipBlanks()
    {
        while (at < s.size() && isBlank(s[at]))
            ++at;
    }
    bool atEnd() const { return at >= s.size(); }
    // The tag at the reading point (after blanks): its lower-case name
    // ("tr", "/td") and its attributes' text; false when there is none.
    bool tag(QString &name, QStringView &attributes)
    {
        skipBlanks();
        if (atEnd() || s[at] != QLatin1Char('<'))
            return false;
        // The first '>' after the '<' ends the tag; quotes are not considered.
        const qsizetype close = s.indexOf(QLatin1Char('>'), at);
        if (close < 0)
            return false;
        QStringView inside = s.mid(at + 1, close - at - 1).trimmed();
        if (inside.endsWith(QLatin1Char('/')))
            return false;  // <br/> and the like: not in a plain cell
        qsizetype n = 0;
        // The name is made of letters, digits and '/': <td align=right> gives the name td and the
        // attributes align=right, and </TR> gives /tr.
        while (n < inside.size() && (inside[n].isLetterOrNumber() || inside[n] == QLatin1Char('/')))
            ++n;
        name = inside.left(n).toString().toLower();
        attributes = inside.mid(n).trimmed();
        at = close + 1;
        return true;
    }
    bool expect(QLatin1String name)
    {
        const qsizetype keep = at;
        QString n;
        QStringView a;
        if (tag(n, a) && n == name && a.isEmpty())
            return true;
        // Rewinds, so a failed expect consumes nothing.
        at = keep;
        return false;
    }
};

// align="..." and nothing else; false for any other attribute.
bool cellAlignment(QStringView attributes, Qt::Alignment &align)
{
    // No attributes keep the default alignment.
    if (attributes.isEmpty())
        return true;
    if (!attributes.startsWith(QLatin1String("align"), Qt::CaseInsensitive))
        return false;
    // Skips the 5 letters of align; a name such as alignx leaves x before the '=' and fails.
    QStringView v = attributes.mid(5).trimmed();
    if (!v.startsWith(QLatin1Char('=')))
        return false;
    v = v.mid(1).trimmed();
    // Quotes must match: align='right' and align="right" pass, align="right' fails, and an
    // unquoted value is taken as it is.
    if (v.size() >= 2 && (v.front() == QLatin1Char('"') || v.front() == QLatin1Char('\''))) {
        if (v.back() != v.front())
            return false;
        v = v.mid(1, v.size() - 2);
    }
    if (v.compare(QLatin1String("left"), Qt::CaseInsensitive) == 0)
        align = Qt::AlignLeft;
    else if (v.compare(QLatin1String("right"), Qt::CaseInsensitive) == 0)
        align = Qt::AlignRight;
    else if (v.compare(QLatin1String("center"), Qt::CaseInsensitive) == 0)
        align = Qt::AlignHCenter;
    else
        return false;
    return true;
}

// Cell text: entities decoded, runs of blanks made one space, no markup.
bool cellText(QStringView html, QString &text)
{
    text.clear();
    text.reserve(html.size());
    // blank starts true so leading blanks add nothing; a trailing blank leaves one space, which is
    // chopped at the end. For example, two spaces, a, newline, b, space gives "a b".
    bool blank = true;  // drops blanks at the start
    for (qsizetype i = 0; i < html.size(); ++i) {
        QChar c = html[i];
        // Any markup, even a lone '>', rejects the cell.
        if (c == QLatin1Char('<') || c == QLatin1Char('>'))
            return false;
        if (isBlank(c)) {
            if (!blank)
                text += QLatin1Char(' ');
            blank = true;
            continue;
        }
        if (c == QLatin1Char('&')) {
            const qsizetype end = html.indexOf(QLatin1Char(';'), i);
            // Only the named entities below, with ';' within 10 characters; &#39; is the one
            // numeric form accepted.
            if (end < 0 || end - i > 10)
                return false;
            const QStringView name = html.mid(i + 1, end - i - 1);
            if (name == QLatin1String("amp"))
                c = QLatin1Char('&');
            else if (name == QLatin1String("lt"))
                c = QLatin1Char('<');
            else if (name == QLatin1String("gt"))
                c = QLatin1Char('>');
            else if (name == QLatin1String("quot"))
                c = QLatin1Char('"');
            else if (name == QLatin1String("apos") || name == QLatin1String("#39"))
                c = QLatin1Char('\'');
            else if (name == QLatin1String("nbsp"))
                c = QChar(QChar::Nbsp);
            else
                return false;
            // i moves to the ';', and the loop's increment moves past it.
            i = end;
        }
        text += c;
        blank = false;
    }
    if (text.endsWith(QLatin1Char(' ')))
        text.chop(1);
    return true;
}

} // namespace

bool ReportTableBand::ParseRows(QStringView html, std::vector<Row> &rows, bool header)
{
    // Appends to rows and gives false at the first thing outside the accepted form; rows appended
    // before that stay in the vector.
    Reader r{html};
    QString name;
    QStringView attributes;
    for (;;) {
        r.skipBlanks();
        if (r.atEnd())
            return true;
        if (!r.tag(name, attributes) || !attributes.isEmpty())
            return false;
        // Only header parsing accepts thead and tbody tags, and only without attributes.
        if (header && (name == QLatin1String("thead") || name == QLatin1String("/thead") || name == QLatin1String("tbody")
                       || name == QLatin1String("/tbody")))
            continue;
        if (name != QLatin1String("tr"))
            return false;
        Row row;
        for (;;) {
            // Inside a row, only blanks may stand between cell tags; any other text makes tag
            // fail.
            if (!r.tag(name, attributes))
                return false;
            if (name == QLatin1String("/tr") && attributes.isEmpty())
                break;
            const bool th = name == QLatin1String("th");
            if (!th && name != QLatin1String("td"))
                return false;
            Cell cell;
            cell.Bold = th;
            cell.Align = th ? Qt::AlignHCenter : Qt::AlignLeft;
            if (!cellAlignment(attributes, cell.Align))
                return false;
            const QLatin1String closing = th ? QLatin1String("</th>") : QLatin1String("</td>");
            // A cell ends at the first matching closing tag, found case-insensitively; cellText
            // rejects any '<' in between, so nothing can be nested.
            const qsizetype end = html.indexOf(closing, r.at, Qt::CaseInsensitive);
            if (end < 0)
                return false;
            QStringView content = html.mid(r.at, end - r.at).trimmed();
            // One <b>...</b> around the whole content makes the cell bold, so <b>Sum</b> gives the
            // bold text Sum; any other markup fails in cellText.
            if (content.startsWith(QLatin1String("<b>"), Qt::CaseInsensitive)
                && content.endsWith(QLatin1String("</b>"), Qt::CaseInsensitive)) {
                content = content.mid(3, content.size() - 7);
                cell.Bold = true;
            }
            if (!cellText(content, cell.Text))
                return false;
            r.at = end + closing.size();
            row.append(cell);
        }
        // A row with no cells is rejected.
        if (row.isEmpty())
            return false;
        rows.push_back(std::move(row));
    }
}

std::unique_ptr<ReportTableBand> ReportTableBand::Make(const QString &context, QStringView sample, double width,
                                                       QTextDocument &doc)
{
    // Text is measured on the document layout's paint device, so widths match the engine's.
    QPaintDevice *layoutDevice = doc.documentLayout()->paintDevice();
    const QFont font = doc.defaultFont();
    // The header rows follow the table's start tag.
    const qsizetype start = context.indexOf(QLatin1Char('>'));
    // context must start with the table's own tag; what follows its '>' is the header rows.
    if (!context.startsWith(QLatin1String("<table"), Qt::CaseInsensitive) || start < 0)
        return nullptr;
    std::vector<Row> header, rows;
    // At least one sample row is required, and the first sample row sets the column count.
    if (!ParseRows(QStringView(context).mid(start + 1), header, true) || !ParseRows(sample, rows) || rows.empty())
        return nullptr;

    // The same HTML, laid out by the engine at width; the band's geometry is read from this
    // layout.
    doc.setHtml(context + sample.toString() + QStringLiteral("</table>"));
    doc.setTextWidth(width);
    const QList<QTextFrame *> frames = doc.rootFrame()->childFrames();
    // There must be exactly one child frame, and it must be the table.
    auto *table = frames.size() == 1 ? qobject_cast<QTextTable *>(frames.first()) : nullptr;
    if (!table)
        return nullptr;
    const QTextTableFormat format = table->format();
    const int columns = int(rows.front().size());
    // Row and column counts must match the parse. A table background or collapsed borders are
    // refused.
    if (table->rows() != int(header.size() + rows.size()) || table->columns() != columns
        || format.background().style() != Qt::NoBrush || format.borderCollapse())
        return nullptr;
    // The border must be 0, or exactly a 1-unit outset border in kDark; any other border gives no
    // band.
    if (format.border() > 0
        && (format.border() != 1 || format.borderStyle() != QTextFrameFormat::BorderStyle_Outset
            || format.borderBrush().color() != kDark))
        return nullptr;

    std::unique_ptr<ReportTableBand> band(new ReportTableBand);
    band->m_device = layoutDevice;
    band->m_font = font;
    band->m_bold = font;
    band->m_bold.setBold(true);
    band->m_metrics = QFontMetricsF(band->m_font, layoutDevice);
    band->m_boldMetrics = QFontMetricsF(band->m_bold, layoutDevice);
    band->m_border = format.border();
    // Cells get a 1-unit border whenever the table has one.
    band->m_cellBorder = format.border() > 0 ? 1 : 0;
    band->m_padding = format.cellPadding();
    band->m_spacing = format.cellSpacing();
    // Rows start below the table border plus one spacing. The bottom adds only the border, because
    // each row's height already holds its own spacing.
    band->m_top = band->m_border + band->m_spacing;
    band->m_bottom = band->m_border;
    band->m_header = header;

    // Every cell where this painter would put it, or no band.
    auto *layout = doc.documentLayout();
    // inset is the distance from a cell's edge to its text.
    const double inset = band->m_cellBorder + band->m_padding;
    double y = band->m_top;
    // y follows each row's top as this band computes it; every cell's block must start at y +
    // inset to within 0.01.
    for (int r = 0; r < table->rows(); ++r) {
        // Header rows come first in the table, then the sample rows.
        const Row &row = r < int(header.size()) ? header[size_t(r)] : rows[size_t(r) - header.size()];
        if (row.size() != columns)
            return nullptr;
        for (int c = 0; c < columns; ++c) {
            const QTextTableCell cell = table->cellAt(r, c);
            const QTextBlock block = cell.firstCursorPosition().block();
            // A cell must be one block with no span and no background, laid out with at least one
            // line.
            if (cell.rowSpan() != 1 || cell.columnSpan() != 1 || block != cell.lastCursorPosition().block()
                || cell.format().background().style() != Qt::NoBrush || !block.layout()
                || block.layout()->lineCount() < 1)
                return nullptr;
            const QRectF rect = layout->blockBoundingRect(block);
            // The first row fixes each column's left edge and width, plus the line height and
            // ascent; every later row must agree with them.
            if (r == 0) {
                band->m_left.push_back(rect.left());
                band->m_width.push_back(rect.width());
                if (c == 0) {
                    band->m_line = block.layout()->lineAt(0).height();
                    band->m_ascent = block.layout()->lineAt(0).ascent();
                }
            }
            const Cell &mine = row[c];
            // A cell counts as bold when its first fragment's weight is at least Bold; empty cells
            // skip the bold test.
            const bool bold = block.begin() != block.end() && block.begin().fragment().charFormat().fontWeight() >= QFont::Bold;
            const Qt::Alignment align = block.blockFormat().alignment() & (Qt::AlignLeft | Qt::AlignRight | Qt::AlignHCenter);
            // lines() must predict the engine's line count for the cell, so a cell the engine
            // wraps differently refuses the band.
            if (std::abs(rect.left() - band->m_left[size_t(c)]) > 0.01 || std::abs(rect.width() - band->m_width[size_t(c)]) > 0.01
                || std::abs(rect.top() - (y + inset)) > 0.01 || block.text() != mine.Text
                || (!mine.Text.isEmpty() && bold != mine.Bold) || align != mine.Align
                || block.layout()->lineCount() != band->lines(mine, c, band->advance(mine))
                || std::abs(block.layout()->lineAt(0).height() - band->m_line) > 0.01)
                return nullptr;
        }
        // For example, one line of 16 with cell border 1, padding 2 and spacing 2 gives 16 +
        // 2*(1+2) + 2 = 24.
        y += band->rowHeight(row);
        // The header height is taken after the last header row.
        if (r + 1 == int(header.size()))
            band->m_headerHeight = y - band->m_top;
    }
    // The whole frame's height must equal the computed bottom.
    if (std::abs(layout->frameBoundingRect(table).height() - (y + band->m_bottom)) > 0.01)
        return nullptr;
    // The table's outer edges: the first column's text left minus inset, spacing and border, and
    // the same on the right.
    band->m_tableLeft = band->m_left.front() - inset - band->m_spacing - band->m_border;
    band->m_tableRight = band->m_left.back() + band->m_width.back() + inset + band->m_spacing + band->m_border;
    return band;
}

double ReportTableBand::advance(const Cell &cell) const
{
    // The width of the text on one line in its own font; 0 for an empty cell.
    return cell.Text.isEmpty() ? 0 : (cell.Bold ? m_boldMetrics : m_metrics).horizontalAdvance(cell.Text);
}

int ReportTableBand::lines(const Cell &cell, int column, double advance) const
{
    const double width = m_width[size_t(column)];
    // Text that fits gives 1 line with no layout. Otherwise it is laid out like the engine does,
    // breaking at words or anywhere, and the lines are counted; the result is never less than 1.
    if (advance <= width)
        return 1;
    QTextLayout text(cell.Text, cell.Bold ? m_bold : m_font, m_device);
    QTextOption option(cell.Align);
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    text.setTextOption(option);
    int n = 0;
    text.beginLayout();
    for (QTextLine line = text.createLine(); line.isValid(); line = text.createLine()) {
        line.setLineWidth(width);
        ++n;
    }
    text.endLayout();
    return std::max(1, n);
}

double ReportTableBand::rowHeight(const Row &row) const
{
    // most starts at 1, so a row of empty cells is still one line high.
    int most = 1;
    for (int c = 0; c < row.size(); ++c)
        most = std::max(most, lines(row[c], c, advance(row[c])));
    return most * m_line + 2 * (m_cellBorder + m_padding) + m_spacing;
}

double ReportTableBand::RowHeight(const Row &row) const
{
    // -1 for a row with a different column count, which this band cannot paint.
    return row.size() == Columns() ? rowHeight(row) : -1;
}

double ReportTableBand::paintRow(QPainter &painter, const Row &row, double y, const QFont &plain,
                                 const QFont &bold) const
{
    // The same inset Make checked: text starts below the cell border and padding.
    const double top = y + m_cellBorder + m_padding;
    int most = 1;
    for (int c = 0; c < row.size(); ++c) {
        const Cell &cell = row[c];
        // Empty cells draw nothing and count as one line.
        if (cell.Text.isEmpty())
            continue;
        const double left = m_left[size_t(c)], width = m_width[size_t(c)];
        const double wide = advance(cell);
        const int n = lines(cell, c, wide);
        most = std::max(most, n);
        // The font is switched only when the cell's boldness differs from the current font.
        if (cell.Bold != painter.font().bold())
            painter.setFont(cell.Bold ? bold : plain);
        // One line is drawn at the baseline with its alignment offset: for width 100 and text 40,
        // right alignment gives left + 60 and centring gives left + 30.
        if (n == 1) {
            double x = left;
            if (cell.Align & Qt::AlignRight)
                x += width - wide;
            else if (cell.Align & Qt::AlignHCenter)
                x += (width - wide) / 2;
            painter.drawText(QPointF(x, top + m_ascent), cell.Text);
            continue;
        }
        // A cell over several lines: laid out as the text engine does.
        QTextLayout text(cell.Text, cell.Bold ? m_bold : m_font, m_device);
        QTextOption option(cell.Align);
        option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        text.setTextOption(option);
        text.beginLayout();
        int i = 0;
        for (QTextLine line = text.createLine(); line.isValid(); line = text.createLine(), ++i) {
            line.setLineWidth(width);
            // Lines are stacked at the fixed line height Make checked, not at each line's own
            // height.
            line.setPosition(QPointF(0, i * m_line));
        }
        text.endLayout();
        text.draw(&painter, QPointF(left, top));
    }
    // The same sum as rowHeight, so painted rows and measured rows agree.
    return most * m_line + 2 * (m_cellBorder + m_padding) + m_spacing;
}

void ReportTableBand::paintBorders(QPainter &painter, double top, const std::vector<double> &rowTops,
                                   double bottom) const
{
    // One fill per colour: a page's borders are a few hundred lines.
    QList<QRectF> light, dark;
    // Each cell sinks in: dark top and left, light bottom and right.
    const double inset = m_cellBorder + m_padding;
    // Each pair of tops bounds one row, whose cells end one spacing above the next top.
    for (size_t r = 0; r + 1 < rowTops.size(); ++r) {
        const double y0 = rowTops[r], y1 = rowTops[r + 1] - m_spacing;
        // With no spacing, each row gets one dark line along its top and one light line along its
        // bottom across all columns; the vertical sides are drawn afterwards for the whole band.
        if (m_spacing == 0) {
            const double x0 = m_left.front() - inset, x1 = m_left.back() + m_width.back() + inset;
            dark << QRectF(x0, y0, x1 - x0, 1);
            light << QRectF(x0, y1 - 1, x1 - x0, 1);
            continue;
        }
        // With spacing, each cell gets its own four sides.
        for (size_t c = 0; c < m_left.size(); ++c) {
            const double x0 = m_left[c] - inset, x1 = m_left[c] + m_width[c] + inset;
            dark << QRectF(x0, y0, x1 - x0, 1) << QRectF(x0, y0, 1, y1 - y0);
            light << QRectF(x0, y1 - 1, x1 - x0, 1) << QRectF(x1 - 1, y0, 1, y1 - y0);
        }
    }
    // More than one top means at least one row was painted.
    if (m_spacing == 0 && rowTops.size() > 1) {
        // Rows meet: the cells' sides run down the whole page at once.
        const double y0 = rowTops.front(), y1 = rowTops.back();
        for (size_t c = 0; c < m_left.size(); ++c) {
            dark << QRectF(m_left[c] - inset, y0, 1, y1 - y0);
            light << QRectF(m_left[c] + m_width[c] + inset - 1, y0, 1, y1 - y0);
        }
    }
    // The table stands out: light top and left, dark bottom and right.
    const double w = m_tableRight - m_tableLeft;
    // The outer frame: light top and left edges, dark bottom and right edges, from the band's top
    // to its bottom.
    light << QRectF(m_tableLeft, top, w, 1) << QRectF(m_tableLeft, top, 1, bottom - top);
    dark << QRectF(m_tableLeft, bottom - 1, w, 1) << QRectF(m_tableRight - 1, top, 1, bottom - top);
    painter.setPen(Qt::NoPen);
    painter.setBrush(kDark);
    painter.drawRects(dark);
    painter.setBrush(kLight);
    painter.drawRects(light);
}

double ReportTableBand::Paint(QPainter &painter, double y, const std::vector<Row> &rows) const
{
    // The fonts at the size the text engine gives them on the layout device,
    // whatever the resolution of the device painted on.
    QFont plain = m_font, bold = m_bold;
    // For example, fonts laid out on a 96 dpi layout device and painted on a 300 dpi device give a
    // ratio of 0.32, so a 10 pt font is set to 3.2 pt.
    if (m_font.pointSizeF() > 0 && painter.device() && painter.device()->logicalDpiY() > 0) {
        const double ratio = double(m_device->logicalDpiY()) / painter.device()->logicalDpiY();
        plain.setPointSizeF(m_font.pointSizeF() * ratio);
        bold.setPointSizeF(m_bold.pointSizeF() * ratio);
    }
    // save and restore give the caller back its pen, brush and font.
    painter.save();
    painter.setPen(Qt::black);
    painter.setFont(plain);
    std::vector<double> tops;
    tops.reserve(m_header.size() + rows.size() + 1);
    double at = y + m_top;
    // The kept header rows are painted at the top of every band painted, before the given rows.
    for (const Row &row : m_header) {
        tops.push_back(at);
        at += paintRow(painter, row, at, plain, bold);
    }
    for (const Row &row : rows) {
        tops.push_back(at);
        at += paintRow(painter, row, at, plain, bold);
    }
    tops.push_back(at);
    // Returns the band's bottom: the end of the last row plus the table border.
    const double bottom = at + m_bottom;
    // A table with no border gets no border lines.
    if (m_border > 0)
        paintBorders(painter, y, tops, bottom);
    painter.restore();
    return bottom;
}
