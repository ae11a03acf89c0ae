#pragma once

#include <QObject>

class TZAV_MAIN;

// Starting and stopping the polling (or, in client mode, the refresh from
// the database) for the window's commands StartAutoRequest and
// StopAutoRequest and the automatic start. Polling runs exactly while
// StartAutoRequest is disabled; the run context follows it.
class PollControl : public QObject
{
    Q_OBJECT
public:
    explicit PollControl(TZAV_MAIN &window);

    bool IsPollingOn() const;
    // Records the choice for the next run, readies every device's port slot
    // and lets the dispatcher go; nothing in safe mode.
    void StartPolling();
    // Records the choice, stops the dispatcher and closes the ports, and
    // resets the tree's state display.
    void StopPolling();

    // The commands: only for the administrator when [Options] ExitOnlyAdmin
    // says so; tree dragging follows.
    void StartAutoRequestExecute();
    void StopAutoRequestExecute();
    // The window is closing: no countdown goes on and no hand-back sets
    // one going again, so the workers wind down without new requests; the
    // values under way are still stored. Nothing is recorded for the next
    // run: it polls as this one did.
    void HaltForClose();
    // TimerFirstStart: the automatic start after the start-up.
    void TimerFirstStartTimer();

private:
    bool rightsForPolling();

    TZAV_MAIN &w;
};
