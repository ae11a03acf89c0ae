#pragma once

#include "chart/ChartFillJob.h"
#include "chart/ChartSettings.h"
#include "client/ClientRefresh.h"
#include "model/ViewInterfaces.h"

#include <QHash>
#include <QObject>
#include <QChartView>
#include <QLineSeries>
#include <QPointer>

class QCategoryAxis;
class QChart;
class QChartView;
class QLineSeries;
class QValueAxis;

// The main window's chart DBChartMain: a time axis, a value axis and one
// line series per channel. A channel's series is made the first time it is
// charted and kept for the channel: taking it off the chart never destroys
// it (the frames add and remove series on every selection); it is freed only
// when the channel leaves (ReleaseChannel, ReleaseAll).
//
// Stored rows reach a series thinned to what the plot can show (Decimator:
// twice as many time buckets as plot pixels); live points are appended.
// The time axis is the wall clock (LocalClock::ViewMSecs), as every view of
// stored times: a row stored in the hour summer time skips is drawn between
// 02:59 and 04:00, and live readings where the rows they are stored as are.
// The vertical axis is either fixed or follows the drawn points.
// GUI thread only.
class MainChart : public QObject, public IChartView, public IChartRowsView
{
    Q_OBJECT
public:
    explicit MainChart(QChartView *view, QObject *parent = nullptr);
    ~MainChart() override;

    QChartView *View() const { return m_view; }
    QChart *Chart() const;
    // Its values are LocalClock::ViewMSecs; its labels, wall-clock times.
    QCategoryAxis *TimeAxis() const { return m_time; }
    // The time axis' window and labels as shown (the wall clock, Qt::UTC).
    QDateTime TimeFrom() const;
    QDateTime TimeTo() const;
    QStringList TimeLabels() const;
    // The pattern the time labels are written in now.
    QString TimeFormat() const { return m_timeFormat; }
    QValueAxis *ValueAxis() const { return m_value; }
    // The axes' numbers and dates as the interface language writes them
    // (its decimal separator, no grouping; day before month): at the start
    // and again at each language switch.
    void ApplyLocale();

    // The channel's series, made on first use; null for a null channel.
    QLineSeries *Series(TLChannel *channel);
    QLineSeries *FindSeries(const TLChannel *channel) const;
    // The channel whose series is on the chart at index, in chart order.
    QList<TLChannel *> ShownChannels() const;
    bool IsShown(const TLChannel *channel) const;

    // Puts the channel's series at the end of the chart (once) with its title.
    void ShowChannel(TLChannel *channel, const QString &title);
    // Takes it off the chart; the series and its points stay with the channel.
    void HideChannel(TLChannel *channel);
    void HideAll();
    void ReleaseChannel(TLChannel *channel);
    void ReleaseAll();

    void ApplyStyle(TLChannel *channel, const ChartSettings::SeriesStyle &style);
    void SetMarks(bool on);  // value labels on every shown series
    void SetPoints(bool on); // point markers on every shown series
    bool Marks() const { return m_marks; }
    bool Points() const { return m_points; }

    // Theme entry of the chart pages, then the fixed look: no border, no
    // background gradient, no title, legend shown. 3D is kept but drawn flat.
    void ApplyTheme(int entry, bool threeD);
    bool ThreeD() const { return m_threeD; }
    int ThemeEntry() const { return m_themeEntry; }

    // Time axis: fixed, from now - span to now.
    void SetTimeWindow(double spanDays, const QDateTime &now = QDateTime::currentDateTime());
    double SpanDays() const { return m_spanDays; }
    // Left axis title; empty hides it.
    void SetLeftTitle(const QString &text);
    QString LeftTitle() const;
    // Vertical axis: automatic (following the points) or fixed.
    void SetLeftAutomatic(bool on);
    bool LeftAutomatic() const { return m_autoY; }
    void SetLeftMinimum(double v);
    void SetLeftMaximum(double v);
    double LeftMinimum() const;
    double LeftMaximum() const;

