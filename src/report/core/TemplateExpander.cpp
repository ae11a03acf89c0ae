/*
 * Turns a section's HTML into report text in three steps. parse scans the "[...]" tokens into a
 * tree of Nodes and checks every dataset, field, chart and variable name against the expander's
 * data. checkRowPasses then bounds the work of nested repeats before any output is written. Last,
 * eval walks the tree with a map from upper-case dataset name to current row, so a field reads the
 * row of the innermost enclosing repeat of its dataset, and eval records the offsets where a page
 * may break. Aggregates are cached in m_aggregates across calls. The static helpers reuse the same
 * scanner without building a tree.
 */
#include "TemplateExpander.h"

#include "DisplayFormat.h"
#include "LocalClock.h"

#include "ReportVariables.h"

#include <QDateTime>
#include <QRegularExpression>

#include <algorithm>
#include <functional>

#include <cmath>
#include <limits>

// kind decides which members matter: ds and field for Value, Repeat and Aggregate, func only for
// Aggregate, and children only for Repeat. line is the line the token starts on, used in error
// messages.
struct TemplateExpander::Node
{
    enum Kind { Text, Value, Repeat, Aggregate, Chart, Literal } kind = Text;
    QString text;      // Text/Literal: output; Value: name; Chart: name
    QString ds, field, fmt, func;
    int line = 0;
    QList<Node> children;
};

namespace {

// An error that already says where it stands; a caller must not name the
// line again.
class LineError : public ReportError
{
public:
    using ReportError::ReportError;
};

// a * b, or cap when that is more.
qint64 cappedProduct(qint64 a, qint64 b, qint64 cap)
{
    // The test a > cap / b detects that a * b would pass cap before multiplying, so the product
    // never overflows. For example, a = b = 1e6 with cap 1e11 gives cap / b = 1e5 < a, so the
    // result is cap. When b is 0 the result is 0.
    return b != 0 && a > cap / b ? cap : std::min(cap, a * b);
}

// Returns the LineError type, so the catch blocks in eval pass it on unchanged instead of adding
// the line a second time.
LineError lineError(int line, const QString &what)
{
    return LineError(ReportText("MsgLine", "строка %1: %2").arg(line).arg(what));
}

// "[...]" tokens of a text, with the line each starts on.
template<typename F>
void scan(const QString &text, int firstLine, F onToken, const std::function<void(const QString &)> &onText)
{
    // line advances only on newlines in plain text. Tokens may not span lines, so each token gets
    // the line it starts on.
    int line = firstLine;
    QString plain;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (c == QLatin1Char('[')) {
            // "[[" adds a single "[" to the plain text, so "a[[b" becomes "a[b". A lone "]" is
            // ordinary text.
            if (i + 1 < text.size() && text[i + 1] == QLatin1Char('[')) {
                plain += c;
                ++i;
                continue;
            }
            const qsizetype end = text.indexOf(QLatin1Char(']'), i + 1);
            if (end < 0)
                throw lineError(line, ReportText("MsgBracket", "\"[\" без \"]\""));
            const QString token = text.mid(i + 1, end - i - 1);
            if (token.contains(QLatin1Char('\n')))
                throw lineError(line, ReportText("MsgBracketOnLine", "\"[\" без \"]\" в той же строке"));
            // Plain text is flushed before the token, so the callbacks see text and tokens in
            // document order.
            if (!plain.isEmpty()) {
                onText(plain);
                plain.clear();
            }
            onToken(token.trimmed(), line);
            i = end;
            continue;
        }
        if (c == QLatin1Char('\n'))
            ++line;
        plain += c;
    }
    if (!plain.isEmpty())
        onText(plain);
}

} // namespace

TemplateExpander::TemplateExpander(const ReportVariables &vars, const QMap<QString, ReportTable> &data,
                                   const QList<ReportChartDef> &charts, const QLocale &locale)
    : m_vars(vars), m_data(data), m_charts(charts), m_locale(locale)
{
}

// The keys of m_data are upper case, so [#v] and [#V] find the same table.
const ReportTable *TemplateExpander::table(const QString &name) const
{
    auto it = m_data.find(name.toUpper());
    return it == m_data.end() ? nullptr : &it.value();
}

