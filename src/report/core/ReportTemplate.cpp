/*
 * Reads report template XML into a ReportTemplate, and reads only the captions of templates and
 * template folders for the tree. Parse walks the root's child elements once with a
 * QXmlStreamReader. It fills fields element by element and throws a ReportError naming the line of
 * the first fault. Load bounds the file's size and hands its bytes to Parse. readTitles looks at
 * the file's head only and never throws: any fault gives the file or folder name alone.
 * ReportLangText keeps a fallback plus variants by language, and both readers fill it through
 * setVariant.
 */
#include "ReportTemplate.h"

#include "ISqlRunner.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QXmlStreamReader>

namespace {

// Any case and surrounding blanks are allowed, so "TRUE", " yes " and "1" give true; anything else
// gives false, including an absent attribute, which reads as empty text.
bool toBool(const QString &text)
{
    const QString t = text.trimmed().toLower();
    return t == QLatin1String("true") || t == QLatin1String("1") || t == QLatin1String("yes");
}

// <title lang="English">: the variant of that language; no lang: the fallback.
void setVariant(ReportLangText &target, const QXmlStreamAttributes &a, const QString &text)
{
    // The language is trimmed, so lang=" " counts as no language and writes the fallback; a later
    // title of the same language replaces the earlier one through Set.
    const QString language = a.value(QLatin1String("lang")).toString().trimmed();
    if (language.isEmpty())
        target.Fallback = text;
    else
        target.Set(language, text);
}

} // namespace

QString ReportLangText::In(const QString &language) const
{
    // The first variant whose language matches ignoring case wins; with no match the fallback is
    // returned, which may itself be empty.
    for (const auto &v : Variants)
        if (v.first.compare(language, Qt::CaseInsensitive) == 0)
            return v.second;
    return Fallback;
}

void ReportLangText::Set(const QString &language, const QString &text)
{
    // One variant per language, ignoring case: setting "english" after "English" replaces the text
    // but keeps the first spelling of the name.
    for (auto &v : Variants)
        if (v.first.compare(language, Qt::CaseInsensitive) == 0) {
            v.second = text;
            return;
        }
    Variants.append({language, text});
}

