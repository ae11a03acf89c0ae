#include "SingleInstance.h"
#include "TSplashScreen.h"

#include <QApplication>
#include <QMessageBox>
#include <QTimer>

#include <exception>

namespace {
// Headless runs (tests) can have message boxes close by themselves.
void autoDismiss(QMessageBox &box)
{
    bool ok = false;
    const int ms = qEnvironmentVariableIntValue("ZAV_MESSAGE_TIMEOUT_MS", &ok);
    if (ok && ms > 0)
        QTimer::singleShot(ms, &box, &QMessageBox::reject);
}

class Application : public QApplication
{
public:
    using QApplication::QApplication;
    bool notify(QObject *receiver, QEvent *event) override
    {
        try {
            return QApplication::notify(receiver, event);
        } catch (const std::exception &e) {
            showError(QString::fromLocal8Bit(e.what()));
        } catch (...) {
            showError(QString());
        }
        return false;
    }
    static void showError(const QString &text)
    {
        QMessageBox box(QMessageBox::Critical, QStringLiteral("ZAV"), text, QMessageBox::Ok);
        autoDismiss(box);
        box.exec();
    }
};
}

int main(int argc, char *argv[])
{
    Application app(argc, argv);
    app.setApplicationName(QStringLiteral("ZAV"));
    app.setApplicationDisplayName(QStringLiteral("ZAV"));

    if (!SingleInstance::acquire()) {
        QMessageBox box(QMessageBox::Critical, QStringLiteral("ZAV"), QStringLiteral("Программа уже запущена!"),
                        QMessageBox::Abort);
        fprintf(stderr, "%s\n", "Программа уже запущена!");
        autoDismiss(box);
        box.exec();
        return 0;
    }

    // The hidden splash stays the main form; the main window's closing ends the run.
    app.setQuitOnLastWindowClosed(false);
    TSplashScreen splash;
    app.exec();
    return 0;
}
