/*
 * Splits the script in one forward scan that copies characters into the current statement: a
 * quoted text is copied whole, a comment becomes one space, and the terminator ends the statement.
 * The finish lambda closes each statement, either taking a SET TERM statement's argument as the
 * new terminator or appending the trimmed text. The line counter is used only in the errors for an
 * unclosed quote or comment.
 */
#include "ScriptSplitter.h"

#include "DbCreate.h"

#include <QRegularExpression>

namespace DbCreate {

QStringList splitScript(const QString& script)
{
    // Matched against the whole trimmed statement, so with ';' in force "SET TERM ^ ;" arrives as
    // "SET TERM ^" and captures "^"; later "SET TERM ; ^" arrives as "SET TERM ;" and restores
    // ';'.
    static const QRegularExpression setTerm(
        QStringLiteral("^SET\\s+TERM\\s+(\\S+)$"), QRegularExpression::CaseInsensitiveOption);

    QStringList statements;
    QString terminator = QStringLiteral(";");
    QString current;
    const auto finish = [&] {
        const QString text = current.trimmed();
        current.clear();
        if (text.isEmpty())
            return;
        const QRegularExpressionMatch m = setTerm.match(text);
        if (m.hasMatch())
            terminator = m.captured(1);
        else
            statements.append(text);
    };

    const qsizetype n = script.size();
    qsizetype i = 0;
    int line = 1;
    while (i < n) {
        const QChar c = script.at(i);
        if (c == QLatin1Char('\'') || c == QLatin1Char('"')) {
            // A quoted text or identifier; a doubled quote stays inside.
            const int startLine = line;
            qsizetype j = i + 1;
            for (;;) {
                if (j >= n)
                    throw Error(QStringLiteral("script line %1: quote not closed").arg(startLine));
                if (script.at(j) == QLatin1Char('\n'))
                    ++line;
                if (script.at(j) == c) {
                    // A doubled quote such as 'it''s' skips both characters and keeps scanning, so
                    // only a single quote closes the text.
                    if (j + 1 < n && script.at(j + 1) == c) {
                        j += 2;
                        continue;
                    }
                    break;
                }
                ++j;
            }
            current += script.mid(i, j - i + 1);
            i = j + 1;
            continue;
        }
        if (c == QLatin1Char('-') && i + 1 < n && script.at(i + 1) == QLatin1Char('-')) {
            // Stops at the newline without taking it, so the main loop still counts that line and
            // keeps it as a separator.
            while (i < n && script.at(i) != QLatin1Char('\n'))
                ++i;
            current += QLatin1Char(' ');
            continue;
        }
        if (c == QLatin1Char('/') && i + 1 < n && script.at(i + 1) == QLatin1Char('*')) {
            const int startLine = line;
            const qsizetype end = script.indexOf(QLatin1String("*/"), i + 2);
            if (end < 0)
                throw Error(QStringLiteral("script line %1: comment not closed").arg(startLine));
            // Counts the newlines inside the comment so that later error messages report the right
            // line.
            line += int(script.mid(i, end - i).count(QLatin1Char('\n')));
            i = end + 2;
            current += QLatin1Char(' ');
            continue;
        }
        // Tested only after quotes and comments are handled, so a terminator inside a string or
        // comment never ends a statement; a multi-character terminator must match in full.
        if (QStringView(script).mid(i, terminator.size()) == terminator) {
            finish();
            i += terminator.size();
            continue;
        }
        if (c == QLatin1Char('\n'))
            ++line;
        current += c;
        ++i;
    }
    // Text after the last terminator still becomes a statement, so a script need not end with one.
    finish();
    return statements;
}

} // namespace DbCreate
