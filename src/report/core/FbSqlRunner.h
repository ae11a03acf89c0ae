#pragma once

#include "ISqlRunner.h"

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

private:
    fb::Connection &m_connection;
    fb::Transaction &m_transaction;
};
