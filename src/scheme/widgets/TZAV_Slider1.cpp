/*
 * Builds a slider panel: a caption label on top, the track bar at the bottom and the value label
 * filling the space between them. Program moves go through SetPos, which lets the track bar clamp
 * the position and writes the result into the value label. Operator moves come in through
 * TrackBarAction, which may set Changed. Every value change calls back through TrackBarChange into
 * SetPos, and the m_inSetPos flag keeps that nested call from setting the value again. Each
 * property setter stores its value, applies it to the child at once, and lays the children out
 * again when a height changes.
 */
#include "TZAV_Slider1.h"

#include "SchemeClasses.h"
#include "SchemeTrackBar.h"

using namespace SchemeColours;

TZAV_Slider1::TZAV_Slider1(QWidget *parent)
    : SchemePanel(parent)
{
    SetBorderColor(Colour(clGray));
    SetBorderHighlight(QColor());
    SetBorderShadow(QColor());
    SetBorderInner(fsNone);
    SetBorderOuter(fsFlatRounded);
    SetBorderWidth(0);
    SetShowCaption(false);

    CaptionLabel = MakeLabel(this, false);
    CaptionLabel->SetCaption(QStringLiteral("Caption"));
    m_captionBackColor = Colour(clSilver);
    m_captionFontColor = Colour(clBlack);
    ValueLabel = MakeLabel(this, false);
    ValueLabel->SetCaption(QStringLiteral("50"));
    m_valueBackColor = Colour(clSilver);
    m_valueFontColor = Colour(clBlue);
    TrackBar = new SchemeTrackBar(this);
    m_trackBarColor = Colour(clMedGray);
    // The track bar's own height is the one the property stores.
    TrackBar->setFixedHeight(m_trackBarHeight);
    // Clears every binding and sets the not-connected hint before the range and position are
    // applied.
    InitComp();
    // The range is set before the value, so the value is clamped to Min..Max rather than to the
    // slider's default range.
    TrackBar->setRange(m_min, m_max);
    TrackBar->setValue(m_pos);
    Forward(CaptionLabel);
    Forward(ValueLabel);
    Forward(TrackBar);
    // Connected after the first setValue, so that call reaches neither handler.
    connect(TrackBar, &QSlider::valueChanged, this, &TZAV_Slider1::TrackBarChange);
    connect(TrackBar, &QSlider::actionTriggered, this, &TZAV_Slider1::TrackBarAction);
    resize(150, 80);
    SetShowHint(true);
    // Lays out the children for the 150x80 size. SetPos(50) then shows the normal look and writes
    // 50 into the value label.
    ControlResize();
    SetPos(50);
    // Construction always ends with the slider marked unchanged.
    Changed = false;
}

void TZAV_Slider1::InitComp()
{
    Domain = nullptr;
    Device = nullptr;
    Reg = RegWrite = RegRead = nullptr;
    DBID_DOM = DBID_DEV = RegID = RegWR = RegRD = -1;
    DomName.clear();
    DevName.clear();
    RegName.clear();
    SetHint(QStringLiteral("Не подключен ползунок!"));
}

void TZAV_Slider1::SetPos(int position)
{
    m_pos = position;
    // A negative position only greys the slider. m_pos keeps the negative value, while the thumb
    // and the value text stay where they were.
    if (position < 0) {
        CaptionLabel->Grey();
        ValueLabel->Grey();
        TrackBar->SetColor(Colour(clGray));
        return;
    }
    CaptionLabel->SetLook(m_captionBackColor, m_captionFontColor);
    ValueLabel->SetLook(m_valueBackColor, m_valueFontColor);
    TrackBar->SetColor(m_trackBarColor);
    // Reached again from valueChanged during the setValue below: the colours are set here, and the
    // outer call finishes the clamp and the caption.
    if (m_inSetPos)
        return;
    // The track bar clamps the position to its range; the position is what
    // it shows, whether or not its value changed.
    m_inSetPos = true;
    TrackBar->setValue(position);
    m_inSetPos = false;
    // With a range of 0 to 100, SetPos(150) moves the thumb to 100, and both m_pos and the label
    // become 100.
    m_pos = TrackBar->value();
    ValueLabel->SetCaption(QString::number(m_pos));
}

