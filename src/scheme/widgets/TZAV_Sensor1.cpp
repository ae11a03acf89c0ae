#include "TZAV_Sensor1.h"

#include "SchemeClasses.h"

using namespace SchemeColours;

TZAV_Sensor1::TZAV_Sensor1(QWidget *parent)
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
    SetColor(Colour(clSilver));
    SetFontColor(Colour(clYellow));
    SetFontHeight(-24);
    resize(80, 45);
    SetHint(QStringLiteral("Не подключен датчик!"));
    SetShowHint(true);
    m_backColorNormal = Colour(clSilver);
    m_backColorAccident = Colour(clSilver);
    m_fontColorNormal = Colour(clLime);
    m_fontColorAccident = Colour(clRed);
    SetValue(QString(), -1);
}

void TZAV_Sensor1::SetValue(const QString &text, int state)
{
    if (state == 1) {
        SetLook(m_backColorNormal, m_fontColorNormal);
        SetCaption(text);
    } else if (state == 0) {
        SetLook(m_backColorAccident, m_fontColorAccident);
        SetCaption(text);
    } else {
        Grey();
        if (state != -1)
            SetCaption(QString());
    }
}
