#pragma once

#include <QFrame>

class QTabWidget;

// The device properties frame: one instance for the run, shown in the main
// window's right panel while a node of its level is selected. Its pages are
// filled by their own work; the main window creates it, selects its first
// page, hides it and re-texts it on a language switch.
class TDeviceOptions : public QFrame
{
    Q_OBJECT
public:
    explicit TDeviceOptions(QWidget *parent = nullptr);

    QTabWidget *PageControlDev;
    QWidget *sTabSheet1;
    QWidget *sTabSheet3;
    QWidget *sTabSheet2;
    QWidget *sTabSheetConnect;
    QWidget *sTabSheetAlarm;
    QWidget *sTabSheetLogger;
};
