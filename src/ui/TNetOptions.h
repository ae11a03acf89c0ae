#pragma once

#include <QFrame>

class QTabWidget;

// The network properties frame: one instance for the run, shown in the main
// window's right panel while a node of its level is selected. Its pages are
// filled by their own work; the main window creates it, selects its first
// page, hides it and re-texts it on a language switch.
class TNetOptions : public QFrame
{
    Q_OBJECT
public:
    explicit TNetOptions(QWidget *parent = nullptr);

    QTabWidget *PageControlNet;
};
