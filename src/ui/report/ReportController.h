#pragma once

#include <QObject>
#include <QPointer>

class QAction;
class QWidget;
#include "TReporter.h"

// The report command of the main window (ReporterAct: tool button
// ButtonGenerat and menu item N20): a fresh report form per use.
class ReportController : public QObject
{
    Q_OBJECT

public:
    ReportController(QAction *reporterAct, QWidget *window);

    // The open report form, if any (tests reach it through this).
    TReporter *Reporter() const { return m_reporter; }

public slots:
    void N20Click();

signals:
    // The form is prepared and about to be shown.
    void reporterOpened(TReporter *reporter);

private:
    QWidget *m_window;
    QPointer<TReporter> m_reporter;
};