void TZAV_Slider1::TrackBarChange(int position)
{
    // The text is set here because the nested SetPos returns before its own caption step.
    ValueLabel->SetCaption(QString::number(position));
    SetPos(position);
}

// Runs before the track bar takes the new position: only the operator's
// drags and steps come here, never the program's setValue.
void TZAV_Slider1::TrackBarAction(int action)
{
    // A step at the end of the range leaves sliderPosition equal to value, so that step does not
    // mark the slider changed.
    if (action != QAbstractSlider::SliderNoAction && TrackBar->sliderPosition() != TrackBar->value()
        && GateAccepts(Qt::LeftButton))
        Changed = true;
}

void TZAV_Slider1::SetMin(int v)
{
    m_min = v;
    // QSlider keeps the maximum and the value inside the new range, which can emit valueChanged
    // and so move m_pos.
    TrackBar->setMinimum(v);
}

void TZAV_Slider1::SetMax(int v)
{
    m_max = v;
    TrackBar->setMaximum(v);
}

void TZAV_Slider1::ControlResize()
{
    // Skipped until all three children exist, as early in construction.
    if (!CaptionLabel || !ValueLabel || !TrackBar)
        return;
    const int inset = ClientInset();
    const QRect client = rect().adjusted(inset, inset, -inset, -inset);
    // The caption is the font height plus 4 px high, for example 16 gives 20. The track bar keeps
    // its fixed height at the bottom, and the value label takes what is left, never less than 0.
    // With 80 px of client height that is 20 + 24 + 36.
    const int captionHeight = m_captionFontHeight + 4;
    CaptionLabel->setGeometry(client.left(), client.top(), client.width(), captionHeight);
    const int trackHeight = TrackBar->height();
    TrackBar->setGeometry(client.left(), client.bottom() + 1 - trackHeight, client.width(), trackHeight);
    ValueLabel->setGeometry(client.left(), client.top() + captionHeight, client.width(),
                            qMax(0, client.height() - captionHeight - trackHeight));
}

void TZAV_Slider1::SetCaptionText(const QString &text)
{
    m_captionText = text;
    CaptionLabel->SetCaption(text);
}

void TZAV_Slider1::SetCaptionBackColor(const QColor &c)
{
    m_captionBackColor = c;
    CaptionLabel->SetColor(c);
    ShowColor(c);
}

void TZAV_Slider1::SetCaptionFontColor(const QColor &c)
{
    m_captionFontColor = c;
    CaptionLabel->SetFontColor(c);
}

void TZAV_Slider1::SetCaptionFontHeight(int v)
{
    m_captionFontHeight = v;
    CaptionLabel->SetFontHeight(v);
    ControlResize();
}

void TZAV_Slider1::SetValueBackColor(const QColor &c)
{
    m_valueBackColor = c;
    ValueLabel->SetColor(c);
    ShowColor(c);
}

void TZAV_Slider1::SetValueFontColor(const QColor &c)
{
    m_valueFontColor = c;
    ValueLabel->SetFontColor(c);
}

void TZAV_Slider1::SetValueFontHeight(int v)
{
    m_valueFontHeight = v;
    ValueLabel->SetFontHeight(v);
    ControlResize();
}

void TZAV_Slider1::SetTrackBarColor(const QColor &c)
{
    m_trackBarColor = c;
    TrackBar->SetColor(c);
}

void TZAV_Slider1::SetTrackBarHeight(int v)
{
    m_trackBarHeight = v;
    // A negative height is stored as given, but the bar gets 0.
    TrackBar->setFixedHeight(qMax(0, v));
    ControlResize();
}
