#include "ExitController.h"

#include "MessageBoxes.h"
#include "TZAV_MAIN.h"

#include "service/ExitPolicy.h"

#include "AppSettings.h"
#include "Globals.h"

#include <QAction>
#include <QGuiApplication>

namespace {

const QString kSection = QStringLiteral("TZAV_MAIN");

// The window's QSystemTrayIcon, when the desktop has a notification area.
class WindowTray : public ITrayIcon
{
public:
    explicit WindowTray(QSystemTrayIcon *icon) : m_icon(icon) {}
    bool IsAvailable() const override { return m_icon && QSystemTrayIcon::isSystemTrayAvailable(); }
    void Show() override
    {
        if (m_icon)
            m_icon->show();
    }
    void Hide() override
    {
        if (m_icon)
            m_icon->hide();
    }
    bool IsVisible() const override { return m_icon && m_icon->isVisible(); }

private:
    QSystemTrayIcon *m_icon;
};

} // namespace

ExitController::ExitController(TZAV_MAIN *window) : QObject(window), m_window(window)
{
    m_own = std::make_unique<WindowTray>(window->TrayIcon);
    m_tray = m_own.get();
    connect(window->EndWork, &QAction::triggered, this, &ExitController::NExitZAVClick);
    connect(window->NExitZAV, &QAction::triggered, this, &ExitController::NExitZAVClick);
    connect(window->NRestoreForm, &QAction::triggered, this, &ExitController::TrayIconDblClick);
    if (window->TrayIcon)
        connect(window->TrayIcon, &QSystemTrayIcon::activated, this, &ExitController::trayActivated);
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
    m_window->close();
}

void ExitController::WindowStateChanged()
{
    if (!(m_window->windowState() & Qt::WindowMinimized))
        return;
    // Without a notification area the window only minimises.
    if (!GlobalOptions.CloseTray || !m_tray || !m_tray->IsAvailable())
        return;
    m_tray->Show();
    m_window->hide();
}

void ExitController::TrayIconDblClick()
{
    m_window->show();
    m_window->setWindowState((m_window->windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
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
