#pragma once

#include <QSet>
#include <QString>

// What a template's dataset may run: exactly one plain SELECT (or WITH ...
// SELECT) that reads and changes nothing. The statement is read as tokens,
// so a word inside a string literal, a quoted name or a comment counts for
// nothing.
//
// The read-only transaction stops writes to tables, but Firebird moves a
// generator even there, and a generator once moved stays moved after a
// rollback. So a template may name a generator only to read it: GEN_ID
// with the literal step 0 (not 0x10, 1E3 or an expression, which the
// server takes for another step), never NEXT VALUE FOR. Nor may it set a
// context variable (RDB$SET_CONTEXT), lock rows (WITH LOCK), or call
// anything the database defines (a procedure, a function, an external
// function, a package), which could move a generator inside; the caller
// gives their names, as the database's catalogue spells them.
namespace ReportSql {

// Empty when sql may run; otherwise why not, in a sentence for the operator
// (the interface's language).
QString Refusal(const QString &sql, const QSet<QString> &routines = {});

// The SELECT that counts the rows sql returns, for sql that Refusal lets
// through: its own ORDER BY left out where no FIRST, SKIP or ROWS depends on
// it, its columns (as many as columns) named anew, since a derived table
// wants every column named once. Empty where no such count can be written
// (a WITH ... SELECT).
QString CountQuery(const QString &sql, int columns);

} // namespace ReportSql
