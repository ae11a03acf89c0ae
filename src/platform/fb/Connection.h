#pragma once

#include <QString>

#include <functional>
#include <memory>
#include <utility>

namespace Firebird { class IAttachment; }

namespace fb {

namespace detail { struct Attachment; }
class Transaction;

// One attachment to a Firebird database through the OO API.
//
// A plain path ("/data/TLDBase.fdb") opens the file with the embedded engine;
// "host:/path" (also "localhost:/path") goes through a Firebird server. Texts
// are exchanged as UTF-8. Transactions and statements are built on a
// Connection and stay valid (inactive) after it detaches or is destroyed.
// A Connection and everything built on it are used by one thread at a time.
class Connection
{
public:
    Connection();
    ~Connection(); // detaches
    Connection(Connection&& other); // the moved-from object is detached
    Connection& operator=(Connection&& other); // detaches this one first
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // Attaches to an existing database. charset is the connection character
    // set (lc_ctype); only UTF8 is accepted, since every text of the program
    // is converted as UTF-8. Throws fb::Error; attaching while attached throws.
    void attach(const QString& path, const QString& user, const QString& password,
                const QString& charset = QStringLiteral("UTF8"));

    // attach() bounded in time for a path on a server: the server's host must
    // take a TCP connection within timeoutMs, and the server must answer the
    // attach request within the same bound (whole seconds, at least one).
    // Without it, a host that does not answer holds the caller for the
    // system's TCP time-out or the client's (minutes). A local path attaches
    // as attach() does. Throws fb::Error.
    void attachWithin(const QString& path, const QString& user, const QString& password, int timeoutMs);

    // The host and TCP port a connection string names ("host:path",
    // "host/port:path", "[v6]/port:path", "inet://host:port/path"); an empty
    // host for a local path. A port given by service name is looked up, and
    // 3050 when unknown.
    static std::pair<QString, quint16> serverOf(const QString& path);

    // Rolls back the transactions, frees the statements and detaches. Never
    // throws: a lost connection is dropped all the same. Safe to call twice.
    void detach();

    // Deletes the attached database file and detaches (used by the creation
    // tool to remove a half-made database). Throws fb::Error.
    void dropDatabase();

    bool isConnected() const;
    QString path() const;

    // Asks the server whether the attachment is still alive. False when it is
    // not (network gone, server or database shut down); the connection stays
    // "connected" until detach(), so the caller decides how to reconnect.
    bool ping();

    // Bounds each later call on a server (a statement, a fetch, a commit, a
    // ping) to boundMs: a call still without its answer then is aborted from
    // a watching thread (the client drops this attachment's link; others to
    // the same server stay), so it fails as a lost connection and the owner
    // thread never waits longer for a server that stopped answering. A long
    // read of many fetches is not cut while each answer comes in time. Local
    // (embedded) attachments are not bounded; attach and detach have bounds
    // of their own. 0 ends the bound. It lasts across detach and attach.
    void setCallBound(int boundMs);
    int callBound() const;
    // A call of the current attachment passed its bound and was aborted.
    bool callBoundPassed() const;
    // Runs cut on the watching thread each time a call is aborted at its
    // bound, so the owner hears of a loss that a caller swallowed; cut may
    // only set flags or post to the owner's thread. Lasts across detach and
    // attach; an empty one ends it (setCallBound(0) also waits for a cut
    // under way).
    void setOnCallCut(std::function<void()> cut);

    // Stops the statement this connection runs now (fb_cancel_raise): the
    // running call fails with "operation was cancelled". The one call that
    // another thread may make while the owner thread works on the
    // connection; the caller keeps the connection from detaching meanwhile
    // (or uses a Canceller). False when nothing could be cancelled
    // (detached, or the server refused).
    bool cancelOperation();

    // What another thread needs to stop this attachment's calls, taken by
    // the owner thread while attached. It holds a reference of its own, so
    // it stays safe to use after the owner detached (it then does nothing).
    class Canceller
    {
    public:
        Canceller() = default;
        ~Canceller();
        Canceller(const Canceller&) = delete;
        Canceller& operator=(const Canceller&) = delete;
        // The statement under way fails with "operation was cancelled"
        // (fb_cancel_raise).
        bool raise();
        // The client's own abort (fb_cancel_abort): the call under way fails
        // at once, even on a server that answers nothing (the client closes
        // its link to it), and so does every later call on the attachment;
        // the owner can only detach. Other attachments to the same server
        // are untouched.
        bool abort();

    private:
        friend class Connection;
        Firebird::IAttachment* m_handle = nullptr;
    };
    // Null when detached. Owner thread.
    std::shared_ptr<Canceller> canceller() const;

    // Runs one statement without preparing it for reuse (DDL and the like),
    // starting the transaction first when it is not active. Throws fb::Error.
    void executeImmediate(Transaction& transaction, const QString& sql);

    // Creates a new database (dialect 3, the given page size and default
    // character set) and returns the connection attached to it. Fails when the
    // file already exists. Throws fb::Error.
    static Connection createDatabase(const QString& path, const QString& user,
                                     const QString& password, int pageSize = 8192,
                                     const QString& charset = QStringLiteral("UTF8"));

    // The raw attachment, for benchmarks and special cases; null when detached.
    Firebird::IAttachment* handle() const;

private:
    void attachImpl(const QString& path, const QString& user, const QString& password, const QString& charset,
                    int connectTimeoutS);

    friend class Transaction;
    friend class Statement;
    std::shared_ptr<detail::Attachment> d;
};

} // namespace fb
