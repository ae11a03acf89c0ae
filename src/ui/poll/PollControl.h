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

    // Client mode switched during the run ([Monitor] AutoRefresh from the
    // settings dialog). Nothing when it already is so. The Start/Stop state
    // carries over: on, polling that runs (or waits for its automatic start)
    // is stopped first, devices, countdowns and ports, and the refresh from
    // the database takes its place; off, the refresh stops and, when the
    // state is started, polling starts as the operator's Start would (the
    // state a program start with the recorded StartAutoRequest reaches).
    void SetClientMode(bool on);
    // The hidden "Работать автономно" item: the refresh off when it runs
    // (client mode off, as above), else client mode on and the refresh
    // running.
    void NOffLineClick();

private:
    bool rightsForPolling();
    // The devices' side of a start: port slots readied, countdowns going.
    void startDevices();
    // The devices' side of a stop: queued requests dropped, countdowns
    // stopped, ports closed.
    void stopDevices();
    // Every node shows its plain name and resting state.
    void resetTreeDisplay();

    TZAV_MAIN &w;
};
