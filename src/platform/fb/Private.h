#pragma once

// Shared state behind the public classes of the Firebird layer. Not part of
// the API: only the layer's own sources include it.

#include <firebird/Interface.h>

#include <QByteArray>
#include <QHash>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <atomic>
#include <cstdint>
#include <netdb.h>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace fb::detail {

Firebird::IMaster* master();
Firebird::IUtil* util();
// The dispatcher: picks the remote provider for "host:/path" and the
// embedded engine for a plain path.
Firebird::IProvider* provider();

// What the look-up of an attach found for host:port, kept for
// CutServerSockets, which then needs no look-up of its own.
void noteAddresses(const QString& host, quint16 port, const addrinfo* list);

// An attach to a server bounded in time: host:port must take a TCP
// connection within timeoutMs (a host that drops the request would hold the
// caller for the system's time-out), then attach(seconds) runs with the rest
// of the bound, which it hands to the client as its connect time-out. A
// server that takes the connection and does not answer within the bound
// fails as unreachable, whatever the client calls it. Throws fb::Error.
void attachBounded(const QString& what, const QString& host, quint16 port, int timeoutMs,
                   const std::function<void(int seconds)>& attach);

// One status object kept for the life of its owner, so that a call on the hot
// path allocates nothing; check() turns a failure into fb::Error.
class Status
{
public:
    Status();
    ~Status();
    Status(const Status&) = delete;
    Status& operator=(const Status&) = delete;

    // Cleared before every call.
    Firebird::CheckStatusWrapper* get()
    {
        m_wrapper.init();
        return &m_wrapper;
    }
    // The outcome of the last call, as it is (get() would clear it).
    const Firebird::IStatus* last() const { return &m_wrapper; }
    bool failed() const { return (m_wrapper.getState() & Firebird::IStatus::STATE_ERRORS) != 0; }
    void check(const char* operation)
    {
        if (failed())
            raise(operation);
    }
    [[noreturn]] void raise(const char* operation);
    [[noreturn]] void raise(const QString& operation);

private:
    Firebird::IStatus* m_status;
    Firebird::CheckStatusWrapper m_wrapper;
};

struct TxState;
struct StmtState;
class CallWatch;

// One attachment and the transactions and statements made on it. Shared by
// the Connection and by every Transaction and Statement built on it, so a
// moved or destroyed Connection never leaves them dangling.
struct Attachment
{
    Attachment();
    ~Attachment();
    Attachment(const Attachment&) = delete;
    Attachment& operator=(const Attachment&) = delete;

    Firebird::IAttachment* handle = nullptr;
    Status status;
    QString path;
    bool remote = false; // attached through a server
    std::vector<TxState*> transactions;
    std::vector<StmtState*> statements;

    // The owner thread's call on the server under way: when it began on the
    // steady clock, in ms (0: none). Written by CallMark, read by the watch.
    std::atomic<std::int64_t> callSince{0};
    // A call's end and the watch's abort of it never overlap.
    std::mutex callEnd;
    // The watch dropped the link of the current attachment.
    std::atomic<bool> boundPassed{false};
    // Told by the watch after each abort; under callEnd.
    std::function<void()> onCut;
    int boundMs = 0;
    std::unique_ptr<CallWatch> watch; // last: it stops before the rest goes

    // Releases every statement and rolls back every transaction, then drops
    // the attachment; never throws.
    void release(bool dropDatabase);
};

// Marks one call of the owner thread on the server, so that a watch set by
// Connection::setCallBound can abort it once it passes the bound. Costs
// nothing on a connection without a bound.
class CallMark
{
public:
    explicit CallMark(Attachment* a); // null: nothing to mark
    ~CallMark();
    CallMark(const CallMark&) = delete;
    CallMark& operator=(const CallMark&) = delete;

private:
    Attachment* m_att = nullptr;
};

struct TxState
{
    std::shared_ptr<Attachment> att;
    Firebird::ITransaction* handle = nullptr;
    QByteArray tpb;
    QStringList words;
    Status status;

    // Closes the cursors open on this transaction before it ends.
    void closeCursors();
    // Ends the transaction without throwing (used on clean-up paths).
    void rollbackQuietly();
};

// One input parameter or output column of a prepared statement.
struct Field
{
    unsigned type = 0; // SQL_* with the nullable bit cleared
    int subType = 0;
    int scale = 0;
    unsigned length = 0;
    unsigned offset = 0;
    unsigned nullOffset = 0;
    unsigned charSet = 0;
    QString name;
};

struct StmtState
{
    std::shared_ptr<Attachment> att;
    Firebird::IStatement* handle = nullptr;
    Firebird::IMessageMetadata* inMeta = nullptr;
    Firebird::IMessageMetadata* outMeta = nullptr;
    Firebird::IResultSet* cursor = nullptr;
    TxState* tx = nullptr; // the transaction of the last execution
    mutable Status status; // reading a BLOB column needs it in const reads
    QString sql;
    unsigned type = 0; // isc_info_sql_stmt_*
    std::vector<Field> in;
    std::vector<Field> out;
    // Message buffers, kept 8-byte aligned as the metadata offsets assume.
    std::vector<std::uint64_t> inBuf;
    std::vector<std::uint64_t> outBuf;
    QHash<QString, int> outIndex; // upper-case column name -> position
    std::vector<QVariant> bound;
    bool rowOnlyWhenAffected = false; // UPDATE/DELETE/MERGE ... RETURNING
    bool singletonPending = false; // a RETURNING row not yet taken by next()
    bool onRow = false;

    unsigned char* inData() { return reinterpret_cast<unsigned char*>(inBuf.data()); }
    unsigned char* outData() { return reinterpret_cast<unsigned char*>(outBuf.data()); }
    const unsigned char* outData() const { return reinterpret_cast<const unsigned char*>(outBuf.data()); }

    void closeCursorQuietly();
    // Frees the statement handle and its metadata; never throws.
    void releaseHandles();
};

} // namespace fb::detail
