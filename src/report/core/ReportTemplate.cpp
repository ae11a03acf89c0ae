#include "ReportTemplate.h"

#include "ISqlRunner.h"

#include <QFile>
#include <QRegularExpression>
#include <QXmlStreamReader>

namespace {

bool toBool(const QString &text)
{
    const QString t = text.trimmed().toLower();
    return t == QLatin1String("true") || t == QLatin1String("1") || t == QLatin1String("yes");
}

} // namespace

const ReportDatasetDef *ReportTemplate::Dataset(const QString &name) const
{
    for (const auto &d : Datasets)
        if (d.Name.compare(name, Qt::CaseInsensitive) == 0)
            return &d;
    return nullptr;
}

ReportTemplate ReportTemplate::Load(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        throw ReportError(QStringLiteral("%1: %2").arg(path, f.errorString()));
    return Parse(f.readAll(), path);
}

ReportTemplate ReportTemplate::Parse(const QByteArray &xml, const QString &sourceName)
{
    ReportTemplate t;
    QXmlStreamReader r(xml);
    const QString where = sourceName.isEmpty() ? ReportText("MsgTemplate", "шаблон") : sourceName;
    auto fail = [&](qint64 line, const QString &what) -> ReportError {
        return ReportError(ReportText("MsgFileLine", "%1, строка %2: %3").arg(where).arg(line).arg(what));
    };
    // Text of the current element, with the line where the text begins.
    auto text = [&](int &line) {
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

    if (!r.readNextStartElement() || r.name() != QLatin1String("report"))
        throw fail(r.lineNumber(), ReportText("MsgRootElement", "корневой элемент должен быть <report>"));
    while (r.readNextStartElement()) {
        const auto name = r.name().toString();
        const auto a = r.attributes();
        const int line = int(r.lineNumber());
        int textLine = 0;
        if (name == QLatin1String("description")) {
            t.Description = text(textLine).trimmed();
        } else if (name == QLatin1String("page")) {
            if (a.hasAttribute(QLatin1String("size")))
                t.PageSize = a.value(QLatin1String("size")).toString();
            t.Landscape = a.value(QLatin1String("orientation")).compare(QLatin1String("landscape"), Qt::CaseInsensitive) == 0;
            if (a.hasAttribute(QLatin1String("margins"))) {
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
            c.X = a.value(QLatin1String("x")).toString().toUpper();
            c.Y = a.value(QLatin1String("y")).toString().toUpper();
            c.SeriesBy = a.value(QLatin1String("series-by")).toString().toUpper();
            c.Title = a.value(QLatin1String("title")).toString();
            bool okW = true, okH = true;
            if (a.hasAttribute(QLatin1String("width")))
                c.WidthMm = a.value(QLatin1String("width")).toDouble(&okW);
            if (a.hasAttribute(QLatin1String("height")))
                c.HeightMm = a.value(QLatin1String("height")).toDouble(&okH);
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
            s.Html = text(textLine);
            s.Line = textLine;
            (name == QLatin1String("header") ? t.Header : name == QLatin1String("body") ? t.Body : t.Footer) = s;
        } else {
            throw fail(line, ReportText("MsgUnknownElement", "неизвестный элемент <%1>").arg(name));
        }
    }
    if (r.hasError())
        throw fail(r.lineNumber(), r.errorString());
    for (const auto &c : t.Charts)
        if (!t.Dataset(c.Dataset))
            throw fail(c.Line, ReportText("MsgChartUnknownDataset", "график %1 ссылается на неизвестный набор данных %2").arg(c.Name, c.Dataset));
    return t;
}
