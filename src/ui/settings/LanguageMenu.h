#pragma once

#include <QObject>

class QAction;
class TZAV_MAIN;

// The interface language menu (LangMenu): one checkable item per language
// file, and the switch that re-texts the window, its frames and the scheme.
class LanguageMenu : public QObject
{
    Q_OBJECT
public:
    explicit LanguageMenu(TZAV_MAIN &window);

    // One item per *.lng file of LangDir, captioned [LANG] Name.
    void FillLanguageMenu();
    // Switches to the item's language: re-texts the window, the frames and
    // the scheme, reloads the countdown words, records the choice.
    void LangMenuClick(QAction *item);
    // At start-up: the menu filled and shown when there are language files,
    // and the language Settings.ini names (else the first) switched to.
    void ApplyStored();

private:
    TZAV_MAIN &w;
};
