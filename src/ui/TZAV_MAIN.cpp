#include "TZAV_MAIN.h"

#include "TSplashScreen.h"

#include <QApplication>
#include <QCloseEvent>

TZAV_MAIN::TZAV_MAIN(TSplashScreen *splash, QWidget *parent) : QMainWindow(parent), m_splash(splash)
{
    setObjectName(QStringLiteral("ZAV_MAIN"));
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(QStringLiteral("ZAV"));
    resize(1024, 700);
}

void TZAV_MAIN::closeEvent(QCloseEvent *event)
{
    event->accept();
    // The hidden splash is the application's main form: closing it ends the run.
    if (m_splash)
        m_splash->close();
    QCoreApplication::quit();
}
