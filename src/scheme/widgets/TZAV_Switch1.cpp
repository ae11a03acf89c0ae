/*
 * Builds a two-position switch: a caption label across the top and a button label below it. The
 * button sits in the left half of the track when off and in the right half when on. SetState
 * places, labels and colours the button from the on or off set, or greys everything. SetToggle
 * flips the state and marks the switch Changed. Each button setter stores its value and then shows
 * the state it belongs to, so setting an on colour leaves the switch showing on with State 1.
 */
#include "TZAV_Switch1.h"

#include "SchemeClasses.h"

using namespace SchemeColours;

TZAV_Switch1::TZAV_Switch1(QWidget *parent)
    : SchemePanel(parent)
{
    SetBorderColor(Colour(clBlack));
    SetBorderHighlight(QColor());
    SetBorderShadow(QColor());
    SetBorderInner(fsNone);
    SetBorderOuter(fsNone);
    SetBorderWidth(1);
    SetShowCaption(false);
    SetHint(QStringLiteral("Не подключен переключатель!"));
    SetShowHint(true);
    resize(80, 56);

    // The caption keeps its mouse events: a click on it reaches nobody.
    CaptionLabel = MakeLabel(this, true);
    m_captionText = QStringLiteral("Caption");
    CaptionLabel->SetCaption(m_captionText);
    m_captionBackColor = Colour(clSilver);
    m_captionFontColor = Colour(clBlack);
    CaptionLabel->SetLook(m_captionBackColor, m_captionFontColor);
    // The panel background matches the caption colour, so the track behind the button shows that
    // colour.
    SetColor(m_captionBackColor);

    ButtonLabel = MakeLabel(this, true);
    m_captionOff = QStringLiteral("OFF");
    m_captionOn = QStringLiteral("ON");
    m_backOn = Colour(clGray);
    m_backOff = Colour(clSilver);
    m_fontOn = Colour(clWhite);
    m_fontOff = Colour(clBlack);
    Forward(ButtonLabel);
    // The layout runs before SetState, so the button already has its size when SetState moves it.
    ControlResize();
    SetState(0);
}

void TZAV_Switch1::SetState(int state)
{
    State = state;
    CaptionLabel->SetLook(m_captionBackColor, m_captionFontColor);
    const int bw = BorderWidth();
    if (state == 0) {
        ShowColor(m_captionBackColor);
        // Off puts the button 2 px inside the left border, for example at x 3 with a 1 px border.
        ButtonLabel->move(bw + 2, ButtonLabel->y());
        ButtonLabel->SetCaption(m_captionOff);
        ButtonLabel->SetLook(m_backOff, m_fontOff);
    } else if (state == 1) {
        ShowColor(m_captionBackColor);
        // On puts the button at half the inner width, for example (80 - 2) / 2 = 39 for the
        // default size.
        ButtonLabel->move((width() - 2 * bw) / 2, ButtonLabel->y());
        ButtonLabel->SetCaption(m_captionOn);
        ButtonLabel->SetLook(m_backOn, m_fontOn);
    } else {
        // Greying leaves State, the button's position and its text as they were.
        Grey();
        CaptionLabel->Grey();
        ButtonLabel->Grey();
    }
}

void TZAV_Switch1::SetToggle()
{
    SetState(State == 0 ? 1 : 0);
    // SetState never touches Changed, so only a toggle sets it.
    Changed = true;
}

void TZAV_Switch1::ControlResize()
{
    if (!CaptionLabel || !ButtonLabel)
        return;
    const int bw = BorderWidth();
    // The caption is a fixed 26 px high, spanning the width inside the border.
    CaptionLabel->setGeometry(bw, bw, width() - 2 * bw, 26);
    // The x position is kept so a resize leaves the button where SetState put it. At 80x56 with a
    // 1 px border, the button is 38x24 at y 29.
    ButtonLabel->setGeometry(ButtonLabel->x(), CaptionLabel->height() + bw + 2,
                             (width() - 2 * bw) / 2 - bw, height() - CaptionLabel->height() - 2 * bw - 4);
}

void TZAV_Switch1::SetCaptionText(const QString &text)
{
    m_captionText = text;
    CaptionLabel->SetCaption(text);
}

void TZAV_Switch1::SetCaptionBackColor(const QColor &c)
{
    m_captionBackColor = c;
    CaptionLabel->SetColor(c);
    ShowColor(c);
}

void TZAV_Switch1::SetCaptionFontColor(const QColor &c)
{
    m_captionFontColor = c;
    CaptionLabel->SetFontColor(c);
}

// Each setter also changes State to 0 or 1, whatever it was before.
void TZAV_Switch1::SetButtonCaptionOn(const QString &text) { m_captionOn = text; SetState(1); }
void TZAV_Switch1::SetButtonCaptionOff(const QString &text) { m_captionOff = text; SetState(0); }
void TZAV_Switch1::SetButtonBackColorOn(const QColor &c) { m_backOn = c; SetState(1); }
void TZAV_Switch1::SetButtonBackColorOff(const QColor &c) { m_backOff = c; SetState(0); }
void TZAV_Switch1::SetButtonFontColorOn(const QColor &c) { m_fontOn = c; SetState(1); }
void TZAV_Switch1::SetButtonFontColorOff(const QColor &c) { m_fontOff = c; SetState(0); }
