#include "PollPause.h"

#include "Globals.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QThread>

#include <algorithm>
#include <mutex>
#include <vector>

namespace {

// Slice of the wait between two rounds of event processing.
constexpr int WaitSliceMs = 2;

struct Registry
{
    std::mutex lock;
    std::vector<PollPause::Seat *> seats;
    std::atomic<quint64> epoch{0};
    int holders = 0; // GUI thread
};

Registry &registry()
{
    static Registry r;
    return r;
}

} // namespace

void PollPause::Seat::Enter()
{
    if (m_entered)
        return;
    Registry &r = registry();
    std::lock_guard<std::mutex> guard(r.lock);
    r.seats.push_back(this);
    m_entered = true;
}

void PollPause::Seat::Leave()
{
    if (!m_entered)
        return;
    Registry &r = registry();
    std::lock_guard<std::mutex> guard(r.lock);
    r.seats.erase(std::remove(r.seats.begin(), r.seats.end(), this), r.seats.end());
    m_entered = false;
}

void PollPause::Seat::Acknowledge()
{
    // The flag was seen raised after the raise that made this epoch (the
    // raise counts the epoch up before it sets the flag).
    m_seen.store(registry().epoch.load());
}

int PollPause::Holders()
{
    return registry().holders;
}

bool PollPause::Raise(int timeoutMs)
{
    Registry &r = registry();
    if (!m_held) {
        m_held = true;
        ++r.holders;
    }
    const quint64 epoch = r.epoch.fetch_add(1) + 1;
    Globals::PollPauseFlag.store(1);

    auto allSeen = [&] {
        std::lock_guard<std::mutex> guard(r.lock);
        return std::all_of(r.seats.begin(), r.seats.end(),
                           [epoch](const Seat *seat) { return seat->m_seen.load() >= epoch; });
    };
    const QDeadlineTimer deadline(qint64(std::max(0, timeoutMs)));
    while (!allSeen()) {
        if (deadline.hasExpired())
            return false;
        // A worker may wait in a hand-back for this very thread.
        if (QCoreApplication::instance() && QThread::currentThread() == QCoreApplication::instance()->thread())
            QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
        QThread::msleep(WaitSliceMs);
    }
    return true;
}

void PollPause::Lower()
{
    if (!m_held)
        return;
    m_held = false;
    Registry &r = registry();
    if (--r.holders <= 0) {
        r.holders = 0;
        Globals::PollPauseFlag.store(0);
    }
}
