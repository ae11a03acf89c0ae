#pragma once

#include <vector>

class RunContext;
class TLChannel;
class TreeNode;

// Which channels the views show for the selected tree node. Levels: 0 the
// network, 1 a domain, 2 a device, 3 a channel.
namespace ShownChannels {

// The channel's monitor flag of the level (MonitorNet ... MonitorCh).
bool MonitorFlag(const TLChannel &channel, int level);
// The channel's chart flag of the levels 0 to 2 (ChartNet ... ChartDev);
// false at level 3, where the chart shows the selected channel only.
bool ChartFlag(const TLChannel &channel, int level);

// The monitor's tiles for the selection, in tile order: channels that are
// not hidden and have the monitor flag of the selected level. Network: the
// root domain's domains in their order, the device nodes under each domain's
// node and the channel nodes under each device's node, in tree order.
// Domain: the device nodes under it and their channel nodes. Device: its
// channels in channel order (none without a description). Channel: the
// channels of its device, as for a device. Empty without a selection.
std::vector<TLChannel *> ForMonitor(const TreeNode *selected, const RunContext *run);

// The days the views show for the selected node (the main window's
// ViewSpan): the network's view period (unit, count of [GLOBAL_NET]), or the
// domain's, device's or channel's own period. current when there is no node
// or it shows nothing.
double ViewSpan(const TreeNode *selected, int netIntervalMeas, int netInterval, double current);

// Sets MonitorTile of every channel of every device of the network to -1.
void ForgetTiles(const RunContext &run);

// The channels a selection change refreshes from the database, each once:
// those with the monitor flag of the level (monitor shown) or the chart flag
// of the level (chart shown; at channel level the selected channel), walked
// as the monitor walks them. Nothing when neither view is shown.
std::vector<TLChannel *> ForRefresh(const TreeNode *selected, const RunContext *run, bool monitorShown,
                                   bool chartShown);

} // namespace ShownChannels
