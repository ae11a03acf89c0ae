/*
 * Runs slot work under the slot's lock without ever blocking the owner's thread. WhenFree tries
 * the lock and, when it is busy, reschedules itself on a timer owned by owner; CloseWhenFree is
 * WhenFree with closing the context as the work.
 */
#include "SlotLock.h"

#include <QObject>
#include <QThread>
#include <QTimer>

namespace {

// How soon a busy slot is tried again: well inside one exchange.
constexpr int RetryMs = 20;

} // namespace

void SlotLock::WhenFree(lCP &slot, QObject *owner, std::function<void(lCP &)> work)
{
    if (!owner || QThread::currentThread() != owner->thread()) {
        Run(slot, [&] { work(slot); });
        return;
    }
    {
        std::unique_lock<std::mutex> lock(slot.Lock, std::try_to_lock);
        if (lock.owns_lock()) {
            work(slot);
            return;
        }
    }
    QTimer::singleShot(RetryMs, owner, [&slot, owner, work = std::move(work)]() mutable {
        WhenFree(slot, owner, std::move(work));
    });
}

void SlotLock::CloseWhenFree(lCP &slot, QObject *owner)
{
    WhenFree(slot, owner, [](lCP &s) { s.CloseContext(); });
}
