/*
 * Paints one shape that fills the widget, using pen and brush settings whose setters each store a
 * value and schedule a repaint. The brush has two colours. SetBrushColor changes the stored one
 * and the shown one together. ShowBrushColor changes only the shown one, which paintEvent uses.
 * Integer style codes become Qt styles at paint time, and out-of-range codes fall back to solid.
 */
#include "SchemeShape.h"

#include "SchemeClasses.h"

#include <QPainter>

using namespace SchemeColours;

SchemeShape::SchemeShape(QWidget *parent)
    : SchemeControl(parent)
    , m_brushColor(Colour(clWhite))
    , m_shownBrushColor(m_brushColor)
    , m_penColor(Colour(clBlack))
{
    setFrameShape(QFrame::NoFrame);
}

// A later SetBrushColor replaces any colour that was passed to ShowBrushColor.
void SchemeShape::SetBrushColor(const QColor &c) { m_brushColor = c; ShowBrushColor(c); }
void SchemeShape::ShowBrushColor(const QColor &c) { m_shownBrushColor = c; update(); }
void SchemeShape::SetBrushStyle(int v) { m_brushStyle = v; update(); }
void SchemeShape::SetPenColor(const QColor &c) { m_penColor = c; update(); }
void SchemeShape::SetPenStyle(int v) { m_penStyle = v; update(); }
// Negative widths become 0, which paints with no pen at all.
void SchemeShape::SetPenWidth(int v) { m_penWidth = qMax(0, v); update(); }
void SchemeShape::SetShapeKind(int v) { m_shape = v; update(); }

namespace {

Qt::BrushStyle brushStyle(int v)
{
    static const Qt::BrushStyle styles[] = {Qt::SolidPattern, Qt::NoBrush,      Qt::HorPattern,   Qt::VerPattern,
                                            Qt::FDiagPattern, Qt::BDiagPattern, Qt::CrossPattern, Qt::DiagCrossPattern};
    return v >= 0 && v < 8 ? styles[v] : Qt::SolidPattern;
}

Qt::PenStyle penStyle(int v)
{
    static const Qt::PenStyle styles[] = {Qt::SolidLine,      Qt::DashLine, Qt::DotLine,  Qt::DashDotLine,
                                          Qt::DashDotDotLine, Qt::NoPen,    Qt::SolidLine};
    return v >= 0 && v < 7 ? styles[v] : Qt::SolidLine;
}

} // namespace

void SchemeShape::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // A clear style or an invalid colour gives width 0, so no pen is drawn and the shape is not
    // inset.
    const int pw = m_penStyle == psClear || !m_penColor.isValid() ? 0 : m_penWidth;
    if (pw > 0)
        p.setPen(QPen(m_penColor, pw, penStyle(m_penStyle)));
    else
        p.setPen(Qt::NoPen);
    if (m_shownBrushColor.isValid())
        p.setBrush(QBrush(m_shownBrushColor, brushStyle(m_brushStyle)));
    else
        p.setBrush(Qt::NoBrush);

    // The pen lies inside the control's bounds.
    QRectF r = QRectF(rect()).adjusted(pw / 2.0, pw / 2.0, -pw / 2.0, -pw / 2.0);
    // Example: a pen of 3 on a 40x20 control gives r at (1.5,1.5), sized 37x17; a square kind then
    // becomes 17x17 at (11.5,1.5), and a rounded one gets radius 4.25.
    if (m_shape == stSquare || m_shape == stRoundSquare || m_shape == stCircle) {
        const qreal side = qMin(r.width(), r.height());
        r = QRectF(r.center().x() - side / 2, r.center().y() - side / 2, side, side);
    }
    switch (m_shape) {
    case stRoundRect:
    case stRoundSquare: {
        const qreal radius = qMin(r.width(), r.height()) / 4;
        p.drawRoundedRect(r, radius, radius);
        break;
    }
    case stEllipse:
    case stCircle:
        p.drawEllipse(r);
        break;
    // stRectangle, stSquare and any unknown kind draw a plain rectangle.
    default:
        p.drawRect(r);
        break;
    }
}
