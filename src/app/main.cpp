#include "LocalClock.h"
#include "MessageBoxes.h"
#include "ShutdownSignals.h"
#include "SingleInstance.h"
#include "TSplashScreen.h"
#include "TZAV_MAIN.h"
#include "admin/ExitController.h"

#include <QApplication>

#include <cstdio>
#include <exception>

namespace {
class Application : public QApplication
{
public:
    using QApplication::QApplication;
    bool notify(QObject *receiver, QEvent *event) override
    {
        // An exception that escapes a handler is shown and the run goes on.
        try {
            return QApplication::notify(receiver, event);
        } catch (const std::exception &e) {
            ShowMessageBox(nullptr, QMessageBox::Critical, QStringLiteral("ZAV"), QString::fromUtf8(e.what()));
        } catch (...) {
            ShowMessageBox(nullptr, QMessageBox::Critical, QStringLiteral("ZAV"), QString());
        }
        return false;
    }
};
}

int main(int argc, char *argv[])
{
    // Before any thread: every local-time conversion then reads the zone
    // file once instead of checking it each time.
    LocalClock::PinSystemZone();
    Application app(argc, argv);
    app.setApplicationName(QStringLiteral("ZAV"));
    app.setApplicationDisplayName(QStringLiteral("ZAV"));

    if (!SingleInstance::acquire()) {
        std::fprintf(stderr, "%s\n", "Программа уже запущена!");
        ShowMessageBox(nullptr, QMessageBox::Critical, QStringLiteral("ZAV"), QStringLiteral("Программа уже запущена!"),
                       QMessageBox::Abort);
        return 0;
    }

    // The hidden splash stays the main form; the main window's closing ends the run.
    app.setQuitOnLastWindowClosed(false);
    TSplashScreen splash;
    ShutdownSignals::Install([&splash] {
        TZAV_MAIN *main = splash.mainWindow();
        if (main && main->ExitCommands)
            main->ExitCommands->CloseWithoutQuestions();
        else if (main)
            main->close();
        else
            QCoreApplication::quit();
    });
    app.exec();
    return 0;
}
