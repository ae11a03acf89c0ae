/*
 * Renders a PreparedChart into a white ARGB image with QPainter. It scans every point for the
 * data's extent, pads the Y range or takes it from the template, then measures the title, the
 * legend rows, the Y labels and a sample X label to place the plot rectangle. ChartValueTicks or
 * ChartTimeTicks give the ticks, sized to how many labels have room. The grid, axes and labels are
 * painted before the series, which drawnPoints thins to at most four points per device pixel
 * column and strokes in short polylines. The stop callback is polled while scanning, thinning and
 * stroking, and a stop returns a null QImage.
 */
#include "ChartPainter.h"

#include "DisplayFormat.h"
#include "LocalClock.h"
#include "TemplateExpander.h"

#include <QDateTime>
#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>

namespace {

// Everything below is in layout units (1/96 inch); the painter scales.
constexpr double kPad = 6;
constexpr double kTickLength = 4;
constexpr double kTitlePixels = 14;
constexpr double kLabelPixels = 10;
constexpr double kLegendPixels = 11;
constexpr double kSwatchWidth = 18;
// Room a Y tick wants, and the gap between two X labels.
constexpr double kYTickSpacing = 28;
constexpr double kXLabelGap = 14;

// Milliseconds: the unit of X values on a time axis, matching the LocalClock::ViewMSecs values the
// ticks and labels use.
constexpr qint64 kSecond = 1000, kMinute = 60 * kSecond, kHour = 60 * kMinute, kDay = 24 * kHour;

// Colour of series i; the line and the legend swatch of a series both call this with the same
// index, so they match.
QColor seriesColour(int i)
{
    static const QRgb colours[] = {0x1f77b4, 0xd62728, 0x2ca02c, 0xff7f0e, 0x9467bd,
                                   0x8c564b, 0xe377c2, 0x17becf, 0x7f7f7f, 0xbcbd22};
    // Entry count of the table; indices below it take its colours in order.
    constexpr int known = int(sizeof(colours) / sizeof(colours[0]));
    if (i < known)
        return QColor(colours[i]);
    // Further series walk round the hue circle in golden-angle steps.
    return QColor::fromHsv((i * 137) % 360, 200, 190);
}

QFont chartFont(double pixels, bool bold = false)
{
    QFont f;
    f.setPixelSize(qRound(pixels));
    f.setBold(bold);
    f.setHintingPreference(QFont::PreferNoHinting);  // measured once, painted at any scale
    return f;
}

// Decimals that keep neighbouring ticks distinct, from the step between the first two: step 5
// gives floor(0.699)=0, so 0; step 0.2 gives floor(-0.699)=-1, so 1; step 0.02 gives 2. Returns -1
// for fewer than two ticks, and that value goes to DisplayFormat::Number as it is.
int decimalsOf(const QList<double> &ticks)
{
    if (ticks.size() < 2)
        return -1;
    const double step = ticks[1] - ticks[0];
    // The 1e-9 keeps an exact power of ten whose log comes out a hair below an integer (step 0.1)
    // from flooring one lower and asking for an extra decimal.
    return std::max(0, int(-std::floor(std::log10(step) + 1e-9)));
}

// The X labels' text: a date line and a time line for times.
QStringList xLabel(double x, const PreparedChart &chart, const QString &timeFormat, int decimals)
{
    if (!chart.XIsTime)
        return {DisplayFormat::Number(x, chart.NumberLocale, decimals)};
    // x is milliseconds on the view clock, rounded to a whole one.
    const QString text = LocalClock::ViewTimeAt(qint64(std::llround(x))).toString(timeFormat);
    // The first space splits the text, so a format such as "dd.MM.yyyy hh:mm" yields a date line
    // and a time line; PaintChart counts two label lines on the same test.
    const qsizetype space = text.indexOf(QLatin1Char(' '));
    if (space < 0)
        return {text};
    return {text.left(space), text.mid(space + 1)};
}

// Seconds on the labels when ticks are closer than a minute.
QString timeFormatFor(const QString &format, double step)
{
    if (step >= kMinute || format.contains(QLatin1String("ss")))
        return format;
    const qsizetype mm = format.lastIndexOf(QLatin1String("mm"));
    if (mm < 1)
        return format;
    // Inserts the character found just before the last "mm" plus "ss" after it, so "hh:mm" becomes
    // "hh:mm:ss". A format with no "mm", or one that starts with it (mm < 1), is returned
    // unchanged.
    return format.left(mm + 2) + format[mm - 1] + QStringLiteral("ss") + format.mid(mm + 2);
}

// Points between two looks at the stop.
constexpr qsizetype kPointsPerLook = 4096;
// Segments of a series' line stroked at once.
constexpr qsizetype kPolylineRun = 256;

// The points of a series as drawn: runs of points falling in one device
// pixel column keep their first, lowest, highest and last, so a long series
// costs the width of the picture and keeps its spikes. False when stopped.
bool drawnPoints(const QList<QPointF> &points, const std::function<QPointF(const QPointF &)> &map,
                 double pixelsPerUnit, const std::function<bool()> &stop, QPolygonF &out)
{
    // Reserve is capped, since a thinned series is usually far shorter than its input.
    out.reserve(std::min<qsizetype>(points.size(), 8192));
    qsizetype i = 0, looked = 0;
    while (i < points.size()) {
        // The stop is asked each time another 4096 points have been read since the last look.
        if (i - looked >= kPointsPerLook) {
            if (stop && stop())
                return false;
            looked = i;
        }
        const QPointF first = map(points[i]);
        // map yields layout units and pixelsPerUnit is the picture's scale, so this is the device
        // pixel column the point lands in.
        const double column = std::floor(first.x() * pixelsPerUnit);
        QPointF low = first, high = first, last = first;
        qsizetype j = i + 1;
        for (; j < points.size(); ++j) {
            const QPointF p = map(points[j]);
            // Points are taken in stored order: a run ends at the first point in another column,
            // so an x that jumps back starts a new run.
            if (std::floor(p.x() * pixelsPerUnit) != column)
                break;
            if (p.y() < low.y())
                low = p;
            if (p.y() > high.y())
                high = p;
            last = p;
        }
        // A run of one point adds only first; two points add first and last; three or more also
        // add low and high, which may repeat first or last. Ten points in one column come out as
        // at most four.
        out << first;
        if (j - i > 2) {
            // Lowest and highest in the order they came.
            if (low.x() <= high.x())
                out << low << high;
            else
                out << high << low;
        }
        if (j - i > 1)
            out << last;
        i = j;
    }
    return true;
}

} // namespace

