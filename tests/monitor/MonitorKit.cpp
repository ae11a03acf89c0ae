/*
 * Builds what the monitor tests share: globals aimed at the test's settings with a chart folder
 * created under them, and a tree of network, domain, device and visible-channel nodes, each bound
 * back to its model object. fillTree needs the network already built, and networkNode reads its
 * result.
 */
#include "MonitorKit.h"

#include "ProgramSetup.h"
#include "TestEnv.h"

#include "Globals.h"
#include "model/RunContext.h"
#include "model/TLChannel.h"
#include "model/TLDevice.h"
#include "model/TLDispatcher.h"
#include "model/TLDomain.h"
#include "model/TreeNode.h"

#include <QDir>

namespace MonitorKit {

void setupGlobals(const TestEnv &env)
{
    ProgramSetup::settingsWithBuiltInTexts(env);
    // The chart folder lives under the settings folder; mkpath also creates missing parents.
    Globals::SetChartDir = Globals::SettingsDir + QStringLiteral("SetChart/");
    QDir().mkpath(Globals::SetChartDir);
}

void fillTree(RunContext &run)
{
    TreeNode *net = run.DevicesList.AddChild(QStringLiteral("Сеть"));
    TLDomain *root = run.RootDomain.get();
    for (int d = 0; d < root->GetDomainCount(); ++d) {
        TLDomain *domain = root->GetDomain(d);
        TreeNode *dn = net->AddChild(domain->NAME);
        domain->SetNode(dn);
        // Each domain scans every device, so a device whose Domain matches no listed domain gets
        // no node.
        for (int i = 0; i < run.PollDispatcher->GetDeviceCount(); ++i) {
            TLDevice *dev = run.PollDispatcher->GetDevice(i);
            if (dev->Domain != domain)
                continue;
            dev->SetNode(dn->AddChild(dev->NAME_SHORT));
            for (int c = 0; c < dev->GetChannelCount(); ++c) {
                TLChannel *ch = dev->GetChannel(c);
                if (!ch->GetHide())
                    ch->SetNode(dev->GetNode()->AddChild(ch->NAME));
            }
        }
    }
}

TreeNode *networkNode(RunContext &run)
{
    // Only meaningful after fillTree, whose network node is the first child.
    return run.DevicesList.Child(0);
}

TLDevice *device(RunContext &run, int deviceIdx)
{
    // Null when no dispatcher exists.
    return run.PollDispatcher ? run.PollDispatcher->FindDevice(deviceIdx) : nullptr;
}

TLChannel *channel(RunContext &run, int channelId)
{
    if (!run.PollDispatcher)
        return nullptr;
    // Linear scan of every device's channels; the first channel with the id wins, null when none
    // matches.
    for (int i = 0; i < run.PollDispatcher->GetDeviceCount(); ++i) {
        TLDevice *dev = run.PollDispatcher->GetDevice(i);
        for (int c = 0; c < dev->GetChannelCount(); ++c)
            if (dev->GetChannel(c)->CHANNEL_ID == channelId)
                return dev->GetChannel(c);
    }
    return nullptr;
}

} // namespace MonitorKit
