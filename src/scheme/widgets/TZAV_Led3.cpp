/*
 * Sets up a lamp panel with three labels, each built by MakeItem as a label that keeps its mouse
 * events.
 */
#include "TZAV_Led3.h"

TZAV_Led3::TZAV_Led3(QWidget *parent)
    : SchemeListPanel(parent, QStringLiteral("Не подключена светодиодная панель!"), 3)
{
    CreateLabels();
    SetState(0);
}

SchemePanel *TZAV_Led3::MakeItem(int)
{
    return MakeLabel(this, true);
}
