#pragma once

#include <QString>
#include <QStringList>

namespace DbCreate {

// Splits an SQL script into statements as isql does: statements end with the
// terminator (';' at first) outside quotes and comments; "SET TERM x ;"
// changes the terminator (for trigger and procedure bodies) and is not a
// statement itself. Comments are dropped; empty statements are skipped.
// Throws DbCreate::Error for a quote or comment left open at the end.
QStringList splitScript(const QString& script);

} // namespace DbCreate
