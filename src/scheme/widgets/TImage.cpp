/*
 * Holds a picture and a derived copy that is the one actually drawn. Refresh recomputes that copy
 * whenever the picture, AutoSize or Transparent changes. The layout flags only repaint, because
 * PictureRect works them out at each paint.
 */
#include "TImage.h"

#include <QPainter>

TImage::TImage(QWidget *parent)
    : SchemeControl(parent)
{
    setFrameShape(QFrame::NoFrame);
    resize(105, 105);
}

void TImage::SetAutoSize(bool v) { m_autoSize = v; Refresh(); }
void TImage::SetCenter(bool v) { m_center = v; update(); }
void TImage::SetProportional(bool v) { m_proportional = v; update(); }
void TImage::SetStretch(bool v) { m_stretch = v; update(); }
void TImage::SetTransparent(bool v) { m_transparent = v; Refresh(); }

void TImage::SetEditFrame(bool on)
{
    // An unchanged value skips the repaint.
    if (m_editFrame == on)
        return;
    m_editFrame = on;
    update();
}

void TImage::SetPicture(const QImage &image)
{
    m_picture = image;
    Refresh();
}

void TImage::Refresh()
{
    m_drawn = m_picture;
    // Pictures with their own alpha channel are drawn as they are.
    if (m_transparent && !m_picture.isNull() && !m_picture.hasAlphaChannel()) {
        const QRgb key = m_picture.pixel(0, m_picture.height() - 1);
        m_drawn = m_picture.convertToFormat(QImage::Format_ARGB32);
        for (int y = 0; y < m_drawn.height(); ++y) {
            // Only the RGB bits are compared, since the conversion makes every pixel opaque; a
            // match becomes 0, fully transparent.
            auto *line = reinterpret_cast<QRgb *>(m_drawn.scanLine(y));
            for (int x = 0; x < m_drawn.width(); ++x)
                if ((line[x] & 0xFFFFFF) == (key & 0xFFFFFF))
                    line[x] = 0;
        }
    }
    // AutoSize follows the picture's own size, even when the picture is later drawn stretched.
    if (m_autoSize && !m_picture.isNull())
        resize(m_picture.size());
    update();
}

QRect TImage::PictureRect() const
{
    if (m_picture.isNull())
        return QRect();
    QSize s = m_picture.size();
    if (m_stretch && !m_proportional)
        return rect();
    // Proportional fits the picture into the control keeping its shape; it
    // enlarges only when stretched too.
    if (m_proportional && (m_stretch || s.width() > width() || s.height() > height()))
        s = s.scaled(size(), Qt::KeepAspectRatio);
    // Example: a 200x100 picture in a 105x105 control with Proportional on is scaled to 105x52
    // and, when centred, placed at (0,26).
    if (m_center)
        return QRect(QPoint((width() - s.width()) / 2, (height() - s.height()) / 2), s);
    return QRect(QPoint(0, 0), s);
}

void TImage::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    if (m_picture.isNull()) {
        if (m_editFrame) {
            p.setPen(QPen(Qt::black, 1, Qt::DashLine));
            // The outline is shrunk by one pixel so its right and bottom lines fall inside the
            // widget.
            p.drawRect(rect().adjusted(0, 0, -1, -1));
        }
        return;
    }
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    p.drawImage(PictureRect(), m_drawn);
}
