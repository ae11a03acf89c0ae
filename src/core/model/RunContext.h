#pragma once

#include "PollRequest.h"
#include "TreeNode.h"
#include "lCP.h"
#include "poll/RingOverflow.h"

#include <QObject>
#include <QString>

#include <array>
#include <atomic>
#include <memory>
#include <vector>

class TLDispatcher;
class TLDomain;
class TLDevice;
class ITreeObserver;
class IMonitorView;
class IMessageView;
class ISoundOutput;
class IAlarmSender;
class IChartView;
class StoredDataDeletion;
class ChannelNewestReads;
class IChannelFrameView;
class ILampView;
class IImportFrameView;
class QTimer;

// The run's shared objects: the request rings, the port slots, the
// dispatcher and the root domain with the device tree, the polling state and
// the views the core reports to. The main window owns exactly one (made with
// new: the rings are large) and everything else reaches it through
// RunContext::current(). GUI thread, except the rings' consumer side, the
// port slots (under their locks) and IsPollingOn().
class RunContext : public QObject
{
    Q_OBJECT
public:
    explicit RunContext(QObject *parent = nullptr);
    ~RunContext() override;

    // The one living RunContext, or null.
    static RunContext *current();

    // Request rings (producer: the GUI thread).
    ModbusPollRing RtuRing;
    ModbusPollRing EthRing;
    FilePollRing FileRing;
    // What the Modbus rings refused while full.
    RingOverflow RtuOverflow{"RTU"};
    RingOverflow EthOverflow{"TCP"};

    // Slot n serves COMn; slot 0 the devices without a COM number.
    std::array<lCP, lCP::SlotCount> PortSlots;
    // The slot of a port number, or null outside 0..255.
    lCP *PortSlot(int number);

    std::unique_ptr<TLDispatcher> PollDispatcher;
    std::unique_ptr<TLDomain> RootDomain;
    // The device tree: an invisible root whose child is the network node.
    TreeNode DevicesList;

    // Rebuilds the network: frees the previous devices, tree nodes and
    // domains (in that order), creates the dispatcher (which opens the
    // databases) and the root domain, and loads the domains and devices.
    // False, with error set and no network, when the databases cannot be
    // opened or fail while the network loads (SafeModeFlag is then set; the
    // message names the database and the engine's reason): a network read
    // only in part is never left. The tree itself is filled by the main
    // window.
    bool BuildNetwork(QString *error = nullptr);
    // The last BuildNetwork failed because the measurement database's server
    // did not answer (before or during the load): trying again later may
    // succeed, which a wrong path, account, password or file never does.
    bool ServerAway() const { return m_serverAway; }
    // ... because the database is shut down (gfix -shut): someone may bring
    // it online, so it is waited for too, and named as shut down.
    bool DatabaseShutDown() const { return m_shutDown; }
    // Frees devices, tree nodes and domains of the current network.
    void ClearNetwork();

    // A client station only shows what another one stores: its Start and
    // Stop run the refresh from the database, and no device of it is asked.
    bool ClientMode = false;

    // Polling runs exactly while the main window's StartAutoRequest action is
    // disabled; the main window keeps this equal to that.
    bool IsPollingOn() const { return PollingOn.load(std::memory_order_acquire); }
    // Devices are asked for values: polling runs and this is not a client
    // station. Every countdown and hand-back asks this before it sets a
    // request going. GUI thread (ClientMode is the GUI thread's).
    bool DevicesPolled() const { return IsPollingOn() && !ClientMode; }
    void SetPollingOn(bool on)
    {
        if (on && !PollingOn.exchange(true, std::memory_order_acq_rel))
            Starts.fetch_add(1, std::memory_order_acq_rel);
        else if (!on)
            PollingOn.store(false, std::memory_order_release);
    }
    // How often polling has been started: what the workers learn about a
    // device lasts until the next start. Any thread.
    quint64 PollingStarts() const { return Starts.load(std::memory_order_acquire); }

    // The countdowns' settings, read from the application's options
    // (GlobalOptions) so that the settings dialog and the run never disagree.
    int CountReplyAnswer() const;
    int IntervalReplyAnswer() const;

    // Texts of the countdown labels; reloaded on every language switch.
    QString MsgPollText;
    QString MsgRePollText;
    QString MsgFromText;
    void ReloadTexts();
    // Says the status parts of the labels on screen again, in the language
    // now in use (after a switch; the settings already name the language).
    void RetextStatuses();

    // Views; null = none.
    IMonitorView *Monitor = nullptr;
    IMessageView *Messages = nullptr;
    ISoundOutput *Sound = nullptr;
    IAlarmSender *AlarmSender = nullptr;
    IChartView *Charts = nullptr;
    IChannelFrameView *ChannelFrame = nullptr;
    ILampView *Lamps = nullptr;
    IImportFrameView *ImportFrame = nullptr;

    // Frees a device that has left the network as soon as no ring holds a
    // request of it; until then it is retired (timers off, no node, no
    // domain) and hand-backs leave it alone.
    void Dispose(std::unique_ptr<TLDevice> device);
    // Devices waiting to be freed.
    int PendingDisposals() const { return int(Graveyard.size()); }

    // Deletions of stored data the tree edits asked for; they run on a
    // thread of their own and outlive whoever asked.
    StoredDataDeletion &Deletions();
    // Tries to free the waiting devices now; returns how many are left.
    int CollectDisposals();
    // The channels' newest stored values and codes the views ask for, read
    // off the GUI thread.
    ChannelNewestReads &NewestReads();

private:
    std::atomic<bool> PollingOn{false};
    std::atomic<quint64> Starts{0};
    std::vector<std::unique_ptr<TLDevice>> Graveyard;
    QTimer *GraveyardTimer = nullptr;
    std::unique_ptr<StoredDataDeletion> m_deletions;
    std::unique_ptr<ChannelNewestReads> m_newestReads;
    bool m_serverAway = false;
    bool m_shutDown = false;
};
