#pragma once

#include <QObject>

class QToolButton;
class TZAV_MAIN;

// The main window's view commands: the chart, monitor and scheme buttons
// with their menu items, the splitters' hot spots and the scheme editing
// session. The tree and properties buttons stay in the window.
class ViewCommands : public QObject
{
    Q_OBJECT
public:
    explicit ViewCommands(TZAV_MAIN &window);

    void BtnViewChartClick();
    void BtnViewMonitorClick();
    void BtnViewSchemeClick();
    void NChartClick();
    void NMonitorClick();
    void NSchemeClick();
    void AdjusterSchemeClick();
    void RzSplittrLeftHotSpotClick();
    void SplitterRightHotSpotClick();

    // Set the first time the chart is switched on in the run.
    bool ChartShownOnce = false;
    // Visibility of the chart and monitor panes when the scheme view came on.
    bool SchemeSavedChartPane = true;
    bool SchemeSavedMonitorPane = true;

    QToolButton *HotSpotLeft = nullptr;
    QToolButton *HotSpotRight = nullptr;

private:
    TZAV_MAIN &w;
};
