#pragma once

#include "SchemePanel.h"

class Register;
class SchemeTrackBar;
class TLDevice;
class TLDomain;

// Sets a numeric register from the scheme: a caption, the value and a track
// bar. An operator's move of the thumb marks the slider changed; a move by
// the program never does.
class TZAV_Slider1 : public SchemePanel
{
    Q_OBJECT
    Q_PROPERTY(QString DomName MEMBER DomName)
    Q_PROPERTY(QString DevName MEMBER DevName)
    Q_PROPERTY(QString RegName MEMBER RegName)
    Q_PROPERTY(int DBID_DOM MEMBER DBID_DOM)
    Q_PROPERTY(int DBID_DEV MEMBER DBID_DEV)
    Q_PROPERTY(int RegID MEMBER RegID)
    Q_PROPERTY(int RegWR MEMBER RegWR)
    Q_PROPERTY(int RegRD MEMBER RegRD)
    Q_PROPERTY(int Pos READ StoredPos WRITE SetStoredPos)
    Q_PROPERTY(int Min READ Min WRITE SetMin)
    Q_PROPERTY(int Max READ Max WRITE SetMax)
    Q_PROPERTY(QString CaptionText READ CaptionText WRITE SetCaptionText)
    Q_PROPERTY(QColor CaptionBackColor READ CaptionBackColor WRITE SetCaptionBackColor)
    Q_PROPERTY(QColor CaptionFontColor READ CaptionFontColor WRITE SetCaptionFontColor)
    Q_PROPERTY(int CaptionFontHeight READ CaptionFontHeight WRITE SetCaptionFontHeight)
    Q_PROPERTY(QColor ValueBackColor READ ValueBackColor WRITE SetValueBackColor)
    Q_PROPERTY(QColor ValueFontColor READ ValueFontColor WRITE SetValueFontColor)
    Q_PROPERTY(int ValueFontHeight READ ValueFontHeight WRITE SetValueFontHeight)
    Q_PROPERTY(QColor TrackBarColor READ TrackBarColor WRITE SetTrackBarColor)
    Q_PROPERTY(int TrackBarHeight READ TrackBarHeight WRITE SetTrackBarHeight)

public:
    explicit TZAV_Slider1(QWidget *parent = nullptr);

    int Pos() const { return m_pos; }
    // position >= 0: normal colours, the thumb moved there (within the
    // range); position < 0: grey, the thumb and the value text stay.
    void SetPos(int position);
    // The position the page stores: shown when set, never changed by the
    // live update or the operator's drags, so a record reads back as it was
    // written.
    int StoredPos() const { return m_storedPos; }
    void SetStoredPos(int position)
    {
        m_storedPos = position;
        SetPos(position);
    }
    int Min() const { return m_min; }
    void SetMin(int v);
    int Max() const { return m_max; }
    void SetMax(int v);
    // Unbinds: links null, ids -1, names empty, the not-connected hint.
    void InitComp();

    QString CaptionText() const { return m_captionText; }
    void SetCaptionText(const QString &text);
    QColor CaptionBackColor() const { return m_captionBackColor; }
    void SetCaptionBackColor(const QColor &c);
    QColor CaptionFontColor() const { return m_captionFontColor; }
    void SetCaptionFontColor(const QColor &c);
    // Not applied to the font until set.
    int CaptionFontHeight() const { return m_captionFontHeight; }
    void SetCaptionFontHeight(int v);
    QColor ValueBackColor() const { return m_valueBackColor; }
    void SetValueBackColor(const QColor &c);
    QColor ValueFontColor() const { return m_valueFontColor; }
    void SetValueFontColor(const QColor &c);
    // Not applied to the font until set.
    int ValueFontHeight() const { return m_valueFontHeight; }
    void SetValueFontHeight(int v);
    QColor TrackBarColor() const { return m_trackBarColor; }
    void SetTrackBarColor(const QColor &c);
    int TrackBarHeight() const { return m_trackBarHeight; }
    void SetTrackBarHeight(int v);

    QString DomName, DevName, RegName;
    int DBID_DOM = -1, DBID_DEV = -1, RegID = -1, RegWR = -1, RegRD = -1;
    // The bound objects; never owned, null while unbound.
    TLDomain *Domain = nullptr;
    TLDevice *Device = nullptr;
    Register *Reg = nullptr;
    Register *RegWrite = nullptr;
    Register *RegRead = nullptr;
    // Set by an operator's move of the thumb; read and cleared by the live update.
    bool Changed = false;
    SchemePanel *CaptionLabel = nullptr;
    SchemePanel *ValueLabel = nullptr;
    SchemeTrackBar *TrackBar = nullptr;

protected:
    void ControlResize() override;

private:
    void TrackBarChange(int position);
    void TrackBarAction(int action);

    int m_pos = 50, m_storedPos = 50, m_min = 0, m_max = 100;
    bool m_inSetPos = false;
    QString m_captionText;
    QColor m_captionBackColor, m_captionFontColor;
    int m_captionFontHeight = 16;
    QColor m_valueBackColor, m_valueFontColor;
    int m_valueFontHeight = 18;
    QColor m_trackBarColor;
    int m_trackBarHeight = 36;
};
