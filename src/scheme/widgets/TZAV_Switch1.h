#pragma once

#include "SchemePanel.h"

class Register;
class TLDevice;
class TLDomain;

// A two-position switch: a caption over a track in which a button sits in the
// left half when off and in the right half when on.
class TZAV_Switch1 : public SchemePanel
{
    Q_OBJECT
    Q_PROPERTY(QString DomName MEMBER DomName)
    Q_PROPERTY(QString DevName MEMBER DevName)
    Q_PROPERTY(QString RegName MEMBER RegName)
    Q_PROPERTY(int DBID_DOM MEMBER DBID_DOM)
    Q_PROPERTY(int DBID_DEV MEMBER DBID_DEV)
    Q_PROPERTY(int RegID MEMBER RegID)
    Q_PROPERTY(QString CaptionText READ CaptionText WRITE SetCaptionText)
    Q_PROPERTY(QColor CaptionBackColor READ CaptionBackColor WRITE SetCaptionBackColor)
    Q_PROPERTY(QColor CaptionFontColor READ CaptionFontColor WRITE SetCaptionFontColor)
    Q_PROPERTY(QString ButtonCaptionOn READ ButtonCaptionOn WRITE SetButtonCaptionOn)
    Q_PROPERTY(QString ButtonCaptionOff READ ButtonCaptionOff WRITE SetButtonCaptionOff)
    Q_PROPERTY(QColor ButtonBackColorOn READ ButtonBackColorOn WRITE SetButtonBackColorOn)
    Q_PROPERTY(QColor ButtonBackColorOff READ ButtonBackColorOff WRITE SetButtonBackColorOff)
    Q_PROPERTY(QColor ButtonFontColorOn READ ButtonFontColorOn WRITE SetButtonFontColorOn)
    Q_PROPERTY(QColor ButtonFontColorOff READ ButtonFontColorOff WRITE SetButtonFontColorOff)

public:
    explicit TZAV_Switch1(QWidget *parent = nullptr);

    // 0 off, 1 on, anything else grey (the button keeps its place and text).
    void SetState(int state);
    // Off to on, anything else to off; marks the switch changed.
    void SetToggle();

    QString CaptionText() const { return m_captionText; }
    void SetCaptionText(const QString &text);
    QColor CaptionBackColor() const { return m_captionBackColor; }
    void SetCaptionBackColor(const QColor &c);
    QColor CaptionFontColor() const { return m_captionFontColor; }
    void SetCaptionFontColor(const QColor &c);
    // Each button property shows the look it belongs to at once.
    QString ButtonCaptionOn() const { return m_captionOn; }
    void SetButtonCaptionOn(const QString &text);
    QString ButtonCaptionOff() const { return m_captionOff; }
    void SetButtonCaptionOff(const QString &text);
    QColor ButtonBackColorOn() const { return m_backOn; }
    void SetButtonBackColorOn(const QColor &c);
    QColor ButtonBackColorOff() const { return m_backOff; }
    void SetButtonBackColorOff(const QColor &c);
    QColor ButtonFontColorOn() const { return m_fontOn; }
    void SetButtonFontColorOn(const QColor &c);
    QColor ButtonFontColorOff() const { return m_fontOff; }
    void SetButtonFontColorOff(const QColor &c);

    QString DomName, DevName, RegName;
    int DBID_DOM = -1, DBID_DEV = -1, RegID = -1;
    // The bound objects; never owned, null while unbound.
    TLDomain *Domain = nullptr;
    TLDevice *Device = nullptr;
    Register *Reg = nullptr;
    int State = 0;
    // Set by SetToggle; read and cleared by the live update.
    bool Changed = false;
    SchemePanel *CaptionLabel = nullptr;
    SchemePanel *ButtonLabel = nullptr;

protected:
    void ControlResize() override;

private:
    QString m_captionText;
    QColor m_captionBackColor, m_captionFontColor;
    QString m_captionOn, m_captionOff;
    QColor m_backOn, m_backOff, m_fontOn, m_fontOff;
};
