/*
 * Paints a panel in layers: the background, the outer frame, the border band, the inner frame, and
 * finally the caption inside whatever rectangle remains. Each frame and the band shrink that
 * rectangle as they are drawn. Painting uses the shown colours and text. SetColor and SetFontColor
 * update both the stored and the shown values, while ShowColor, SetLook and Grey change only the
 * shown ones. A panel made by MakeButton draws itself pressed while the left button is down. Every
 * setter schedules a repaint through update().
 */
#include "SchemePanel.h"

#include "SchemeClasses.h"

#include <QMouseEvent>
#include <QPainter>

using namespace SchemeColours;

SchemePanel::SchemePanel(QWidget *parent)
    : SchemeControl(parent)
    , m_borderColor(Colour(clSilver))
    , m_borderHighlight(Colour(clWhite))
    , m_borderShadow(Colour(clGray))
    , m_color(Colour(clSilver))
    , m_fontColor(Colour(clBlack))
    , m_shownColor(m_color)
    , m_shownFontColor(m_fontColor)
{
    // QFrame's own frame is switched off, so all borders come from paintEvent.
    setFrameShape(QFrame::NoFrame);
}

SchemePanel *SchemePanel::MakeLabel(QWidget *parent, bool bold)
{
    auto *l = new SchemePanel(parent);
    l->SetBorderOuter(fsNone);
    l->SetBorderHighlight(QColor());
    l->SetBorderShadow(QColor());
    if (bold)
        l->SetFontStyle(StyleBold);
    l->show();
    return l;
}

SchemePanel *SchemePanel::MakeButton(QWidget *parent)
{
    auto *b = new SchemePanel(parent);
    b->SetBorderOuter(fsButtonUp);
    b->SetBorderHighlight(Colour(clWhite));
    b->SetBorderShadow(Colour(clBlack));
    // Enables the pressed drawing in paintEvent and the press tracking in the mouse handlers.
    b->m_pushButton = true;
    b->show();
    return b;
}

void SchemePanel::SetAlignment(int v) { m_alignment = v; update(); }
void SchemePanel::SetAlignmentVertical(int v) { m_alignmentVertical = v; update(); }
void SchemePanel::SetBevelWidth(int v) { m_bevelWidth = qMax(0, v); update(); }
void SchemePanel::SetBorderColor(const QColor &c) { m_borderColor = c; update(); }
void SchemePanel::SetBorderHighlight(const QColor &c) { m_borderHighlight = c; update(); }
void SchemePanel::SetBorderInner(int v) { m_borderInner = v; update(); }
void SchemePanel::SetBorderOuter(int v) { m_borderOuter = v; update(); }
void SchemePanel::SetBorderShadow(const QColor &c) { m_borderShadow = c; update(); }
// Bits 1, 2, 4 and 8 select the left, top, right and bottom sides, as DrawFrame and paintEvent
// test them.
void SchemePanel::SetBorderSides(int v) { m_borderSides = v & 0xF; update(); }
void SchemePanel::SetBorderWidth(int v) { m_borderWidth = qMax(0, v); update(); }
void SchemePanel::SetCaption(const QString &text)
{
    m_caption = text;
    ShowText(text);
}

void SchemePanel::ShowText(const QString &text)
{
    m_shownText = text;
    update();
}
void SchemePanel::SetColor(const QColor &c) { m_color = c; ShowColor(c); }
void SchemePanel::SetFontColor(const QColor &c) { m_fontColor = c; ShowFontColor(c); }
void SchemePanel::ShowColor(const QColor &c) { m_shownColor = c; update(); }
void SchemePanel::ShowFontColor(const QColor &c) { m_shownFontColor = c; update(); }
void SchemePanel::SetFontHeight(int v) { m_fontHeight = v; update(); }
void SchemePanel::SetFontName(const QString &name) { m_fontName = name; update(); }
void SchemePanel::SetFontStyle(int bits) { m_fontStyle = bits & 0xF; update(); }
void SchemePanel::SetTransparent(bool v) { m_transparent = v; update(); }
void SchemePanel::SetVisualStyle(int v) { m_visualStyle = v; update(); }
void SchemePanel::SetWordWrap(bool v) { m_wordWrap = v; update(); }
void SchemePanel::SetShowCaption(bool v) { m_showCaption = v; update(); }

