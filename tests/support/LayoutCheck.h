#pragma once

#include <QStringList>

class QWidget;

// Walks a shown widget tree and names what an operator could not read:
// two labels, buttons or fields that cover each other, a label or
// button whose text is wider (or taller) than the widget, and a spin box
// or date field whose value is wider than its text area. Hidden widgets
// and the parts of widgets a scroll area or any parent clips away are left
// out; so is a label that elides on purpose: it carries the property
// "elides" set to true and shows its whole text as a tool tip.
namespace LayoutCheck {

// The problems of the tree as it stands now, one line each.
QStringList Problems(QWidget *root);

// The same for every page of every tab widget in the tree, the pages
// shown one after the other (each tab widget ends on its first page).
QStringList ProblemsOnEveryPage(QWidget *root);

// Lets pending layout requests and resizes settle, without waiting.
void Settle();

} // namespace LayoutCheck
