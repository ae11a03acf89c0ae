#pragma once

#include <QChart>
#include <QStringList>

// The theme list of the chart pages. Entry 0, the default, never applies
// itself: it draws entry 5, Qt's light theme, as stored settings expect.
namespace ChartThemes {

int Count();
// Texts of the entries in the current language.
QStringList Names();
// The theme an entry draws (entry 0 and any index outside the list: entry 5's).
QChart::ChartTheme ThemeOf(int entry);

} // namespace ChartThemes