QList<TemplateExpander::Node> TemplateExpander::parse(const QString &text, int firstLine) const
{
    static const QRegularExpression aggregate(QStringLiteral("^(SUM|MIN|MAX|AVG|COUNT)\\s*\\(\\s*([^)]*?)\\s*\\)$"),
                                              QRegularExpression::CaseInsensitiveOption);
    // stack holds the node list being filled: the top level first, then one list per open repeat.
    // open holds the matching Repeat nodes. Both grow and shrink together, so stack has one more
    // entry than open.
    QList<QList<Node>> stack{{}};
    QList<Node> open;  // the repeats being filled
    auto checkField = [this](const QString &ds, const QString &field, int line) {
        const ReportTable *t = table(ds);
        if (!t)
            throw lineError(line, ReportText("MsgUnknownDataset", "неизвестный набор данных %1").arg(ds));
        if (!field.isEmpty() && t->column(field) < 0)
            throw lineError(line, ReportText("MsgUnknownField", "неизвестное поле %1.%2").arg(ds, field));
    };
    scan(
        text, firstLine,
        [&](const QString &token, int line) {
            Node n;
            n.line = line;
            // The split is at the first '|', so "T|dd.MM|x" gives body "T" and format "dd.MM|x".
            QString body = token, fmt;
            const qsizetype bar = token.indexOf(QLatin1Char('|'));
            if (bar >= 0) {
                body = token.left(bar).trimmed();
                fmt = token.mid(bar + 1).trimmed();
            }
            n.fmt = fmt;
            if (body.startsWith(QLatin1Char('#'))) {
                n.kind = Node::Repeat;
                n.ds = body.mid(1).trimmed();
                checkField(n.ds, QString(), line);
                // open counts the repeats already around this one, so the 33rd nested level
                // throws. The message already names the template and line, so it is thrown as
                // LineError without lineError.
                if (open.size() >= MaxRepeatDepth)
                    throw LineError(ReportText("MsgRepeatsTooDeep", "%1, строка %2: повторы [#...] вложены глубже %3 "
                                                                    "уровней. Отчет не сформирован")
                                        .arg(templateText())
                                        .arg(line)
                                        .arg(MaxRepeatDepth));
                open << n;
                stack << QList<Node>{};
                return;
            }
            if (body.startsWith(QLatin1Char('/'))) {
                const QString ds = body.mid(1).trimmed();
                // A close must name the innermost open repeat, case aside. [/A] while [#B] is
                // innermost throws even if an A repeat is open further out.
                if (open.isEmpty() || open.last().ds.compare(ds, Qt::CaseInsensitive) != 0)
                    throw lineError(line, ReportText("MsgStrayClose", "[/%1] не закрывает ни одного [#%1]").arg(ds));
                Node r = open.takeLast();
                r.children = stack.takeLast();
                stack.last() << r;
                return;
            }
            if (body.startsWith(QLatin1String("chart "), Qt::CaseInsensitive)) {
                n.kind = Node::Chart;
                // Six is the length of "chart ".
                n.text = body.mid(6).trimmed();
                bool known = false;
                for (const auto &c : m_charts)
                    known = known || c.Name.compare(n.text, Qt::CaseInsensitive) == 0;
                if (!known)
                    throw lineError(line, ReportText("MsgUnknownChart", "неизвестный график %1").arg(n.text));
                stack.last() << n;
                return;
            }
            // Compared with case, so only these exact spellings are kept, bracketed, for the page
            // painter. Other spellings fall through to the variable lookup.
            if (body == QLatin1String("Page") || body == QLatin1String("TotalPages")) {
                n.kind = Node::Literal;
                n.text = QLatin1Char('[') + body + QLatin1Char(']');
                stack.last() << n;
                return;
            }
            // For example, "sum( V.t )" gives func SUM, ds "V" and field "T". "COUNT(V)" has no
            // field and counts rows.
            const auto m = aggregate.match(body);
            if (m.hasMatch()) {
                n.kind = Node::Aggregate;
                n.func = m.captured(1).toUpper();
                const QString arg = m.captured(2);
                const qsizetype dot = arg.indexOf(QLatin1Char('.'));
                n.ds = dot < 0 ? arg : arg.left(dot);
                n.field = dot < 0 ? QString() : arg.mid(dot + 1).toUpper();
                if (n.field.isEmpty() && n.func != QLatin1String("COUNT"))
                    throw lineError(line, ReportText("MsgNeedsField", "%1 требует поле: %1(DS.FIELD)").arg(n.func));
                checkField(n.ds, n.field, line);
                stack.last() << n;
                return;
            }
            n.kind = Node::Value;
            const qsizetype dot = body.indexOf(QLatin1Char('.'));
            // A dotted name is a field only when the part before the dot is a dataset. Otherwise
            // the whole body is looked up as a variable, so a variable named "A.B" works when no
            // dataset A exists. dot > 0 sends a leading dot to the variable lookup.
            if (dot > 0 && table(body.left(dot))) {
                n.ds = body.left(dot);
                n.field = body.mid(dot + 1).toUpper();
                checkField(n.ds, n.field, line);
            } else if (m_vars.Contains(body)) {
                n.text = body;
            } else {
                throw lineError(line, ReportText("MsgUnknownName", "неизвестное имя %1").arg(body));
            }
            stack.last() << n;
        },
        [&](const QString &plain) {
            Node n;
            n.kind = Node::Text;
            n.text = plain;
            stack.last() << n;
        });
    // Only the innermost unclosed repeat is reported, at the line where it opened.
    if (!open.isEmpty())
        throw lineError(open.last().line, ReportText("MsgNeverClosed", "[#%1] нигде не закрыт").arg(open.last().ds));
    return stack.first();
}

