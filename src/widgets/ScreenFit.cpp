#include "ScreenFit.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

namespace {
// A title bar and borders as common window managers draw them, with a margin.
const QSize FrameRoom(16, 48);
}

void ResizeWithinScreen(QWidget *window, const QSize &wish)
{
    const QScreen *screen = window->screen();
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    if (!screen) {
        window->resize(wish);
        return;
    }
    const QSize room = (screen->availableGeometry().size() - FrameRoom).expandedTo(QSize(200, 150));
    window->resize(wish.boundedTo(room));
}