namespace {

// Text as written in a file, up to its first markup, with the predefined
// entities resolved.
QString unescaped(QStringView raw)
{
    // Only the text before the first '<' is kept, so a cut head that reaches into later markup
    // gives the title's own text alone.
    const qsizetype lt = raw.indexOf(QLatin1Char('<'));
    QString text = (lt >= 0 ? raw.left(lt) : raw).toString();
    text.replace(QLatin1String("&lt;"), QLatin1String("<"));
    text.replace(QLatin1String("&gt;"), QLatin1String(">"));
    text.replace(QLatin1String("&quot;"), QLatin1String("\""));
    text.replace(QLatin1String("&apos;"), QLatin1String("'"));
    // &amp; goes last: replacing it first would turn "&amp;lt;" into "&lt;" and then into "<",
    // while this order leaves the literal "&lt;".
    text.replace(QLatin1String("&amp;"), QLatin1String("&"));
    return text;
}

// A text cut to its bound, marked as cut.
QString bounded(const QString &text, int chars)
{
    // With chars 200, a 201-character text becomes its first 199 characters plus the ellipsis, 200
    // in all; a text of exactly 200 is kept as it is.
    return text.size() <= chars ? text : text.left(chars - 1) + QChar(0x2026);
}

// The <title> elements under the root of file; fallback when it has none
// without a language, and alone when the file is missing or broken. Reads
// the file's head only, and keeps no more of a title than its bound.
ReportLangText readTitles(const QString &file, QLatin1String root, const QString &fallback)
{
    ReportLangText title;
    title.Fallback = fallback;
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly))
        return title;
    // whole records whether the read took the entire file; that decides below whether an early end
    // of the document is a fault of the file or only of the head.
    const QByteArray bytes = f.read(ReportTemplate::TitleScanBytes);
    const bool whole = f.atEnd();
    // As text, so that the reader's offsets index it (a character cut at the
    // head's end becomes a replacement character).
    const QString head = QString::fromUtf8(bytes);
    QXmlStreamReader r(head);
    // Titles gather in a copy that keeps the fallback, so a fault found later can still return the
    // name alone through title.
    ReportLangText read = title;
    if (!r.readNextStartElement() || r.name() != root)
        return title;
    while (r.readNextStartElement()) {
        if (r.name() == QLatin1String("title")) {
            const QXmlStreamAttributes a = r.attributes();
            const qint64 start = r.characterOffset();
            QString text;
            while (!r.atEnd()) {
                r.readNext();
                // MaxTitleChars + 1 characters are kept, one more than the bound, so bounded can
                // tell a long title from one exactly at the bound and mark it as cut.
                if (r.isCharacters() && text.size() <= ReportTemplate::MaxTitleChars)
                    text += r.text().left(ReportTemplate::MaxTitleChars + 1 - text.size());
                else if (r.isEndElement() || r.isStartElement())
                    break;
            }
            // The head ends inside the title (the reader gives no text it has
            // not seen the end of): its beginning as written.
            if (r.hasError() && !whole && r.error() == QXmlStreamReader::PrematureEndOfDocumentError && text.isEmpty())
                text = unescaped(QStringView(head).mid(start, ReportTemplate::MaxTitleChars + 16));
            // Blank titles are dropped, so an empty <title/> leaves the fallback or the earlier
            // variant as it was.
            text = bounded(text.trimmed(), ReportTemplate::MaxTitleChars);
            if (!text.isEmpty())
                setVariant(read, a, text);
            // The inner loop stops on an end tag, on a start tag inside the title, or at the
            // head's end; only the first lets the scan go on to the next element.
            if (!r.isEndElement())
                break;  // markup inside a title, or the head ends in it
        } else {
            r.skipCurrentElement();
        }
    }
    // A head that ends inside the file is no fault of the file.
    if (r.hasError() && (whole || r.error() != QXmlStreamReader::PrematureEndOfDocumentError))
        return title;
    return read;
}

} // namespace

ReportLangText ReadReportTitle(const QString &path)
{
    // completeBaseName drops only the last suffix: "A.b.zrep" gives "A.b".
    return readTitles(path, QLatin1String("report"), QFileInfo(path).completeBaseName());
}

ReportLangText ReadReportFolderTitle(const QString &folder)
{
    return readTitles(QDir(folder).filePath(QStringLiteral("folder.xml")), QLatin1String("folder"),
                      QFileInfo(folder).fileName());
}

const ReportDatasetDef *ReportTemplate::Dataset(const QString &name) const
{
    for (const auto &d : Datasets)
        if (d.Name.compare(name, Qt::CaseInsensitive) == 0)
            return &d;
    return nullptr;
}

QString ReportTemplate::Name(const QString &language) const
{
    const QString title = Title.In(language);
    return title.isEmpty() ? QFileInfo(Source).completeBaseName() : title;
}

ReportTemplate ReportTemplate::Load(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        throw ReportError(QStringLiteral("%1: %2").arg(path, f.errorString()));
    // Read to the bound and one byte past it: a device file may not say its size.
    const QByteArray xml = f.read(MaxFileBytes + 1);
    if (xml.size() > MaxFileBytes)
        throw ReportError(ReportText("MsgTemplateTooLarge", "%1: шаблон больше %2 МБ").arg(path).arg(MaxFileBytes >> 20));
    return Parse(xml, path);
}

