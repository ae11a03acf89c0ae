#pragma once

#include "SchemeControl.h"

#include <QColor>

// A filled geometric shape with pen and brush: the base of the round lamp
// and of the page's shape control. Brush.Color is what the page stores; the
// lamp shows its state over it (ShowBrushColor) without touching it.
class SchemeShape : public SchemeControl
{
    Q_OBJECT
    Q_PROPERTY(QColor Brush_Color READ BrushColor WRITE SetBrushColor)
    Q_PROPERTY(int Brush_Style READ BrushStyle WRITE SetBrushStyle)
    Q_PROPERTY(QColor Pen_Color READ PenColor WRITE SetPenColor)
    Q_PROPERTY(int Pen_Style READ PenStyle WRITE SetPenStyle)
    Q_PROPERTY(int Pen_Width READ PenWidth WRITE SetPenWidth)
    Q_PROPERTY(int Shape READ ShapeKind WRITE SetShapeKind)

public:
    enum : int { stRectangle = 0, stSquare = 1, stRoundRect = 2, stRoundSquare = 3, stEllipse = 4, stCircle = 5 };
    enum : int { bsSolid = 0, bsClear = 1 };
    enum : int { psSolid = 0, psClear = 5 };

    explicit SchemeShape(QWidget *parent = nullptr);

    QColor BrushColor() const { return m_brushColor; }
    void SetBrushColor(const QColor &c);
    QColor ShownBrushColor() const { return m_shownBrushColor; }
    void ShowBrushColor(const QColor &c);
    int BrushStyle() const { return m_brushStyle; }
    void SetBrushStyle(int v);
    QColor PenColor() const { return m_penColor; }
    void SetPenColor(const QColor &c);
    int PenStyle() const { return m_penStyle; }
    void SetPenStyle(int v);
    int PenWidth() const { return m_penWidth; }
    void SetPenWidth(int v);
    int ShapeKind() const { return m_shape; }
    void SetShapeKind(int v);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QColor m_brushColor;
    QColor m_shownBrushColor;
    int m_brushStyle = bsSolid;
    QColor m_penColor;
    int m_penStyle = psSolid;
    int m_penWidth = 1;
    int m_shape = stRectangle;
};
