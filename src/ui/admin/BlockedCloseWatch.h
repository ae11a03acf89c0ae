#pragma once

#include <QAbstractNativeEventFilter>
#include <QPointer>
#include <QtGlobal>

#include <functional>
#include <memory>

class QWidget;

// The window manager's close of the main window while a modal dialog is
// open never reaches the window: Qt drops a close event for a window that a
// modal dialog blocks. Under X11 this watches for that close
// (WM_DELETE_WINDOW sent to the window) and hands it on, so that it is
// asked once the dialog has gone instead of being forgotten. Elsewhere
// (offscreen, Wayland) there is nothing to watch. GUI thread.
class BlockedCloseWatch : public QAbstractNativeEventFilter
{
public:
    // protocols and deleteWindow: the display's atoms WM_PROTOCOLS and
    // WM_DELETE_WINDOW.
    BlockedCloseWatch(QWidget *window, std::function<void()> onBlockedClose, quint32 protocols,
                      quint32 deleteWindow);
    ~BlockedCloseWatch() override;

    // A watch installed on the application for window, or null where the
    // platform is not X11 (or the program was built without XCB).
    static std::unique_ptr<BlockedCloseWatch> Install(QWidget *window, std::function<void()> onBlockedClose);

    // A client message: the window it is for, its type and its first word.
    // True when it was the window manager's close of the blocked window.
    bool ClientMessage(quint32 target, quint32 type, quint32 first);

    bool nativeEventFilter(const QByteArray &eventType, void *message, qintptr *result) override;

private:
    QPointer<QWidget> m_window;
    std::function<void()> m_onBlockedClose;
    quint32 m_protocols;
    quint32 m_deleteWindow;
};
