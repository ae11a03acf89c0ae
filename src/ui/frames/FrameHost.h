#pragma once

#include <QString>

class MainChart;
class RunContext;

// What the four property frames need of the main window, and nothing more:
// its run, its state that outlives a frame (page indexes, the device fill
// guard, the network's view period, the chart's time span), its views and
// the few operations the frames start there. The main window implements it;
// tests hand the frames a host of their own.
class FrameHost
{
public:
    virtual ~FrameHost() = default;

    // The run: object tree, polling state, client mode, monitor, sound.
    virtual RunContext *FrameRun() const = 0;

    // The main window's guard against showing a device while the device
    // frame still fills itself.
    virtual bool DeviceFrameFillGuard() const = 0;
    virtual void SetDeviceFrameFillGuard(bool on) = 0;

    // Active pages of the channel and device frames, kept across selections
    // (and runs: the main window stores them).
    enum class Frame { Channel, Device };
    virtual int FramePageIndex(Frame frame) const = 0;
    virtual void SetFramePageIndex(Frame frame, int index) = 0;

    // The time span (days) the chart's time axis shows.
    virtual void SetViewSpan(double days) = 0;
    // The network's view period, kept by the main window.
    virtual void NetViewPeriod(int &count, int &unit) const = 0;
    virtual void SetNetViewPeriod(int count, int unit) = 0;
    virtual void LoadNetViewPeriod() = 0;
    virtual void SaveNetViewPeriod() = 0;

    // The tree popup's polling item: captioned for polling on or off.
    virtual void SetTreeEnableCaption(bool pollingOn) = 0;
    // The chart view is on (its tool button down).
    virtual bool ChartViewOn() const = 0;
    // The main chart, or null where there is none.
    virtual MainChart *FrameChart() const = 0;

    // A new monitor for the selection.
    virtual void RebuildMonitor() = 0;
    // The selection handling again for the selected node (shows its frame).
    virtual void ReshowSelection() = 0;
    // The whole network again from the database.
    virtual void ReloadNetwork() = 0;
    // A serial port of that name is present now.
    virtual bool ComPortPresent(const QString &name) = 0;

    // A warning box; returns once it is answered.
    virtual void FrameWarning(const QString &text, const QString &title) = 0;
    // A file chosen in an open dialog (dir: where it starts, proposed: the
    // file name offered), empty when the operator cancels.
    virtual QString ChooseOpenFile(const QString &title, const QString &dir, const QString &filter,
                                   const QString &proposed) = 0;
};
