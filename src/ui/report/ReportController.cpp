#include "ReportController.h"

#include "TReporter.h"

ReportController::ReportController(QWidget *window) : QObject(window), m_window(window) {}

void ReportController::N20Click()
{
    if (m_reporter)
        return;  // already open (modal: a second trigger comes only from code)
    TReporter reporter(m_window);
    m_reporter = &reporter;
    reporter.Prepare();
    emit reporterOpened(&reporter);
    reporter.exec();
}
