#pragma once

#include "ModbusExchange.h"
#include "ModbusReadPlan.h"
#include "PollOutcome.h"
#include "PollPause.h"
#include "PollRequest.h"

#include <QString>
#include <QThread>
#include <QThreadPool>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <unordered_map>
#include <vector>

class RunContext;
class TLChannel;
class TLDevice;

// What the two Modbus poll workers share: the loop over their ring, the
// shared flags, the check of a request, the reads and the hand-back of the
// results to the GUI thread.
//
// Threads. The worker object itself lives on the GUI thread (it is created
// there). run() is the dispatcher: it takes requests off the ring (the
// ring's one consumer) and hands each to a thread of the worker's pool,
// where Serve() talks to the instrument. Requests of one lane (a TCP device,
// a serial port: LaneOf()) are served one after another in ring order; the
// lanes run side by side, at most MaxInFlight exchanges at once, so a silent
// device or a slow line costs only its own wait. The results go back to the
// GUI thread in batches, in order per lane, while the exchanges go on:
// OnReply and OnFailure run there, and every state, text, timer and view
// change of the poll road happens there. The dispatcher never waits for the
// GUI thread.
//
// Life. The owner creates the worker on the GUI thread, calls start(), and at
// the end stopAndWait() before freeing it; the destructor does the same if
// the owner did not. A stop lets the exchanges under way end (they are cut
// short at the stop), hands back their results and, as Cancelled, the
// requests taken off the ring that had not started yet.
class TModBusWorker : public QThread
{
    Q_OBJECT
public:
    // One look at the ring every LookIntervalMs when nothing wakes the
    // dispatcher earlier.
    static constexpr int LookIntervalMs = 5;
    // Exchanges under way at once, at most.
    static constexpr int MaxInFlight = 256;
    // The answer wait of a device whose WaitInterval is not positive.
    static constexpr int DefaultWaitMs = 500;

    ~TModBusWorker() override;

    // Asks the loop to end; the exchanges under way are cut short. Returns at
    // once.
    void requestStop();
    // requestStop(), then waits until the thread has finished, serving the
    // GUI thread's posted events (user input aside) meanwhile, and hands
    // back what is left. GUI thread. timeoutMs < 0: no limit. False when the
    // thread still runs at the deadline (the worker must not be freed then)
    // or when called from inside one of this worker's own hand-backs.
    bool stopAndWait(int timeoutMs = -1);

    // Reply and failure hand-backs; GUI thread.
    void OnReply(const PollOutcome &outcome);
    void OnFailure(const PollOutcome &outcome);

    // Called on the GUI thread with every outcome just before its hand-back
    // (diagnostics and tests). Set it before start().
    void SetHandbackObserver(std::function<void(const PollOutcome &)> observer);

    // Requests taken from the ring and handed back so far (any thread).
    // Results reach the GUI thread a batch at a time.
    quint64 ServedCount() const { return Served.load(std::memory_order_relaxed); }

    // Language section of this worker's texts: "ModBusRTU" or "ModBusETH".
    QString TextSection() const { return Section; }
    // The failure text of a result (GUI thread: reads the language file).
    QString FailureText(PollOutcome::Result result) const;
    static QString FailureText(const QString &section, PollOutcome::Result result);

protected:
    // pending: the device's flag for this ring, cleared by the hand-back.
    TModBusWorker(RunContext &run, ModbusPollRing &ring, std::atomic<quint8> TLDevice::*pending,
                  const QString &section, QObject *parent);

    void run() override;

    // Pool thread: talks to the instrument for one request; touches no GUI
    // object. Runs for requests of different lanes at once. Exceptions are
    // caught by the caller.
    virtual PollOutcome Serve(const PollRequest &request) = 0;
    // Dispatcher thread: what the request's exchange must not overlap with;
    // requests of one lane are served one after another, in ring order.
    virtual const void *LaneOf(const PollRequest &request) const = 0;
    // Dispatcher thread: before each request and at each look (after the
    // pause flag, before the stop flag).
    virtual void BeforeRequest() {}
    // Any thread: the worker is stopping; exchanges end early.
    bool Stopping() const { return StopAsked.load(std::memory_order_acquire); }

