#pragma once

#include <QSize>

class QWidget;

// Sizes a window as wished, but no larger than the free area of its screen
// (panels left out) less the room a window manager's title bar and borders
// take, which Qt does not know before the window is first shown: on a small
// screen the window opens whole, its buttons within reach.
void ResizeWithinScreen(QWidget *window, const QSize &wish);
