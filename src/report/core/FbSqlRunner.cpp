#include "FbSqlRunner.h"

#include "ReportSql.h"

#include "fb/Connection.h"
#include "fb/Error.h"
#include "fb/Statement.h"
#include "fb/Transaction.h"

FbSqlRunner::FbSqlRunner(fb::Connection &connection, fb::Transaction &transaction)
    : m_connection(connection), m_transaction(transaction)
{
}

ReportTable FbSqlRunner::Run(const QString &sql, const QVariantList &params)
{
    if (!m_connection.isConnected())
        throw ReportError(ReportText("MsgDatabaseNotOpen", "запрос отчета: база данных не открыта"));
    const QString refusal = ReportSql::Refusal(sql);
    if (!refusal.isEmpty())
        throw ReportError(ReportText("MsgQueryError", "запрос отчета: %1").arg(refusal));
    ReportTable table;
    try {
        fb::Statement st(m_connection, m_transaction, sql);
        if (!st.isSelect()) {
            m_transaction.rollback();
            throw ReportError(ReportText("MsgOnlySelect", "запрос отчета: в отчете допустимы только запросы SELECT"));
        }
        st.execute(m_transaction, params);
        for (int i = 0; i < st.columnCount(); ++i)
            table.columns << st.columnName(i).toUpper();
        while (st.next()) {
            if (m_rowCheck && table.rows.size() % 512 == 511 && !m_rowCheck(table.rows.size() + 1, m_countRows))
                throw ReportError(QStringLiteral("report query: stopped"));
            QVariantList row;
            row.reserve(table.columns.size());
            for (int i = 0; i < table.columns.size(); ++i)
                row << st.value(i);
            table.rows << row;
        }
        st.close();
        if (m_transaction.isActive())
            m_transaction.commit();
    } catch (const fb::Error &e) {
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
