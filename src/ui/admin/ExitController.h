#pragma once

#include "ITrayIcon.h"

#include <QObject>
#include <QSystemTrayIcon>

#include <memory>

class BlockedCloseWatch;
class QTimer;
class TZAV_MAIN;

// Leaving the program and the notification area: "Выход" (EndWork, Ctrl+X,
// and the tray menu's item) and the window's close button check
// [Option] ExitOnlyAdmin and ExitCommit, asking at most once per close;
// minimising with [Main] CloseTray hides the window behind the tray icon,
// and a double click or "Восстановить" (Ctrl+R) brings it back; so does
// the notification area going away (its panel closed or crashed), which
// would leave the window out of reach. A termination signal or the end of
// the session closes without questions. The window manager's close while a
// modal dialog is open is asked once the dialog has gone.
class ExitController : public QObject
{
    Q_OBJECT
public:
    explicit ExitController(TZAV_MAIN *window);
    ~ExitController() override;

    // EndWork and NExitZAV.
    void NExitZAVClick();
    // The window's close button (a close the window system asked for):
    // true when the window may close.
    bool CloseButtonPressed();
    // A close nobody is asked about (termination signal, session end).
    void CloseWithoutQuestions();

    // The window was minimised (or restored); oldState is what it was.
    void WindowStateChanged(Qt::WindowStates oldState = {});
    // Double click on the icon and NRestoreForm.
    void TrayIconDblClick();

    // The icon in use; the window's own by default.
    void SetTray(ITrayIcon *tray) { m_tray = tray; }
    ITrayIcon *Tray() const { return m_tray; }

private:
    // Asks as the settings say; true when the program may end.
    bool allowed();
    void trayActivated(QSystemTrayIcon::ActivationReason reason);

    TZAV_MAIN *m_window;
    std::unique_ptr<ITrayIcon> m_own;
    ITrayIcon *m_tray = nullptr;
    bool m_restoreMaximized = false;
    QTimer *m_trayWatch;  // while hidden: is the notification area still there
    std::unique_ptr<BlockedCloseWatch> m_blockedClose;  // X11 only
};
