#include "ReportSql.h"

#include "ISqlRunner.h"

#include <QList>
#include <QStringList>

namespace {

struct Token
{
    enum Kind { Word, Number, Text, Symbol } kind;
    QString text;  // words upper case; a symbol is one character
    qsizetype begin = 0, end = 0;  // where it stands in the statement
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
                why = ReportText("MsgSqlOpenComment", "комментарий не закрыт");
                return false;
            }
            i = end + 2;
        } else if (c == QLatin1Char('\'') || c == QLatin1Char('"')) {
            // '' and "" inside stand for one quote.
            qsizetype j = i + 1;
            for (;;) {
                j = sql.indexOf(c, j);
                if (j < 0) {
                    why = ReportText("MsgSqlOpenQuote", "текст в кавычках не закрыт");
                    return false;
                }
                if (j + 1 < n && sql[j + 1] == c) {
                    j += 2;
                    continue;
                }
                break;
            }
            // A quoted name is a name; only its spelling is kept.
            out.append({c == QLatin1Char('"') ? Token::Word : Token::Text, sql.mid(i + 1, j - i - 1), i, j + 1});
            i = j + 1;
        } else if (isWordChar(c)) {
            qsizetype j = i;
            while (j < n && isWordChar(sql[j]))
                ++j;
            const QString word = sql.mid(i, j - i);
            out.append({word[0].isDigit() ? Token::Number : Token::Word, word.toUpper(), i, j});
            i = j;
        } else {
            out.append({Token::Symbol, QString(c), i, i + 1});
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

// GEN_ID(name, 0) only reads the generator. The step must be the literal
// zero: 0x10, 1E3 or a number past 64 bits are steps the server takes as
// they are.
bool genIdReadsOnly(const QList<Token> &t, qsizetype i)
{
    if (!(isSymbol(t, i + 1, '(') && i + 2 < t.size() && t[i + 2].kind == Token::Word && isSymbol(t, i + 3, ',')
          && i + 4 < t.size() && t[i + 4].kind == Token::Number && isSymbol(t, i + 5, ')')))
        return false;
    for (const QChar c : t[i + 4].text)
        if (c != QLatin1Char('0'))
            return false;
    return true;
}

// The statement's tokens without the closing ";"s; false (with why) when it
// cannot be read or is empty.
bool statementTokens(const QString &sql, QList<Token> &t, QString &why)
{
    if (!tokenize(sql, t, why)) {
        why = ReportText("MsgSqlUnreadable", "запрос не читается: %1").arg(why);
        return false;
    }
    while (!t.isEmpty() && isSymbol(t, t.size() - 1, ';'))
        t.removeLast();
    if (t.isEmpty()) {
        why = ReportText("MsgSqlEmpty", "запрос пуст");
        return false;
    }
    return true;
}

} // namespace

namespace ReportSql {

QString Refusal(const QString &sql, const QSet<QString> &routines)
{
    QList<Token> t;
    QString why;
    if (!statementTokens(sql, t, why))
        return why;
    const QString onlySelect = ReportText("MsgSqlOnlySelect", "в отчете выполняется только SELECT, а не %1");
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

    // One statement: a closing ";" is allowed, nothing after it.
    for (qsizetype i = 0; i < t.size(); ++i)
        if (isSymbol(t, i, ';'))
            return ReportText("MsgSqlOneStatement", "в отчете выполняется только один оператор");

    const QString generator = ReportText("MsgSqlGenerator", "отчет не может сдвигать генератор (%1)");
    for (qsizetype i = 0; i < t.size(); ++i) {
        if (isWord(t, i, "GEN_ID") && isSymbol(t, i + 1, '(') && !genIdReadsOnly(t, i))
            return generator.arg(ReportText("MsgSqlGenIdStep", "GEN_ID с шагом, отличным от 0"));
        if (isWord(t, i, "NEXT") && isWord(t, i + 1, "VALUE") && isWord(t, i + 2, "FOR"))
            return generator.arg(QStringLiteral("NEXT VALUE FOR"));
        if (isWord(t, i, "WITH") && isWord(t, i + 1, "LOCK"))
            return ReportText("MsgSqlLock", "отчет не может блокировать строки (WITH LOCK)");
        if (isWord(t, i, "RDB$SET_CONTEXT"))
            return ReportText("MsgSqlSetContext", "отчет не может менять переменные контекста (RDB$SET_CONTEXT)");
        if (t[i].kind == Token::Word && routines.contains(t[i].text))
            return ReportText("MsgSqlRoutine", "отчет не может вызывать процедуры и функции базы данных (%1)")
                .arg(t[i].text);
    }
    return QString();
}

QString CountQuery(const QString &sql, int columns)
{
    QList<Token> t;
    QString why;
    if (!statementTokens(sql, t, why) || isWord(t, 0, "WITH"))
        return QString();
    // The top level's ORDER BY orders what is counted, unless FIRST, SKIP,
    // ROWS or OFFSET ... FETCH take rows by that order.
    qsizetype orderBy = -1;
    bool takesByOrder = isWord(t, 1, "FIRST") || isWord(t, 1, "SKIP");
    int depth = 0;
    for (qsizetype i = 0; i < t.size(); ++i) {
        if (isSymbol(t, i, '('))
            ++depth;
        else if (isSymbol(t, i, ')'))
            --depth;
        else if (depth == 0 && isWord(t, i, "ORDER") && isWord(t, i + 1, "BY"))
            orderBy = i;
        else if (depth == 0 && orderBy >= 0 && (isWord(t, i, "ROWS") || isWord(t, i, "OFFSET") || isWord(t, i, "FETCH")))
            takesByOrder = true;
    }
    const qsizetype end = orderBy >= 0 && !takesByOrder ? t[orderBy].begin : t.last().end;
    QStringList names;
    for (int i = 1; i <= columns; ++i)
        names << QStringLiteral("C%1").arg(i);
    // Ends at a token, so a closing comment cannot swallow the parenthesis.
    return QStringLiteral("SELECT COUNT(*) FROM (%1\n) ZAV_COUNTED (%2)").arg(sql.left(end), names.join(QLatin1Char(',')));
}

} // namespace ReportSql
