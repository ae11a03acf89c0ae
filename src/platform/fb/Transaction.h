#pragma once

#include <QStringList>

#include <memory>

namespace Firebird { class ITransaction; }

namespace fb {

namespace detail { struct TxState; }
class Connection;

// A transaction on a Connection, described by Firebird's transaction-parameter
// words: "concurrency" (snapshot), "consistency" (table-locking snapshot),
// "read_committed" with "rec_version" or "no_rec_version", "read" or "write",
// "wait" or "nowait", and "lock_timeout=N": a wait on another transaction's
// lock gives up after N seconds. Words are case-insensitive and may carry
// the prefix "isc_tpb_". No words means the server's default (concurrency,
// write, wait).
//
// Several transactions may live on one connection; statements name the
// transaction they run in at each execution. A transaction still active when
// destroyed, or when its connection detaches, is rolled back.
class Transaction
{
public:
    // Throws fb::Error for an unknown word.
    explicit Transaction(Connection& connection, const QStringList& parameters = {});
    ~Transaction();
    Transaction(Transaction&& other) noexcept;
    Transaction& operator=(Transaction&& other) noexcept;
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;

    // Replaces the words; they apply from the next start(). Throws fb::Error
    // for an unknown word.
    void setParameters(const QStringList& parameters);
    QStringList parameters() const;

    // Starts the transaction. Throws fb::Error when the connection is not
    // attached, the transaction is already active or the server refuses.
    void start();
    // Commits and ends the transaction; when the commit fails it stays active,
    // so the caller can roll it back. Throws fb::Error.
    void commit();
    // Commits and keeps the transaction (and its open cursors) going.
    void commitRetaining();
    // Rolls back and ends the transaction; does nothing when not active.
    // Throws fb::Error when the server refuses, but the transaction is ended
    // all the same.
    void rollback();
    void rollbackRetaining();
    bool isActive() const;

    // The raw transaction, for benchmarks and special cases; null when inactive.
    Firebird::ITransaction* handle() const;

private:
    friend class Statement;
    friend class Connection;
    std::unique_ptr<detail::TxState> d;
};

} // namespace fb