void SchemePanel::SetLook(const QColor &back, const QColor &font)
{
    // The stored Color and Font.Color are left unchanged.
    m_shownColor = back;
    m_shownFontColor = font;
    update();
}

void SchemePanel::Grey()
{
    SetLook(Colour(clGray), Colour(clBlack));
}

namespace {

// The pixel width a frame style draws. The raised, lowered and button styles, and any unknown
// value, use the bevel width.
int frameThickness(int style, int bevel)
{
    switch (style) {
    case SchemePanel::fsNone:
        return 0;
    case SchemePanel::fsFlat:
    case SchemePanel::fsFlatRounded:
    case SchemePanel::fsStatus:
    case SchemePanel::fsPopup:
        return 1;
    case SchemePanel::fsFlatBold:
    case SchemePanel::fsGroove:
    case SchemePanel::fsBump:
        return 2;
    default:
        return bevel;
    }
}

} // namespace

int SchemePanel::ClientInset() const
{
    // Example: an outer fsFlatRounded (1) plus a border width of 1 plus an inner fsNone (0) gives
    // 2 on each side.
    return frameThickness(m_borderOuter, m_bevelWidth) + m_borderWidth + frameThickness(m_borderInner, m_bevelWidth);
}

QFont SchemePanel::CaptionFont() const
{
    QFont f(m_fontName);
    // Both signs are treated as a pixel size, and 0 becomes 1.
    f.setPixelSize(qMax(1, qAbs(m_fontHeight)));
    f.setBold(m_fontStyle & StyleBold);
    f.setItalic(m_fontStyle & StyleItalic);
    f.setUnderline(m_fontStyle & StyleUnderline);
    f.setStrikeOut(m_fontStyle & StyleStrikeOut);
    return f;
}

// Draws one frame inside r, on the sides BorderSides names, and shrinks r by
// its width.
void SchemePanel::DrawFrame(QPainter &p, QRect &r, int style) const
{
    const int w = frameThickness(style, m_bevelWidth);
    if (w == 0)
        return;
    // Before any adjustment, the top and left sides use the highlight colour and the bottom and
    // right sides use the shadow colour.
    QColor topLeft = m_borderHighlight, bottomRight = m_borderShadow;
    switch (style) {
    case fsFlat:
    case fsFlatBold:
    case fsFlatRounded:
    case fsStatus:
    case fsPopup:
        // The flat looks draw in the border colour when both bevel colours
        // are clNone, as the widgets set them.
        if (!topLeft.isValid() && !bottomRight.isValid())
            topLeft = bottomRight = m_borderColor;
        else if (style != fsPopup)
            topLeft = bottomRight = bottomRight.isValid() ? bottomRight : topLeft;
        break;
    case fsLowered:
    case fsButtonDown:
        // Swapping the colours puts the shadow on the top and left, so the panel looks sunken.
        std::swap(topLeft, bottomRight);
        break;
    default:
        break;
    }
    // The rounded outline is drawn only when all four sides are on; otherwise fsFlatRounded draws
    // straight lines like the other flat styles.
    if (style == fsFlatRounded && m_borderSides == 0xF) {
        if (topLeft.isValid()) {
            p.save();
            p.setRenderHint(QPainter::Antialiasing);
            p.setPen(QPen(topLeft, 1));
            p.setBrush(Qt::NoBrush);
            // The half-pixel inset puts the 1-pixel antialiased pen on whole pixels, so the line
            // stays crisp.
            p.drawRoundedRect(QRectF(r).adjusted(0.5, 0.5, -0.5, -0.5), 3, 3);
            p.restore();
        }
        r.adjust(w, w, -w, -w);
        return;
    }
    for (int i = 0; i < w; ++i) {
        QColor tl = topLeft, br = bottomRight;
        // Groove and bump: the second line has the colours the other way.
        if ((style == fsGroove || style == fsBump) && i == 1)
            std::swap(tl, br);
        if (style == fsGroove && i == 0)
            std::swap(tl, br);
        // Each pass draws one pixel ring, inset by i from the edge.
        const QRect e = r.adjusted(i, i, -i, -i);
        auto line = [&](const QColor &c, int side, QPoint a, QPoint b) {
            if (c.isValid() && (m_borderSides & (1 << side))) {
                p.setPen(c);
                p.drawLine(a, b);
            }
        };
        line(tl, 0, e.topLeft(), e.bottomLeft());
        line(tl, 1, e.topLeft(), e.topRight());
        line(br, 2, e.topRight(), e.bottomRight());
        line(br, 3, e.bottomLeft(), e.bottomRight());
    }
    // Only the sides that were drawn take up space.
    r.adjust(m_borderSides & 1 ? w : 0, m_borderSides & 2 ? w : 0, m_borderSides & 4 ? -w : 0,
             m_borderSides & 8 ? -w : 0);
}

