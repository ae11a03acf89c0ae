#pragma once

#include "TModBusWorker.h"

#include <atomic>

class ISchemeLiveUpdate;

// The Modbus RTU poll worker: serves RtuRing over the port slots, one
// exchange at a time per port and the ports side by side. For each request
// it opens the device's slot (or reuses its open context), waits
// the slot's BSDelay, reads the device's registers, closes the context
// unless the slot keeps it open (always after a failed read), waits the
// slot's ASDelay and hands the result back. Every exchange holds the slot's
// lock, so the scheme, the parameter editor and the other users of the port
// never talk over it; the lock is never held while waiting for the GUI.
class TModBusRTU_Thread final : public TModBusWorker
{
    Q_OBJECT
public:
    explicit TModBusRTU_Thread(RunContext &run, QObject *parent = nullptr);
    ~TModBusRTU_Thread() override;

    // The scheme's live update that SchemeCommandFlag runs on this thread;
    // null: none (the flag is still cleared). The scheme must outlive the
    // worker or be unset only while the worker is stopped.
    void SetScheme(ISchemeLiveUpdate *scheme) { Scheme.store(scheme); }

    // A BSDelay or ASDelay above this is taken as this (ms).
    static constexpr int MaxPortDelayMs = 10000;

protected:
    PollOutcome Serve(const PollRequest &request) override;
    const void *LaneOf(const PollRequest &request) const override;
    void BeforeRequest() override;

private:
    std::atomic<ISchemeLiveUpdate *> Scheme{nullptr};
};
