#pragma once

#include "LeftThreads.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

#include <atomic>

// Small pieces the jobs that run on a thread of their own share.
namespace JobThread {

// Raises value to target unless it is there already (any thread).
template <typename T>
void RaiseTo(std::atomic<T> &value, T target)
{
    T seen = value.load();
    while (seen < target && !value.compare_exchange_weak(seen, target)) {
    }
}

// How long a job's destructor lets its thread end before leaving it to end by
// itself: an idle thread ends at once, one in a round trip is not waited for.
constexpr unsigned long kEndGraceMs = 50;

// Waits at most graceMs for a job's thread (told to quit, its statement
// stopped) to end, and deletes it. A thread still in a round trip with the
// server is taken over by LeftThreads, which joins it once it ends and at
// the latest at the program's exit, so a close never waits for the server:
// what it runs must hold its state shared, never the job's own. Called on
// the thread that made the thread.
inline void EndWithin(QThread *thread, unsigned long graceMs = kEndGraceMs)
{
    if (!thread)
        return;
    if (thread->wait(graceMs)) {
        delete thread;
        return;
    }
    LeftThreads::Adopt(thread);
}

// Serves the calling thread's events until busy() says false or timeoutMs
// has passed; false when it is still busy (tests and tools that wait for a
// job's hand-back).
template <typename Busy>
bool ServeWhile(Busy busy, int timeoutMs)
{
    QElapsedTimer clock;
    clock.start();
    while (busy() && clock.elapsed() < timeoutMs) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        if (busy())
            QThread::msleep(2);
    }
    return !busy();
}

} // namespace JobThread
