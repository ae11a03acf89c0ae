/*
 * Names the per-level chart settings files, writes property pairs as "Name = value" lines and
 * reads the left axis bounds back by scanning words. LeftAxis builds the pairs, Text turns them
 * into text and Write saves that text through SaveFiles. ReadLeftAxisFile passes a file's UTF-8
 * text to ReadLeftAxis.
 */
#include "ChartFiles.h"
#include "SaveFiles.h"

#include <QFile>
#include <QRegularExpression>

namespace ChartFiles {

QString FileName(int level, int domainIdx, int deviceIdx, int channelId)
{
    switch (level) {
    case 0:
        return QStringLiteral("SetChart_Net.ini");
    case 1:
        // An id of 0 or below gives an empty name; for example, level 2 with domain 3 and device 0
        // gives no file.
        return domainIdx > 0 ? QStringLiteral("SetChart_%1.ini").arg(domainIdx) : QString();
    case 2:
        return domainIdx > 0 && deviceIdx > 0 ? QStringLiteral("SetChart_%1_%2.ini").arg(domainIdx).arg(deviceIdx)
                                              : QString();
    case 3:
        return domainIdx > 0 && deviceIdx > 0 && channelId > 0
                   ? QStringLiteral("SetChart_%1_%2_%3.ini").arg(domainIdx).arg(deviceIdx).arg(channelId)
                   : QString();
    default:
        return QString();
    }
}

QString Text(const Properties &properties)
{
    QString text;
    for (const auto &p : properties)
        text += p.first + QStringLiteral(" = ") + p.second + QLatin1Char('\n');
    return text;
}

Properties LeftAxis(bool automatic, double minimum, double maximum)
{
    Properties p{{QStringLiteral("LeftAxis.Automatic"), automatic ? QStringLiteral("True") : QStringLiteral("False")}};
    if (!automatic) {
        // Writes up to 15 significant digits with trailing zeros dropped, so 12.5 is written as
        // "12.5".
        p.append({QStringLiteral("LeftAxis.Minimum"), QString::number(minimum, 'g', 15)});
        p.append({QStringLiteral("LeftAxis.Maximum"), QString::number(maximum, 'g', 15)});
    }
    return p;
}

LeftAxisRange ReadLeftAxis(const QString &text)
{
    static const QRegularExpression blanks(QStringLiteral("\\s+"));
    const QStringList words = text.split(blanks, Qt::SkipEmptyParts);
    LeftAxisRange r;
    // Opened is set even when no key turns up, which tells this result apart from
    // ReadLeftAxisFile's default one.
    r.Opened = true;
    int met = 0;
    for (qsizetype i = 0; i < words.size() && met < 2; ++i) {
        const bool isMin = words[i] == QLatin1String("LeftAxis.Minimum");
        const bool isMax = words[i] == QLatin1String("LeftAxis.Maximum");
        if (!isMin && !isMax)
            continue;
        ++met;
        bool ok = false;
        // The value is taken two words on, past the "=", and i then skips those words.
        // "LeftAxis.Minimum = 5" reads 5. A key among the last two words still counts as met but
        // reads nothing.
        const double v = i + 2 < words.size() ? words[i + 2].toDouble(&ok) : 0.0;
        i += 2;
        if (!ok)
            continue;
        if (isMin) {
            r.Minimum = v;
            r.MinimumRead = true;
        } else {
            r.Maximum = v;
            r.MaximumRead = true;
        }
    }
    return r;
}

LeftAxisRange ReadLeftAxisFile(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return ReadLeftAxis(QString::fromUtf8(f.readAll()));
}

bool Write(const QString &path, const Properties &properties, QString *error)
{
    return SaveFiles::Write(path, Text(properties).toUtf8(), error);
}

} // namespace ChartFiles
