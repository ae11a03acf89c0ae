#include "ValueTexts.h"

#include "DisplayFormat.h"

#include <QLocale>

namespace ValueTexts {

namespace {

// The interface language's locale without group separators, kept per thread
// and taken again only when the language changed.
const QLocale &shownLocale()
{
    thread_local QLocale shown = QLocale::c();
    thread_local int generation = -1;
    const int now = DisplayFormat::InterfaceGeneration();
    if (now != generation) {
        shown = DisplayFormat::Plain(DisplayFormat::Interface());
        generation = now;
    }
    return shown;
}

} // namespace

QString FloatToStr(double value)
{
    if (value == 0)
        value = 0; // no "-0"
    const QLocale &shown = shownLocale();
    // A whole number below 10^15 has the same text as an integer; that is
    // most readings, and far quicker to write.
    if (value == double(qint64(value)) && value > -1e15 && value < 1e15)
        return shown.toString(qint64(value));
    return shown.toString(value, 'g', 15);
}

QChar DecimalPoint()
{
    return shownLocale().decimalPoint().at(0);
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
