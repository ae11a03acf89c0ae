/*
 * Under X11, catches the window manager's WM_DELETE_WINDOW for a window that a modal dialog blocks
 * and runs a callback for it. Install finds the XCB connection, interns both atoms and registers
 * the watch as an application-wide native event filter, which the destructor removes.
 * nativeEventFilter passes 32-bit client messages on to ClientMessage, which checks them against
 * the atoms and the window. Events always go on to Qt.
 */
#include "BlockedCloseWatch.h"

#include <QApplication>
#include <QWidget>

#ifdef ZAV_HAVE_XCB
#include <QtGui/qguiapplication_platform.h>

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#endif

BlockedCloseWatch::BlockedCloseWatch(QWidget *window, std::function<void()> onBlockedClose, quint32 protocols,
                                     quint32 deleteWindow)
    : m_window(window), m_onBlockedClose(std::move(onBlockedClose)), m_protocols(protocols),
      m_deleteWindow(deleteWindow)
{
}

BlockedCloseWatch::~BlockedCloseWatch()
{
    // Skipped when the application is already gone, since the filter was registered on it.
    if (QCoreApplication *app = QCoreApplication::instance())
        app->removeNativeEventFilter(this);
}

std::unique_ptr<BlockedCloseWatch> BlockedCloseWatch::Install(QWidget *window, std::function<void()> onBlockedClose)
{
#ifdef ZAV_HAVE_XCB
    auto *app = qobject_cast<QGuiApplication *>(QCoreApplication::instance());
    auto *x11 = app ? app->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    xcb_connection_t *c = x11 ? x11->connection() : nullptr;
    if (!c)
        return nullptr;
    // only_if_exists is set, so a name the server does not know yields 0, which the check below
    // treats as failure; XCB allocates the reply with malloc, hence free, which also accepts null.
    const auto atom = [c](const char *name) {
        const xcb_intern_atom_cookie_t cookie = xcb_intern_atom(c, 1, uint16_t(std::strlen(name)), name);
        xcb_intern_atom_reply_t *reply = xcb_intern_atom_reply(c, cookie, nullptr);
        const quint32 a = reply ? reply->atom : 0;
        std::free(reply);
        return a;
    };
    const quint32 protocols = atom("WM_PROTOCOLS");
    const quint32 deleteWindow = atom("WM_DELETE_WINDOW");
    if (!protocols || !deleteWindow)
        return nullptr;
    auto watch = std::make_unique<BlockedCloseWatch>(window, std::move(onBlockedClose), protocols, deleteWindow);
    app->installNativeEventFilter(watch.get());
    return watch;
#else
    Q_UNUSED(window);
    Q_UNUSED(onBlockedClose);
    return nullptr;
#endif
}

bool BlockedCloseWatch::ClientMessage(quint32 target, quint32 type, quint32 first)
{
    // The attribute test comes before winId, because winId would create a native window for a
    // widget that has none; the id is compared as 32 bits, the width of an X window id.
    if (!m_window || type != m_protocols || first != m_deleteWindow || !m_window->testAttribute(Qt::WA_WState_Created) ||
        quint32(m_window->winId()) != target)
        return false;
    // Not blocked: the window gets its close event as usual.
    const QWidget *modal = QApplication::activeModalWidget();
    if (!modal || modal->window() == m_window)
        return false;
    if (m_onBlockedClose)
        m_onBlockedClose();
    return true;
}

bool BlockedCloseWatch::nativeEventFilter(const QByteArray &eventType, void *message, qintptr *)
{
#ifdef ZAV_HAVE_XCB
    if (eventType != "xcb_generic_event_t" || !message)
        return false;
    const auto *event = static_cast<const xcb_generic_event_t *>(message);
    // The high bit of response_type marks an event sent by another client, as the window manager's
    // close is, so it is masked off before the type is compared.
    if ((event->response_type & 0x7f) != XCB_CLIENT_MESSAGE)
        return false;
    const auto *client = static_cast<const xcb_client_message_event_t *>(message);
    // Only format 32 carries its data as 32-bit words, which is the form WM_PROTOCOLS messages
    // use.
    if (client->format == 32)
        ClientMessage(client->window, client->type, client->data.data32[0]);
#else
    Q_UNUSED(eventType);
    Q_UNUSED(message);
#endif
    return false; // Qt goes on with it as before
}
