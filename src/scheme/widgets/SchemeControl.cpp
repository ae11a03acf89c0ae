/*
 * Keeps an aligned control fitted to its parent and turns mouse events into the control's
 * MouseDown, MouseMove and MouseUp signals, always with the control itself as sender. Alignment
 * works by filtering the parent's resize events. Forwarding works by filtering the events of
 * children registered with Forward. For a forwarded child's release, the command gate is asked
 * first, and RecordCommand runs before the signal is sent. Every resize calls ControlResize so
 * that subclasses can lay out their children, and the tooltip shows the hint only while ShowHint
 * is on.
 */
#include "SchemeControl.h"

#include <QMouseEvent>

SchemeControl::SchemeControl(QWidget *parent)
    : QFrame(parent)
{
    // Without tracking, MouseMove would only arrive while a button is held.
    setMouseTracking(true);
}

void SchemeControl::SetHint(const QString &hint)
{
    m_hint = hint;
    // The hint itself is kept, so turning ShowHint back on restores the tooltip.
    setToolTip(m_showHint ? m_hint : QString());
}

void SchemeControl::SetShowHint(bool show)
{
    m_showHint = show;
    setToolTip(m_showHint ? m_hint : QString());
}

void SchemeControl::SetAlign(int v)
{
    m_align = v;
    QWidget *parent = parentWidget();
    // The resize filter follows the current parent, and the previous parent stops being watched.
    // Without a parent nothing is installed, and ApplyAlign returns at once.
    if (parent && parent != m_alignedIn) {
        if (m_alignedIn)
            m_alignedIn->removeEventFilter(this);
        parent->installEventFilter(this);
        m_alignedIn = parent;
    }
    // Applied now rather than at the parent's next resize.
    ApplyAlign();
}

void SchemeControl::ApplyAlign()
{
    const QWidget *parent = parentWidget();
    if (!parent)
        return;
    const QSize p = parent->size();
    // alNone, alCustom and any other value leave the geometry alone. Example: a parent of 400x300
    // and a control 28 high set to alBottom gives (0, 272, 400, 28).
    switch (m_align) {
    case alTop:
        setGeometry(0, 0, p.width(), height());
        break;
    case alBottom:
        setGeometry(0, p.height() - height(), p.width(), height());
        break;
    case alLeft:
        setGeometry(0, 0, width(), p.height());
        break;
    case alRight:
        setGeometry(p.width() - width(), 0, width(), p.height());
        break;
    case alClient:
        setGeometry(0, 0, p.width(), p.height());
        break;
    default:
        break;
    }
}

void SchemeControl::Forward(QWidget *child)
{
    child->setMouseTracking(true);
    // The mark is what lets eventFilter tell forwarded children from other watched objects.
    child->setProperty("zavForwards", true);
    child->installEventFilter(this);
}

bool SchemeControl::eventFilter(QObject *watched, QEvent *event)
{
    // The parent must still be the one watched, so a parent left over from before a reparenting
    // never drives the layout.
    if (watched == m_alignedIn && watched == parentWidget() && event->type() == QEvent::Resize) {
        ApplyAlign();
        return QFrame::eventFilter(watched, event);
    }
    auto *child = qobject_cast<QWidget *>(watched);
    // Only direct children marked by Forward are turned into signals; everything else passes
    // through untouched.
    if (!child || child->parentWidget() != this || !child->property("zavForwards").toBool())
        return QFrame::eventFilter(watched, event);
    switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseMove:
        Emit(child, static_cast<QMouseEvent *>(event));
        break;
    case QEvent::MouseButtonRelease: {
        auto *me = static_cast<QMouseEvent *>(event);
        // The command is recorded first, so the frame's handler sees it.
        if (GateAccepts(me->button()))
            RecordCommand(child);
        Emit(child, me);
        break;
    }
    default:
        break;
    }
    // The child still handles its event (a button shows itself pressed, the
    // track bar drags its thumb); it never reaches the control itself.
    return QFrame::eventFilter(watched, event);
}

void SchemeControl::Emit(QWidget *hit, QMouseEvent *event)
{
    Q_UNUSED(hit);
    // The position stays in the coordinates of the widget that was hit and is not mapped to the
    // control.
    const QPoint pos = event->position().toPoint();
    switch (event->type()) {
    case QEvent::MouseButtonPress:
        emit MouseDown(this, event->button(), event->modifiers(), pos);
        break;
    case QEvent::MouseMove:
        emit MouseMove(this, event->buttons(), event->modifiers(), pos);
        break;
    case QEvent::MouseButtonRelease:
        emit MouseUp(this, event->button(), event->modifiers(), pos);
        break;
    default:
        break;
    }
}

void SchemeControl::resizeEvent(QResizeEvent *event)
{
    QFrame::resizeEvent(event);
    ControlResize();
}

void SchemeControl::mousePressEvent(QMouseEvent *event)
{
    Emit(this, event);
    // Accepting keeps the event from propagating on to the parent widget.
    event->accept();
}

void SchemeControl::mouseMoveEvent(QMouseEvent *event)
{
    Emit(this, event);
    event->accept();
}

void SchemeControl::mouseReleaseEvent(QMouseEvent *event)
{
    Emit(this, event);
    event->accept();
}
