#pragma once

#include <QLocale>
#include <QString>

class QWidget;

// Sets the texts of a form's components from the current language file.
//
// Section: the form's "langSection" property, else its class name. Keys: the
// component's objectName + ".Caption", ".Hint" and, for check and radio
// groups, ".Items0", ".Items1"... The language file is re-opened first, so a
// switch takes effect at once. Mapping onto Qt:
//
//   QLabel (labels, status panes)      caption, hint; missing: empty
//   QAbstractButton (buttons, check    caption, hint; missing: empty
//     boxes, tool buttons)
//   QAction                            caption, hint; missing: empty
//   QAction or QMenu with the dynamic  caption, hint; a missing caption makes
//     property "menuItem" = true         it a separator ("-")
//   page of a QTabWidget or QToolBox   tab/item text and tool tip; missing: empty
//   QGroupBox                          keeps its title and hint when the key is
//                                        missing
//   QGroupBox with "itemGroup" = true  a check group: keeps its title, its
//     or "check"                         direct child buttons are the items
//   QGroupBox with "itemGroup" =       a radio group: title and hint empty when
//     "radio"                            missing; items as above
//   QLineEdit, QAbstractSpinBox        hint only
//   QLineEdit with "labeled" = true    caption and hint go to its buddy label
//
// Popup menus, menu bars, trees, memos, combo boxes and every other kind keep
// their texts, as does any component with the property "keepText" = true.
// Widgets that carry their own "langSection" property are frames of their own
// and are left to their own call. A form with an invokable LanguageApplied()
// has it called afterwards, for the texts its state words (keepText ones).
//
// A file without the section [TZAV_MAIN] is damaged: the operator is told
// once, it is logged, and the components show the texts they had before any
// language file reached them (their built-in texts).
void ApplyLanguage(QWidget *form);

// Makes Qt's own texts (standard buttons, Qt's dialogs, the file dialog's
// columns) follow the interface language (ApplyLanguage does it first); a
// no-op while it is unchanged.
void FollowLanguageInQt();

// The base name of the language file in use ("English" for "English.lng").
QString LanguageBaseName();

// The locale dates, times and numbers are shown in: that of the interface
// language (DisplayFormat::LocaleOf).
QLocale InterfaceLocale();
