#pragma once

#include "ISqlRunner.h"

#include <QSet>

#include <functional>
#include <optional>

namespace fb {
class Connection;
class Transaction;
} // namespace fb

// Report queries on our Firebird layer. The transaction given is the
// database's read-only report transaction, so a template cannot write to a
// table; each query ends it, so the next one sees fresh rows. What that
// transaction does not stop (a generator moved, a routine of the database
// called) ReportSql refuses before the query is prepared; the names of the
// database's routines are read from its catalogue once per runner.
class FbSqlRunner : public ISqlRunner
{
public:
    FbSqlRunner(fb::Connection &connection, fb::Transaction &transaction);
    ReportTable Run(const QString &sql, const QVariantList &params = {}) override;

    void CountRows(bool count) override { m_countRows = count; }
    void BoundRows(ReportRowBound bound) override { m_bound = std::move(bound); }

    // Called with the rows read so far by the query under way, every few
    // hundred rows, and whether they count toward the report's size
    // (CountRows); false stops the query (ReportError).
    void SetRowCheck(std::function<bool(qint64 rows, bool counted)> check) { m_rowCheck = std::move(check); }

    // From the row check, before the operator is asked whether to go on
    // with a query: counts the whole query's rows on the server (once per
    // query), so a query whose rows will pass its bound stops now with the
    // bound's Refusal (thrown) rather than after questions about a report
    // that cannot be made. Nothing for a query without a bound, or one whose
    // rows the server cannot count apart.
    void CheckWholeQuery();

private:
    const QSet<QString> &routines();
    // Throws the bound's Refusal when rows are past it; the estimate is
    // made again as the rows read double.
    void checkBound(qint64 rows);

    fb::Connection &m_connection;
    fb::Transaction &m_transaction;
    std::function<bool(qint64, bool)> m_rowCheck;
    bool m_countRows = true;
    ReportRowBound m_bound;
    std::optional<QSet<QString>> m_routines;
    // The query under way: its text, values and rows so far, for the bound.
    struct Query
    {
        const QString *Sql = nullptr;
        const QVariantList *Params = nullptr;
        const ReportTable *Read = nullptr;
        qint64 Most = -1;          // the bound's last estimate
        qint64 EstimatedAt = 0;    // the rows it was made at
        bool Counted = false;      // the whole query was counted
    } m_query;
};
