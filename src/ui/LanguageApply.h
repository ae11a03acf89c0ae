#pragma once

class QWidget;

// Sets the texts of a form's components from the current language file:
// section = the form's class name (or its "langSection" property), keys =
// component name + ".Caption" / ".Hint" / ".Items<i>". Re-opens the language
// file first, so a switch takes effect at once. A missing key gives an empty
// text, a menu item without its key becomes a separator, and group boxes keep
// their current text. Widgets that carry their own "langSection" property are
// forms of their own and are left to their own call.
void ApplyLanguage(QWidget *form);