ReportTemplate ReportTemplate::Parse(const QByteArray &xml, const QString &sourceName)
{
    ReportTemplate t;
    t.Source = sourceName;
    QXmlStreamReader r(xml);
    const QString where = sourceName.isEmpty() ? ReportText("MsgTemplate", "шаблон") : sourceName;
    // fail builds the error rather than throwing it, so each call site writes throw fail(...) and
    // the exit stays visible where it happens.
    auto fail = [&](qint64 line, const QString &what) -> ReportError {
        return ReportError(ReportText("MsgFileLine", "%1, строка %2: %3").arg(where).arg(line).arg(what));
    };
    // Text of the current element, with the line where the text begins.
    auto text = [&](int &line) {
        // The line starts as the element's own, for an element with no text; all character runs,
        // CDATA included, are joined up to the end tag, and any child element is refused.
        line = int(r.lineNumber());
        QString s;
        bool first = true;
        while (!r.atEnd()) {
            r.readNext();
            if (r.isCharacters()) {
                if (first) {
                    line = int(r.lineNumber()) - int(r.text().count(QLatin1Char('\n')));
                    first = false;
                }
                s += r.text();
            } else if (r.isEndElement()) {
                break;
            } else if (r.isStartElement()) {
                throw fail(r.lineNumber(), ReportText("MsgMarkupOutsideCdata", "разметка внутри <%1> должна быть в разделе CDATA")
                                               .arg(r.name().toString()));
            }
        }
        return s;
    };

    // An empty document, or any root other than <report>, is refused before any field is filled.
    if (!r.readNextStartElement() || r.name() != QLatin1String("report"))
        throw fail(r.lineNumber(), ReportText("MsgRootElement", "корневой элемент должен быть <report>"));
    while (r.readNextStartElement()) {
        const auto name = r.name().toString();
        const auto a = r.attributes();
        const int line = int(r.lineNumber());
        int textLine = 0;
        if (name == QLatin1String("title") || name == QLatin1String("description")) {
            const bool isTitle = name == QLatin1String("title");
            // Trimmed before cutting; a second element with the same lang replaces the first, as
            // Set does.
            setVariant(isTitle ? t.Title : t.Description, a,
                       bounded(text(textLine).trimmed(), isTitle ? MaxTitleChars : MaxDescriptionChars));
        } else if (name == QLatin1String("text")) {
            const QString textName = a.value(QLatin1String("name")).toString().trimmed();
            // [name|fmt] and [DS.FIELD] must still read it as a variable.
            if (textName.isEmpty() || textName.contains(QRegularExpression(QStringLiteral("[.|\\[\\]\\s]"))))
                throw fail(line, ReportText("MsgTextName", "тексту нужно имя (name) без точек, пробелов и знаков | [ ]"));
            // Text names are unique ignoring case, like the dataset names checked through Dataset.
            for (const auto &other : std::as_const(t.Texts))
                if (other.first.compare(textName, Qt::CaseInsensitive) == 0)
                    throw fail(line, ReportText("MsgTextTwice", "текст %1 задан дважды").arg(textName));
            ReportLangText value;
            value.Fallback = a.value(QLatin1String("value")).toString();
            for (const QXmlStreamAttribute &at : a) {
                const QString attr = at.name().toString();
                // Each value-<language> attribute becomes a variant; the size check skips a bare
                // "value-" with no language.
                if (attr.startsWith(QLatin1String("value-")) && attr.size() > 6)
                    value.Set(attr.mid(6), at.value().toString());
            }
            t.Texts.append({textName, value});
            r.skipCurrentElement();
        } else if (name == QLatin1String("page")) {
            if (a.hasAttribute(QLatin1String("size")))
                t.PageSize = a.value(QLatin1String("size")).toString();
            // Orientation is read again on every <page>, so a missing or unknown value means
            // portrait even after an earlier page said landscape.
            t.Landscape = a.value(QLatin1String("orientation")).compare(QLatin1String("landscape"), Qt::CaseInsensitive) == 0;
            if (a.hasAttribute(QLatin1String("margins"))) {
                // Any run of blanks separates the numbers; a count other than four, or a part that
                // is not a number, refuses the template.
                const QStringList m = a.value(QLatin1String("margins")).toString().split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts);
                bool ok = m.size() == 4;
                double v[4] = {};
                for (int i = 0; ok && i < 4; ++i)
                    v[i] = m[i].toDouble(&ok);
                if (!ok)
                    throw fail(line, ReportText("MsgMargins", "поля задаются четырьмя числами (мм): слева сверху справа снизу"));
                t.MarginsMm = QMarginsF(v[0], v[1], v[2], v[3]);
            }
            r.skipCurrentElement();
        } else if (name == QLatin1String("variable")) {
            t.Defaults.append({a.value(QLatin1String("name")).toString(), a.value(QLatin1String("value")).toString()});
            r.skipCurrentElement();
        } else if (name == QLatin1String("dataset")) {
            ReportDatasetDef d;
            d.Name = a.value(QLatin1String("name")).toString().trimmed();
            d.SkipReportIfEmpty = toBool(a.value(QLatin1String("skip-report-if-empty")).toString());
            d.Sql = text(textLine).trimmed();
            d.Line = textLine;
            if (d.Name.isEmpty() || d.Name.contains(QLatin1Char('.')))
                throw fail(line, ReportText("MsgDatasetName", "набору данных нужно имя без точек"));
            if (t.Dataset(d.Name))
                throw fail(line, ReportText("MsgDatasetTwice", "набор данных %1 задан дважды").arg(d.Name));
            t.Datasets << d;
        } else if (name == QLatin1String("chart")) {
            ReportChartDef c;
            c.Line = line;
            c.Name = a.value(QLatin1String("name")).toString();
            c.Dataset = a.value(QLatin1String("dataset")).toString();
            // Column names are upper-cased, so x="log_time" names LOG_TIME; axis-auto, min and max
            // keep their text because they may hold variables.
            c.X = a.value(QLatin1String("x")).toString().toUpper();
            c.Y = a.value(QLatin1String("y")).toString().toUpper();
            c.SeriesBy = a.value(QLatin1String("series-by")).toString().toUpper();
            c.Title = a.value(QLatin1String("title")).toString();
            bool okW = true, okH = true;
            if (a.hasAttribute(QLatin1String("width")))
                c.WidthMm = a.value(QLatin1String("width")).toDouble(&okW);
            if (a.hasAttribute(QLatin1String("height")))
                c.HeightMm = a.value(QLatin1String("height")).toDouble(&okH);
            // Width and height default to 170 and 90 mm; a value that is not a number, or one that
            // is zero or negative, refuses the chart.
            if (!okW || !okH || c.WidthMm <= 0 || c.HeightMm <= 0)
                throw fail(line, ReportText("MsgChartSize", "график %1: ширина и высота - положительные числа (мм)").arg(c.Name));
            if (a.hasAttribute(QLatin1String("axis-auto")))
                c.AxisAuto = a.value(QLatin1String("axis-auto")).toString();
            c.Minimum = a.value(QLatin1String("min")).toString();
            c.Maximum = a.value(QLatin1String("max")).toString();
            if (c.Name.isEmpty() || c.Dataset.isEmpty() || c.X.isEmpty() || c.Y.isEmpty())
                throw fail(line, ReportText("MsgChartAttributes", "графику нужны name, dataset, x и y"));
            t.Charts << c;
            r.skipCurrentElement();
        } else if (name == QLatin1String("header") || name == QLatin1String("body") || name == QLatin1String("footer")) {
            ReportSection s;
            // Section HTML is not trimmed, unlike titles and SQL, and a second <header> replaces
            // the first.
            s.Html = text(textLine);
            s.Line = textLine;
            (name == QLatin1String("header") ? t.Header : name == QLatin1String("body") ? t.Body : t.Footer) = s;
        } else {
            throw fail(line, ReportText("MsgUnknownElement", "неизвестный элемент <%1>").arg(name));
        }
    }
    // readNextStartElement also stops on a parse error, so a malformed file is reported here with
    // the reader's line and message.
    if (r.hasError())
        throw fail(r.lineNumber(), r.errorString());
    // Chart datasets are checked after the whole file is read, so a chart may stand before the
    // dataset it names.
    for (const auto &c : t.Charts)
        if (!t.Dataset(c.Dataset))
            throw fail(c.Line, ReportText("MsgChartUnknownDataset", "график %1 ссылается на неизвестный набор данных %2").arg(c.Name, c.Dataset));
    return t;
}
