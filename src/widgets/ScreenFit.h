#pragma once

#include <QRect>
#include <QSize>

class QWidget;

// Sizes a window as wished, but no larger than the free area of its screen
// (panels left out) less the room a window manager's title bar and borders
// take, which Qt does not know before the window is first shown: on a small
// screen the window opens whole, its buttons within reach.
void ResizeWithinScreen(QWidget *window, const QSize &wish);

// A stored window's rectangle (its inside, without the frame) moved and cut
// to lie whole on the screen it is over, else the first screen: a screen
// unplugged or smaller than the one it was saved on leaves no window out of
// sight or with its bottom below the edge.
QRect WithinScreen(const QRect &stored);

// At least as wide as its title with the window manager's buttons beside
// it: a small dialog's title bar would otherwise show its name cut short.
void WidenForTitle(QWidget *window);
