#pragma once

#include <QString>

class QComboBox;
class QLineEdit;
class QPlainTextEdit;
class QWidget;

// A text field that holds at most as many characters as the column it is
// stored in: what is typed or pasted past the limit is not taken, and the
// field says so at once, naming the limit in the interface language, so
// that what the window shows is what is stored.
namespace TextLimit {

void Apply(QLineEdit *field, int limit);
// An editable combo box's line.
void Apply(QComboBox *combo, int limit);
// A memo; with singleLine a line break (typed or pasted) becomes a blank.
// The cut is made before any other handler of textChanged connected later
// sees the text.
void Apply(QPlainTextEdit *memo, int limit, bool singleLine = false);

// "At most N characters" in the interface language.
QString Notice(int limit);
// The notice beside the field (a tool tip under it; a memo's at its
// text cursor).
void Say(QWidget *field, int limit);

} // namespace TextLimit
