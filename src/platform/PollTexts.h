#pragma once

#include <QString>

// Words of the device and channel countdowns in the tree labels ("Опрос",
// "Повторный опрос", "из"). Empty until the main window applies its first
// language; reloaded from the language file on every language switch.
namespace Globals {
QString MsgPollText();
QString MsgRePollText();
QString MsgFromText();
// Reads the three texts from the current language file.
void ReloadPollTexts();
}