    // Reads the channels' stored rows of the last spanDays from the
    // measurement database on the fill job's thread (a bound query each)
    // and puts them, thinned, into their series as they arrive, in order;
    // the chart says it is loading meanwhile. A fill asked before and not
    // done is stale: dropped. Each channel gets its newest stored value and
    // row count with its rows; a channel whose read fails keeps its series
    // as it was, and the fill runs again when the main connection comes
    // back after a loss. Nothing is read without an open database.
    void StartFill(const QList<TLChannel *> &channels, double spanDays,
                   const QDateTime &now = QDateTime::currentDateTime());
    // The same, keeping the channels of the fill under way whose rows have
    // not arrived yet (the status refresh adds its channels to the
    // selection's fill), and leaving the channels' query and newest value
    // alone.
    void AddFill(const QList<TLChannel *> &channels, double spanDays,
                 const QDateTime &now = QDateTime::currentDateTime());
    // Drops the fill under way (its rows are never shown).
    void CancelFill();
    // A fill asked has not arrived in full yet.
    bool IsFilling() const;
    ChartFillJob &FillJob() { return m_fill; }
    // Time buckets for a fill: twice the plot's width in pixels.
    int BucketCount() const;

    // IChartView: a live reading of a channel whose series is on the chart.
    void AddPoint(TLChannel *channel, const QDateTime &x, double y) override;
    void RefreshMainChartWindow(TLChannel *channel) override;
    void ChannelGone(TLChannel *channel) override { ReleaseChannel(channel); }
    // IChartRowsView (the status refresh).
    bool HasSeries(const TLChannel *channel) const override;
    void FillStoredRows(const QList<TLChannel *> &channels, double spanDays) override;

    // Narrower than this the legend goes under the plot while its names
    // have LegendRowItemMinWidth each in one row; otherwise beside it, taking
    // at most LegendMaxShare of the view's width (never less than
    // LegendMinWidth). Longer names are elided, the full name the tool tip.
    static constexpr int LegendBesideMinWidth = 600;
    static constexpr int LegendRowItemMinWidth = 90;
    static constexpr double LegendMaxShare = 0.3;
    static constexpr int LegendMinWidth = 100;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void placeLegend();
    void attach(QLineSeries *series);
    void markLonePoint(QLineSeries *series) const;
    void detach(const QList<QLineSeries *> &series);
    void rescale();
    // The time axis' labels: as many as fit the plot's width, in a format
    // that tells them apart over the window's span.
    void fitTimeLabels();
    void fill(const QList<TLChannel *> &channels, double spanDays, const QDateTime &now, bool keep);
    void filled(quint64 ticket, const ChartFillRows &rows);
    void showLoading(bool on);

    QPointer<QChartView> m_view;
    // The view its filter watches, as the object the events name: a
    // QPointer's view may be half destroyed when an event comes.
    QObject *m_filtered = nullptr;
    QCategoryAxis *m_time = nullptr;
    QString m_timeFormat;
    QValueAxis *m_value = nullptr;
    QString m_dayMonth = QStringLiteral("dd.MM"); // of the interface language
    // Owned; a series on the chart dies with the chart when the window goes first.
    QHash<const TLChannel *, QPointer<QLineSeries>> m_series;
    bool m_marks = false;
    bool m_points = false;
    bool m_threeD = false;
    bool m_autoY = true;
    int m_themeEntry = 0;
    double m_spanDays = 1;
    bool m_fittingTime = false;
    int m_rightMargin = 0; // the chart's own right margin, before the last label's room
    ChartFillJob m_fill;
    // The channels of the fill under way, by id; a channel that leaves
    // leaves this too.
    struct Filling
    {
        TLChannel *Channel = nullptr;
        ChartFillRequest Request;
        bool SetsChannel = false; // its newest value and row count go to the channel
    };
    QList<Filling> m_filling;
    // The selection's last fill, and whether a channel's read of it failed:
    // it is read again once the database is back.
    QList<TLChannel *> m_lastFill;
    double m_lastFillSpan = 1;
    bool m_fillFailed = false;
    // How the chart was titled before it said it is loading.
    QString m_titleBefore;
    bool m_loading = false;
};
