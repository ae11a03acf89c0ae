#pragma once

#include <QFrame>

class QTabWidget;
class QTimer;

// The mimic diagram: one instance for the run, laid over the chart and
// monitor panes of the main window and shown while its scheme view button is
// down. Its pages, widgets, editing and live update come with their own work;
// the main window sets the refresh period, shows the palette in scheme
// editing mode, clears the pages on every network load and re-texts it.
class TSchemeFrame : public QFrame
{
    Q_OBJECT
public:
    explicit TSchemeFrame(QWidget *parent = nullptr);

    // Removes every page with its widgets.
    void ClearPages();

    QTabWidget *RzPageControl_Scheme;
    QFrame *Splitter_SchemePalette;
    QFrame *Panel_SchemePalette;
    QTimer *TimerUpdate;
};