void SchemePanel::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    QRect r = rect();
    // When the panel is transparent or the shown colour is invalid, no background is painted.
    if (!m_transparent && m_shownColor.isValid()) {
        if (m_borderOuter == fsFlatRounded) {
            p.setRenderHint(QPainter::Antialiasing);
            p.setPen(Qt::NoPen);
            p.setBrush(m_shownColor);
            // The rounded fill matches the rounded outline, so the parent shows through the
            // corners.
            p.drawRoundedRect(QRectF(r), 3, 3);
            p.setRenderHint(QPainter::Antialiasing, false);
        } else {
            p.fillRect(r, m_shownColor);
        }
    }
    // A pressed push button draws fsButtonDown in place of its outer style, which swaps the bevel
    // colours.
    DrawFrame(p, r, m_pushButton && m_down ? fsButtonDown : m_borderOuter);
    if (m_borderWidth > 0 && m_borderColor.isValid()) {
        const int b = m_borderWidth;
        if (m_borderSides & 1)
            p.fillRect(QRect(r.left(), r.top(), b, r.height()), m_borderColor);
        if (m_borderSides & 2)
            p.fillRect(QRect(r.left(), r.top(), r.width(), b), m_borderColor);
        // QRect::right() is inclusive. Example: with a left of 0, a width of 100 and b = 2,
        // right() is 99, so the band starts at x 98 and is 2 wide.
        if (m_borderSides & 4)
            p.fillRect(QRect(r.right() - b + 1, r.top(), b, r.height()), m_borderColor);
        if (m_borderSides & 8)
            p.fillRect(QRect(r.left(), r.bottom() - b + 1, r.width(), b), m_borderColor);
    }
    // This inset applies to every side, whatever BorderSides holds.
    r.adjust(m_borderWidth, m_borderWidth, -m_borderWidth, -m_borderWidth);
    DrawFrame(p, r, m_borderInner);

    // The frames are still drawn even when no text is painted.
    if (!m_showCaption || m_shownText.isEmpty() || !m_shownFontColor.isValid())
        return;
    // Any alignment value not recognised is centred.
    int flags = m_alignment == taLeftJustify ? Qt::AlignLeft : m_alignment == taRightJustify ? Qt::AlignRight
                                                                                              : Qt::AlignHCenter;
    flags |= m_alignmentVertical == avTop ? Qt::AlignTop : m_alignmentVertical == avBottom ? Qt::AlignBottom
                                                                                           : Qt::AlignVCenter;
    if (m_wordWrap)
        flags |= Qt::TextWordWrap;
    if (m_pushButton && m_down)
        r.translate(1, 1);
    p.setFont(CaptionFont());
    p.setPen(m_shownFontColor);
    p.drawText(r, flags, m_shownText);
}

void SchemePanel::mousePressEvent(QMouseEvent *event)
{
    // Only the left button presses the button, but any release clears the pressed state.
    if (m_pushButton && event->button() == Qt::LeftButton) {
        m_down = true;
        update();
    }
    // The base handler emits MouseDown and accepts the event.
    SchemeControl::mousePressEvent(event);
}

void SchemePanel::mouseReleaseEvent(QMouseEvent *event)
{
    if (m_down) {
        m_down = false;
        update();
    }
    SchemeControl::mouseReleaseEvent(event);
}
