/*
 * Builds Firebird transaction-parameter buffers from the words a Transaction is given, and runs
 * the transaction's lifetime through its TxState: start, commit, rollback and their retaining
 * forms. A TxState joins its attachment's transaction list when constructed and leaves it when
 * destroyed; on leaving, it also clears the tx pointer of each statement that last ran in it.
 * Commit and rollback first close the cursors of that attachment's statements tied to this
 * transaction. Every server call is wrapped in a CallMark on the attachment. A transaction that is
 * destroyed, or moved over by assignment, is rolled back quietly.
 */
#include "fb/Transaction.h"

#include "fb/Connection.h"
#include "fb/Error.h"
#include "fb/Private.h"

#include <algorithm>

namespace fb {

namespace {

// The buffer is the version byte followed by one entry per word, in the order given. Blank words
// are skipped. A word given twice is appended twice. An unknown word throws, so nothing partial is
// returned. An empty list yields the version byte alone.
QByteArray buildTpb(const QStringList& words)
{
    struct Word
    {
        const char* name;
        unsigned char tag;
    };
    static const Word known[] = {
        {"concurrency", isc_tpb_concurrency},
        {"consistency", isc_tpb_consistency},
        {"read_committed", isc_tpb_read_committed},
        {"rec_version", isc_tpb_rec_version},
        {"no_rec_version", isc_tpb_no_rec_version},
        {"read", isc_tpb_read},
        {"write", isc_tpb_write},
        {"wait", isc_tpb_wait},
        {"nowait", isc_tpb_nowait},
    };
    QByteArray tpb;
    tpb.append(char(isc_tpb_version3));
    for (const QString& raw : words) {
        QString w = raw.trimmed().toLower();
        if (w.isEmpty())
            continue;
        // The prefix is 8 characters long, so "ISC_TPB_NoWait" becomes "nowait".
        if (w.startsWith(QLatin1String("isc_tpb_")))
            w = w.mid(8);
        // The prefix is 13 characters long; the rest must parse as an integer from 1 to 86400, so
        // "lock_timeout=0" or "lock_timeout=x" throws.
        if (w.startsWith(QLatin1String("lock_timeout="))) {
            bool ok = false;
            const int seconds = w.mid(13).toInt(&ok);
            if (!ok || seconds < 1 || seconds > 86400)
                throw Error(QStringLiteral("transaction parameter \"%1\": seconds from 1 to 86400").arg(raw));
            tpb.append(char(isc_tpb_lock_timeout));
            // A length byte of 4 precedes the value. For example, 300 seconds (0x012C) is appended
            // as 0x2C 0x01 0x00 0x00.
            tpb.append(char(4));
            for (int i = 0; i < 4; ++i)
                tpb.append(char((seconds >> (8 * i)) & 0xFF)); // least significant byte first
            continue;
        }
        // A linear match against the table; matching is exact after lowering and prefix removal.
        auto it = std::find_if(std::begin(known), std::end(known),
                               [&](const Word& k) { return w == QLatin1String(k.name); });
        if (it == std::end(known))
            throw Error(QStringLiteral("unknown transaction parameter \"%1\"").arg(raw));
        tpb.append(char(it->tag));
    }
    return tpb;
}

} // namespace

namespace detail {

// Only statements whose last transaction is this one lose their cursor. Without an attachment,
// nothing is done.
void TxState::closeCursors()
{
    if (!att)
        return;
    for (StmtState* s : att->statements)
        if (s->tx == this)
            s->closeCursorQuietly();
}

// Never throws, so the destructor can use it. When the rollback call fails, the handle is released
// instead. Either way the handle is dropped.
void TxState::rollbackQuietly()
{
    if (!handle)
        return;
    closeCursors();
    {
        const CallMark call(att.get());
        handle->rollback(status.get());
    }
    if (status.failed())
        handle->release();
    handle = nullptr;
}

} // namespace detail

Transaction::Transaction(Connection& connection, const QStringList& parameters)
    : d(std::make_unique<detail::TxState>())
{
    // The attachment state is shared, so the transaction keeps it reachable.
    d->att = connection.d;
    d->words = parameters;
    // The buffer is built before the state joins the attachment's list, so an unknown word throws
    // and leaves no entry behind.
    d->tpb = buildTpb(parameters);
    d->att->transactions.push_back(d.get());
}

Transaction::~Transaction()
{
    // A moved-from transaction has no state and touches nothing.
    if (!d)
        return;
    d->rollbackQuietly();
    auto& list = d->att->transactions;
    list.erase(std::remove(list.begin(), list.end(), d.get()), list.end());
    // Statements that last ran here must not keep a pointer to it.
    for (detail::StmtState* s : d->att->statements)
        if (s->tx == d.get())
            s->tx = nullptr;
}

Transaction::Transaction(Transaction&& other) noexcept = default;

Transaction& Transaction::operator=(Transaction&& other) noexcept
{
    if (this != &other) {
        // The current state moves into a temporary. Its destructor rolls that state back and
        // unregisters it before other's state is taken over.
        Transaction old(std::move(*this));
        d = std::move(other.d);
    }
    return *this;
}

void Transaction::setParameters(const QStringList& parameters)
{
    if (!d)
        throw Error(QStringLiteral("transaction: moved-from object"));
    // The buffer is built first, so a throw leaves both the words and the buffer unchanged.
    d->tpb = buildTpb(parameters);
    d->words = parameters;
}

QStringList Transaction::parameters() const
{
    return d ? d->words : QStringList();
}

void Transaction::start()
{
    if (!d || !d->att->handle)
        throw Error(QStringLiteral("start transaction: not attached"));
    if (d->handle)
        throw Error(QStringLiteral("start transaction: already active"));
    Firebird::ITransaction* t = nullptr;
    {
        const detail::CallMark call(d->att.get());
        t = d->att->handle->startTransaction(d->status.get(), unsigned(d->tpb.size()),
                                             reinterpret_cast<const unsigned char*>(d->tpb.constData()));
    }
    // check throws on failure. The handle is stored only after it, so a refused start leaves the
    // transaction inactive.
    d->status.check("start transaction");
    d->handle = t;
}

void Transaction::commit()
{
    if (!isActive())
        throw Error(QStringLiteral("commit: the transaction is not active"));
    d->closeCursors();
    {
        const detail::CallMark call(d->att.get());
        d->handle->commit(d->status.get());
    }
    d->status.check("commit");
    // The handle is cleared only after a successful check, so a failed commit stays active and can
    // still be rolled back.
    d->handle = nullptr;
}

void Transaction::commitRetaining()
{
    if (!isActive())
        throw Error(QStringLiteral("commit retaining: the transaction is not active"));
    {
        const detail::CallMark call(d->att.get());
        // No cursors are closed here: the transaction and its open cursors go on.
        d->handle->commitRetaining(d->status.get());
    }
    d->status.check("commit retaining");
}

void Transaction::rollback()
{
    // Rolling back an inactive transaction is a no-op.
    if (!isActive())
        return;
    d->closeCursors();
    {
        const detail::CallMark call(d->att.get());
        d->handle->rollback(d->status.get());
    }
    if (d->status.failed()) {
        // The server could not be told (connection lost): drop the handle,
        // the server rolls back by itself when the attachment goes.
        d->handle->release();
        // The handle is cleared before raising, so the transaction counts as ended even though an
        // error escapes.
        d->handle = nullptr;
        d->status.raise("rollback");
    }
    d->handle = nullptr;
}

void Transaction::rollbackRetaining()
{
    if (!isActive())
        throw Error(QStringLiteral("rollback retaining: the transaction is not active"));
    {
        const detail::CallMark call(d->att.get());
        d->handle->rollbackRetaining(d->status.get());
    }
    d->status.check("rollback retaining");
}

bool Transaction::isActive() const
{
    // Both the state and a live handle are required, so a moved-from object is inactive.
    return d && d->handle;
}

Firebird::ITransaction* Transaction::handle() const
{
    return d ? d->handle : nullptr;
}

} // namespace fb