// Returns an empty list when hi is not above lo, when most < 1, or when either bound is not
// finite.
QList<double> ChartValueTicks(double lo, double hi, int most)
{
    QList<double> ticks;
    if (!(hi > lo) || most < 1 || !std::isfinite(lo) || !std::isfinite(hi))
        return ticks;
    // Example: lo 0, hi 73, most 5 gives raw 14.6 and magnitude 10; 1×10 is too small, so step 20,
    // and the ticks are 0, 20, 40, 60 (80 passes hi).
    const double raw = (hi - lo) / most;
    const double magnitude = std::pow(10.0, std::floor(std::log10(raw)));
    double step = 10 * magnitude;
    for (double m : {1.0, 2.0, 5.0, 10.0})
        if (m * magnitude >= raw * (1 - 1e-9)) {
            step = m * magnitude;
            break;
        }
    // First multiple of step at or above lo; the tolerance keeps a lo that already sits on a
    // multiple.
    const double first = std::ceil(lo / step - 1e-9) * step;
    for (int i = 0;; ++i) {
        double v = first + i * step;
        if (v > hi + step * 1e-9)
            break;
        // A tick that accumulated error leaves a hair off zero is set to exactly 0 before it is
        // formatted.
        if (std::abs(v) < step * 1e-9)
            v = 0;
        ticks << v;
    }
    return ticks;
}