    // Pool thread: the request's channels and their registers, or why the
    // request cannot be served (DescriptionError, AddressError; detail says
    // why).
    PollOutcome::Result Prepare(const PollRequest &request, std::vector<TLChannel *> &channels,
                                std::vector<ModbusReadPlan::Channel> &layout, QString &detail) const;
    // Slave addresses this transport can ask. Serial: 1..247 (0 is the
    // broadcast, which no slave answers). Modbus TCP devices and gateways
    // answer any unit id.
    virtual bool UnitInRange(int unit) const { return unit >= 1 && unit <= 247; }
    // Pool thread: reads the channels' registers over exchange, each
    // exchange within timeMs, into outcome: the values, or the failure with
    // its detail. The reads span the gaps between channels; a slave that
    // answers such a read with an exception is read run by run instead, and
    // that is remembered for the device until polling starts again.
    void ReadChannels(ModbusExchange &exchange, const PollRequest &request, const std::vector<TLChannel *> &channels,
                      const std::vector<ModbusReadPlan::Channel> &layout, int timeMs, PollOutcome &outcome);
    // The device's answer wait in ms (its WaitInterval, or the default).
    static int WaitMs(const TLDevice *device);
    // Any thread: a one-line log entry about a request (event log only).
    void LogRequest(const PollRequest &request, const QString &what) const;
    // Runs f on the GUI thread later, without waiting (the lamps). Any thread.
    void PostToGui(std::function<void()> f);

    RunContext &Run;
    ModbusPollRing &Ring;

private:
    // Requests of one lane waiting behind the one being served.
    struct Lane
    {
        bool running = false; // an exchange of the lane is under way
        std::deque<PollRequest> waiting;
    };

    void Look();
    // Dispatcher thread: takes request into the worker; false when the
    // request must wait for its lane.
    void Take(const PollRequest &request);
    // Pool thread: serves request and then the lane's waiting ones.
    void ServeLane(const void *lane, PollRequest request);
    PollOutcome ServeSafely(const PollRequest &request);
    // Dispatcher thread: starts lanes that were halted by a pause.
    void ResumeHalted();
    // Dispatcher thread, at the end: every request still waiting goes back
    // as Cancelled; with the stop flag (drop) it is dropped unanswered.
    void ReleaseWaiting(bool drop);
    // Any thread: queues a result for the next batch.
    void Queue(PollOutcome &&outcome);
    // GUI thread: hands back every result queued so far, in order.
    void DeliverBatch();
    void Deliver(const PollOutcome &outcome);
    void ClearPending(const PollOutcome &outcome);
    void ClearLabelSuffix(const PollOutcome &outcome);
    // GUI thread: one log line per episode of refusals of a device.
    void NoteRefusal(const PollOutcome &outcome);
    // Pool thread: whether the device's slave is read run by run.
    bool ReadsByRuns(const TLDevice *device);

    // Per device, the polling start it belongs to and its id (a freed
    // device's address may come back as another device).
    struct DeviceMark
    {
        int deviceId = 0;
        quint64 pollingStart = 0;
        QString text;
    };
    std::mutex ByRunsLock;
    std::unordered_map<const TLDevice *, DeviceMark> ByRuns;   // under ByRunsLock
    std::unordered_map<const TLDevice *, DeviceMark> Refusals; // GUI thread

    std::atomic<quint8> TLDevice::*const Pending;
    const QString Section;
    std::function<void(const PollOutcome &)> Observer;
    std::atomic<quint64> Served{0};
    std::atomic<bool> StopAsked{false};
    bool InHandback = false; // GUI thread
    PollPause::Seat PauseSeat; // acknowledges the device tools' pause

    // The lanes with an exchange under way or requests waiting.
    std::mutex LanesLock;
    std::condition_variable LaneDone; // an exchange ended (wakes the dispatcher)
    std::unordered_map<const void *, Lane> Lanes;
    std::vector<const void *> Halted; // lanes with requests waiting and nothing running
    int InFlight = 0;                 // under LanesLock
    QThreadPool Pool;

    // Results not yet handed back, oldest first.
    std::mutex BatchLock;
    std::vector<PollOutcome> Batch;
    bool DeliveryPosted = false;
};
