#pragma once

#include <QString>

// What a template's dataset may run: exactly one plain SELECT (or WITH ...
// SELECT). The statement is read as tokens, so a word inside a string literal,
// a quoted name or a comment counts for nothing.
//
// The read-only transaction stops writes to tables, but Firebird moves a
// generator even there, so GEN_ID with a step other than 0 and NEXT VALUE FOR
// are refused here. A selectable procedure is the one thing that can still
// move a generator; its writes fail on the read-only transaction.
namespace ReportSql {

// Empty when sql may run; otherwise why not, in a sentence for the operator.
QString Refusal(const QString &sql);

} // namespace ReportSql
