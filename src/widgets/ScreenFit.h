#pragma once

class QSize;
class QWidget;

// Gives a window its first size: the one it would like, but no more than
// nine tenths of the screen it opens on (its parent's), so that its frame
// and the desktop's panels leave the whole window in sight on a small screen.
void ResizeWithinScreen(QWidget *window, const QSize &wanted);