QStringList TemplateExpander::RepeatedDatasets(const ReportSection &section)
{
    QStringList names;
    try {
        scan(
            section.Html, section.Line,
            [&](const QString &token, int) {
                if (token.startsWith(QLatin1Char('#')))
                    names << token.mid(1).section(QLatin1Char('|'), 0, 0).trimmed();
            },
            [](const QString &) {});
    } catch (const ReportError &) {
    }
    return names;
}

double TemplateExpander::TextPerRow(const ReportTemplate &tpl, const QString &ds, const ReportTable &rows,
                                    const ReportVariables &vars, const QLocale &locale)
{
    // Rows the values are measured on, spread over those read.
    constexpr qsizetype kSample = 256;
    // The sample is spread over the rows. With 1000 rows, step is 1000/256 = 3, so rows 0, 3, …
    // 765 are measured, 256 in all. With 100 rows, step is 1 and all 100 are measured.
    const qsizetype step = std::max<qsizetype>(1, rows.rows.size() / kSample);
    double most = 0;
    for (const ReportSection *section : {&tpl.Header, &tpl.Body, &tpl.Footer}) {
        QStringList open;  // the repeats around the text
        qint64 fixed = 0;  // text and variables: the same at every pass
        QList<QPair<int, QString>> fields;  // columns of ds shown, with their formats
        // Text counts only when the innermost open repeat is ds, so text inside a nested repeat of
        // ds or of another dataset is left out.
        const auto inside = [&] { return !open.isEmpty() && open.last().compare(ds, Qt::CaseInsensitive) == 0; };
        try {
            scan(
                section->Html, section->Line,
                [&](const QString &token, int) {
                    const QString body = token.section(QLatin1Char('|'), 0, 0).trimmed();
                    const QString fmt = token.contains(QLatin1Char('|')) ? token.section(QLatin1Char('|'), 1).trimmed()
                                                                         : QString();
                    if (body.startsWith(QLatin1Char('#'))) {
                        open << body.mid(1).trimmed();
                    } else if (body.startsWith(QLatin1Char('/'))) {
                        if (!open.isEmpty())
                            open.removeLast();
                    } else if (inside()) {
                        const qsizetype dot = body.indexOf(QLatin1Char('.'));
                        if (dot > 0 && body.left(dot).compare(ds, Qt::CaseInsensitive) == 0) {
                            if (const int c = rows.column(body.mid(dot + 1)); c >= 0)
                                fields.append({c, fmt});
                        } else if (vars.Contains(body)) {
                            try {
                                // A value whose format fails adds nothing here. The expansion
                                // itself reports the failure.
                                fixed += Format(vars.Value(body), fmt, locale).toHtmlEscaped().size();
                            } catch (const ReportError &) {
                            }
                        }
                    }
                },
                [&](const QString &plain) {
                    if (inside())
                        fixed += plain.size();
                });
        } catch (const ReportError &) {
            // A text that does not parse fails its expansion with its own message.
        }
        // A section with nothing inside a repeat of ds does not take part in the maximum.
        if (fixed == 0 && fields.isEmpty())
            continue;
        double shown = 0;
        qsizetype sampled = 0;
        for (qsizetype i = 0; i < rows.rows.size() && sampled < kSample; i += step, ++sampled)
            for (const auto &f : std::as_const(fields)) {
                try {
                    shown += Format(rows.rows[i][f.first], f.second, locale).toHtmlEscaped().size();
                } catch (const ReportError &) {
                }
            }
        // Fixed text plus the average field text per sampled row, and the largest over the three
        // sections. For example, 40 fixed characters and fields averaging 20 characters give 60.
        most = std::max(most, double(fixed) + (sampled > 0 ? shown / double(sampled) : 0));
    }
    return most;
}

