/*
 * Declares the channel indicator, whose page-stored settings are Qt properties. The binding names
 * and ids are plain public fields exposed through MEMBER. The other properties go through setters
 * that lay out again or recolour the two child labels. The live side works on the public fields
 * directly, meaning the bound pointers, State and BlinkCount, while SetValue and SetBlink change
 * the look.
 */
#pragma once

#include "SchemePanel.h"

// Only pointers to these are held, so declarations suffice.
class TLChannel;
class TLDevice;
class TLDomain;

// Shows a channel's value text in normal or accident colours, with an
// optional caption beside, above or below it.
class TZAV_Channel1 : public SchemePanel
{
    Q_OBJECT
    Q_PROPERTY(QString DomName MEMBER DomName)
    Q_PROPERTY(QString DevName MEMBER DevName)
    Q_PROPERTY(QString ChnName MEMBER ChnName)
    Q_PROPERTY(int DBID_DOM MEMBER DBID_DOM)
    Q_PROPERTY(int DBID_DEV MEMBER DBID_DEV)
    Q_PROPERTY(int DBID_CHN MEMBER DBID_CHN)
    Q_PROPERTY(bool CaptionShow READ CaptionShow WRITE SetCaptionShow)
    Q_PROPERTY(int CaptionPosition READ CaptionPosition WRITE SetCaptionPosition)
    Q_PROPERTY(int CaptionWidth READ CaptionWidth WRITE SetCaptionWidth)
    Q_PROPERTY(QString CaptionText READ CaptionText WRITE SetCaptionText)
    Q_PROPERTY(QColor CaptionBackColor READ CaptionBackColor WRITE SetCaptionBackColor)
    Q_PROPERTY(QColor CaptionFontColor READ CaptionFontColor WRITE SetCaptionFontColor)
    Q_PROPERTY(int CaptionFontHeight READ CaptionFontHeight WRITE SetCaptionFontHeight)
    Q_PROPERTY(QColor ValueBackColorNormal READ ValueBackColorNormal WRITE SetValueBackColorNormal)
    Q_PROPERTY(QColor ValueBackColorAccident READ ValueBackColorAccident WRITE SetValueBackColorAccident)
    Q_PROPERTY(QColor ValueFontColorNormal READ ValueFontColorNormal WRITE SetValueFontColorNormal)
    Q_PROPERTY(QColor ValueFontColorAccident READ ValueFontColorAccident WRITE SetValueFontColorAccident)
    Q_PROPERTY(int ValueFontHeight READ ValueFontHeight WRITE SetValueFontHeight)

public:
    // ControlResize treats lpLeft and any value it does not know alike: a band CaptionWidth wide
    // on the left.
    enum : int { lpAbove = 0, lpBelow = 1, lpLeft = 2, lpRight = 3 };

    // Starts at 98x48 with the caption hidden and the value greyed.
    explicit TZAV_Channel1(QWidget *parent = nullptr);

    // 1 normal, 0 accident (caption grey), anything else grey with the last
    // text kept.
    void SetValue(const QString &text, int state);
    // One tick of the accident blink: the value's font colour alternates
    // between the accident font and background colours, so its text blinks.
    void SetBlink();

    bool CaptionShow() const { return m_captionShow; }
    void SetCaptionShow(bool v);
    int CaptionPosition() const { return m_captionPosition; }
    void SetCaptionPosition(int v);
    int CaptionWidth() const { return m_captionWidth; }
    void SetCaptionWidth(int v);
    QString CaptionText() const { return m_captionText; }
    void SetCaptionText(const QString &text);
    QColor CaptionBackColor() const { return m_captionBackColor; }
    void SetCaptionBackColor(const QColor &c);
    QColor CaptionFontColor() const { return m_captionFontColor; }
    void SetCaptionFontColor(const QColor &c);
    int CaptionFontHeight() const { return m_captionFontHeight; }
    void SetCaptionFontHeight(int v);
    QColor ValueBackColorNormal() const { return m_valueBackColorNormal; }
    void SetValueBackColorNormal(const QColor &c);
    QColor ValueBackColorAccident() const { return m_valueBackColorAccident; }
    void SetValueBackColorAccident(const QColor &c);
    QColor ValueFontColorNormal() const { return m_valueFontColorNormal; }
    void SetValueFontColorNormal(const QColor &c);
    QColor ValueFontColorAccident() const { return m_valueFontColorAccident; }
    void SetValueFontColorAccident(const QColor &c);
    int ValueFontHeight() const { return m_valueFontHeight; }
    void SetValueFontHeight(int v);

    // Read and written as properties through MEMBER, with no setter and no repaint.
    QString DomName, DevName, ChnName;
    // All three ids start at -1.
    int DBID_DOM = -1, DBID_DEV = -1, DBID_CHN = -1;
    // The bound objects; never owned, null while unbound.
    TLDomain *Domain = nullptr;
    TLDevice *Device = nullptr;
    TLChannel *Channel = nullptr;
    // The last state given to SetValue, -1 at first.
    int State = -1;
    // Counts SetBlink calls; only its parity is used, and nothing here resets it.
    int BlinkCount = 0;
    // Made by the constructor and not replaced afterwards; ControlResize places them.
    SchemePanel *CaptionLabel = nullptr;
    SchemePanel *ValueLabel = nullptr;

protected:
    // Called by the caption setters that change visibility, position, width, text or font height.
    void ControlResize() override;

private:
    bool m_captionShow = false;
    int m_captionPosition = lpLeft;
    // Width of the caption band for lpLeft, lpRight and unknown positions.
    int m_captionWidth = 35;
    QString m_captionText;
    QColor m_captionBackColor, m_captionFontColor;
    // This plus 2 gives the caption band height for lpAbove and lpBelow.
    int m_captionFontHeight = 18;
    QColor m_valueBackColorNormal, m_valueBackColorAccident, m_valueFontColorNormal, m_valueFontColorAccident;
    int m_valueFontHeight = 26;
};
