#include "ValueTexts.h"

#include <QLocale>

namespace ValueTexts {

QString FloatToStr(double value)
{
    if (value == 0)
        value = 0; // no "-0"
    QLocale loc;
    loc.setNumberOptions(QLocale::OmitGroupSeparator);
    return loc.toString(value, 'g', 15);
}

QString DateTimeToStr(const QDateTime &time)
{
    if (!time.isValid())
        return QString();
    const QString date = QLocale().toString(time.date(), QLocale::ShortFormat);
    if (time.time() == QTime(0, 0))
        return date;
    return date + QLatin1Char(' ') + time.time().toString(QStringLiteral("HH:mm:ss"));
}

QString LabelSeparator()
{
    return QStringLiteral(" \u00A4 ");
}

} // namespace ValueTexts
