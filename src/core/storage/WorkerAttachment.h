#pragma once

#include "AttachParams.h"

#include <functional>
#include <memory>

namespace fb {
class Connection;
class Service;
} // namespace fb

// The one way a thread other than the GUI thread attaches to a database (or
// to its server's services manager): bounded by kAttachBoundMs (or less),
// and known to the storage, so that closing the program's database (a
// restore, a clean, a rebuild, a new path) ends every attachment to it
// before the file is replaced, each holder attaches to the file in place
// afterwards, and the program's exit can end a call that a server does not
// answer.
//
// Used by its holder's thread only, except where said. A holder that keeps
// its attachment between tasks looks at Released() whenever it wakes and
// detaches then; the letGo call given at construction wakes it (and stops
// the statement it runs) when the database closes.
class WorkerAttachment
{
public:
    enum class Follows {
        Database, // the program's open database: refuses to attach while it is closed
        Nothing,  // a database of its own asking (the server wait, a test of settings, the writer)
    };

    // letGo: any thread, under the storage's lock: it may only set flags,
    // stop the holder's statement and wake its thread, never wait.
    explicit WorkerAttachment(std::function<void()> letGo = {}, Follows follows = Follows::Database);
    ~WorkerAttachment(); // detaches
    WorkerAttachment(const WorkerAttachment &) = delete;
    WorkerAttachment &operator=(const WorkerAttachment &) = delete;

    // Attached to source when it returns. An attachment to another source,
    // or one the database's closing asked back, is detached first. Throws
    // fb::Error: the server did not answer within boundMs, refused, or the
    // database is closed (or closed meanwhile).
    void Ensure(const AttachParams &source, int boundMs = kAttachBoundMs);
    // The services manager of source's server (this process's engine for a
    // local path) attached, on the same terms as Ensure. Throws fb::Error.
    void EnsureService(const AttachParams &source, int boundMs = kAttachBoundMs);
    void Detach();
    bool IsAttached() const;
    bool IsAttachedTo(const AttachParams &source) const;
    // The database was closed since this attached: detach before anything
    // else. Any thread.
    bool Released() const;
    fb::Connection &Connection();
    fb::Service &Service();

    // Any thread: the call the holder makes now on its server fails at
    // once, even when the server answers nothing; the holder can only
    // detach. Used past a bound.
    void Abort();

    // --- The storage's side (GUI thread) ---

    // The database at path is closing: no holder that follows it attaches
    // to path from now on until Reopened(); each one attached to it (or
    // attaching) asks its thread to let go. Waits up to boundMs until they
    // have; past it, their calls are aborted and they get a second more.
    // True when every one let go.
    static bool ReleaseAll(const QString &path, int boundMs);
    // The database is open again: holders may attach.
    static void Reopened();
    // Attachments held (or being made) now by holders that follow the
    // database, to path or to any (tests, and the file work that must find
    // none on the file it replaces).
    static int Held(const QString &path = QString());
    // The program exits: every holder's call under way is aborted.
    static void AbortAll();

    // What the storage's registry knows of a holder.
    struct State;

private:
    std::unique_ptr<State> d;
};
