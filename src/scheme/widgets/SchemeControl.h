#pragma once

#include <QFrame>

#include <functional>

class QMouseEvent;

// What every control of a scheme page shares: its position properties, its
// hint, the mouse signals the frame connects to, and the forwarding of its
// children's mouse events to those signals.
class SchemeControl : public QFrame
{
    Q_OBJECT
    Q_PROPERTY(int Left READ Left WRITE SetLeft)
    Q_PROPERTY(int Top READ Top WRITE SetTop)
    Q_PROPERTY(int Width READ Width WRITE SetWidth)
    Q_PROPERTY(int Height READ Height WRITE SetHeight)
    Q_PROPERTY(int Align READ Align WRITE SetAlign)
    Q_PROPERTY(QString Hint READ Hint WRITE SetHint)
    Q_PROPERTY(bool ShowHint READ ShowHint WRITE SetShowHint)

public:
    // Whether a mouse-up with this button is an operator's action (run mode,
    // operator control). The frame sets it; without one every mouse-up counts.
    using CommandGate = std::function<bool(Qt::MouseButton)>;

    explicit SchemeControl(QWidget *parent = nullptr);

    int Left() const { return x(); }
    int Top() const { return y(); }
    int Width() const { return width(); }
    int Height() const { return height(); }
    void SetLeft(int v) { move(v, y()); }
    void SetTop(int v) { move(x(), v); }
    void SetWidth(int v) { resize(qMax(0, v), height()); }
    void SetHeight(int v) { resize(width(), qMax(0, v)); }
    // alNone 0, alTop, alBottom, alLeft, alRight, alClient 5, alCustom 6: an
    // aligned control follows its parent's size, keeping its height (top,
    // bottom) or width (left, right), or filling it (client).
    enum : int { alNone = 0, alTop = 1, alBottom = 2, alLeft = 3, alRight = 4, alClient = 5, alCustom = 6 };
    int Align() const { return m_align; }
    void SetAlign(int v);
    QString Hint() const { return m_hint; }
    void SetHint(const QString &hint);
    bool ShowHint() const { return m_showHint; }
    void SetShowHint(bool show);

    void SetCommandGate(CommandGate gate) { m_gate = std::move(gate); }
    bool GateAccepts(Qt::MouseButton button) const { return !m_gate || m_gate(button); }

signals:
    // The control's own mouse events, and those its forwarding children pass
    // on: sender is the control, pos is relative to the widget that was hit.
    void MouseDown(QWidget *sender, Qt::MouseButton button, Qt::KeyboardModifiers modifiers, QPoint pos);
    void MouseMove(QWidget *sender, Qt::MouseButtons buttons, Qt::KeyboardModifiers modifiers, QPoint pos);
    void MouseUp(QWidget *sender, Qt::MouseButton button, Qt::KeyboardModifiers modifiers, QPoint pos);

protected:
    // Lays out the children; runs on every resize.
    virtual void ControlResize() {}
    // A forwarding child's mouse-up the gate accepted, before it is passed on.
    virtual void RecordCommand(QWidget *child) { Q_UNUSED(child); }
    // Makes child pass its mouse events on as the control's own. Children
    // accept their own mouse events, so one that does not forward keeps them.
    void Forward(QWidget *child);

    bool eventFilter(QObject *watched, QEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    void Emit(QWidget *hit, QMouseEvent *event);
    void ApplyAlign();

    int m_align = alNone;
    QWidget *m_alignedIn = nullptr; // the parent whose resizes we watch
    QString m_hint;
    bool m_showHint = false;
    CommandGate m_gate;
};
