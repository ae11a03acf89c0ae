#pragma once

#include "Globals.h"

#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantList>

#include <functional>
#include <stdexcept>

// The rows a report query returned: column names (upper case, as the server
// names them) and the values by position.
struct ReportTable
{
    QStringList columns;
    QList<QVariantList> rows;

    int column(const QString &name) const { return columns.indexOf(name.toUpper()); }
    bool isEmpty() const { return rows.isEmpty(); }
};

// A text of a report's error: the operator reads it in the interface's
// language (section ReportTemplate of the language files).
inline QString ReportText(const char *key, const char *def)
{
    return LangText(QStringLiteral("ReportTemplate"), QString::fromLatin1(key), QString::fromUtf8(def));
}

// A failure of a report: a query the server refused, a template that does not
// parse or names something unknown. what() says what and where.
class ReportError : public std::runtime_error
{
public:
    explicit ReportError(const QString &message) : std::runtime_error(message.toStdString()) {}
    QString message() const { return QString::fromUtf8(what()); }
};

// The most rows a query may give before the report they go into cannot be
// made (its text would pass what a report may hold): Most(rows read so far)
// gives that number, -1 for none, and Refusal(rows, most) the message once
// the rows are, or will be, past it.
struct ReportRowBound
{
    std::function<qint64(const ReportTable &read)> Most;
    std::function<QString(qint64 rows, qint64 most)> Refusal;

    explicit operator bool() const { return bool(Most); }
};

// How the report layer reaches the database: one SELECT with bound values,
// all rows at once. Throws ReportError.
class ISqlRunner
{
public:
    virtual ~ISqlRunner() = default;
    virtual ReportTable Run(const QString &sql, const QVariantList &params = {}) = 0;
    // Whether the rows of the queries that follow count toward the report's
    // size (the rows a report asks about before going on): the rows of a
    // dataset only charts draw make a picture whatever their number, and do
    // not. Until told otherwise, rows count.
    virtual void CountRows(bool count) { Q_UNUSED(count); }
    // The bound of the queries that follow (none until told): a query
    // whose rows pass it stops with its Refusal, before it has read more
    // rows than the report could show.
    virtual void BoundRows(ReportRowBound bound) { Q_UNUSED(bound); }
};
