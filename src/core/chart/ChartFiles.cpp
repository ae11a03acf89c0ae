#include "ChartFiles.h"

#include <QRegularExpression>
#include <QSaveFile>

namespace ChartFiles {

QString FileName(int level, int domainIdx, int deviceIdx, int channelId)
{
    switch (level) {
    case 0:
        return QStringLiteral("SetChart_Net.ini");
    case 1:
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
        p.append({QStringLiteral("LeftAxis.Minimum"), QString::number(minimum, 'g', 15)});
        p.append({QStringLiteral("LeftAxis.Maximum"), QString::number(maximum, 'g', 15)});
    }
    return p;
}

Range ReadLeftAxis(const QString &text)
{
    static const QRegularExpression blanks(QStringLiteral("\\s+"));
    const QStringList words = text.split(blanks, Qt::SkipEmptyParts);
    Range r;
    bool haveMin = false, haveMax = false;
    for (int i = 0; i + 2 < words.size(); ++i) {
        if (words[i + 1] != QLatin1String("="))
            continue;
        bool ok = false;
        const double v = words[i + 2].toDouble(&ok);
        if (!ok)
            continue;
        if (words[i] == QLatin1String("LeftAxis.Minimum")) {
            r.Minimum = v;
            haveMin = true;
        } else if (words[i] == QLatin1String("LeftAxis.Maximum")) {
            r.Maximum = v;
            haveMax = true;
        }
    }
    r.Ok = haveMin && haveMax;
    return r;
}

bool Write(const QString &path, const Properties &properties, QString *error)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        if (error)
            *error = file.errorString();
        return false;
    }
    file.write(Text(properties).toUtf8());
    if (!file.commit()) {
        if (error)
            *error = file.errorString();
        return false;
    }
    return true;
}

} // namespace ChartFiles
