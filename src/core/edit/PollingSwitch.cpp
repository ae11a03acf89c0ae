/*
 * Switches polling of a domain, device or channel on or off. Each switch sets the object's
 * DoRequest flag, saves its settings and updates its state and tree labels. Devices are started or
 * stopped only while pollingRuns holds. A domain switch walks its node's device children and
 * applies the same updates to each device that SwitchDevice does for one.
 */
#include "PollingSwitch.h"

#include "model/RunContext.h"
#include "model/TLChannel.h"
#include "model/TLDevice.h"
#include "model/TLDomain.h"
#include "model/TreeNode.h"

namespace {

bool pollingRuns(const RunContext &run)
{
    // Client mode counts as not running, so devices are never started or stopped there.
    return run.IsPollingOn() && !run.ClientMode;
}

void relabelChannels(TLDevice *device)
{
    TreeNode *node = device->GetNode();
    const int shown = node ? node->ChildCount() : 0;
    // The loop is bounded by both the node's child count and the channel count; a device with no
    // node relabels nothing.
    for (int i = 0; i < shown && i < device->GetChannelCount(); ++i) {
        TLChannel *channel = device->GetChannel(i);
        if (!channel->GetHide())
            channel->SetLabel(channel->GetName());
    }
}

} // namespace

void PollingSwitch::SwitchDomain(RunContext &run, TLDomain *domain, bool on)
{
    if (!domain)
        return;
    if (on) {
        domain->SetDoRequest(1);
        domain->SetState(TLDomain::StateNormal);
    } else {
        domain->SetDoRequest(0); // stops its devices
        domain->SetState(TLDomain::StateOff);
    }
    domain->SaveSettings();

    TreeNode *node = domain->GetNode();
    for (int i = 0; node && i < node->ChildCount(); ++i) {
        TreeNode *deviceNode = node->Child(i);
        TLDevice *device = deviceNode->Device();
        if (!device)
            continue;
        // With polling not running, the device node is only marked cut to show the off state, and
        // nothing is started or stopped.
        if (!pollingRuns(run)) {
            deviceNode->SetCut(!domain->DoRequest);
        } else if (domain->DoRequest) {
            device->Start();
        } else {
            device->Stop();
            device->SetLabel(device->NAME_SHORT);
        }
        relabelChannels(device);
        // Only devices whose own flag is set get a new state: StateOff under an off domain,
        // StateOk otherwise.
        if (device->DoRequest)
            device->SetState(domain->State == TLDomain::StateOff ? TLDevice::StateOff : TLDevice::StateOk);
    }
}

void PollingSwitch::SwitchDevice(RunContext &run, TLDevice *device, bool on)
{
    if (!device)
        return;
    device->SetDoRequest(on ? 1 : 0);
    device->SaveSettings();
    // This uses IsPollingOn rather than pollingRuns, so in client mode with polling on a
    // switched-on device shows StateOk.
    device->SetState(on && run.IsPollingOn() ? TLDevice::StateOk : TLDevice::StateOff);
    device->SetLabel(device->NAME_SHORT);
    for (int i = 0; i < device->GetChannelCount(); ++i) {
        TLChannel *channel = device->GetChannel(i);
        if (channel->GetHide())
            continue;
        channel->SetLabel(channel->GetName());
        channel->SetState(TLChannel::StateOk);
    }
    // Off polling or client mode ends here, with the flag, setting and look already changed.
    if (!pollingRuns(run))
        return;
    if (device->DoRequest)
        device->Start();
    else
        device->Stop();
}

void PollingSwitch::SwitchChannel(TLChannel *channel, bool on)
{
    if (!channel)
        return;
    channel->SetDoRequest(on);
    channel->SaveSettings();
    // Switching off resets the channel's state to Ok; switching on keeps whatever state it had.
    if (!on)
        channel->SetState(TLChannel::StateOk);
    channel->SetLabel(channel->GetName());
}
