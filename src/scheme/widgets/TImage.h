#pragma once

#include "SchemeControl.h"

#include <QImage>

// The page's picture: an image drawn stretched, proportionally or at its own
// size, centred or from the top left; transparent pictures leave out their
// bottom-left pixel's colour where they carry no alpha of their own.
class TImage : public SchemeControl
{
    Q_OBJECT
    Q_PROPERTY(bool AutoSize READ AutoSize WRITE SetAutoSize)
    Q_PROPERTY(bool Center READ Center WRITE SetCenter)
    Q_PROPERTY(QImage Picture_Data READ Picture WRITE SetPicture)
    Q_PROPERTY(bool Proportional READ Proportional WRITE SetProportional)
    Q_PROPERTY(bool Stretch READ Stretch WRITE SetStretch)
    Q_PROPERTY(bool Transparent READ Transparent WRITE SetTransparent)

public:
    explicit TImage(QWidget *parent = nullptr);

    bool AutoSize() const { return m_autoSize; }
    void SetAutoSize(bool v);
    bool Center() const { return m_center; }
    void SetCenter(bool v);
    QImage Picture() const { return m_picture; }
    void SetPicture(const QImage &image);
    bool Proportional() const { return m_proportional; }
    void SetProportional(bool v);
    bool Stretch() const { return m_stretch; }
    void SetStretch(bool v);
    bool Transparent() const { return m_transparent; }
    void SetTransparent(bool v);

    // Where the picture is drawn in the control.
    QRect PictureRect() const;
    // While the scheme is edited a picture without an image draws its
    // outline, so that it can be found and picked; at run time it draws
    // nothing.
    bool EditFrame() const { return m_editFrame; }
    void SetEditFrame(bool on);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void Refresh();

    bool m_autoSize = false;
    bool m_center = false;
    QImage m_picture;
    QImage m_drawn; // the picture as drawn (with its transparent colour cut out)
    bool m_proportional = false;
    bool m_stretch = false;
    bool m_transparent = false;
    bool m_editFrame = false;
};
