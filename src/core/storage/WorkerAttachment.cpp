#include "WorkerAttachment.h"

#include "fb/Connection.h"
#include "fb/Error.h"
#include "fb/ServerSockets.h"
#include "fb/Service.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <vector>

struct WorkerAttachment::State
{
    fb::Connection Conn;
    fb::Service Svc;
    AttachParams Source; // what Conn or Svc is attached to
    std::function<void()> LetGo;
    Follows Following = Follows::Database;
    // Under g_mutex: attached or attaching, to which path, and how another
    // thread stops its calls (none while attaching or on the services
    // manager, whose calls only a cut of the links stops).
    bool Held = false;
    QString Target;
    std::shared_ptr<fb::Connection::Canceller> Cancel;
    std::atomic<bool> ReleaseAsked{false};
};

namespace {

std::mutex g_mutex;
std::condition_variable g_changed;
std::set<WorkerAttachment::State *> g_holders;
bool g_closed = false;  // between a closing and the reopening
QString g_closedPath;   // the database closed then

fb::Error closedError()
{
    return fb::Error(QStringLiteral("attach: the measurement database is closed for maintenance"));
}

bool follows(const WorkerAttachment::State *s, const QString &path)
{
    return s->Following == WorkerAttachment::Follows::Database && s->Target == path;
}

// Ends the calls of the holders chosen. Under g_mutex, which it lets go
// meanwhile: an abort may take a moment, a cut looks through the sockets.
template <typename Chosen>
void abortLocked(std::unique_lock<std::mutex> &lock, Chosen chosen)
{
    std::vector<std::shared_ptr<fb::Connection::Canceller>> cancels;
    std::set<QString> cuts;
    for (WorkerAttachment::State *s : g_holders) {
        if (!s->Held || !chosen(s))
            continue;
        if (s->Cancel)
            cancels.push_back(s->Cancel);
        else
            cuts.insert(s->Target);
    }
    lock.unlock();
    for (const auto &c : cancels)
        c->abort();
    // An attach under way has no attachment to abort yet, and the services
    // manager has no cancel: only cutting the links to the server ends a
    // call a hung server holds.
    for (const QString &path : cuts)
        fb::CutServerSockets(path);
    lock.lock();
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

namespace {

// Marks s attaching to source, unless the database it follows is closed.
void beginAttach(WorkerAttachment::State *s, const AttachParams &source)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    if (s->Following == WorkerAttachment::Follows::Database && g_closed && source.Path == g_closedPath)
        throw closedError();
    s->Held = true;
    s->Target = source.Path;
    s->ReleaseAsked = false;
}

} // namespace

void WorkerAttachment::Ensure(const AttachParams &source, int boundMs)
{
    if (d->Conn.isConnected() && (Released() || !(d->Source == source)))
        Detach();
    if (d->Conn.isConnected())
        return;
    Detach(); // a services manager held before
    beginAttach(d.get(), source);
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
        closedMeanwhile = d->ReleaseAsked.load();
        if (!closedMeanwhile)
            d->Cancel = d->Conn.canceller();
    }
    if (closedMeanwhile) {
        Detach();
        throw closedError();
    }
}

void WorkerAttachment::EnsureService(const AttachParams &source, int boundMs)
{
    if (d->Svc.isAttached() && !Released() && d->Source == source)
        return;
    Detach();
    beginAttach(d.get(), source);
    QString host, file;
    fb::Service::splitPath(source.Path, &host, &file);
    try {
        d->Svc.attachWithin(host, source.User, source.Password, std::min(boundMs, kAttachBoundMs));
    } catch (const fb::Error &) {
        Detach();
        throw;
    }
    d->Source = source;
    if (Released()) {
        Detach();
        throw closedError();
    }
}

void WorkerAttachment::Detach()
{
    {
        // A canceller taken by another thread keeps what it needs alive.
        std::lock_guard<std::mutex> lock(g_mutex);
        d->Cancel.reset();
    }
    d->Conn.detach();
    d->Svc.detach();
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        d->Held = false;
        d->Target.clear();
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

fb::Service &WorkerAttachment::Service()
{
    return d->Svc;
}

void WorkerAttachment::Abort()
{
    std::unique_lock<std::mutex> lock(g_mutex);
    abortLocked(lock, [this](const State *s) { return s == d.get(); });
}

bool WorkerAttachment::ReleaseAll(const QString &path, int boundMs)
{
    std::unique_lock<std::mutex> lock(g_mutex);
    g_closed = true;
    g_closedPath = path;
    for (State *s : g_holders) {
        if (!s->Held || !follows(s, path))
            continue;
        s->ReleaseAsked = true;
        if (s->LetGo)
            s->LetGo();
    }
    const auto released = [&path] {
        for (const State *s : g_holders)
            if (s->Held && s->ReleaseAsked && follows(s, path))
                return false;
        return true;
    };
    if (g_changed.wait_for(lock, std::chrono::milliseconds(std::max(0, boundMs)), released))
        return true;
    // A server that does not answer holds them in a call.
    abortLocked(lock, [&path](const State *s) { return s->ReleaseAsked && follows(s, path); });
    return g_changed.wait_for(lock, std::chrono::milliseconds(1000), released);
}

void WorkerAttachment::Reopened()
{
    std::lock_guard<std::mutex> lock(g_mutex);
    g_closed = false;
    g_closedPath.clear();
}

int WorkerAttachment::Held(const QString &path)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    int n = 0;
    for (const State *s : g_holders)
        if (s->Following == Follows::Database && s->Held && (path.isEmpty() || s->Target == path))
            ++n;
    return n;
}

void WorkerAttachment::AbortAll()
{
    std::unique_lock<std::mutex> lock(g_mutex);
    abortLocked(lock, [](const State *) { return true; });
}
