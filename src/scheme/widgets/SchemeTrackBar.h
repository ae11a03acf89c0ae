#pragma once

#include <QColor>
#include <QSlider>

// The slider's track bar: horizontal, a tick every 5 units, no focus; a
// click on the track beside the thumb does nothing (only the thumb drags).
class SchemeTrackBar : public QSlider
{
    Q_OBJECT

public:
    explicit SchemeTrackBar(QWidget *parent = nullptr);

    QColor Color() const { return m_color; }
    void SetColor(const QColor &c);
    // Where the thumb is drawn.
    QRect HandleRect() const;

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    QColor m_color;
};
