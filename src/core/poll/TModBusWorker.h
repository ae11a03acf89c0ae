#pragma once

#include "ModbusExchange.h"
#include "ModbusReadPlan.h"
#include "PollOutcome.h"
#include "PollPause.h"
#include "PollRequest.h"

#include <QString>
#include <QThread>

#include <atomic>
#include <functional>
#include <unordered_map>
#include <vector>

class RunContext;
class TLChannel;
class TLDevice;

typedef struct _modbus modbus_t;

// What the two Modbus poll workers share: the loop over their ring, the
// shared flags, the check of a request, the reads and the blocking hand-back
// of every result to the GUI thread.
//
// Threads. The worker object itself lives on the GUI thread (it is created
// there); run() and Serve() run on the worker thread and touch only the
// ring's consumer side, the port slots (under their locks) and libmodbus.
// OnReply and OnFailure run on the GUI thread while the worker waits for
// them (a blocking queued call): every state, text, timer and view change of
// the poll road happens there.
//
// Life. The owner creates the worker on the GUI thread, calls start(), and at
// the end stopAndWait() before freeing it; the destructor does the same if
// the owner did not. A stop never blocks the GUI thread in a plain wait: a
// worker may be waiting for it in a hand-back at that very moment.
class TModBusWorker : public QThread
{
    Q_OBJECT
public:
    // One look at the ring every LookIntervalMs when it is empty.
    static constexpr int LookIntervalMs = 5;
    // The answer wait of a device whose WaitInterval is not positive.
    static constexpr int DefaultWaitMs = 500;

    ~TModBusWorker() override;

    // Asks the loop to end after the request in hand; returns at once.
    void requestStop();
    // requestStop(), then waits until the thread has finished, serving this
    // worker's hand-backs (and the GUI thread's other posted events, user
    // input aside) meanwhile. GUI thread. timeoutMs < 0: no limit. False when
    // the thread still runs at the deadline (the worker must not be freed
    // then) or when called from inside one of this worker's own hand-backs.
    bool stopAndWait(int timeoutMs = -1);

    // Reply and failure hand-backs; GUI thread.
    void OnReply(const PollOutcome &outcome);
    void OnFailure(const PollOutcome &outcome);

    // Called on the GUI thread with every outcome just before its hand-back
    // (diagnostics and tests). Set it before start().
    void SetHandbackObserver(std::function<void(const PollOutcome &)> observer);

    // Requests taken from the ring and handed back so far (any thread).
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

    // Worker thread: talks to the instrument for one request; touches no GUI
    // object. Exceptions are caught by the caller.
    virtual PollOutcome Serve(const PollRequest &request) = 0;
    // Worker thread: before each request and at each look (after the pause
    // flag, before the stop flag).
    virtual void BeforeRequest() {}
    // Worker thread: tidying of the request just served (closing its TCP
    // connection) done while the GUI thread takes up the hand-back, before
    // the worker waits for it to finish. Serve() leaves it pending; it runs
    // exactly once per request.
    virtual void WhileHandingBack() {}

    // Worker thread: the request's channels and their registers, or why the
    // request cannot be served (DescriptionError, AddressError; detail says
    // why).
    PollOutcome::Result Prepare(const PollRequest &request, std::vector<TLChannel *> &channels,
                                std::vector<ModbusReadPlan::Channel> &layout, QString &detail) const;
    // Slave addresses this transport can ask. Serial: 1..247 (0 is the
    // broadcast, which no slave answers). Modbus TCP devices and gateways
    // answer any unit id.
    virtual bool UnitInRange(int unit) const { return unit >= 1 && unit <= 247; }
    // Worker thread: reads the channels' registers over exchange, each
    // exchange within timeMs, into outcome: the values, or the failure with
    // its detail. The reads span the gaps between channels; a slave that
    // answers such a read with an exception is read run by run instead, and
    // that is remembered for the device until polling starts again.
    void ReadChannels(ModbusExchange &exchange, const PollRequest &request, const std::vector<TLChannel *> &channels,
                      const std::vector<ModbusReadPlan::Channel> &layout, int timeMs, PollOutcome &outcome);
    // The device's answer wait in ms (its WaitInterval, or the default).
    static int WaitMs(const TLDevice *device);
    static void SetResponseTimeout(modbus_t *context, int waitMs);
    // Worker thread: a one-line log entry about a request (event log only).
    void LogRequest(const PollRequest &request, const QString &what) const;
    // Runs f on the GUI thread later, without waiting (the lamps).
    void PostToGui(std::function<void()> f);

    RunContext &Run;
    ModbusPollRing &Ring;

private:
    void Look();
    void ServeOne(const PollRequest &request);
    void HandBack(const PollOutcome &outcome);
    void Deliver(const PollOutcome &outcome);
    void ClearPending(const PollOutcome &outcome);
    void ClearLabelSuffix(const PollOutcome &outcome);
    // GUI thread: one log line per episode of refusals of a device.
    void NoteRefusal(const PollOutcome &outcome);
    // Worker thread: whether the device's slave is read run by run.
    bool ReadsByRuns(const TLDevice *device);

    // Per device, the polling start it belongs to and its id (a freed
    // device's address may come back as another device).
    struct DeviceMark
    {
        int deviceId = 0;
        quint64 pollingStart = 0;
        QString text;
    };
    std::unordered_map<const TLDevice *, DeviceMark> ByRuns;   // worker thread
    std::unordered_map<const TLDevice *, DeviceMark> Refusals; // GUI thread

    std::atomic<quint8> TLDevice::*const Pending;
    const QString Section;
    std::function<void(const PollOutcome &)> Observer;
    std::atomic<quint64> Served{0};
    bool InHandback = false; // GUI thread
    PollPause::Seat PauseSeat; // acknowledges the device tools' pause
};
