#pragma once

#include <QStringList>

class QAction;
class QMenu;
class QMenuBar;
class QSize;
class QWidget;

// Walks a shown widget tree and names what an operator could not read:
// two labels, buttons or fields that cover each other, a label or
// button whose text is wider (or taller) than the widget, a push or tool
// button that shows neither text nor icon (a colour swatch carries the
// property "swatch" set to true), and a spin box or date field whose value
// is wider than its text area. Hidden widgets
// and the parts of widgets a scroll area or any parent clips away are left
// out; so is a label that elides on purpose: it carries the property
// "elides" set to true and shows its whole text as a tool tip.
namespace LayoutCheck {

// The problems of the tree as it stands now, one line each.
QStringList Problems(QWidget *root);

// The same for every page of every tab widget in the tree, the pages
// shown one after the other (each tab widget ends on its first page).
QStringList ProblemsOnEveryPage(QWidget *root);

// A menu as it would open on a screen of that size: it fits the screen, no
// item's text (with its shortcut) is wider than the item, and no two items
// answer one mnemonic letter or one key. Submenus are checked as well.
QStringList MenuProblems(QMenu *menu, const QSize &screen);

// A menu bar whose titles do not all show (some pushed behind its overflow
// button) or whose titles repeat a mnemonic letter.
QStringList MenuBarProblems(QMenuBar *bar);

// Actions that answer keys in one place (a window, an open menu) and share
// a key: Qt calls such a key ambiguous and none of them runs. An action
// listed twice counts once.
QStringList ShortcutClashes(const QList<QAction *> &actions);

// Lets pending layout requests and resizes settle, without waiting.
void Settle();

// Before the QApplication: Qt's offscreen platform with one screen of that
// size at 96 dpi (windows that fit themselves to their screen, and menus,
// meet it instead of Qt's default), its description written into folder.
// False when the description cannot be written.
bool UseOffscreenScreen(const QSize &size, const QString &folder);

} // namespace LayoutCheck
