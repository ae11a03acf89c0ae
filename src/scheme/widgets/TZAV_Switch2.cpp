#include "TZAV_Switch2.h"

TZAV_Switch2::TZAV_Switch2(QWidget *parent)
    : SchemeListPanel(parent, QStringLiteral("Не подключен переключатель!"), 5)
{
    // Tall enough for its five buttons to show their captions; the height is
    // stored with every switch, so older pages keep theirs.
    resize(141, 110);
    CreateButtons();
    SetState(0);
}

SchemePanel *TZAV_Switch2::MakeItem(int)
{
    SchemePanel *b = MakeButton(this);
    b->SetFontStyle(StyleBold);
    return b;
}

void TZAV_Switch2::RecordCommand(QWidget *child)
{
    const int index = IndexOf(child);
    if (index < 0)
        return;
    Changed = true;
    SetState(index);
}
