#include "ValueTexts.h"

#include <QLocale>

namespace ValueTexts {

QString FloatToStr(double value)
{
    if (value == 0)
        value = 0; // no "-0"
    // Made once per default locale, not once per value.
    thread_local QLocale shown = QLocale::c();
    thread_local QLocale base = QLocale::c();
    thread_local bool made = false;
    const QLocale current;
    if (!made || current != base) {
        base = current;
        shown = current;
        shown.setNumberOptions(QLocale::OmitGroupSeparator);
        made = true;
    }
    // A whole number below 10^15 has the same text as an integer; that is
    // most readings, and far quicker to write.
    if (value == double(qint64(value)) && value > -1e15 && value < 1e15)
        return shown.toString(qint64(value));
    return shown.toString(value, 'g', 15);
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
