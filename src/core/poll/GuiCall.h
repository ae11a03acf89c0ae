#pragma once

#include <functional>

class QObject;
class QSemaphore;
class QThread;

// Lets a waiting worker go when the call posted to the GUI thread is
// destroyed, whether it ran or Qt dropped it: the posted functor holds the
// only reference.
class GuiCallRelease
{
public:
    explicit GuiCallRelease(QSemaphore &done) : Done(done) {}
    ~GuiCallRelease();
    GuiCallRelease(const GuiCallRelease &) = delete;
    GuiCallRelease &operator=(const GuiCallRelease &) = delete;

private:
    QSemaphore &Done;
};

// Runs f on the thread of context (the GUI thread) and waits for it: the
// workers' blocking hand-back. Returns true when f ran, false when Qt
// dropped the call unrun (receiver gone, application ending); the caller is
// let go in both cases. Never call it on context's own thread.
bool BlockingGuiCall(QObject *context, std::function<void()> f);

// Waits until thread has finished, serving the calling thread's posted
// events (user input aside) meanwhile, so that a worker blocked in a
// hand-back to it can finish. timeoutMs < 0: no limit. False when the thread
// still runs at the deadline.
bool WaitServingEvents(QThread &thread, int timeoutMs);
