#pragma once

#include <QString>

#include <functional>
#include <memory>

namespace fb {

// One attachment to a Firebird services manager, enough for an online backup.
//
// An empty host attaches the embedded engine of this process: the only way
// to back up a database file that this process holds open, since the engine
// locks the file against every other process. A host name goes through that
// server. The backup is streamed back to the caller (gbak's own format), so
// the copy is written by this process wherever the database lives.
// One thread at a time; the calls block until the engine answers.
class Service
{
public:
    Service();
    ~Service(); // detaches
    Service(const Service&) = delete;
    Service& operator=(const Service&) = delete;

    // Throws fb::Error.
    void attach(const QString& host, const QString& user, const QString& password);
    // attach() bounded in time for a host (as Connection::attachWithin);
    // the embedded engine (empty host) attaches as attach() does.
    void attachWithin(const QString& host, const QString& user, const QString& password, int timeoutMs);
    void detach(); // never throws
    bool isAttached() const;

    // Backs up database (the path as the engine sees it) and hands the
    // backup's bytes to sink in order as they arrive. A sink that returns
    // false stops the transfer (fb::Error "backup: writing the copy failed").
    // Throws fb::Error with the engine's text when the backup fails.
    void backup(const QString& database, const std::function<bool(const char* data, int size)>& sink);

    // "host:/path" -> host "host", path "/path"; a plain path has no host.
    static void splitPath(const QString& path, QString* host, QString* file);

private:
    void attachImpl(const QString& host, const QString& user, const QString& password, int connectTimeoutS);

    struct State;
    std::unique_ptr<State> d;
};

} // namespace fb
