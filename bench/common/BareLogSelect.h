#pragma once

#include "BareStatus.h"

#include <firebird/Interface.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace bench {

using namespace Firebird;

// The bare baseline of the read benchmarks: one channel's LOG rows from a
// point in time on, newest first, through the OO API with one message
// buffer for the parameters and one for the row; no QVariant, no QDateTime.
// The time bound is handed over as the ISC date and time the program's own
// query binds.
class BareLogSelect : private BareStatus
{
public:
    struct Sums
    {
        std::int64_t rows = 0;
        std::uint64_t timeSum = 0; // keeps the reads from being optimised away
        double valueSum = 0;
    };

    explicit BareLogSelect(IAttachment* att)
        : BareStatus("bare select")
        , m_att(att)
    {
    }

    Sums run(int channel, ISC_DATE fromDate, ISC_TIME fromTime)
    {
        const unsigned char tpb[] = {isc_tpb_version3, isc_tpb_read_committed, isc_tpb_rec_version, isc_tpb_read,
                                     isc_tpb_nowait};
        ITransaction* tx = m_att->startTransaction(&m_wrap, sizeof tpb, tpb);
        check("start");
        IStatement* stmt = m_att->prepare(&m_wrap, tx, 0,
                                          "SELECT LOG_TIME, LOG_VALUE FROM LOG WHERE CHANNEL_ID=? AND LOG_TIME>=?"
                                          " ORDER BY LOG_TIME DESC",
                                          SQL_DIALECT_V6, IStatement::PREPARE_PREFETCH_METADATA);
        check("prepare");
        IMessageMetadata* in = stmt->getInputMetadata(&m_wrap);
        IMessageMetadata* out = stmt->getOutputMetadata(&m_wrap);
        check("metadata");
        std::vector<std::uint64_t> inBuf((in->getMessageLength(&m_wrap) + 7) / 8 + 1);
        std::vector<std::uint64_t> outBuf((out->getMessageLength(&m_wrap) + 7) / 8 + 1);
        unsigned char* ib = reinterpret_cast<unsigned char*>(inBuf.data());
        const short notNull = 0;
        ISC_TIMESTAMP from{fromDate, fromTime};
        std::memcpy(ib + in->getOffset(&m_wrap, 0), &channel, sizeof channel);
        std::memcpy(ib + in->getOffset(&m_wrap, 1), &from, sizeof from);
        std::memcpy(ib + in->getNullOffset(&m_wrap, 0), &notNull, sizeof notNull);
        std::memcpy(ib + in->getNullOffset(&m_wrap, 1), &notNull, sizeof notNull);
        const unsigned timeAt = out->getOffset(&m_wrap, 0);
        const unsigned valueAt = out->getOffset(&m_wrap, 1);
        check("offsets");

        IResultSet* rs = stmt->openCursor(&m_wrap, tx, in, ib, out, 0);
        check("open");
        Sums sums;
        const unsigned char* ob = reinterpret_cast<const unsigned char*>(outBuf.data());
        while (rs->fetchNext(&m_wrap, outBuf.data()) == IStatus::RESULT_OK) {
            ISC_TIMESTAMP t;
            double v;
            std::memcpy(&t, ob + timeAt, sizeof t);
            std::memcpy(&v, ob + valueAt, sizeof v);
            sums.timeSum += std::uint64_t(t.timestamp_date) * 864000000u + t.timestamp_time;
            sums.valueSum += v;
            ++sums.rows;
        }
        check("fetch");
        rs->close(&m_wrap);
        check("close");
        in->release();
        out->release();
        stmt->free(&m_wrap);
        tx->commit(&m_wrap);
        check("commit");
        return sums;
    }

    IUtil* util() const { return m_util; }

private:
    IAttachment* m_att;
};

} // namespace bench
