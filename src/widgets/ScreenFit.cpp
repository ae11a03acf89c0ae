#include "ScreenFit.h"

#include <QFont>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

#include <algorithm>

namespace {
// A title bar and borders as common window managers draw them, with a margin.
const QSize FrameRoom(16, 48);

QSize roomOn(const QScreen *screen)
{
    return (screen->availableGeometry().size() - FrameRoom).expandedTo(QSize(200, 150));
}
} // namespace

void ResizeWithinScreen(QWidget *window, const QSize &wish)
{
    const QScreen *screen = window->screen();
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    if (!screen) {
        window->resize(wish);
        return;
    }
    window->resize(wish.boundedTo(roomOn(screen)));
}

QRect WithinScreen(const QRect &stored)
{
    const QScreen *screen = QGuiApplication::screenAt(stored.center());
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    if (!screen)
        return stored;
    const QRect avail = screen->availableGeometry();
    QRect r(stored.topLeft(), stored.size().boundedTo(roomOn(screen)));
    // The title bar goes above the inside: room for it at the top.
    const int top = avail.top() + FrameRoom.height() / 2;
    r.moveLeft(std::clamp(r.left(), avail.left(), std::max(avail.left(), avail.right() + 1 - r.width())));
    r.moveTop(std::clamp(r.top(), top, std::max(top, avail.bottom() + 1 - r.height() - FrameRoom.height() / 2)));
    return r;
}

void WidenForTitle(QWidget *window)
{
    // The bar shows the program's name after the title, in the window
    // manager's font, often bold; its icon and buttons take room beside it.
    QFont bold = window->font();
    bold.setBold(true);
    const QString shown = window->windowTitle() + QStringLiteral(" — ") + QGuiApplication::applicationDisplayName();
    const int title = QFontMetrics(bold).horizontalAdvance(shown) * 11 / 10;
    window->setMinimumWidth(std::max(window->minimumWidth(), title + 100));
}
