#pragma once

#include <QDateTime>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QTimer>

#include "ClientReadJob.h"

#include <optional>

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
// error episode and the newest stored value of the view window from the
// measurement database, turns them into the channel's tile (text, colour,
// time, hint) on the monitor of the RunContext, and has the chart fill its
// series with the window's rows.
//
// The reads run off the GUI thread (ClientReadJob, an attachment of its own,
// one statement for many channels); the result comes back whole and is
// applied to the channels, tiles and tree labels a bounded slice per turn of
// the event loop. A newer refresh makes an older one's result stale.
//
// In client mode the instance polls nothing: a timer re-runs the main
// window's selection change every RefreshDB seconds, which refreshes the
// shown channels, and the tree labels of the channels under the selection
// show their stored state. A tick that comes while a refresh is still under
// way is skipped, so refreshes never pile up behind a slow server.
//
// GUI thread only. Nothing here reports to the user; a read that fails
// leaves the channels showing "---".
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
    // network ... 3 channel). Its status is read while the monitor is shown
    // and the channel has the monitor flag of the level; the tile is updated
    // when the result comes back, if the channel is not hidden and has a
    // tile; the chart series is refilled when the chart is shown and shows
    // the channel. Replaces any refresh under way. Returns at once.
    void RefreshMonitorChannel(int level, TLChannel *channel, const ClientViewState &view);
    // Refreshes every channel the selection shows (ShownChannels::ForRefresh)
    // in one read. Replaces any refresh under way. Returns at once.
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

    // One client-mode cycle (the timer's tick); skipped while a refresh is
    // under way.
    void TimerRefreshSeriesTimer();

    QTimer *Timer() const { return m_timer; }

    // A refresh is read or applied now.
    bool IsBusy() const;
    // Serves events until no refresh is under way, at most timeoutMs; false
    // when one still is (tests and benchmarks).
    bool Wait(int timeoutMs = 30000);
    // The database the reads attach to: the program's (Database::Attachment)
    // unless one is given here (benchmarks).
    void SetSource(const AttachParams &source) { m_source = source; }
    ClientReadJob &ReadJob() { return *m_job; }

signals:
    // The timer was switched on or off (the check mark of NOffLine).
    void RefreshActiveChanged(bool active);
    // Client mode changed (the caption's mark).
    void ClientModeChanged(bool on);
    // A refresh's result has been applied whole.
    void Refreshed();

private:
    // What a read was asked for.
    struct Asked
    {
        quint64 Ticket = 0;
        int Level = 0;
        ClientViewState View;
        QList<TLChannel *> Channels;
        // Each channel's LastRequestTime when asked: a reading processed
        // since is fresher than the database's, and keeps its tile.
        QList<QDateTime> Readings;
    };
    // A result being applied, a slice per turn.
    struct Applying
    {
        Asked What;
        ClientReadResult Result;
        QHash<int, ChannelReading> ById;
        qsizetype Next = 0;
        QString LanguageSuffix;
    };

    // Sorts the shown channels into those to read and those to chart, has
    // the chart filled and the read started.
    void refresh(int level, const QList<TLChannel *> &channels, const ClientViewState &view);
    void readFinished(const ClientReadResult &result);
    void applySlice(quint64 ticket);
    void applyChannel(const Applying &a, TLChannel *channel, const QDateTime &readingWhenAsked);
    void setActive(bool active);
    void setClientMode(bool on);

    RunContext &m_run;
    QPointer<QTimer> m_timer;
    IClientHost *m_host = nullptr;
    IChartRowsView *m_chart = nullptr;
    bool m_inTick = false;
    ClientReadJob *m_job = nullptr;
    std::optional<AttachParams> m_source;
    std::optional<Asked> m_asked;
    std::optional<Applying> m_applying;
};