QList<double> ChartTimeTicks(double lo, double hi, int most)
{
    QList<double> ticks;
    if (!(hi > lo) || most < 1)
        return ticks;
    static const qint64 steps[] = {kSecond, 2 * kSecond, 5 * kSecond, 10 * kSecond, 15 * kSecond, 30 * kSecond,
                                   kMinute, 2 * kMinute, 5 * kMinute, 10 * kMinute, 15 * kMinute, 30 * kMinute,
                                   kHour, 2 * kHour, 3 * kHour, 6 * kHour, 12 * kHour,
                                   kDay, 2 * kDay, 7 * kDay, 14 * kDay, 28 * kDay, 91 * kDay, 182 * kDay, 364 * kDay};
    const double span = hi - lo;
    qint64 step = 0;
    // Smallest listed step giving at most `most` intervals. For a 3-hour span and most 6, 15
    // minutes gives 12, so 30 minutes (6) is chosen.
    for (qint64 s : steps)
        if (span / double(s) <= most) {
            step = s;
            break;
        }
    if (step == 0)
        step = qint64(std::ceil(span / most / double(364 * kDay))) * 364 * kDay;
    // Round times of the wall clock the axis is (LocalClock::ViewMSecs),
    // the clock the labels show.
    const qint64 first = qint64(std::ceil(lo));
    // Rounds first up to a multiple of step. C++ division truncates toward zero, so only a
    // positive remainder needs the extra step: first -1500 with step 1000 gives -1000.
    qint64 t = (first / step + (first % step > 0 ? 1 : 0)) * step;
    for (; double(t) <= hi; t += step)
        ticks << double(t);
    return ticks;
}

