#pragma once

class RunContext;
class TLChannel;
class TLDevice;
class TLDomain;

// Switching polling of a domain, a device or a channel on or off: the
// object's flag, its stored setting, its state and look in the tree, and
// starting or stopping it when polling runs. One place for the tree's popup
// item and the check boxes of the property frames. GUI thread.
namespace PollingSwitch {

void SwitchDomain(RunContext &run, TLDomain *domain, bool on);
void SwitchDevice(RunContext &run, TLDevice *device, bool on);
void SwitchChannel(TLChannel *channel, bool on);

} // namespace PollingSwitch
