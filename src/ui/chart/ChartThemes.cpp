/*
 * Gives the chart pages their list of themes: each entry has a lookup key, a Russian text and the
 * Qt chart theme it draws, in a fixed order that all three functions share.
 */
#include "ChartThemes.h"

#include "Globals.h"

namespace {

struct Entry
{
    const char *Key;
    const char *Name;
    QChart::ChartTheme Theme;
};

// An entry's position here is its number in Count, Names and ThemeOf, so new rows go at the end.
const Entry kEntries[] = {
    {"Theme0", "По умолчанию", QChart::ChartThemeLight},
    {"Theme1", "Голубой церулеум", QChart::ChartThemeBlueCerulean},
    {"Theme2", "Тёмная", QChart::ChartThemeDark},
    {"Theme3", "Коричневый песок", QChart::ChartThemeBrownSand},
    {"Theme4", "Синяя NCS", QChart::ChartThemeBlueNcs},
    {"Theme5", "Светлая", QChart::ChartThemeLight},
    {"Theme6", "Высокий контраст", QChart::ChartThemeHighContrast},
    {"Theme7", "Голубой лёд", QChart::ChartThemeBlueIcy},
    {"Theme8", "Qt", QChart::ChartThemeQt},
};
// Taken from the table itself, so a new row also widens what ThemeOf accepts.
constexpr int kCount = int(sizeof kEntries / sizeof kEntries[0]);

} // namespace

namespace ChartThemes {

int Count()
{
    return kCount;
}

QStringList Names()
{
    QStringList names;
    for (const Entry &e : kEntries)
        names << LangText(QStringLiteral("ChartThemes"), QString::fromLatin1(e.Key), QString::fromUtf8(e.Name));
    return names;
}

QChart::ChartTheme ThemeOf(int entry)
{
    // With nine entries, the indices 0, -1 and 9 all give entry 5, ChartThemeLight.
    if (entry <= 0 || entry >= kCount)
        entry = 5;
    return kEntries[entry].Theme;
}

} // namespace ChartThemes
