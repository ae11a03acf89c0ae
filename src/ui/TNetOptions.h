#pragma once

#include <QFrame>

class ChartSettingsPage;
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

    // Fills the frame from the settings and makes it visible in panel; nothing
    // without a panel.
    void ShowNet(QWidget *panel);
    // Re-applies the state of the current page: editing only in
    // administrator mode.
    void PageControlNetChange(QObject *sender = nullptr);
    // Editing controls are enabled (administrator mode when last applied).
    bool EditingEnabled = false;

    // The page "График" (the main chart's settings for this level).
    ChartSettingsPage *ChartPage = nullptr;
    QTabWidget *PageControlNet;
    QWidget *TabSheetChart;
};
