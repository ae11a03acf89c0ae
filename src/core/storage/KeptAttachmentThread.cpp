/*
 * Runs one deadline thread per watch. Arm() sets when a step is to be given up. run() sleeps until
 * that time or a change, then calls the give-up callback. The destructor sets m_end and joins the
 * thread.
 */
#include "KeptAttachmentThread.h"

#include "AppLog.h"

#include <pthread.h>

KeptStopWatch::~KeptStopWatch()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_end = true;
    }
    m_wake.notify_all();
    if (m_thread.joinable())
        m_thread.join();
}

void KeptStopWatch::Arm(quint64 step, int boundMs)
{
    // A negative bound counts as zero, so a zero bound, as at program close, is due at once.
    const Clock::time_point due = Clock::now() + std::chrono::milliseconds(std::max(0, boundMs));
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // The same step already due as soon or sooner keeps its deadline; a later Arm never pushes
        // it back.
        if (m_due && m_step == step && *m_due <= due)
            return;
        m_due = due;
        m_step = step;
        m_boundMs = boundMs;
        if (!m_thread.joinable()) {
            m_thread = std::thread([this] { run(); });
            pthread_setname_np(m_thread.native_handle(), "KeptStopWatch");
        }
    }
    m_wake.notify_all();
}

void KeptStopWatch::run()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    while (true) {
        m_wake.wait(lock, [this] { return m_end || m_due.has_value(); });
        if (m_end)
            return;
        const Clock::time_point due = *m_due;
        // Woken early: the watch ends, or another stop replaced this one.
        if (m_wake.wait_until(lock, due, [this, due] { return m_end || !m_due || *m_due != due; }))
            continue;
        const quint64 step = m_step;
        const int boundMs = m_boundMs;
        m_due.reset();
        // Unlocked around the callback: giveUp takes the job's Mutex, under which Arm() takes this
        // one, so holding both here would invert their order.
        lock.unlock();
        m_giveUp(step, boundMs);
        lock.lock();
    }
}

void LogKeptStepGivenUp(const QString &name, int boundMs)
{
    // A bound of zero is the cut made as the program closes.
    AppLog::WriteAlways(
        boundMs > 0
            ? QStringLiteral("%1: the database server did not end a read within %2 ms of its stop (no answer on its "
                             "link); its attachment is given up, and the next read attaches anew.")
                  .arg(name)
                  .arg(boundMs)
            : QStringLiteral("%1: a read still under way on the database server is cut, as the program closes.")
                  .arg(name));
}