QString TemplateExpander::Format(const QVariant &value, const QString &fmt, const QLocale &locale)
{
    // A null or absent value, such as a field past the last row, writes nothing, whatever fmt
    // asks.
    if (!value.isValid() || value.isNull())
        return QString();
    const int type = value.typeId();
    if (type == QMetaType::QDateTime) {
        // A stored time as its wall clock, as every view shows it.
        const QDateTime shown = LocalClock::ViewTime(value.toDateTime());
        return fmt.isEmpty() ? DisplayFormat::DateTime(shown, locale) : shown.toString(fmt);
    }
    if (type == QMetaType::QDate)
        return fmt.isEmpty() ? DisplayFormat::Date(value.toDate(), locale) : value.toDate().toString(fmt);
    if (type == QMetaType::QTime)
        return fmt.isEmpty() ? DisplayFormat::Time(value.toTime(), locale) : value.toTime().toString(fmt);
    const bool number = type == QMetaType::Double || type == QMetaType::Float || type == QMetaType::Int
                        || type == QMetaType::LongLong || type == QMetaType::UInt || type == QMetaType::ULongLong;
    if (number && !fmt.isEmpty()) {
        // "0" gives 0 decimals because the group does not match. "0.00" captures "00" and gives 2
        // decimals. Anything else, such as "#.##", throws.
        static const QRegularExpression decimals(QStringLiteral("^0(?:\\.(0+))?$"));
        const auto m = decimals.match(fmt);
        if (!m.hasMatch())
            throw ReportError(ReportText("MsgNumberFormat", "формат числа \"%1\" не 0 и не 0.00").arg(fmt));
        return DisplayFormat::Number(value.toDouble(), locale, int(m.captured(1).size()));
    }
    if (type == QMetaType::Double)
        return DisplayFormat::Number(value.toDouble(), locale);
    if (type == QMetaType::Float)  // single precision: no more digits than it holds
        return DisplayFormat::Plain(locale).toString(value.toFloat(), 'g', 7);
    // Remaining types go through the SQL text rules: integers without fmt, strings, and booleans
    // as "1"/"0".
    return ReportVariables::Text(value);
}

