#include "ExitController.h"

#include "BlockedCloseWatch.h"

#include "MessageBoxes.h"
#include "TZAV_MAIN.h"

#include "service/ExitPolicy.h"

#include "AppSettings.h"
#include "Globals.h"

#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QGuiApplication>
#include <QTimer>

namespace {

const QString kSection = QStringLiteral("TZAV_MAIN");

// The window's QSystemTrayIcon. Whether the desktop has a notification
// area is asked each time: a panel that starts after the program still gets
// the icon, made when it is first shown.
class WindowTray : public ITrayIcon
{
public:
    explicit WindowTray(TZAV_MAIN *window) : m_window(window) {}
    bool IsAvailable() const override { return QSystemTrayIcon::isSystemTrayAvailable(); }
    void Show() override
    {
        if (QSystemTrayIcon *icon = m_window->EnsureTrayIcon())
            icon->show();
    }
    void Hide() override
    {
        if (m_window->TrayIcon)
            m_window->TrayIcon->hide();
    }
    bool IsVisible() const override { return m_window->TrayIcon && m_window->TrayIcon->isVisible(); }

private:
    TZAV_MAIN *m_window;
};

} // namespace

ExitController::ExitController(TZAV_MAIN *window) : QObject(window), m_window(window)
{
    m_own = std::make_unique<WindowTray>(window);
    m_tray = m_own.get();
    m_trayWatch = new QTimer(this);
    m_trayWatch->setInterval(1000);
    connect(m_trayWatch, &QTimer::timeout, this, [this] {
        // Not isVisible: a window hidden while minimised still reads as
        // visible on some window systems. Back in use, it is active.
        if (m_window->isActiveWindow())
            m_trayWatch->stop();
        else if (!m_tray || !m_tray->IsAvailable())
            TrayIconDblClick();
    });
    connect(window->EndWork, &QAction::triggered, this, &ExitController::NExitZAVClick);
    connect(window->NExitZAV, &QAction::triggered, this, &ExitController::NExitZAVClick);
    connect(window->NRestoreForm, &QAction::triggered, this, &ExitController::TrayIconDblClick);
    if (window->TrayIcon)
        connect(window->TrayIcon, &QSystemTrayIcon::activated, this, &ExitController::trayActivated);
    connect(window, &TZAV_MAIN::TrayIconCreated, this, [this](QSystemTrayIcon *icon) {
        connect(icon, &QSystemTrayIcon::activated, this, &ExitController::trayActivated);
    });
    // Qt drops the window manager's close of a window a dialog blocks.
    m_blockedClose = BlockedCloseWatch::Install(window, [window] { window->CloseRequestedWhileBlocked(); });
    // The session ends: nobody is there to answer.
    if (auto *app = qobject_cast<QGuiApplication *>(QCoreApplication::instance()))
        connect(app, &QGuiApplication::commitDataRequest, this, [this] { CloseWithoutQuestions(); });
}

ExitController::~ExitController() = default;

bool ExitController::allowed()
{
    switch (ExitPolicy::Decide(GlobalOptions.ExitOnlyAdmin, Globals::AdminFlag != 0, GlobalOptions.ExitCommit)) {
    case ExitPolicy::Step::Refuse:
        m_window->ShowMessage(LangText(kSection, QStringLiteral("MsgTermdOnlyAdmin"),
                                       QStringLiteral("Завершить программу может только администратор")));
        return false;
    case ExitPolicy::Step::Ask:
        return ShowMessageBox(m_window, QMessageBox::Warning,
                              LangText(QStringLiteral("Common"), QStringLiteral("MsgWarning"),
                                       QStringLiteral("Предупреждение")),
                              LangText(kSection, QStringLiteral("MsgQuitProgram"), QStringLiteral("Выйти из программы?")),
                              QMessageBox::Yes | QMessageBox::No) == QMessageBox::Yes;
    case ExitPolicy::Step::Close:
        return true;
    }
    return false;
}

void ExitController::NExitZAVClick()
{
    if (!allowed())
        return;
    // Asked already: the close itself asks nothing more.
    m_window->close();
}

bool ExitController::CloseButtonPressed()
{
    return allowed();
}

void ExitController::CloseWithoutQuestions()
{
    // From here on nothing asks: a dialog holding an edit drops it, and
    // what runs (a restore, a load the settings started, a device tool's
    // read) stops at its next point instead of being waited for.
    m_window->AskClose();
    // A dialog running its own event loop (a question, the settings) is
    // closed first, and the window only once that loop and the code that
    // opened it have returned: the window deletes itself on closing, and a
    // dialog it owns still on a caller's stack would be freed twice. A
    // dialog that waits for its step to stop is closed again 50 ms later.
    if (QWidget *modal = QApplication::activeModalWidget()) {
        if (auto *dialog = qobject_cast<QDialog *>(modal))
            dialog->reject();
        else
            modal->close();
        QTimer::singleShot(50, this, &ExitController::CloseWithoutQuestions);
        return;
    }
    m_window->close();
}

void ExitController::WindowStateChanged(Qt::WindowStates oldState)
{
    if (!(m_window->windowState() & Qt::WindowMinimized))
        return;
    // Some window managers drop the maximised flag on minimising; what it
    // was before decides how the window comes back.
    if (!(oldState & Qt::WindowMinimized))
        m_restoreMaximized = (oldState | m_window->windowState()) & Qt::WindowMaximized;
    // Without a notification area the window only minimises.
    if (!GlobalOptions.CloseTray || !m_tray || !m_tray->IsAvailable())
        return;
    m_tray->Show();
    m_window->hide();
    m_trayWatch->start();
}

void ExitController::TrayIconDblClick()
{
    m_trayWatch->stop();
    if (m_restoreMaximized)
        m_window->showMaximized();
    else
        m_window->showNormal();
    m_window->raise();
    m_window->activateWindow();
    if (m_tray)
        m_tray->Hide();
}

void ExitController::trayActivated(QSystemTrayIcon::ActivationReason reason)
{
    if (reason == QSystemTrayIcon::DoubleClick)
        TrayIconDblClick();
}
