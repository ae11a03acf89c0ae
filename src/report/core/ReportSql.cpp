#include "ReportSql.h"

#include <QList>

namespace {

struct Token
{
    enum Kind { Word, Number, Text, Symbol } kind;
    QString text;  // words upper case; a symbol is one character
};

bool isWordChar(QChar c)
{
    return c.isLetterOrNumber() || c == QLatin1Char('_') || c == QLatin1Char('$');
}

// Tokens of sql without comments; false (with why) on an unterminated
// literal or comment, which the server would refuse anyway.
bool tokenize(const QString &sql, QList<Token> &out, QString &why)
{
    const qsizetype n = sql.size();
    qsizetype i = 0;
    while (i < n) {
        const QChar c = sql[i];
        if (c.isSpace()) {
            ++i;
        } else if (c == QLatin1Char('-') && i + 1 < n && sql[i + 1] == QLatin1Char('-')) {
            while (i < n && sql[i] != QLatin1Char('\n'))
                ++i;
        } else if (c == QLatin1Char('/') && i + 1 < n && sql[i + 1] == QLatin1Char('*')) {
            const qsizetype end = sql.indexOf(QLatin1String("*/"), i + 2);
            if (end < 0) {
                why = QStringLiteral("a comment is never closed");
                return false;
            }
            i = end + 2;
        } else if (c == QLatin1Char('\'') || c == QLatin1Char('"')) {
            // '' and "" inside stand for one quote.
            qsizetype j = i + 1;
            for (;;) {
                j = sql.indexOf(c, j);
                if (j < 0) {
                    why = QStringLiteral("a quoted text is never closed");
                    return false;
                }
                if (j + 1 < n && sql[j + 1] == c) {
                    j += 2;
                    continue;
                }
                break;
            }
            // A quoted name is a name; only its spelling is kept.
            out.append({c == QLatin1Char('"') ? Token::Word : Token::Text, sql.mid(i + 1, j - i - 1)});
            i = j + 1;
        } else if (isWordChar(c)) {
            qsizetype j = i;
            while (j < n && isWordChar(sql[j]))
                ++j;
            const QString word = sql.mid(i, j - i);
            out.append({word[0].isDigit() ? Token::Number : Token::Word, word.toUpper()});
            i = j;
        } else {
            out.append({Token::Symbol, QString(c)});
            ++i;
        }
    }
    return true;
}

bool isWord(const QList<Token> &t, qsizetype i, const char *word)
{
    return i < t.size() && t[i].kind == Token::Word && t[i].text == QLatin1String(word);
}

bool isSymbol(const QList<Token> &t, qsizetype i, char symbol)
{
    return i < t.size() && t[i].kind == Token::Symbol && t[i].text == QLatin1Char(symbol);
}

// GEN_ID(name, 0) only reads the generator.
bool genIdReadsOnly(const QList<Token> &t, qsizetype i)
{
    return isSymbol(t, i + 1, '(') && i + 2 < t.size() && t[i + 2].kind == Token::Word && isSymbol(t, i + 3, ',')
           && i + 4 < t.size() && t[i + 4].kind == Token::Number && t[i + 4].text.toLongLong() == 0
           && isSymbol(t, i + 5, ')');
}

} // namespace

namespace ReportSql {

QString Refusal(const QString &sql)
{
    QList<Token> t;
    QString why;
    if (!tokenize(sql, t, why))
        return QStringLiteral("the query cannot be read: %1").arg(why);
    // One statement: a closing ";" is allowed, nothing after it.
    while (!t.isEmpty() && isSymbol(t, t.size() - 1, ';'))
        t.removeLast();
    if (t.isEmpty())
        return QStringLiteral("the query is empty");
    for (qsizetype i = 0; i < t.size(); ++i)
        if (isSymbol(t, i, ';'))
            return QStringLiteral("only one statement may run in a report");

    const QString onlySelect = QStringLiteral("only a SELECT may run in a report, not %1");
    if (isWord(t, 0, "WITH")) {
        // WITH [RECURSIVE] name [(columns)] AS (query) [, ...] SELECT: the
        // first word outside the parentheses after the list must be SELECT.
        int depth = 0;
        qsizetype i = 1;
        for (; i < t.size(); ++i) {
            if (isSymbol(t, i, '('))
                ++depth;
            else if (isSymbol(t, i, ')'))
                --depth;
            else if (depth == 0 && t[i].kind == Token::Word && !isWord(t, i, "RECURSIVE") && !isWord(t, i, "AS")
                     && !(i > 0 && (isWord(t, i - 1, "WITH") || isWord(t, i - 1, "RECURSIVE") || isSymbol(t, i - 1, ','))))
                break;
        }
        if (!isWord(t, i, "SELECT"))
            return onlySelect.arg(i < t.size() ? t[i].text : QStringLiteral("WITH"));
    } else if (!isWord(t, 0, "SELECT")) {
        return onlySelect.arg(t[0].kind == Token::Word ? t[0].text : QStringLiteral("\"%1\"").arg(t[0].text));
    }

    for (qsizetype i = 0; i < t.size(); ++i) {
        if (isWord(t, i, "GEN_ID") && isSymbol(t, i + 1, '(') && !genIdReadsOnly(t, i))
            return QStringLiteral("a report may not move a generator (GEN_ID with a step other than 0)");
        if (isWord(t, i, "NEXT") && isWord(t, i + 1, "VALUE") && isWord(t, i + 2, "FOR"))
            return QStringLiteral("a report may not move a generator (NEXT VALUE FOR)");
        if (isWord(t, i, "WITH") && isWord(t, i + 1, "LOCK"))
            return QStringLiteral("a report may not lock rows (WITH LOCK)");
    }
    return QString();
}

} // namespace ReportSql
