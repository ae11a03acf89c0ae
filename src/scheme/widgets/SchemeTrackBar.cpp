/*
 * A horizontal slider that draws an optional background colour under the standard slider and
 * reacts to the mouse only through its thumb. Presses off the thumb are swallowed; moves and
 * releases go to QSlider and are then marked accepted.
 */
#include "SchemeTrackBar.h"

#include <QMouseEvent>
#include <QPainter>
#include <QStyleOptionSlider>

SchemeTrackBar::SchemeTrackBar(QWidget *parent)
    : QSlider(Qt::Horizontal, parent)
{
    setFocusPolicy(Qt::NoFocus);
    setTickPosition(QSlider::TicksBelow);
    setTickInterval(5);
    // No page steps: the track beside the thumb is inert.
    setPageStep(0);
    // Move events arrive even while no button is held.
    setMouseTracking(true);
}

void SchemeTrackBar::SetColor(const QColor &c)
{
    m_color = c;
    update();
}

QRect SchemeTrackBar::HandleRect() const
{
    QStyleOptionSlider opt;
    initStyleOption(&opt);
    // Asks the current style where the handle sits for the slider's present value and size.
    return style()->subControlRect(QStyle::CC_Slider, &opt, QStyle::SC_SliderHandle, this);
}

void SchemeTrackBar::mousePressEvent(QMouseEvent *event)
{
    // Accepting the press stops it from reaching QSlider's own jump handling and from propagating
    // to the parent.
    if (!HandleRect().contains(event->position().toPoint())) {
        event->accept();
        return;
    }
    QSlider::mousePressEvent(event);
}

// The slider forwards its track bar's events itself: none may reach it twice.
void SchemeTrackBar::mouseMoveEvent(QMouseEvent *event)
{
    QSlider::mouseMoveEvent(event);
    event->accept();
}

void SchemeTrackBar::mouseReleaseEvent(QMouseEvent *event)
{
    QSlider::mouseReleaseEvent(event);
    event->accept();
}

void SchemeTrackBar::paintEvent(QPaintEvent *event)
{
    // An invalid colour leaves the style's own background.
    if (m_color.isValid()) {
        QPainter p(this);
        p.fillRect(rect(), m_color);
    }
    QSlider::paintEvent(event);
}
