#pragma once

#include <QString>

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace fb {

class Connection;
namespace detail { struct AttachUnderWay; }

// A call on a server that stopped answering (a hung process, a link that
// accepts and never replies) cannot be stopped by a cancel request: the
// request is never read. Where there is an attachment, the client's own
// abort (Connection::Canceller::abort) ends it and leaves every other
// attachment alone. What has none cannot be reached so: an attach under way
// (there is no attachment yet) and the services manager (its interface has
// no cancel). Shutting down the client's TCP sockets to that server makes
// every call blocked on them fail at once with a network error, those of
// the process's other attachments to that server included: the last resort.

// Shuts down (SHUT_RDWR) the sockets of this process whose peer is the
// server path names (none for a local path). Returns how many were cut. Any
// thread; it never waits for the network.
int CutServerSockets(const QString& path);

// Bounds the calls a scope makes on connection: when the scope has not
// ended within boundMs, the attachment is aborted by the client's own
// cancel, so the call under way fails (and the owner can only detach). An
// attachment to a local file is not bounded. Made by the connection's owner
// thread while attached; the watching thread is owned and joined by the
// destructor.
class CallDeadline
{
public:
    CallDeadline(const Connection& connection, int boundMs);
    ~CallDeadline();
    CallDeadline(const CallDeadline&) = delete;
    CallDeadline& operator=(const CallDeadline&) = delete;

    // The bound passed and the attachment was aborted.
    bool Expired() const;

protected:
    CallDeadline() = default;
    // Runs cut on the watching thread once boundMs has passed in the scope.
    void watch(int boundMs, std::function<void()> cut);
    // Ends the watch (the scope is over); the destructor does it too.
    void stopWatch();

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
// it would hold the caller for good. Past boundMs, the attach's own socket
// to that server is shut down, and the attach fails: one that was not open
// when the scope began, and was open when each later attach to the same
// server began (so another thread's attach, under way or done, keeps its
// socket and its own bound).
class AttachDeadline : public CallDeadline
{
public:
    AttachDeadline(const QString& host, quint16 port, int boundMs);
    ~AttachDeadline();

private:
    std::shared_ptr<detail::AttachUnderWay> m_attach;
};

} // namespace fb
