#pragma once

#include <QFrame>

class ChartSettingsPage;
class FrameHost;
class QLineEdit;
class QPlainTextEdit;
class QTabWidget;
class ViewPeriodGroup;

// The network's property frame: its name (also the tree's top node) and
// description in section Net of Settings.ini, its view period (kept by the
// main window) and the network chart's settings. One instance for the run
// in the main window's right panel; only the administrator edits.
class TNetOptions : public QFrame
{
    Q_OBJECT
public:
    TNetOptions(FrameHost &host, QWidget *parent = nullptr);

    // Fills the frame from the settings and shows it; nothing without a panel.
    void ShowNet(QWidget *panel);
    // Applies the administrator rights (also on a switch of the mode).
    void PageControlNetChange(QObject *sender = nullptr);
    void NetNameChange();
    void NetDscrChange();
    void RefreshChart();
    void SetupChartAxes();

    static QString DefaultName();
    static QString DefaultDescription();
    // What the operator sees for a stored name or description: the built-in
    // default (stored in whatever language wrote it) reads in the interface's
    // language; anything the operator typed stands as it is.
    static QString ShownName(const QString &stored);
    static QString ShownDescription(const QString &stored);

    bool Filling = false;
    // The editing panels were enabled by the last fill or page change.
    bool EditingEnabled = false;

    QTabWidget *PageControlNet;
    QWidget *TabSheetInfo;
    QWidget *TabSheetParam;
    QWidget *TabSheetChart;
    QFrame *RzPanelInfo;
    QLineEdit *NetName;
    QPlainTextEdit *NetDscr;
    QFrame *RzPanelParam;
    ViewPeriodGroup *ViewPeriod;
    ChartSettingsPage *ChartPage;

private:
    void applyRights();

    FrameHost &m_host;
};
