#pragma once

#include "SchemeControl.h"

#include <QPointer>
#include <QScrollArea>

#include <vector>



// The drawing surface of one page: controls at absolute positions.
class SchemeCanvas : public QWidget
{
    Q_OBJECT
public:
    explicit SchemeCanvas(QWidget *parent = nullptr);

signals:
    void MouseUp(Qt::MouseButton button, QPoint pos);

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
};

// One page (tab) of the scheme: a scroll area over its canvas. The page's
// controls are listed in creation order; every walk over a page uses this
// list (the canvas's children also hold the selection marker and are in
// stacking order).
class SchemeSheet : public QScrollArea
{
    Q_OBJECT
public:
    explicit SchemeSheet(QWidget *parent = nullptr);

    SchemeCanvas *Surface() const { return m_canvas; }
    // The controls still alive, in creation order.
    std::vector<SchemeControl *> Controls() const;
    void Append(SchemeControl *control);
    // Inserts at index (clamped); the duplicate and undo put controls back
    // where they were.
    void Insert(int index, SchemeControl *control);
    int IndexOf(const SchemeControl *control) const;
    // Moves a control to the end or the front of the list (front and back
    // commands change the stacking; the list follows it).
    void MoveToEnd(SchemeControl *control);
    void MoveToFront(SchemeControl *control);
    // Destroys every control.
    void DeleteControls();
    // Grows the canvas to hold every control.
    void FitCanvas();

private:
    void Prune();

    SchemeCanvas *m_canvas;
    std::vector<QPointer<SchemeControl>> m_controls;
};
