#pragma once

#include "BareStatus.h"

#include <firebird/Interface.h>

#include <QByteArray>
#include <QDate>
#include <QDateTime>

#include <cstdint>
#include <cstring>
#include <vector>

namespace bench {

using namespace Firebird;

// The bare baseline of storing many LOG rows per round trip: the writer's
// own statement (sql, two long texts of rows), one message buffer, rows of
// whole values written straight into the texts, transactions started and
// committed by the caller. No journal, no queue, no per-row check. Its rows
// are whole values, so the statement's slots for NaN, infinities and -0
// stay as the zeroed buffer has them.
class BareLogBlock : private BareStatus
{
public:
    static constexpr int kPartBytes = 32000;
    static constexpr int kMaxRows = 4000;

    BareLogBlock(IAttachment *att, const char *sql)
        : BareStatus("bare batched loop")
        , m_att(att)
    {
        const unsigned char tpb[] = {isc_tpb_version3, isc_tpb_concurrency, isc_tpb_wait};
        std::memcpy(m_tpb, tpb, sizeof tpb);
        ITransaction *tx = m_att->startTransaction(&m_wrap, sizeof m_tpb, m_tpb);
        check("start");
        m_stmt = m_att->prepare(&m_wrap, tx, 0, sql, SQL_DIALECT_V6, IStatement::PREPARE_PREFETCH_METADATA);
        check("prepare");
        tx->commit(&m_wrap);
        check("commit");
        m_meta = m_stmt->getInputMetadata(&m_wrap);
        check("metadata");
        m_buf.resize((m_meta->getMessageLength(&m_wrap) + 7) / 8);
        for (unsigned i = 0; i < 2; ++i) {
            m_off[i] = m_meta->getOffset(&m_wrap, i);
            m_null[i] = m_meta->getNullOffset(&m_wrap, i);
        }
        check("offsets");
    }
    ~BareLogBlock()
    {
        commit();
        m_meta->release();
        m_stmt->free(&m_wrap);
    }

    // Adds a row (a whole value, a local wall-clock time); the rows go to
    // the server when the texts are full, or at send().
    void add(int channel, qint64 value, const QDateTime &t)
    {
        static const qint64 epochDay = QDate(2000, 1, 1).toJulianDay();
        const qint64 ms = (t.date().toJulianDay() - epochDay) * 86400000 + t.time().msecsSinceStartOfDay();
        if (m_rows == 0) {
            m_base = ms;
            m_part[0] = QByteArray::number(ms / 86400000) + ',' + QByteArray::number(ms % 86400000) + ';';
            m_part[1].clear();
            m_cur = 0;
        }
        char row[64];
        const int n = std::snprintf(row, sizeof row, "%d,%lld,0,%lld;", channel, (long long)value,
                                    (long long)(ms - m_base));
        if (m_part[m_cur].size() + n > kPartBytes) {
            if (m_cur == 1) {
                send();
                add(channel, value, t);
                return;
            }
            m_cur = 1;
        }
        m_part[m_cur].append(row, n);
        if (++m_rows == kMaxRows)
            send();
    }

    // Sends the rows added since the last send (nothing when none).
    void send()
    {
        if (m_rows == 0)
            return;
        if (!m_tx)
            begin();
        unsigned char *b = reinterpret_cast<unsigned char *>(m_buf.data());
        const short notNull = 0;
        for (unsigned i = 0; i < 2; ++i) {
            const quint16 len = quint16(m_part[i].size());
            std::memcpy(b + m_off[i], &len, sizeof len);
            std::memcpy(b + m_off[i] + sizeof len, m_part[i].constData(), len);
            std::memcpy(b + m_null[i], &notNull, sizeof notNull);
        }
        m_stmt->execute(&m_wrap, m_tx, m_meta, b, nullptr, nullptr);
        check("execute");
        m_sent += quint64(m_rows);
        m_rows = 0;
    }

    void begin()
    {
        m_tx = m_att->startTransaction(&m_wrap, sizeof m_tpb, m_tpb);
        check("start");
    }

    // Sends what is left and commits (nothing when no transaction is open).
    void commit()
    {
        send();
        if (!m_tx)
            return;
        m_tx->commit(&m_wrap);
        check("commit");
        m_tx = nullptr;
        m_committed = m_sent;
    }

    quint64 committedRows() const { return m_committed; }

private:
    IAttachment *m_att;
    IStatement *m_stmt = nullptr;
    IMessageMetadata *m_meta = nullptr;
    ITransaction *m_tx = nullptr;
    std::vector<std::uint64_t> m_buf;
    unsigned m_off[2] = {};
    unsigned m_null[2] = {};
    unsigned char m_tpb[3] = {};
    QByteArray m_part[2];
    int m_cur = 0;
    int m_rows = 0;
    qint64 m_base = 0;
    quint64 m_sent = 0;
    quint64 m_committed = 0;
};

} // namespace bench
