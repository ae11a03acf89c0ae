#pragma once

#include "ISqlRunner.h"

#include <functional>

namespace fb {
class Connection;
class Transaction;
} // namespace fb

// Report queries on our Firebird layer. The transaction given is the
// database's read-only report transaction, so a template cannot write; each
// query ends it, so the next one sees fresh rows.
class FbSqlRunner : public ISqlRunner
{
public:
    FbSqlRunner(fb::Connection &connection, fb::Transaction &transaction);
    ReportTable Run(const QString &sql, const QVariantList &params = {}) override;

    void CountRows(bool count) override { m_countRows = count; }

    // Called with the rows read so far by the query under way, every few
    // hundred rows, and whether they count toward the report's size
    // (CountRows); false stops the query (ReportError).
    void SetRowCheck(std::function<bool(qint64 rows, bool counted)> check) { m_rowCheck = std::move(check); }

private:
    fb::Connection &m_connection;
    fb::Transaction &m_transaction;
    std::function<bool(qint64, bool)> m_rowCheck;
    bool m_countRows = true;
};
