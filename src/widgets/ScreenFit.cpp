#include "ScreenFit.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

void ResizeWithinScreen(QWidget *window, const QSize &wanted)
{
    const QWidget *owner = window->parentWidget() ? window->parentWidget() : window;
    const QScreen *screen = owner->screen() ? owner->screen() : QGuiApplication::primaryScreen();
    QSize size = wanted;
    if (screen)
        size = size.boundedTo(screen->availableGeometry().size() * 9 / 10);
    window->resize(size);
}
