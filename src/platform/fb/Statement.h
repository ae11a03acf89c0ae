#pragma once

#include <QString>
#include <QVariant>
#include <QVariantList>

#include <memory>

namespace fb {

namespace detail { struct StmtState; struct Field; }
class Connection;
class Transaction;

// A statement prepared once and executed many times with bound parameters.
//
// Parameters are '?' markers, numbered from 0. A value is converted to the
// parameter's SQL type as the server described it: QString goes as UTF-8,
// whole and floating numbers are scaled for NUMERIC/DECIMAL, QDateTime and
// QDate as local date-time (no time zones), bool as BOOLEAN; an invalid
// QVariant() is NULL. A value that does not fit the parameter (text too long,
// number out of range, text that is no number) throws fb::Error before
// anything is sent.
//
// Results: after execute() of a SELECT a cursor is open and next() walks its
// rows. A statement that returns one row without a cursor (INSERT ...
// RETURNING, EXECUTE PROCEDURE) has that row ready: next() returns true once.
// Columns are read by position or by name (case-insensitive; a repeated name
// gets "_1", "_2" ... as in "MEASURE_UNIT_1"). CHAR values come back with their
// trailing blanks removed, NULL as an invalid QVariant, INTEGER/SMALLINT as
// int, BIGINT as qlonglong, scaled numbers as double, FLOAT as float,
// TIMESTAMP as local QDateTime, DATE as QDate, TIME as QTime, BOOLEAN as bool,
// text BLOBs as QString and binary ones (and OCTETS texts) as QByteArray.
//
// Every execution names its transaction; a transaction that is not active is
// started first. Ending a transaction closes the cursors open on it.
class Statement
{
public:
    explicit Statement(Connection& connection);
    // Prepares at once. Throws fb::Error.
    Statement(Connection& connection, Transaction& transaction, const QString& sql);
    ~Statement();
    Statement(Statement&& other) noexcept;
    Statement& operator=(Statement&& other) noexcept;
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    // Prepares (or prepares anew) the statement; the transaction is started
    // when not active. Throws fb::Error.
    void prepare(Transaction& transaction, const QString& sql);
    bool isPrepared() const;
    QString sql() const;
    // True for a SELECT, whose execution opens a cursor.
    bool isSelect() const;

    int parameterCount() const;
    // Binds a value for the next executions without values (index from 0).
    void bind(int index, const QVariant& value);
    void clearBindings();

    // Executes with the bound values, or with the given ones (one per
    // parameter). Closes a cursor still open from the previous execution.
    // Throws fb::Error.
    void execute(Transaction& transaction);
    void execute(Transaction& transaction, const QVariantList& values);

    // Moves to the next row; false at the end (the cursor is then closed).
    bool next();
    // Closes the cursor, if any.
    void close();

    int columnCount() const;
    QString columnName(int index) const;
    int columnIndex(const QString& name) const; // -1 when there is none
    // Values of the current row. Throw fb::Error without a current row, for
    // a position outside the columns or an unknown name.
    QVariant value(int index) const;
    QVariant value(const QString& name) const;
    bool isNull(int index) const;
    // Reads for loops over many rows, without a QVariant per value; false
    // for NULL (out untouched). number(): any numeric column, scaled as
    // value() does. wallClockMSecs(): a TIMESTAMP as milliseconds since
    // 1970-01-01 00:00 of its local date and time taken as UTC: the
    // views' place of the stored time (LocalClock::ViewMSecs), without a
    // QDateTime per row. Throw fb::Error as value() does, and for a column
    // of another type.
    bool number(int index, double& out) const;
    bool wallClockMSecs(int index, qint64& out) const;

    // Rows inserted, updated or deleted by the last execution.
    quint64 affectedRows() const;

private:
    const detail::Field& rowField(int index) const;
    void run(Transaction& transaction, const QVariant* values, qsizetype count);
    std::unique_ptr<detail::StmtState> d;
};

} // namespace fb
