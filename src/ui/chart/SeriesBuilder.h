#pragma once

#include "chart/ChartSettings.h"

#include <functional>
#include <vector>

class MainChart;
class TLChannel;
class TreeNode;

// Builds the main chart for the selected tree object: which channels it
// charts, how their series are titled and styled, their stored rows over the
// object's view period, the value-axis title and the time window. One
// builder serves the four levels; the property frames and the selection
// call it.
//
//   network: every channel under the network node in tree order, charted
//            when not hidden and ChartNet is set, titled "domain: device: name";
//   domain:  the channels of its devices, ChartDom, "device: name";
//   device:  its channels in order, ChartDev, "name";
//   channel: the channel alone, "device: name".
class SeriesBuilder
{
public:
    explicit SeriesBuilder(MainChart &chart);

    // The chart button (BtnViewChart down): without it series are neither
    // added nor removed, but queries, axes and looks are still applied.
    std::function<bool()> ChartShown = [] { return true; };
    // The network's span in days (the main window's view period of the network).
    std::function<double()> NetSpan = [] { return 1.0; };

    void SetObject(ChartSettings::Level level, TreeNode *node);
    ChartSettings::Level Level() const { return m_level; }
    TreeNode *Node() const { return m_node; }
    void SetLooks(bool marks, bool points);

    // Every channel of the object in walk order, hidden ones included.
    std::vector<TLChannel *> Channels() const;
    bool Charted(const TLChannel &channel) const;
    QString Title(const TLChannel &channel) const;
    double SpanDays() const;

    // The channel's query over the span, run (its newest value and count).
    void QueryChannelLog(TLChannel *channel);
    // Queries every channel, has the shown series filled (their rows are
    // read off the GUI thread and arrive later), sets both axes.
    void SetupChartAxes();
    // Adds the channel's series (styled) or takes it off when it is hidden
    // or not charted.
    void ShowChannelSeries(TLChannel *channel);
    // All series off, then every charted channel's series on, in order.
    void RefreshChart();

private:
    MainChart &m_chart;
    ChartSettings::Level m_level = ChartSettings::Net;
    TreeNode *m_node = nullptr;
    bool m_marks = false;
    bool m_points = false;
};
