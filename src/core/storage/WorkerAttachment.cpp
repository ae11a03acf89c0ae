#include "WorkerAttachment.h"

#include "fb/Connection.h"
#include "fb/Error.h"
#include "fb/ServerSockets.h"

#include <QElapsedTimer>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>

struct WorkerAttachment::State
{
    fb::Connection Conn;
    AttachParams Source;
    std::function<void()> LetGo;
    Follows Following = Follows::Database;
    // Under g_mutex: attached or attaching, and the closing it was made after.
    bool Held = false;
    quint64 Epoch = 0;
    std::atomic<bool> ReleaseAsked{false};
};

namespace {

std::mutex g_mutex;
std::condition_variable g_changed;
std::set<WorkerAttachment::State *> g_holders;
quint64 g_epoch = 0;   // bumped by every closing
bool g_closed = false; // between a closing and the reopening

fb::Error closedError()
{
    return fb::Error(QStringLiteral("attach: the measurement database is closed for maintenance"));
}

} // namespace

WorkerAttachment::WorkerAttachment(std::function<void()> letGo, Follows follows) : d(std::make_unique<State>())
{
    d->LetGo = std::move(letGo);
    d->Following = follows;
    std::lock_guard<std::mutex> lock(g_mutex);
    g_holders.insert(d.get());
}

WorkerAttachment::~WorkerAttachment()
{
    Detach();
    std::lock_guard<std::mutex> lock(g_mutex);
    g_holders.erase(d.get());
}

void WorkerAttachment::Ensure(const AttachParams &source, int boundMs)
{
    if (d->Conn.isConnected() && (Released() || !(d->Source == source)))
        Detach();
    if (d->Conn.isConnected())
        return;
    quint64 epoch = 0;
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        if (d->Following == Follows::Database && g_closed)
            throw closedError();
        epoch = g_epoch;
        d->Epoch = epoch;
        d->Held = true;
        d->ReleaseAsked = false;
    }
    try {
        d->Conn.attachWithin(source.Path, source.User, source.Password, std::min(boundMs, kAttachBoundMs));
    } catch (const fb::Error &) {
        Detach();
        throw;
    }
    d->Source = source;
    bool closedMeanwhile = false;
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        closedMeanwhile = d->Following == Follows::Database && g_epoch != epoch;
    }
    if (closedMeanwhile) {
        Detach();
        throw closedError();
    }
}

void WorkerAttachment::Detach()
{
    d->Conn.detach();
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        d->Held = false;
        d->ReleaseAsked = false;
    }
    g_changed.notify_all();
}

bool WorkerAttachment::IsAttached() const
{
    return d->Conn.isConnected();
}

bool WorkerAttachment::IsAttachedTo(const AttachParams &source) const
{
    return d->Conn.isConnected() && d->Source == source;
}

bool WorkerAttachment::Released() const
{
    return d->ReleaseAsked.load();
}

fb::Connection &WorkerAttachment::Connection()
{
    return d->Conn;
}

bool WorkerAttachment::ReleaseAll(const QString &path, int boundMs)
{
    std::unique_lock<std::mutex> lock(g_mutex);
    const quint64 epoch = ++g_epoch;
    g_closed = true;
    for (State *s : g_holders) {
        if (s->Following != Follows::Database || !s->Held)
            continue;
        s->ReleaseAsked = true;
        if (s->LetGo)
            s->LetGo();
    }
    const auto released = [epoch] {
        for (State *s : g_holders)
            if (s->Following == Follows::Database && s->Held && s->Epoch < epoch)
                return false;
        return true;
    };
    if (g_changed.wait_for(lock, std::chrono::milliseconds(std::max(0, boundMs)), released))
        return true;
    // A server that does not answer holds them in a call: cut it short.
    lock.unlock();
    fb::CutServerSockets(path);
    lock.lock();
    return g_changed.wait_for(lock, std::chrono::milliseconds(1000), released);
}

void WorkerAttachment::Reopened()
{
    std::lock_guard<std::mutex> lock(g_mutex);
    g_closed = false;
}

int WorkerAttachment::Held()
{
    std::lock_guard<std::mutex> lock(g_mutex);
    int n = 0;
    for (const State *s : g_holders)
        if (s->Following == Follows::Database && s->Held)
            ++n;
    return n;
}