QImage PaintChart(const PreparedChart &chart, double scale, const std::function<bool()> &stop)
{
    const QSizeF size(TemplateExpander::MmToLayout(chart.WidthMm), TemplateExpander::MmToLayout(chart.HeightMm));
    // Pixel size is the layout size times scale; a zero size gives a null image, returned at once.
    QImage image((size * scale).toSize(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::white);
    if (image.isNull())
        return image;
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);
    // From here on, every coordinate is in layout units.
    painter.scale(scale, scale);

    const QFont titleFont = chartFont(kTitlePixels, true), labelFont = chartFont(kLabelPixels),
                legendFont = chartFont(kLegendPixels);
    const QFontMetricsF titleMetrics(titleFont, &image), labelMetrics(labelFont, &image),
        legendMetrics(legendFont, &image);

    // The data's extent.
    double minX = std::numeric_limits<double>::max(), maxX = -minX, minY = minX, maxY = -minX;
    for (const auto &s : chart.SeriesList)
        for (qsizetype i = 0; i < s.Points.size(); ++i) {
            // Polled once per 4096 points within each series.
            if (i % kPointsPerLook == kPointsPerLook - 1 && stop && stop())
                return QImage();
            const QPointF &p = s.Points[i];
            minX = std::min(minX, p.x());
            maxX = std::max(maxX, p.x());
            minY = std::min(minY, p.y());
            maxY = std::max(maxY, p.y());
        }
    // False when no series holds a point; the axes are then drawn over a default range with no
    // lines.
    const bool any = minX <= maxX;
    if (!any) {
        // An empty time chart shows the hour up to now; an empty value chart shows 0 to 1.
        const double now = double(LocalClock::ViewMSecs(QDateTime::currentDateTime()));
        minX = chart.XIsTime ? now - kHour : 0;
        maxX = chart.XIsTime ? now : 1;
        minY = 0;
        maxY = 1;
    }
    // A single X value, or an X range too narrow to split, is widened by a minute (time) or by 1
    // on each side.
    if (maxX - minX < (chart.XIsTime ? double(kSecond) : 1e-9)) {
        const double half = chart.XIsTime ? double(kMinute) : 1.0;  // one moment: in the middle
        minX -= half;
        maxX += half;
    }
    double y0 = minY, y1 = maxY;
    if (!chart.AxisAuto) {
        y0 = chart.Minimum;
        y1 = chart.Maximum;
    } else {
        // 5% of the Y range on each side. Flat data takes 5% of |y| and at least 1: all 200 gives
        // 190 to 210, all 0 gives -1 to 1.
        const double pad = maxY > minY ? (maxY - minY) * 0.05 : std::max(1.0, std::abs(maxY) * 0.05);
        y0 = minY - pad;
        y1 = maxY + pad;
    }

    // Title at the top, legend at the foot, the plot between.
    double top = kPad;
    QRectF titleRect;
    if (!chart.Title.isEmpty()) {
        titleRect = QRectF(kPad, top, size.width() - 2 * kPad, titleMetrics.height());
        top += titleMetrics.height() + kPad;
    }
    struct LegendItem
    {
        QString Text;
        QPointF At;
    };
    QList<LegendItem> legend;
    double legendHeight = 0;
    if (!chart.SeriesList.isEmpty()) {
        const double lineHeight = legendMetrics.height() + 2;
        const double width = size.width() - 2 * kPad;
        QList<QList<std::pair<QString, double>>> rows(1);
        double x = 0;
        for (const auto &s : chart.SeriesList) {
            // Elided so a single item never exceeds a line, after room for the swatch and its
            // 4-unit gap.
            const QString text = legendMetrics.elidedText(s.Title, Qt::ElideRight, width - kSwatchWidth - 4);
            const double w = kSwatchWidth + 4 + legendMetrics.horizontalAdvance(text);
            // An item starts a new row only when its row already holds one and the item would pass
            // the width.
            if (x > 0 && x + w > width) {
                rows.append(QList<std::pair<QString, double>>());
                x = 0;
            }
            rows.last().append({text, w});
            x += w + kXLabelGap;
        }
        legendHeight = rows.size() * lineHeight + kPad;
        // Rows are stacked downward from a top chosen so the last one ends kPad above the foot.
        double y = size.height() - kPad - rows.size() * lineHeight;
        for (const auto &row : rows) {
            // Starts at minus one gap, so n items count n-1 gaps between them.
            double rowWidth = -kXLabelGap;
            for (const auto &item : row)
                rowWidth += item.second + kXLabelGap;
            // Each row is centred; a row wider than the space starts at the left margin.
            double at = kPad + std::max(0.0, (width - rowWidth) / 2);
            for (const auto &item : row) {
                legend.append({item.first, QPointF(at, y)});
                at += item.second + kXLabelGap;
            }
            y += lineHeight;
        }
    }

    const int xLines = chart.XIsTime && chart.TimeFormat.contains(QLatin1Char(' ')) ? 2 : 1;
    const double xLabelHeight = xLines * labelMetrics.height() + kTickLength + 2;
    // The plot starts half a label below the title, so the top Y label's upper half has room.
    const double plotTop = top + labelMetrics.height() / 2;
    const double plotBottom = size.height() - kPad - legendHeight - xLabelHeight;
    // One Y tick per 28 units of plot height, and at least 2.
    const QList<double> yTicks =
        ChartValueTicks(y0, y1, std::max(2, int((plotBottom - plotTop) / kYTickSpacing)));
    const int yDecimals = decimalsOf(yTicks);
    QStringList yTexts;
    double yLabelWidth = 0;
    for (double v : yTicks) {
        yTexts << DisplayFormat::Number(v, chart.NumberLocale, yDecimals);
        yLabelWidth = std::max(yLabelWidth, labelMetrics.horizontalAdvance(yTexts.last()));
    }
    // A sample label sets how many X ticks have room; the last label may
    // stand half past the plot's right edge.
    const QStringList sample = chart.XIsTime
                                   ? xLabel(maxX, chart, timeFormatFor(chart.TimeFormat, 0), 0)
                                   : QStringList{DisplayFormat::Number(maxX, chart.NumberLocale, 3)};
    double sampleWidth = 0;
    for (const QString &line : sample)
        sampleWidth = std::max(sampleWidth, labelMetrics.horizontalAdvance(line));
    const double plotLeft = kPad + yLabelWidth + kTickLength + 3;
    const double plotRight = size.width() - kPad - sampleWidth / 2;
    // The plot stays a valid rectangle at least one unit each way when the labels and legend leave
    // no room.
    const QRectF plot(QPointF(plotLeft, plotTop), QPointF(std::max(plotLeft + 1, plotRight), std::max(plotTop + 1, plotBottom)));
    // As many X ticks as sample-wide labels with 14-unit gaps fit across the plot, and at least 2.
    const int xMost = std::max(2, int(plot.width() / (sampleWidth + kXLabelGap)));
    const QList<double> xTicks = chart.XIsTime ? ChartTimeTicks(minX, maxX, xMost) : ChartValueTicks(minX, maxX, xMost);
    const QString timeFormat =
        timeFormatFor(chart.TimeFormat, xTicks.size() > 1 ? xTicks[1] - xTicks[0] : double(kDay));
    const int xDecimals = decimalsOf(xTicks);

    auto mapX = [&](double x) { return plot.left() + (x - minX) / (maxX - minX) * plot.width(); };
    // Screen Y grows downward, so y0 maps to the plot's bottom edge.
    auto mapY = [&](double y) { return plot.bottom() - (y - y0) / (y1 - y0) * plot.height(); };

    // Grid, then axes with ticks and labels.
    painter.setPen(QPen(QColor(0xdd, 0xdd, 0xdd), 0.6));
    for (double v : yTicks)
        painter.drawLine(QPointF(plot.left(), mapY(v)), QPointF(plot.right(), mapY(v)));
    for (double v : xTicks)
        painter.drawLine(QPointF(mapX(v), plot.top()), QPointF(mapX(v), plot.bottom()));
    const QPen axisPen(QColor(0x40, 0x40, 0x40), 0.8);
    painter.setPen(axisPen);
    painter.drawRect(plot);
    painter.setFont(labelFont);
    for (int i = 0; i < yTicks.size(); ++i) {
        const double y = mapY(yTicks[i]);
        painter.drawLine(QPointF(plot.left() - kTickLength, y), QPointF(plot.left(), y));
        painter.drawText(QRectF(kPad, y - labelMetrics.height() / 2, yLabelWidth, labelMetrics.height()),
                         Qt::AlignRight | Qt::AlignVCenter, yTexts[i]);
    }
    for (double v : xTicks) {
        const double x = mapX(v);
        painter.drawLine(QPointF(x, plot.bottom()), QPointF(x, plot.bottom() + kTickLength));
        double y = plot.bottom() + kTickLength + 2;
        for (const QString &line : xLabel(v, chart, timeFormat, xDecimals)) {
            const double w = labelMetrics.horizontalAdvance(line);
            painter.drawText(QRectF(x - w / 2 - 1, y, w + 2, labelMetrics.height()), Qt::AlignCenter, line);
            y += labelMetrics.height();
        }
    }

    // The series, kept inside the plot.
    if (any) {
        painter.save();
        // The clip reaches one unit past the frame, so a line along an edge keeps its outer half.
        painter.setClipRect(plot.adjusted(-1, -1, 1, 1));
        const auto map = [&](const QPointF &p) { return QPointF(mapX(p.x()), mapY(p.y())); };
        for (int i = 0; i < chart.SeriesList.size(); ++i) {
            const auto &s = chart.SeriesList[i];
            // PenWidth below 1 is drawn as 1.
            QPen pen(seriesColour(i), std::max(1, s.PenWidth));
            pen.setJoinStyle(Qt::RoundJoin);
            pen.setCapStyle(Qt::RoundCap);
            painter.setPen(pen);
            QPolygonF line;
            // scale is device pixels per layout unit, the column width the thinning works in.
            if (!drawnPoints(s.Points, map, scale, stop, line)) {
                painter.restore();
                return QImage();
            }
            // A single point would make no segment, so it is drawn as a dot.
            if (line.size() == 1) {
                painter.drawPoint(line.first());
                continue;
            }
            // In short runs, each beginning where the last ended (round caps
            // meet as a round join would): a line swinging over the whole
            // plot at every pixel is stroked as one path in seconds, and
            // the stop is heard between runs.
            for (qsizetype at = 0; at + 1 < line.size(); at += kPolylineRun) {
                if (stop && stop()) {
                    painter.restore();
                    return QImage();
                }
                // Each run takes kPolylineRun+1 points, so it starts on the last point of the run
                // before. For 600 points the runs begin at 0, 256 and 512, with 257, 257 and 88
                // points.
                const qsizetype n = std::min<qsizetype>(kPolylineRun + 1, line.size() - at);
                painter.drawPolyline(line.constData() + at, int(n));
            }
        }
        painter.restore();
    }

    // A null titleRect (no title) is empty, so nothing is drawn; the title is painted after the
    // series and lies over them.
    if (!titleRect.isEmpty()) {
        painter.setPen(Qt::black);
        painter.setFont(titleFont);
        painter.drawText(titleRect, Qt::AlignCenter, chart.Title);
    }
    painter.setFont(legendFont);
    // One legend item per series, in series order, so index i gives both its colour and its text.
    for (int i = 0; i < legend.size(); ++i) {
        const double mid = legend[i].At.y() + legendMetrics.height() / 2 + 1;
        painter.setPen(QPen(seriesColour(i), 3));
        painter.drawLine(QPointF(legend[i].At.x() + 1, mid), QPointF(legend[i].At.x() + kSwatchWidth - 1, mid));
        painter.setPen(Qt::black);
        // Text starts 4 units right of the swatch, with its baseline one unit below the line's
        // ascent.
        painter.drawText(QPointF(legend[i].At.x() + kSwatchWidth + 4, legend[i].At.y() + legendMetrics.ascent() + 1),
                         legend[i].Text);
    }
    painter.end();
    return image;
}
