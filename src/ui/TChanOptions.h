#pragma once

#include <QFrame>

class ChartSettingsPage;
class QTabWidget;
class TLChannel;

// The channel properties frame: one instance for the run, shown in the main
// window's right panel while a node of its level is selected. Its pages are
// filled by their own work; the main window creates it, selects its first
// page, hides it and re-texts it on a language switch.
class TChanOptions : public QFrame
{
    Q_OBJECT
public:
    explicit TChanOptions(QWidget *parent = nullptr);

    // Fills the frame from its object and makes it visible in panel; nothing
    // without a panel or channel.
    void ShowChannel(QWidget *panel, TLChannel *channel);
    // Re-applies the state of the current page: editing only in
    // administrator mode.
    void PageControlChange(QObject *sender = nullptr);

    // What the frame shows; cleared when the network is rebuilt.
    TLChannel *Channel = nullptr;
    // Editing controls are enabled (administrator mode when last applied).
    bool EditingEnabled = false;

    // The page "График" (the main chart's settings for this level).
    ChartSettingsPage *ChartPage = nullptr;
    QTabWidget *PageControl;
    QWidget *TabSheetParams;
    QWidget *TabSheetChData;
    QWidget *TabSheetChart;
};
