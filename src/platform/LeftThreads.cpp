/*
 * Keeps threads that were handed over in a process-wide list guarded by one mutex. Adopt and
 * Running first free the threads that have ended. JoinAll takes the whole list out under the lock
 * and waits on it without the lock held. It then frees the threads that ended and puts the ones
 * still running back into the list.
 */
#include "LeftThreads.h"

#include <QDeadlineTimer>
#include <QThread>

#include <algorithm>
#include <list>
#include <mutex>

namespace {

struct Kept
{
    // Its name is copied at adoption so that JoinAll can name it even after the thread has run on.
    QThread *Thread = nullptr;
    QString Name;
    bool KeepObject = false;

    bool ended() const { return Thread->isFinished(); }
    bool waitFor(qint64 ms) { return Thread->wait(QDeadlineTimer(std::max<qint64>(0, ms))); }
    void release()
    {
        // The thread has already reported finished, so this wait only completes the join before
        // the QThread is deleted.
        Thread->wait();
        if (!KeepObject)
            delete Thread;
        Thread = nullptr;
    }
};

std::mutex g_mutex;
std::list<Kept> g_kept;

// Under g_mutex: those that have ended are freed.
void reapLocked()
{
    for (auto it = g_kept.begin(); it != g_kept.end();) {
        if (it->ended()) {
            it->release();
            it = g_kept.erase(it);
        } else {
            ++it;
        }
    }
}

} // namespace

void LeftThreads::Adopt(QThread *thread, bool keepObject)
{
    if (!thread)
        return;
    std::lock_guard<std::mutex> lock(g_mutex);
    reapLocked();
    Kept k;
    k.Thread = thread;
    k.Name = thread->objectName();
    k.KeepObject = keepObject;
    g_kept.push_back(std::move(k));
}

int LeftThreads::Running()
{
    std::lock_guard<std::mutex> lock(g_mutex);
    reapLocked();
    return int(g_kept.size());
}

QStringList LeftThreads::JoinAll(int boundMs, const std::function<void()> &atBound)
{
    // The waits below run without g_mutex held, so Adopt and Running never block for up to twice
    // boundMs.
    std::list<Kept> all;
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        all.swap(g_kept);
    }
    const auto waitAll = [&all](int ms) {
        // One deadline covers all the threads: with boundMs 500, if the first takes 300, the rest
        // share the remaining 200.
        QDeadlineTimer until(std::max(0, ms));
        bool ok = true;
        for (Kept &k : all)
            ok = k.waitFor(until.remainingTime()) && ok;
        return ok;
    };
    if (!waitAll(boundMs) && atBound) {
        atBound();
        waitAll(boundMs);
    }
    QStringList running;
    for (auto it = all.begin(); it != all.end();) {
        if (it->ended()) {
            it->release();
            it = all.erase(it);
        } else {
            // A thread with no objectName is reported as "thread".
            running << (it->Name.isEmpty() ? QStringLiteral("thread") : it->Name);
            ++it;
        }
    }
    // Those still running stay kept: nothing they use may be freed.
    std::lock_guard<std::mutex> lock(g_mutex);
    g_kept.splice(g_kept.end(), all);
    return running;
}
