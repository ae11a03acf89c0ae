#pragma once

#include <QFrame>

class QTabWidget;

// The domain properties frame: one instance for the run, shown in the main
// window's right panel while a node of its level is selected. Its pages are
// filled by their own work; the main window creates it, selects its first
// page, hides it and re-texts it on a language switch.
class TDomainOptions : public QFrame
{
    Q_OBJECT
public:
    explicit TDomainOptions(QWidget *parent = nullptr);

    QTabWidget *PageControlDom;
    QWidget *cxTabSheet1;
    QWidget *cxTabSheet3;
    QWidget *cxTabSheet2;
};
