/*
 * Walks the channels under a selected tree node and picks, by each channel's per-level monitor and
 * chart flags, which ones the monitor shows and which ones a refresh reads. Both pickers go
 * through channelsUnder, which chooses the walk by level: tree nodes for the network and a domain,
 * the device's channel list for a device or a channel. It also gives the view span of a selection
 * and resets every channel's tile index across the poll dispatcher's devices.
 */
#include "ShownChannels.h"

#include "model/DDevice.h"
#include "model/RunContext.h"
#include "model/TLChannel.h"
#include "model/TLDevice.h"
#include "model/TLDispatcher.h"
#include "model/TLDomain.h"
#include "model/TreeNode.h"

#include <functional>

namespace ShownChannels {

namespace {

using Visit = std::function<void(TLChannel *)>;

// The channel nodes under a device node, in tree order.
void channelsOfDeviceNode(const TreeNode *deviceNode, const Visit &visit)
{
    // A node without a device yields nothing, and children that are not channel nodes are skipped.
    if (!deviceNode || !deviceNode->Device())
        return;
    for (int i = 0; i < deviceNode->ChildCount(); ++i)
        if (TLChannel *channel = deviceNode->Child(i)->Channel())
            visit(channel);
}

// The device nodes under a domain node and their channel nodes.
void channelsOfDomainNode(const TreeNode *domainNode, const Visit &visit)
{
    if (!domainNode)
        return;
    for (int i = 0; i < domainNode->ChildCount(); ++i)
        channelsOfDeviceNode(domainNode->Child(i), visit);
}

// A device's channels in channel order; none without its description.
void channelsOfDevice(const TLDevice *device, const Visit &visit)
{
    // Without a description model no channel is visited, whatever the channel count says.
    if (!device || !device->GetDescriptionModel())
        return;
    for (int i = 0; i < device->GetChannelCount(); ++i)
        if (TLChannel *channel = device->GetChannel(i))
            visit(channel);
}

const TLDevice *deviceOfChannelNode(const TreeNode *node)
{
    // A null node or a node without a channel gives null, which channelsOfDevice turns into no
    // channels.
    const TLChannel *channel = node ? node->Channel() : nullptr;
    return channel ? channel->GetDevice() : nullptr;
}

// Every channel the selection holds, in the views' order: the network by the
// root domain's domains (or the node's children without a root), a domain
// by its nodes, a device and a channel by the device's channel list.
void channelsUnder(const TreeNode *selected, const RunContext *run, const Visit &visit)
{
    switch (selected->Level()) {
    case 0:
        // With a root domain the order comes from its domain list rather than from the network
        // node's children.
        if (run && run->RootDomain) {
            const TLDomain &root = *run->RootDomain;
            for (int i = 0; i < root.GetDomainCount(); ++i)
                if (const TLDomain *domain = root.GetDomain(i))
                    channelsOfDomainNode(domain->GetNode(), visit);
        } else {
            for (int i = 0; i < selected->ChildCount(); ++i)
                channelsOfDomainNode(selected->Child(i), visit);
        }
        break;
    case 1:
        channelsOfDomainNode(selected, visit);
        break;
    case 2:
        channelsOfDevice(selected->Device(), visit);
        break;
    case 3:
        // The whole device is walked, so the selected channel's siblings are visited too; the
        // callers' flags decide which of them are kept.
        channelsOfDevice(deviceOfChannelNode(selected), visit);
        break;
    // Any other level visits nothing, so both pickers then return an empty list.
    default:
        break;
    }
}

} // namespace

bool MonitorFlag(const TLChannel &channel, int level)
{
    switch (level) {
    case 0:
        return channel.GetMonitorNet();
    case 1:
        return channel.GetMonitorDom();
    case 2:
        return channel.GetMonitorDev();
    case 3:
        return channel.GetMonitorCh();
    default:
        return false;
    }
}

bool ChartFlag(const TLChannel &channel, int level)
{
    switch (level) {
    case 0:
        return channel.GetChartNet();
    case 1:
        return channel.GetChartDom();
    case 2:
        return channel.GetChartDev();
    // Level 3 has no chart flag; ForRefresh replaces it there with the selected channel itself.
    default:
        return false;
    }
}

std::vector<TLChannel *> ForMonitor(const TreeNode *selected, const RunContext *run)
{
    std::vector<TLChannel *> out;
    if (!selected)
        return out;
    const int level = selected->Level();
    const Visit take = [&](TLChannel *channel) {
        // Unlike ForRefresh, this walk also drops hidden channels.
        if (channel && !channel->GetHide() && MonitorFlag(*channel, level))
            out.push_back(channel);
    };
    channelsUnder(selected, run, take);
    return out;
}

double ViewSpan(const TreeNode *selected, int netIntervalMeas, int netInterval, double current)
{
    if (!selected)
        return current;
    switch (selected->Level()) {
    case 0:
        return PeriodToDays(netIntervalMeas, netInterval);
    case 1:
        // A node whose domain, device or channel is missing keeps the current span.
        return selected->Domain() ? selected->Domain()->PeriodDays() : current;
    case 2:
        return selected->Device() ? selected->Device()->PeriodDays() : current;
    case 3:
        return selected->Channel() ? selected->Channel()->PeriodDays() : current;
    default:
        return current;
    }
}

void ForgetTiles(const RunContext &run)
{
    // Without a poll dispatcher no tile index changes; null devices and null channels are skipped
    // below.
    if (!run.PollDispatcher)
        return;
    const TLDispatcher &dispatcher = *run.PollDispatcher;
    for (int d = 0; d < dispatcher.GetDeviceCount(); ++d) {
        const TLDevice *device = dispatcher.GetDevice(d);
        if (!device)
            continue;
        for (int c = 0; c < device->GetChannelCount(); ++c)
            if (TLChannel *channel = device->GetChannel(c))
                channel->MonitorTile = -1;
    }
}

std::vector<TLChannel *> ForRefresh(const TreeNode *selected, const RunContext *run, bool monitorShown, bool chartShown)
{
    std::vector<TLChannel *> out;
    if (!selected)
        return out;
    const int level = selected->Level();
    const TLChannel *selectedChannel = selected->Channel();
    const Visit take = [&](TLChannel *channel) {
        if (!channel)
            return;
        // Selecting channel B of a device with channels A, B and C walks all three: only B is
        // charted, while A and C are kept only if the monitor is shown and they have MonitorCh
        // set.
        const bool chart = level == 3 ? channel == selectedChannel : ChartFlag(*channel, level);
        // Only what a view shows is read: a channel on neither the monitor
        // nor the chart costs no query, in client mode as well.
        const bool shown = (monitorShown && MonitorFlag(*channel, level)) || (chartShown && chart);
        if (shown)
            out.push_back(channel);
    };
    channelsUnder(selected, run, take);
    return out;
}

} // namespace ShownChannels
