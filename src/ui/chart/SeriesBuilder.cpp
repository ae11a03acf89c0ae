/*
 * Turns the selected tree object and its level into the main chart's contents. Channels walks the
 * node for the level, Charted filters by the hide flag and the level's chart flag, Title joins
 * trimmed names, and SpanDays picks the object's period or the network span. SetupChartAxes
 * queries the channels that are not shown, starts one fill for the shown ones, and sets the left
 * title and the time window from a single span and now. RefreshChart then takes every series off
 * and puts the charted ones back in walk order, styled from the settings file. Every method reads
 * the level, node and looks last stored by SetObject and SetLooks.
 */
#include "SeriesBuilder.h"

#include "MainChart.h"

#include "Globals.h"
#include "IniFile.h"
#include "chart/AxisTitle.h"
#include "client/ChannelQueries.h"
#include "model/TLChannel.h"
#include "model/TLDevice.h"
#include "model/TLDomain.h"
#include "model/TreeNode.h"

namespace {

// Depth-first in child order: a node that carries a channel ends the walk there and its children
// are not visited; a null node adds nothing.
void collect(const TreeNode *node, std::vector<TLChannel *> &out)
{
    if (!node)
        return;
    if (TLChannel *c = node->Channel()) {
        out.push_back(c);
        return;
    }
    for (int i = 0; i < node->ChildCount(); ++i)
        collect(node->Child(i), out);
}

} // namespace

SeriesBuilder::SeriesBuilder(MainChart &chart) : m_chart(chart)
{
}

void SeriesBuilder::SetObject(ChartSettings::Level level, TreeNode *node)
{
    m_level = level;
    m_node = node;
}

void SeriesBuilder::SetLooks(bool marks, bool points)
{
    m_marks = marks;
    m_points = points;
}

std::vector<TLChannel *> SeriesBuilder::Channels() const
{
    std::vector<TLChannel *> out;
    if (!m_node)
        return out;
    // Net and Domain collect channels at any depth under the node. Device takes its device's
    // channels by index and skips null ones. A node without the level's object yields an empty
    // list.
    switch (m_level) {
    case ChartSettings::Net:
    case ChartSettings::Domain:
        collect(m_node, out);
        break;
    case ChartSettings::Device:
        if (TLDevice *d = m_node->Device())
            for (int i = 0; i < d->GetChannelCount(); ++i)
                if (TLChannel *c = d->GetChannel(i))
                    out.push_back(c);
        break;
    case ChartSettings::Channel:
        if (TLChannel *c = m_node->Channel())
            out.push_back(c);
        break;
    }
    return out;
}

bool SeriesBuilder::Charted(const TLChannel &channel) const
{
    // The Channel level charts its channel even when it is hidden; the other levels need the
    // channel not hidden and their own flag set.
    switch (m_level) {
    case ChartSettings::Net:
        return !channel.GetHide() && channel.GetChartNet();
    case ChartSettings::Domain:
        return !channel.GetHide() && channel.GetChartDom();
    case ChartSettings::Device:
        return !channel.GetHide() && channel.GetChartDev();
    case ChartSettings::Channel:
        return true;
    }
    return false;
}

QString SeriesBuilder::Title(const TLChannel &channel) const
{
    // Names keep the blanks they were typed with (a new domain is " "); the
    // legend shows them without.
    const TLDevice *device = channel.GetDevice();
    // Example: at Net, a device "D1" in domain " North " with a channel "T" gives "North: D1: T";
    // a device without a domain gives ": D1: T".
    const QString sep = QStringLiteral(": ");
    const QString dev = device ? device->NAME_SHORT.trimmed() : QString();
    const QString name = channel.GetName().trimmed();
    switch (m_level) {
    case ChartSettings::Net: {
        const TLDomain *domain = device ? device->GetDomain() : nullptr;
        return (domain ? domain->GetName().trimmed() : QString()) + sep + dev + sep + name;
    }
    case ChartSettings::Domain:
    case ChartSettings::Channel:
        return dev + sep + name;
    case ChartSettings::Device:
        return name;
    }
    return name;
}

double SeriesBuilder::SpanDays() const
{
    // Falls back to the network span when there is no node, or when the node lacks the level's
    // object.
    if (!m_node)
        return NetSpan();
    switch (m_level) {
    case ChartSettings::Net:
        return NetSpan();
    case ChartSettings::Domain:
        return m_node->Domain() ? m_node->Domain()->PeriodDays() : NetSpan();
    case ChartSettings::Device:
        return m_node->Device() ? m_node->Device()->PeriodDays() : NetSpan();
    case ChartSettings::Channel:
        return m_node->Channel() ? m_node->Channel()->PeriodDays() : NetSpan();
    }
    return NetSpan();
}

void SeriesBuilder::QueryChannelLog(TLChannel *channel)
{
    // Channels the level does not chart are never queried; the query window starts SpanDays before
    // the current time.
    if (!channel || !Charted(*channel))
        return;
    ChannelQueries::Measurements(channel->CHANNEL_ID,
                                 ChannelQueries::WindowStart(QDateTime::currentDateTime(), SpanDays()))
        .ApplyTo(channel);
    channel->LoadLastDbValue();
}

void SeriesBuilder::SetupChartAxes()
{
    // Span and now are taken once, so the fill and the time window cover the same interval.
    const double span = SpanDays();
    const QDateTime now = QDateTime::currentDateTime();
    AxisTitle title;
    QList<TLChannel *> shown;
    for (TLChannel *channel : Channels()) {
        // A shown series reads its rows off the GUI thread, which also gives
        // the channel its newest value; the others only run the query.
        if (Charted(*channel) && m_chart.IsShown(channel))
            shown.append(channel);
        else
            QueryChannelLog(channel);
        // Every channel of the object adds to the axis title, including hidden and uncharted ones.
        title.Add(*channel);
    }
    // A new period or object: a fill still under way is stale.
    m_chart.StartFill(shown, span, now);
    m_chart.SetLeftTitle(title.Text());
    m_chart.SetTimeWindow(span, now);
}

void SeriesBuilder::ShowChannelSeries(TLChannel *channel)
{
    // Without the chart button this changes nothing on the chart, even for an uncharted channel.
    if (!channel || !ChartShown())
        return;
    if (!Charted(*channel)) {
        m_chart.HideChannel(channel);
        channel->CloseQuery();
        return;
    }
    // The settings file is opened again on every call.
    IniFile ini(Globals::SettingsFile);
    // The channel's own chart shows what its frame shows (navy when no
    // colour is stored); the other charts draw and keep a colour of their own.
    const ChartSettings::SeriesStyle style = m_level == ChartSettings::Channel
                                                 ? ChartSettings::ReadStyle(ini, channel->CHANNEL_ID)
                                                 : ChartSettings::ReadStyleForChart(ini, channel->CHANNEL_ID);
    m_chart.ApplyStyle(channel, style);
    m_chart.ShowChannel(channel, Title(*channel));
    // Marks and points apply to every shown series, so they are set again after each addition to
    // cover the new one.
    m_chart.SetMarks(m_marks);
    m_chart.SetPoints(m_points);
}

void SeriesBuilder::RefreshChart()
{
    if (!ChartShown())
        return;
    // ShowChannel appends a series only once, so taking everything off first is what puts the
    // series back in walk order.
    m_chart.HideAll();
    for (TLChannel *channel : Channels())
        ShowChannelSeries(channel);
}
