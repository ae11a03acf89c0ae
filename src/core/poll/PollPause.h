#pragma once

#include <QtGlobal>

#include <atomic>

// The pause of polling for the device tools (the parameter editor): a counted
// guard over Globals::PollPauseFlag. Raising sets the flag and returns once
// every running Modbus worker has acknowledged it at its next look, so the
// caller knows no poll request is under way or will start while it holds
// the pause. The flag is cleared only when the last holder lowers it, so a
// nested operation cannot lift an outer one's pause.
//
// GUI thread (the holders). The wait serves the GUI thread's posted events,
// user input aside: a worker may be blocked in a hand-back to it.
class PollPause
{
public:
    // Bound of the wait for the acknowledgements.
    static constexpr int DefaultTimeoutMs = 5000;

    PollPause() = default;
    ~PollPause() { Lower(); }
    PollPause(const PollPause &) = delete;
    PollPause &operator=(const PollPause &) = delete;

    // Takes a hold (once per guard) and waits for the workers. False when one
    // of them did not acknowledge within timeoutMs; the hold is kept then
    // (Lower() or the destructor gives it back).
    bool Raise(int timeoutMs = DefaultTimeoutMs);
    // Gives the hold back; clears the flag when it was the last. Idempotent.
    void Lower();
    bool IsHeld() const { return m_held; }

    // Holders at the moment (GUI thread).
    static int Holders();

    // A running worker's seat: the worker enters it when its loop starts,
    // acknowledges at each look that finds the flag raised, and leaves it
    // when its loop ends. Worker thread, except the pause's reads.
    class Seat
    {
    public:
        Seat() = default;
        ~Seat() { Leave(); }
        Seat(const Seat &) = delete;
        Seat &operator=(const Seat &) = delete;
        void Enter();
        void Leave();
        // The worker stays off its ring at least until its next look.
        void Acknowledge();

    private:
        friend class PollPause;
        std::atomic<quint64> m_seen{0};
        bool m_entered = false;
    };

private:
    bool m_held = false;
};
