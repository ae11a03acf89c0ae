/*
 * Runs one report SELECT through the Firebird layer and returns all its rows. Before preparing it,
 * the runner refuses it when ReportSql::Refusal objects, given the routine names read once from
 * the catalogue. While rows arrive, each 512th row first goes through checkBound, which
 * re-estimates the bound as the rows read double and throws its Refusal once past it, and then
 * through the row check, which may stop the query. CheckWholeQuery, reached from the row check,
 * counts the query on the server once so an oversized result fails early. m_query holds the query
 * under way for both and is cleared when Run leaves; the transaction is committed on success and
 * rolled back on any failure.
 */
#include "FbSqlRunner.h"

#include "ReportSql.h"

#include "fb/Connection.h"
#include "fb/Error.h"
#include "fb/Statement.h"
#include "fb/Transaction.h"

#include <QScopeGuard>

#include <algorithm>

namespace {

// Rows read before the bound is first estimated: enough for a fair sample.
constexpr qint64 kFirstEstimate = 512;
// Names read from the catalogue at most: a bound on a database no report
// was written for.
constexpr int kMostRoutines = 100000;

} // namespace

FbSqlRunner::FbSqlRunner(fb::Connection &connection, fb::Transaction &transaction)
    : m_connection(connection), m_transaction(transaction)
{
}

const QSet<QString> &FbSqlRunner::routines()
{
    // m_routines is assigned only after every name is read, so a failing catalogue query throws
    // and the next call reads it again.
    if (!m_routines) {
        // Procedures (a selectable one runs inside a SELECT), functions of
        // PSQL and external ones, and packages (PKG.F): anything callable.
        QSet<QString> names;
        // TRIM strips the padding of the catalogue's fixed-width name columns so the names can
        // match words of a query.
        fb::Statement st(m_connection, m_transaction,
                         QStringLiteral("SELECT FIRST %1 TRIM(N) FROM ("
                                        "SELECT RDB$PROCEDURE_NAME AS N FROM RDB$PROCEDURES "
                                        "UNION ALL SELECT RDB$FUNCTION_NAME FROM RDB$FUNCTIONS "
                                        "UNION ALL SELECT RDB$PACKAGE_NAME FROM RDB$PACKAGES)")
                             .arg(kMostRoutines));
        st.execute(m_transaction);
        while (st.next())
            names.insert(st.value(0).toString());
        m_routines = std::move(names);
    }
    return *m_routines;
}

void FbSqlRunner::checkBound(qint64 rows)
{
    if (!m_bound || !m_query.Read)
        return;
    // First estimate at 512 rows (EstimatedAt is 0), then again at 1024, 2048 and so on; when
    // CheckWholeQuery set EstimatedAt to 511, the next estimate comes at 1024.
    if (rows >= kFirstEstimate && (m_query.EstimatedAt == 0 || rows >= 2 * m_query.EstimatedAt)) {
        m_query.Most = m_bound.Most(*m_query.Read);
        m_query.EstimatedAt = rows;
    }
    // A Most of -1 means the bound set no limit, so nothing is thrown.
    if (m_query.Most >= 0 && rows > m_query.Most)
        throw ReportError(m_bound.Refusal(rows, m_query.Most));
}

void FbSqlRunner::CheckWholeQuery()
{
    // Counted keeps repeated calls from the row check to one server count per query; outside Run,
    // Sql is null and nothing happens.
    if (!m_bound || !m_query.Sql || m_query.Counted)
        return;
    m_query.Counted = true;
    // The column count comes from the table already read, since CountQuery names each column of
    // its derived table.
    const QString count = ReportSql::CountQuery(*m_query.Sql, int(m_query.Read->columns.size()));
    if (count.isEmpty())
        return;
    qint64 total = -1;
    try {
        fb::Statement st(m_connection, m_transaction, count);
        st.execute(m_transaction, *m_query.Params);
        if (st.next())
            total = st.value(0).toLongLong();
        st.close();
    } catch (const fb::Error &) {
        // A count the server cannot make (its own limits on a derived
        // table): the rows are bounded as they come all the same.
        if (!m_connection.isConnected())
            throw;
        // With the connection still up, a count the server cannot make is ignored; a lost
        // connection is rethrown.
        return;
    }
    // A total of 0 or -1 (no row returned) leaves the estimate as it was.
    if (total > 0) {
        m_query.Most = m_bound.Most(*m_query.Read);
        // At least 1, so checkBound's doubling rule still has a base when no rows are held yet.
        m_query.EstimatedAt = std::max<qint64>(1, m_query.Read->rows.size());
        if (m_query.Most >= 0 && total > m_query.Most)
            throw ReportError(m_bound.Refusal(total, m_query.Most));
    }
}

ReportTable FbSqlRunner::Run(const QString &sql, const QVariantList &params)
{
    if (!m_connection.isConnected())
        throw ReportError(ReportText("MsgDatabaseNotOpen", "запрос отчета: база данных не открыта"));
    ReportTable table;
    // Sql, Params and Read point at this call's locals, valid only until Run returns; the guard
    // clears them so checkBound and CheckWholeQuery then do nothing.
    m_query = Query{&sql, &params, &table};
    const auto done = qScopeGuard([this] { m_query = Query(); });
    try {
        const QString refusal = ReportSql::Refusal(sql, routines());
        if (!refusal.isEmpty())
            throw ReportError(ReportText("MsgQueryError", "запрос отчета: %1").arg(refusal));
        fb::Statement st(m_connection, m_transaction, sql);
        // Besides the text check above, the server's own statement type must be a SELECT.
        if (!st.isSelect()) {
            m_transaction.rollback();
            throw ReportError(ReportText("MsgOnlySelect", "запрос отчета: в отчете допустимы только запросы SELECT"));
        }
        st.execute(m_transaction, params);
        for (int i = 0; i < st.columnCount(); ++i)
            table.columns << st.columnName(i).toUpper();
        while (st.next()) {
            // The check runs as the 512th, 1024th, … row is about to be stored: size 511 gives
            // rows = 512, counting the row in hand.
            if (table.rows.size() % 512 == 511) {
                const qint64 rows = table.rows.size() + 1;
                checkBound(rows);
                if (m_rowCheck && !m_rowCheck(rows, m_countRows))
                    throw ReportError(QStringLiteral("report query: stopped"));
            }
            QVariantList row;
            row.reserve(table.columns.size());
            for (int i = 0; i < table.columns.size(); ++i)
                row << st.value(i);
            table.rows << row;
        }
        st.close();
        // Ending the transaction lets the next query see fresh rows.
        if (m_transaction.isActive())
            m_transaction.commit();
    } catch (const fb::Error &e) {
        // A failing rollback is swallowed so the server's original message is what the caller
        // sees.
        try {
            m_transaction.rollback();
        } catch (const fb::Error &) {
        }
        throw ReportError(ReportText("MsgQueryError", "запрос отчета: %1").arg(e.message()));
    } catch (const ReportError &) {
        try {
            m_transaction.rollback();
        } catch (const fb::Error &) {
        }
        throw;
    }
    return table;
}
