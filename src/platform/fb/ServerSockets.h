#pragma once

#include <QString>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace fb {

// A call on a server that stopped answering (a hung process, a link that
// accepts and never replies) cannot be cancelled through the client: the
// request is never read. Shutting down the client's TCP sockets to that
// server makes every call blocked on them fail at once with a network error.

// Remembers the server a connection string names (a local path names none),
// so that the program's exit can cut the links to every server it used.
void NoteServer(const QString& path);

// Shuts down (SHUT_RDWR) the sockets of this process whose peer is the
// server path names, or every server noted when path is empty. Returns how
// many were cut. Any thread; it never waits for the network.
int CutServerSockets(const QString& path = QString());

// Bounds the calls a scope makes on the server of path: when the scope has
// not ended within boundMs, the sockets to that server are cut, so the call
// under way fails. A local path is not bounded. The watching thread is owned
// and joined by the destructor.
class CallDeadline
{
public:
    CallDeadline(const QString& path, int boundMs);
    ~CallDeadline();
    CallDeadline(const CallDeadline&) = delete;
    CallDeadline& operator=(const CallDeadline&) = delete;

    // The bound passed and the sockets were cut.
    bool Expired() const;

protected:
    CallDeadline() = default;
    // Runs cut on the watching thread once boundMs has passed in the scope.
    void watch(int boundMs, std::function<void()> cut);

private:
    mutable std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_done = false;
    bool m_expired = false;
    std::thread m_watch;
};

// Bounds an attach to host:port, which has no attachment yet that could be
// cancelled: the client's connect time-out covers the connection, not each
// answer of the attach's exchange, so a server that hangs in the middle of
// it would hold the caller for good. Past boundMs, the sockets to that
// server that were not open when the scope began (the attach's own) are
// shut down, and the attach fails.
class AttachDeadline : public CallDeadline
{
public:
    AttachDeadline(const QString& host, quint16 port, int boundMs);
};

} // namespace fb
