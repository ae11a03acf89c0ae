#pragma once

#include <QDateTime>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QTimer>

class RunContext;
class TLChannel;
class TreeNode;

// What the main window tells the refresh about its views.
struct ClientViewState
{
    bool MonitorShown = true; // BtnViewMonitor down
    bool ChartShown = true;   // BtnViewChart down
    double ViewSpan = 1;      // days of the window the views show (ViewSpan)
};

// The main window as the client-mode cycle needs it. GUI thread.
class IClientHost
{
public:
    virtual ~IClientHost() = default;
    // The device tree's selected node, or null.
    virtual TreeNode *SelectedNode() = 0;
    // Selects the node at the top-left corner of the tree's client area (the
    // first visible node) and returns it; null when the tree shows none.
    virtual TreeNode *SelectFirstVisibleNode() = 0;
    // The selection change for node (DevicesListChange): shows its frame,
    // rebuilds the monitor and refreshes the shown channels, through
    // ClientRefresh::RefreshShownChannels.
    virtual void DevicesListChange(TreeNode *node) = 0;
};

// The main chart as the status refresh fills it from the database.
class IChartRowsView
{
public:
    virtual ~IChartRowsView() = default;
    // The channel's series is on the main chart now.
    virtual bool HasSeries(const TLChannel *channel) const = 0;
    // Refills the channels' series from their stored rows of the window of
    // spanDays that ends now. The rows are read off the GUI thread and
    // reach the series later, in the order asked; channels asked before
    // whose rows have not arrived yet are still filled.
    virtual void FillStoredRows(const QList<TLChannel *> &channels, double spanDays) = 0;
};

// Channel status from the database and client mode.
//
// For each channel a selection shows, the refresh reads the newest open
// error episode and the stored values of the view window from the
// measurement database (through the channel's query, TLChannel::
// LoadLastErrorCode / LoadLastDbValue, on the program's Database), turns
// them into the channel's tile (text, colour, time, hint) on the monitor of
// the RunContext, and hands the rows to the chart's series.
//
// In client mode the instance polls nothing: a timer re-runs the main
// window's selection change every RefreshDB seconds, which refreshes the
// shown channels, and the tree labels of the channels under the selection
// show their stored state. The timer is never re-entered: it is off while a
// refresh runs and the next tick comes a full interval after it.
//
// GUI thread only. Nothing here reports to the user; a query that fails
// leaves the channel showing "---".
class ClientRefresh : public QObject
{
    Q_OBJECT
public:
    // timer: the main window's TimerRefreshSeries, or null for a timer of
    // its own. Its timeout runs TimerRefreshSeriesTimer.
    explicit ClientRefresh(RunContext &run, QTimer *timer = nullptr, QObject *parent = nullptr);
    ~ClientRefresh() override;

    void SetHost(IClientHost *host) { m_host = host; }
    void SetChartRows(IChartRowsView *view) { m_chart = view; }

    // Refreshes one channel from the database for a selection of level (0
    // network ... 3 channel). The database is read while the monitor is
    // shown (and always in client mode); the tile is updated when the
    // channel is not hidden, has a tile and the monitor flag of the level;
    // the chart series when the chart is shown and shows the channel.
    void RefreshMonitorChannel(int level, TLChannel *channel, const ClientViewState &view);
    // Refreshes every channel the selection shows (ShownChannels::ForRefresh).
    void RefreshShownChannels(TreeNode *selected, const ClientViewState &view);

    // Client mode (RunContext::ClientMode). Switching it does not touch the
    // timer: a running refresh stops at its next tick once it is off.
    bool IsClientMode() const;
    void SetClientMode(bool on);

    // The refresh period in seconds (RefreshDB); below 1 counts as 1.
    void SetInterval(int seconds);
    int Interval() const;

    // Polling start in client mode: one refresh now, then the timer.
    void StartRefresh();
    // Polling stop in client mode: the timer stops.
    void StopRefresh();
    // The hidden "Работать автономно" item: the timer on when it was off and
    // off when it was on; client mode follows it. Returns the new state.
    bool NOffLineClick();
    bool IsRefreshActive() const;

    // One client-mode cycle (the timer's tick).
    void TimerRefreshSeriesTimer();

    QTimer *Timer() const { return m_timer; }

signals:
    // The timer was switched on or off (the check mark of NOffLine).
    void RefreshActiveChanged(bool active);
    // Client mode changed (the caption's mark).
    void ClientModeChanged(bool on);

private:
    // The monitor's part of RefreshMonitorChannel; true when the chart is
    // to get the channel's rows.
    bool refreshChannel(int level, TLChannel *channel, const ClientViewState &view);
    void setActive(bool active);
    void setClientMode(bool on);

    RunContext &m_run;
    QPointer<QTimer> m_timer;
    IClientHost *m_host = nullptr;
    IChartRowsView *m_chart = nullptr;
    bool m_inTick = false;
};
