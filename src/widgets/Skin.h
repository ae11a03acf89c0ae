#pragma once

#include <QString>
#include <QStringList>

// The looks the program can take: its own, the style Qt chose for this
// desktop when the program started, and each of Qt's styles here by name.
namespace Skin {

// The program's own look, as Qt's style name ("fusion", "breeze"...):
// recorded at the first call, before any skin is applied.
QString OwnStyle();

// Qt's style names on this desktop, as Qt spells them ("Windows", "Fusion").
QStringList Available();

// With enable and a name: that style (any case); otherwise the program's
// own. False, and the look unchanged, for a name this desktop has not.
bool Apply(bool enable, const QString &name);

} // namespace Skin