// Errors are rethrown with the failing node's line, except a LineError, which already carries its
// place.
void TemplateExpander::eval(const QList<Node> &nodes, QMap<QString, int> &rows, QString &out,
                            QList<qsizetype> *breaks) const
{
    for (const Node &n : nodes) {
        try {
            switch (n.kind) {
            case Node::Text:
            case Node::Literal:
                out += n.text;
                break;
            case Node::Value: {
                QVariant v;
                if (n.ds.isEmpty()) {
                    v = m_vars.Value(n.text);
                } else {
                    const ReportTable *t = table(n.ds);
                    // Outside a repeat of this dataset, the row is 0, the first row. An empty
                    // table leaves v invalid, so the field writes nothing.
                    const int row = rows.value(n.ds.toUpper(), 0);
                    if (row < t->rows.size())
                        v = t->rows[row][t->column(n.field)];
                }
                out += Format(v, n.fmt, m_locale).toHtmlEscaped();
                break;
            }
            case Node::Repeat: {
                const ReportTable *t = table(n.ds);
                const QString key = n.ds.toUpper();
                // The dataset's current row is saved and restored, so a repeat of the same dataset
                // nested inside this one does not move the outer one's row. The entry is removed
                // when it was absent, so text after the repeat reads the first row again.
                const bool had = rows.contains(key);
                const int saved = rows.value(key);
                // Every pass may begin a page, a nested one too: however the
                // repeats are nested, no piece laid out at once is longer
                // than one pass, as in a template of one repeat.
                const auto mayBreak = [breaks, &out] {
                    // No offset is added twice when a pass writes nothing.
                    if (breaks && (breaks->isEmpty() || breaks->last() != out.size()))
                        breaks->append(out.size());
                };
                for (int i = 0; i < t->rows.size(); ++i) {
                    // Both bounds are checked before each pass, so a stop request or oversized
                    // output ends the expansion at the next row.
                    if (m_stop && m_stop())
                        throw LineError(ReportText("MsgExpansionStopped", "отчет остановлен"));
                    if (out.size() > MaxExpandedChars)
                        throw LineError(ReportText("MsgReportTooLarge",
                                                   "%1, строка %2: текст отчета превысил %3 млн знаков, больше, чем "
                                                   "нужно любому отчету. Отчет не сформирован")
                                            .arg(templateText())
                                            .arg(n.line)
                                            .arg(MaxExpandedChars / 1000000));
                    rows[key] = i;
                    mayBreak();
                    eval(n.children, rows, out, breaks);
                }
                // The end of the last pass is a break too, but only when at least one pass ran.
                if (!t->rows.isEmpty())
                    mayBreak();
                if (had)
                    rows[key] = saved;
                else
                    rows.remove(key);
                break;
            }
            case Node::Aggregate: {
                const ReportTable *t = table(n.ds);
                // COUNT(DS) is the row count and is not cached.
                if (n.field.isEmpty()) {
                    out += QString::number(t->rows.size());
                    break;
                }
                // Over the whole dataset whichever row a repeat is at: worked
                // out once, not again at every pass of a repeat around it.
                const QString once = n.func + QLatin1Char('(') + n.ds.toUpper() + QLatin1Char('.') + n.field + QLatin1Char(')');
                if (const auto known = m_aggregates.constFind(once); known != m_aggregates.constEnd()) {
                    out += Format(known.value(), n.fmt, m_locale).toHtmlEscaped();
                    break;
                }
                const int col = t->column(n.field);
                int count = 0;
                // Nulls are skipped. For the values 2, null and 4, COUNT gives 2, SUM 6, AVG 3,
                // MIN 2 and MAX 4.
                double sum = 0, mn = std::numeric_limits<double>::infinity(), mx = -mn;
                for (const auto &r : t->rows) {
                    const QVariant &v = r[col];
                    if (!v.isValid() || v.isNull())
                        continue;
                    bool ok = false;
                    const double d = v.toDouble(&ok);
                    if (!ok && n.func != QLatin1String("COUNT"))
                        throw ReportError(ReportText("MsgNotANumber", "%1.%2 не является числом").arg(n.ds, n.field));
                    ++count;
                    sum += d;
                    mn = std::min(mn, d);
                    mx = std::max(mx, d);
                }
                // With no non-null values, SUM gives 0 and COUNT 0, while MIN, MAX and AVG stay
                // invalid and write nothing.
                QVariant result;
                if (n.func == QLatin1String("COUNT"))
                    result = count;
                else if (n.func == QLatin1String("SUM"))
                    result = sum;
                else if (count > 0)
                    result = n.func == QLatin1String("MIN") ? mn : n.func == QLatin1String("MAX") ? mx : sum / count;
                // A throw above stops before this line, so no result is stored for a dataset with
                // a non-number value.
                m_aggregates.insert(once, result);
                out += Format(result, n.fmt, m_locale).toHtmlEscaped();
                break;
            }
            case Node::Chart:
                // The size is given in layout units. For example, 100 mm gives 100 × 96 / 25.4 ≈
                // 377.95, written as 378.
                for (const auto &c : m_charts)
                    if (c.Name.compare(n.text, Qt::CaseInsensitive) == 0)
                        out += QStringLiteral("<img src=\"chart:%1\" width=\"%2\" height=\"%3\"/>")
                                   .arg(c.Name.toHtmlEscaped())
                                   .arg(qRound(MmToLayout(c.WidthMm)))
                                   .arg(qRound(MmToLayout(c.HeightMm)));
                break;
            }
        } catch (const LineError &) {
            throw;
        } catch (const ReportError &e) {
            throw lineError(n.line, e.message());
        }
    }
}

