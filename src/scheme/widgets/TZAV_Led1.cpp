/*
 * Builds a rounded square lamp that starts grey with a not-connected hint. SetState picks its look
 * by state: 1 uses the on colours, 0 the off colours, and any other value greys it.
 */
#include "TZAV_Led1.h"

#include "SchemeClasses.h"

using namespace SchemeColours;

TZAV_Led1::TZAV_Led1(QWidget *parent)
    : SchemePanel(parent)
{
    SetBorderInner(fsNone);
    SetBorderOuter(fsFlatRounded);
    SetCaption(QStringLiteral("LED"));
    SetColor(Colour(clGray));
    resize(40, 40);
    m_backOn = Colour(clLime);
    m_backOff = Colour(clRed);
    m_fontOn = Colour(clBlack);
    m_fontOff = Colour(clBlack);
    SetHint(QStringLiteral("Не подключен светодиод!"));
    SetShowHint(true);
    // -1 greys the new lamp. StoredState keeps its own default of -1.
    SetState(-1);
}

void TZAV_Led1::SetState(int state)
{
    m_state = state;
    if (state == 1)
        SetLook(m_backOn, m_fontOn);
    else if (state == 0)
        SetLook(m_backOff, m_fontOff);
    else
        Grey();
}
