#pragma once

#include <QMutex>
#include <QPointer>
#include <QThread>
#include <QWaitCondition>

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

// Wakes the job's thread (its quit flag is set already) and waits for it to end.
inline void End(QPointer<QThread> &thread, QMutex &mutex, QWaitCondition &wake)
{
    {
        QMutexLocker lock(&mutex);
        wake.wakeAll();
    }
    if (thread) {
        thread->wait();
        delete thread.data();
    }
}

} // namespace JobThread
