#pragma once

#include <QObject>
#include <QPointer>

class QWidget;
#include "TReporter.h"
#include "views/ToolInterfaces.h"

// The report generator behind the main window's report command (ReporterAct:
// tool button ButtonGenerat and menu item N20, wired by ToolCommands): a
// fresh report form per use.
class ReportController : public QObject, public IReportGenerator
{
    Q_OBJECT

public:
    explicit ReportController(QWidget *window);

    void Execute() override { N20Click(); }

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
