#include "AppLog.h"
#include "Globals.h"
#include "LeftThreads.h"
#include "LocalClock.h"
#include "MessageBoxes.h"
#include "ShutdownSignals.h"
#include "SingleInstance.h"
#include "TSplashScreen.h"
#include "TZAV_MAIN.h"
#include "admin/ExitController.h"
#include "fb/LockFolder.h"
#include "storage/Database.h"
#include "storage/WorkerAttachment.h"

#include <QApplication>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <functional>

namespace {

const char kUsage[] =
    "usage: zav [-h | --help] [Qt options]\n"
    "\n"
    "ZAV polls Modbus RTU/TCP instruments and imports their data files, stores\n"
    "the readings in Firebird databases and shows them live. It takes no\n"
    "arguments of its own; Qt's options (-platform NAME, -style NAME, -reverse,\n"
    "-display NAME, ...) are passed to Qt.\n"
    "\n"
    "  -h, --help   print this text and exit\n"
    "\n"
    "Files:\n"
    "  the folder of the zav executable   Data/TLDBase.fdb and Data/Descriptors.fdb\n"
    "                                     (make them with zavdb), Data/Lang/*.lng,\n"
    "                                     Data/Report/, Data/BACKUP/, Export/, Help/\n"
    "  $XDG_DATA_HOME/ZAV/                Settings.ini, SetPos.ini, Log.txt,\n"
    "                                     Registry.ini, SetChart/, Scheme/,\n"
    "                                     SetParam/, Sounds/\n"
    "\n"
    "Environment:\n"
    "  XDG_DATA_HOME     where the settings folder ZAV/ lies (default ~/.local/share)\n"
    "  XDG_CONFIG_HOME   where the autostart entry autostart/zav.desktop goes\n"
    "                    (default ~/.config)\n"
    "  TZ                the time zone readings are stored and shown in\n"
    "  QT_QPA_PLATFORM   Qt's display platform (xcb, wayland, offscreen)\n"
    "\n"
    "A second start while the program runs shows \"Программа уже запущена!\" and ends.\n";

// Qt's own options, which QApplication takes off the command line: those
// that are followed by a value (also given as -name=value), and the others.
const char *const kQtOptionsWithValue[] = {"platform", "platformpluginpath", "platformtheme", "plugin", "qwindowgeometry",
                                           "geometry", "qwindowtitle", "title", "qwindowicon", "icon", "session",
                                           "style", "stylesheet", "display", "name", "visual", "qmljsdebugger"};
const char *const kQtFlags[] = {"reverse", "widgetcount", "nograb", "dograb", "sync", "testability"};

// Whether argv[i] (with its value, which advances i) is one of Qt's options.
bool takeQtOption(int argc, char **argv, int &i)
{
    const char *arg = argv[i];
    if (arg[0] != '-')
        return false;
    arg += arg[1] == '-' ? 2 : 1;  // Qt takes -name and --name alike
    const char *eq = std::strchr(arg, '=');
    const size_t length = eq ? size_t(eq - arg) : std::strlen(arg);
    for (const char *name : kQtOptionsWithValue) {
        if (std::strlen(name) != length || std::strncmp(arg, name, length) != 0)
            continue;
        if (eq)
            return true;
        if (i + 1 >= argc)
            return false;
        ++i;
        return true;
    }
    for (const char *name : kQtFlags)
        if (!eq && std::strcmp(arg, name) == 0)
            return true;
    return false;
}

// Before anything is opened: -1 to start, else the exit code after the
// usage (--help: 0; anything else: 2).
int checkArguments(int argc, char **argv)
{
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0 ||
            std::strcmp(argv[i], "-help") == 0) {
            std::fputs(kUsage, stdout);
            return 0;
        }
    }
    for (int i = 1; i < argc; ++i) {
        if (!takeQtOption(argc, argv, i)) {
            std::fprintf(stderr, "zav: unknown argument \"%s\"\n", argv[i]);
            std::fputs(kUsage, stderr);
            return 2;
        }
    }
    return -1;
}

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

namespace {
// The run of the window, from the splash to its end.
void runWindow(QApplication &app);
}

int main(int argc, char *argv[])
{
    // Before Qt connects to a display or anything is read or written.
    if (const int exitCode = checkArguments(argc, argv); exitCode >= 0)
        return exitCode;
    // Before the database client is first used, for the engine and the tools
    // it runs: a lock folder of this user's own.
    fb::UseOwnLockFolder(Globals::SettingsFolder());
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
    runWindow(app);
    // The window closed the storage; this is the guard for a run that ended
    // otherwise (what was not stored is in the journal).
    DB().Close();
    // Threads whose owners could not wait for a server (a read, an attach)
    // end before the database client is shut down by the library's own exit
    // code; the calls a server does not answer are aborted to end them.
    const QStringList stuck = LeftThreads::JoinAll(kAttachBoundMs, [] { WorkerAttachment::AbortAll(); });
    if (!stuck.isEmpty()) {
        // Nothing they use may be freed under them: the program ends here,
        // its storage closed.
        AppLog::WriteAlways(QStringLiteral("Ending with thread(s) still running: ") + stuck.join(QStringLiteral(", ")));
        std::fflush(nullptr);
        std::_Exit(0);
    }
    return 0;
}

namespace {
void runWindow(QApplication &app)
{
    TSplashScreen splash;
    std::function<void()> closeOnSignal;
    closeOnSignal = [&splash, &closeOnSignal] {
        if (splash.makingMainWindow()) {
            // The window is still loading its network: a close now would
            // pull it down under its own constructor. What it runs meanwhile
            // (the index build of an old database, the load) is stopped as
            // the close stops it, nothing asks any more, a box it waits on is
            // closed, and the close is asked again once the window is whole.
            if (TZAV_MAIN *making = TZAV_MAIN::instance())
                making->AskClose();
            if (QWidget *modal = QApplication::activeModalWidget())
                modal->close();
            QTimer::singleShot(50, &splash, [&closeOnSignal] { closeOnSignal(); });
            return;
        }
        TZAV_MAIN *main = splash.mainWindow();
        if (main && main->ExitCommands)
            main->ExitCommands->CloseWithoutQuestions();
        else if (main)
            main->close();
        else
            QCoreApplication::quit();
    };
    ShutdownSignals::Install([&closeOnSignal] { closeOnSignal(); });
    app.exec();
}
}
