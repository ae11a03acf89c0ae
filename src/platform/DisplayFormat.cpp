#include "DisplayFormat.h"

namespace DisplayFormat {

namespace {

// The first separator of a date or time pattern; fallback when there is none.
QString separatorOf(const QString &pattern, const QString &fallback)
{
    for (const QChar c : pattern) {
        if (c.isLetter() || c.isSpace() || c == QLatin1Char('\''))
            continue;
        return QString(c);
    }
    return fallback;
}

} // namespace

QLocale LocaleOf(const QString &languageBaseName)
{
    if (languageBaseName.isEmpty() || languageBaseName == QStringLiteral("Русский"))
        return QLocale(QLocale::Russian, QLocale::Russia);
    if (languageBaseName == QStringLiteral("Український"))
        return QLocale(QLocale::Ukrainian, QLocale::Ukraine);
    return QLocale(QLocale::English, QLocale::UnitedStates);
}

QString DatePattern(const QLocale &locale, bool twoDigitYear)
{
    const QString s = separatorOf(locale.dateFormat(QLocale::ShortFormat), QStringLiteral("/"));
    return QStringLiteral("dd") + s + QStringLiteral("MM") + s + (twoDigitYear ? QStringLiteral("yy") : QStringLiteral("yyyy"));
}

QString TimePattern(const QLocale &locale, bool withSeconds)
{
    const QString s = separatorOf(locale.timeFormat(QLocale::ShortFormat), QStringLiteral(":"));
    return QStringLiteral("HH") + s + QStringLiteral("mm") + (withSeconds ? s + QStringLiteral("ss") : QString());
}

QString Date(const QDate &date, const QLocale &locale, bool twoDigitYear)
{
    // The pattern holds digits and separators only: no locale names in it.
    return date.isValid() ? date.toString(DatePattern(locale, twoDigitYear)) : QString();
}

QString Time(const QTime &time, const QLocale &locale, bool withSeconds)
{
    return time.isValid() ? time.toString(TimePattern(locale, withSeconds)) : QString();
}

QString DateTime(const QDateTime &time, const QLocale &locale, int blanks)
{
    if (!time.isValid())
        return QString();
    return Date(time.date(), locale) + QString(blanks, QLatin1Char(' ')) + Time(time.time(), locale);
}

QLocale Plain(const QLocale &locale)
{
    QLocale out = locale;
    out.setNumberOptions(QLocale::OmitGroupSeparator);
    return out;
}

QString Number(double value, const QLocale &locale, int decimals)
{
    if (value == 0)
        value = 0;  // no "-0"
    const QLocale plain = Plain(locale);
    QString text = decimals >= 0 ? plain.toString(value, 'f', decimals) : plain.toString(value, 'g', 12);
    // A value that rounds to zero keeps no minus sign either.
    if (text.startsWith(plain.negativeSign())) {
        bool allZero = true;
        for (const QChar c : QStringView(text).mid(plain.negativeSign().size()))
            if (c.isDigit() && c != QLatin1Char('0'))
                allZero = false;
        if (allZero)
            text.remove(0, plain.negativeSign().size());
    }
    return text;
}

} // namespace DisplayFormat
