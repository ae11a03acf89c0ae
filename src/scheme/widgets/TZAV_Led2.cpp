/*
 * Builds a small circle lamp whose fill alone shows the state: the on colour for 1, the off colour
 * for 0, grey for any other value.
 */
#include "TZAV_Led2.h"

#include "SchemeClasses.h"

using namespace SchemeColours;

TZAV_Led2::TZAV_Led2(QWidget *parent)
    : SchemeShape(parent)
{
    SetShapeKind(stCircle);
    resize(20, 20);
    m_backOn = Colour(clLime);
    m_backOff = Colour(clRed);
    SetBrushColor(Colour(clGray));
    SetHint(QStringLiteral("Не подключен светодиод!"));
    SetShowHint(true);
    SetState(-1);
}

void TZAV_Led2::SetState(int state)
{
    m_state = state;
    ShowBrushColor(state == 1 ? m_backOn : state == 0 ? m_backOff : Colour(clGray));
}
