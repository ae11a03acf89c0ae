#pragma once

#include "lCP.h"

#include "OffGuiRun.h"

#include <functional>
#include <mutex>

class QObject;

// Short work on a port slot (its settings, closing its context) under the
// slot's lock, from any thread. A poll exchange holds that lock for up to
// its deadline, longer over its retries, and the GUI thread never waits
// that long.
namespace SlotLock {

// Runs work under the lock and returns its result. When the lock is busy on
// the GUI thread, the wait and the work run on a thread of their own while
// the GUI thread serves its events (RunAwayFromGui): work touches no widget.
template <typename Work>
auto Run(lCP &slot, Work work) -> decltype(work())
{
    {
        std::unique_lock<std::mutex> lock(slot.Lock, std::try_to_lock);
        if (lock.owns_lock())
            return work();
    }
    return RunAwayFromGui([&slot, &work] {
        const std::lock_guard<std::mutex> guard(slot.Lock);
        return work();
    });
}

// Runs work under the lock without waiting for it: at once when the lock is
// free, else on owner's thread from a timer that tries again until it is.
// owner is the object whose life bounds the slot's (its RunContext): once
// it is gone nothing runs. Off owner's thread (a worker, which may wait)
// and without an owner it is Run().
void WhenFree(lCP &slot, QObject *owner, std::function<void(lCP &)> work);

// Closes the slot's context when the lock is free (WhenFree): whoever holds
// it now is using the port, and the next user opens it afresh.
void CloseWhenFree(lCP &slot, QObject *owner);

} // namespace SlotLock