QString TemplateExpander::Expand(const ReportSection &section) const
{
    QList<qsizetype> breaks;
    return Expand(section, breaks);
}

QString TemplateExpander::NamedTemplate(const QString &name)
{
    return name.isEmpty() ? ReportText("MsgTemplate", "шаблон") : ReportText("MsgTemplateNamed", "шаблон «%1»").arg(name);
}

QString TemplateExpander::templateText() const
{
    return NamedTemplate(m_templateName);
}

// The passes are the rows times one plus the passes of each directly nested repeat, capped at cap.
// For example, 10 outer rows around a 1000-row repeat give 10 × 1001 = 10010.
qint64 TemplateExpander::rowPasses(const Node &repeat, qint64 cap) const
{
    // Each row once, and the passes inside it for each row.
    qint64 inner = 0;
    for (const Node &n : repeat.children)
        if (n.kind == Node::Repeat)
            inner = std::min(cap, inner + rowPasses(n, cap));
    return cappedProduct(table(repeat.ds)->rows.size(), inner + 1, cap);
}

void TemplateExpander::checkRowPasses(const QList<Node> &nodes) const
{
    qint64 rowsRead = 0;
    for (const ReportTable &t : m_data)
        rowsRead += t.rows.size();
    // The bound is eight passes per row read, at least 100000 and at most 1e11. For example, 1010
    // rows read give 8080, so the bound is 100000.
    const qint64 limit = std::max(RowPassesFloor, cappedProduct(rowsRead, RowPassesPerRow, RowPassesFloor * 1000000));
    // The line named is that of the outermost repeat where the count goes past.
    qint64 total = 0;
    for (const Node &n : nodes) {
        if (n.kind != Node::Repeat)
            continue;
        // Top-level repeats add up in order, capped at limit + 1 so the sum cannot overflow. The
        // first repeat that takes the total past the bound is the one named.
        total = std::min(limit + 1, total + rowPasses(n, limit + 1));
        if (total > limit)
            throw LineError(ReportText("MsgTooManyRowPasses",
                                       "%1, строка %2: повторы, начиная с [#%3], прошли бы строки наборов данных "
                                       "больше %4 раз при %5 прочитанных: не вложены ли повторы друг в друга? "
                                       "Отчет не сформирован")
                                .arg(templateText())
                                .arg(n.line)
                                .arg(n.ds)
                                .arg(limit)
                                .arg(rowsRead));
    }
}

// Parsing and the row-pass check both come before eval, so a faulty or runaway template fails
// before any text is written. breaks is cleared, so it holds only this section's offsets.
QString TemplateExpander::Expand(const ReportSection &section, QList<qsizetype> &breaks) const
{
    const QList<Node> nodes = parse(section.Html, section.Line);
    checkRowPasses(nodes);
    QMap<QString, int> rows;
    QString out;
    breaks.clear();
    eval(nodes, rows, out, &breaks);
    return out;
}

// Every token must name a variable, written by ReportVariables::Text. No HTML escaping is done,
// and "[[" becomes "[".
QString TemplateExpander::ExpandSql(const QString &sql, int line, const ReportVariables &vars)
{
    QString out;
    scan(
        sql, line,
        [&](const QString &token, int l) {
            if (!vars.Contains(token))
                throw lineError(l, ReportText("MsgUnknownSqlVariable", "неизвестная переменная %1 в SQL").arg(token));
            out += ReportVariables::Text(vars.Value(token));
        },
        [&](const QString &plain) { out += plain; });
    return out;
}

// Uses the same rules as SQL: variables written as raw text, with unknown names throwing.
QString TemplateExpander::ExpandText(const QString &text, int line, const ReportVariables &vars)
{
    return ExpandSql(text, line, vars);
}
