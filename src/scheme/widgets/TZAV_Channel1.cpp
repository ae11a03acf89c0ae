/*
 * Builds the channel indicator from two child panels, a caption label and a value label, inside a
 * flat rounded frame. Setters store each page property and apply it to the matching label.
 * ControlResize then splits the client area between the two labels. SetValue is the live path: it
 * picks the labels' colours from the stored normal and accident colours. SetBlink toggles the
 * value's font between the accident font and background colours.
 */
#include "TZAV_Channel1.h"

#include "SchemeClasses.h"

using namespace SchemeColours;

TZAV_Channel1::TZAV_Channel1(QWidget *parent)
    : SchemePanel(parent)
{
    SetAlignment(taCenter);
    SetAlignmentVertical(avCenter);
    SetBorderColor(Colour(clGray));
    SetBorderHighlight(QColor());
    SetBorderShadow(QColor());
    SetBorderInner(fsNone);
    SetBorderOuter(fsFlatRounded);
    SetBorderWidth(2);
    SetColor(Colour(clSkyBlue));
    m_captionText = QStringLiteral("Cap");

    // The caption label starts hidden; ControlResize shows it only while CaptionShow is on.
    CaptionLabel = MakeLabel(this, false);
    CaptionLabel->SetFontHeight(m_captionFontHeight);
    CaptionLabel->SetCaption(m_captionText);
    CaptionLabel->hide();
    m_captionBackColor = Colour(clSkyBlue);
    m_captionFontColor = Colour(clBlue);

    ValueLabel = MakeLabel(this, false);
    ValueLabel->SetFontHeight(m_valueFontHeight);
    ValueLabel->SetCaption(QStringLiteral("100"));
    m_valueBackColorNormal = Colour(clMoneyGreen);
    m_valueBackColorAccident = Colour(clYellow);
    m_valueFontColorNormal = Colour(clGreen);
    m_valueFontColorAccident = Colour(clRed);

    Forward(CaptionLabel);
    Forward(ValueLabel);
    SetHint(QStringLiteral("Не подключен канал!"));
    SetShowHint(true);
    resize(98, 48);
    // Starts greyed, keeping the text "100" set just above.
    SetValue(QString(), -1);
    ControlResize();
}

void TZAV_Channel1::SetValue(const QString &text, int state)
{
    State = state;
    // State is stored for any value, including values other than 0 and 1.
    if (state == 1) {
        ValueLabel->SetCaption(text);
        CaptionLabel->SetLook(m_captionBackColor, m_captionFontColor);
        ValueLabel->SetLook(m_valueBackColorNormal, m_valueFontColorNormal);
    } else if (state == 0) {
        ValueLabel->SetCaption(text);
        CaptionLabel->Grey();
        ValueLabel->SetLook(m_valueBackColorAccident, m_valueFontColorAccident);
    } else {
        // Any other state greys both labels and leaves the value text as it was.
        CaptionLabel->Grey();
        ValueLabel->Grey();
    }
}

void TZAV_Channel1::SetBlink()
{
    ++BlinkCount;
    // Example: on the first tick BlinkCount is 1, giving the accident font colour; on the second
    // it is 2, giving the accident background colour, so the text vanishes into its background.
    const QColor font = BlinkCount % 2 ? m_valueFontColorAccident : m_valueBackColorAccident;
    SetLook(m_valueBackColorAccident, font);
    // The value label covers the panel: the blink shows only on it.
    ValueLabel->SetLook(m_valueBackColorAccident, font);
}

void TZAV_Channel1::ControlResize()
{
    // Returns until both labels exist, as while the constructor is still running.
    if (!CaptionLabel || !ValueLabel)
        return;
    const int inset = ClientInset();
    QRect client = rect().adjusted(inset, inset, -inset, -inset);
    // A hidden caption leaves the whole client area to the value.
    if (!m_captionShow) {
        CaptionLabel->hide();
    } else {
        QRect c = client;
        switch (m_captionPosition) {
        case lpAbove:
            // Example: with a caption font height of 18, the band is the top 20 rows and the value
            // starts just below it.
            c.setHeight(m_captionFontHeight + 2);
            client.setTop(c.bottom() + 1);
            break;
        case lpBelow:
            c.setTop(client.bottom() + 1 - (m_captionFontHeight + 2));
            client.setBottom(c.top() - 1);
            break;
        case lpRight:
            c.setLeft(client.right() + 1 - m_captionWidth);
            client.setRight(c.left() - 1);
            break;
        default:
            // This covers lpLeft and any unknown position. Example: if ClientInset() were 2 on the
            // 98x48 panel, the caption takes x 2..36 and the value takes x 37..95, 59 pixels wide.
            c.setWidth(m_captionWidth);
            client.setLeft(c.right() + 1);
            break;
        }
        CaptionLabel->setGeometry(c);
        CaptionLabel->show();
    }
    ValueLabel->setGeometry(client);
}

void TZAV_Channel1::SetCaptionShow(bool v) { m_captionShow = v; ControlResize(); }
void TZAV_Channel1::SetCaptionPosition(int v) { m_captionPosition = v; ControlResize(); }
void TZAV_Channel1::SetCaptionWidth(int v) { m_captionWidth = v; ControlResize(); }

void TZAV_Channel1::SetCaptionText(const QString &text)
{
    m_captionText = text;
    CaptionLabel->SetCaption(text);
    ControlResize();
}

void TZAV_Channel1::SetCaptionBackColor(const QColor &c)
{
    m_captionBackColor = c;
    CaptionLabel->SetColor(c);
    // The caption colour is also shown as the panel's own background, not only on its label.
    ShowColor(c);
}

void TZAV_Channel1::SetCaptionFontColor(const QColor &c)
{
    m_captionFontColor = c;
    CaptionLabel->SetFontColor(c);
}

void TZAV_Channel1::SetCaptionFontHeight(int v)
{
    m_captionFontHeight = v;
    CaptionLabel->SetFontHeight(v);
    ControlResize();
}

// The colour setters paint the widget's own background and font at once;
// Color and Font.Color keep what the page stores.
void TZAV_Channel1::SetValueBackColorNormal(const QColor &c) { m_valueBackColorNormal = c; ShowColor(c); }
// These leave ValueLabel untouched; its colours follow only at the next SetValue.
void TZAV_Channel1::SetValueBackColorAccident(const QColor &c) { m_valueBackColorAccident = c; ShowColor(c); }
void TZAV_Channel1::SetValueFontColorNormal(const QColor &c) { m_valueFontColorNormal = c; ShowFontColor(c); }
void TZAV_Channel1::SetValueFontColorAccident(const QColor &c) { m_valueFontColorAccident = c; ShowFontColor(c); }

// Changes no layout, since the value label takes whatever space the caption leaves.
void TZAV_Channel1::SetValueFontHeight(int v)
{
    m_valueFontHeight = v;
    ValueLabel->SetFontHeight(v);
}
