/*
 * Writes LOG rows one execute per row through the Firebird OO API. The constructor prepares the
 * INSERT in a short transaction of its own, then records where each of the three parameters and
 * its null flag sit in the input message. insert() fills the shared buffer and executes it in the
 * current transaction, starting one first when none is open. commit() closes that transaction, and
 * the destructor commits whatever is still open before releasing the metadata and freeing the
 * statement.
 */
#pragma once

#include "BareStatus.h"

#include <firebird/Interface.h>

#include <QDateTime>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace bench {

using namespace Firebird;

// The bare baseline of the storage benchmarks: one prepared INSERT INTO LOG,
// one message buffer, transactions started and committed by the caller.
class BareLogInsert : private BareStatus
{
public:
    explicit BareLogInsert(IAttachment* att)
        : BareStatus("bare loop")
        , m_att(att)
    {
        // Concurrency isolation that waits on lock conflicts; the bytes are kept in m_tpb so every
        // later begin() starts the same kind of transaction.
        const unsigned char tpb[] = {isc_tpb_version3, isc_tpb_concurrency, isc_tpb_wait};
        std::memcpy(m_tpb, tpb, sizeof tpb);
        ITransaction* tx = m_att->startTransaction(&m_wrap, sizeof m_tpb, m_tpb);
        check("start");
        m_stmt = m_att->prepare(&m_wrap, tx, 0,
                                "INSERT INTO LOG (CHANNEL_ID, LOG_VALUE, LOG_TIME) VALUES (?, ?, ?)",
                                SQL_DIALECT_V6, IStatement::PREPARE_PREFETCH_METADATA);
        check("prepare");
        // The preparing transaction is committed at once; the statement is later executed in the
        // caller's own transactions.
        tx->commit(&m_wrap);
        check("commit");
        m_meta = m_stmt->getInputMetadata(&m_wrap);
        check("metadata");
        // Rounds the message length up to whole 8-byte words so the buffer is 8-byte aligned; for
        // example, 30 bytes becomes (30+7)/8 = 4 words, or 32 bytes.
        m_buf.resize((m_meta->getMessageLength(&m_wrap) + 7) / 8);
        for (unsigned i = 0; i < 3; ++i) {
            m_off[i] = m_meta->getOffset(&m_wrap, i);
            m_null[i] = m_meta->getNullOffset(&m_wrap, i);
        }
        check("offsets");
    }
    ~BareLogInsert()
    {
        // Rows inserted without a final commit() are still committed here.
        commit();
        m_meta->release();
        m_stmt->free(&m_wrap);
    }

    void insert(int channel, double value, const QDateTime& t)
    {
        unsigned char* b = reinterpret_cast<unsigned char*>(m_buf.data());
        const short notNull = 0;
        std::memcpy(b + m_off[0], &channel, sizeof channel);
        std::memcpy(b + m_off[1], &value, sizeof value);
        ISC_TIMESTAMP ts;
        const QDate d = t.date();
        const QTime tm = t.time();
        ts.timestamp_date = m_util->encodeDate(unsigned(d.year()), unsigned(d.month()), unsigned(d.day()));
        // Firebird time fractions count tenths of a millisecond, so 123 ms is passed as 1230.
        ts.timestamp_time = m_util->encodeTime(unsigned(tm.hour()), unsigned(tm.minute()),
                                               unsigned(tm.second()), unsigned(tm.msec() * 10));
        std::memcpy(b + m_off[2], &ts, sizeof ts);
        // Every null flag is rewritten as 0 (not null) on each call.
        for (unsigned i = 0; i < 3; ++i)
            std::memcpy(b + m_null[i], &notNull, sizeof notNull);
        // The first insert after a commit opens the next transaction.
        if (!m_tx)
            begin();
        m_stmt->execute(&m_wrap, m_tx, m_meta, b, nullptr, nullptr);
        check("execute");
    }

    void begin()
    {
        m_tx = m_att->startTransaction(&m_wrap, sizeof m_tpb, m_tpb);
        check("start");
    }

    // Commits the rows inserted since the last commit (nothing when none).
    void commit()
    {
        if (!m_tx)
            return;
        m_tx->commit(&m_wrap);
        check("commit");
        // Cleared so the next insert() begins a fresh transaction and a second commit() does
        // nothing.
        m_tx = nullptr;
    }

private:
    IAttachment* m_att;
    IStatement* m_stmt = nullptr;
    IMessageMetadata* m_meta = nullptr;
    ITransaction* m_tx = nullptr;
    std::vector<std::uint64_t> m_buf;
    unsigned m_off[3] = {};
    unsigned m_null[3] = {};
    unsigned char m_tpb[3] = {};
};

} // namespace bench
