/*
 * Builds the texts shown to the operator from a locale. Date and time patterns keep only the
 * locale's separator, with the field order always fixed as dd MM yyyy and HH mm ss. The interface
 * locale is a mutex-guarded global with a generation counter that rises on each real change,
 * letting threads keep a cached copy. Number writes values and ReadTyped reads typed text in the
 * same convention, and neither ever yields a negative zero.
 */
#include "DisplayFormat.h"

#include <QMutex>

#include <atomic>
#include <cmath>

namespace DisplayFormat {

namespace {

// The first separator of a date or time pattern; fallback when there is none.
QString separatorOf(const QString &pattern, const QString &fallback)
{
    // Letters, blanks and quote marks are skipped, so the first other character counts:
    // "dd.MM.yyyy" gives ".", "M/d/yy" gives "/".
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
    // No name at all maps to Russian, the same as "Русский".
    if (languageBaseName.isEmpty() || languageBaseName == QStringLiteral("Русский"))
        return QLocale(QLocale::Russian, QLocale::Russia);
    if (languageBaseName == QStringLiteral("Український"))
        return QLocale(QLocale::Ukrainian, QLocale::Ukraine);
    return QLocale(QLocale::English, QLocale::UnitedStates);
}

namespace {
QMutex g_interfaceMutex;
// Russian from static initialisation until the first SetInterface.
QLocale g_interface = LocaleOf(QString());
std::atomic<int> g_interfaceGeneration{0};
} // namespace

QLocale Interface()
{
    QMutexLocker lock(&g_interfaceMutex);
    return g_interface;
}

void SetInterface(const QString &languageBaseName)
{
    const QLocale locale = LocaleOf(languageBaseName);
    QMutexLocker lock(&g_interfaceMutex);
    // Setting the same locale again leaves the generation as it is, so threads holding a copy do
    // not refresh needlessly.
    if (locale == g_interface)
        return;
    g_interface = locale;
    // The release store pairs with the acquire load in InterfaceGeneration.
    g_interfaceGeneration.fetch_add(1, std::memory_order_release);
}

int InterfaceGeneration()
{
    return g_interfaceGeneration.load(std::memory_order_acquire);
}

QString DatePattern(const QLocale &locale, bool twoDigitYear)
{
    // A short format of "M/d/yy" gives the separator "/" and so "dd/MM/yyyy"; the locale's own
    // field order is dropped.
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
    // Date uses its default four-digit year and Time includes seconds.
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
    // -0.0 compares equal to 0, so the assignment turns it into +0.
    if (value == 0)
        value = 0;  // no "-0"
    const QLocale plain = Plain(locale);
    QString text = decimals >= 0 ? plain.toString(value, 'f', decimals) : plain.toString(value, 'g', 12);
    // A value that rounds to zero keeps no minus sign either.
    if (text.startsWith(plain.negativeSign())) {
        bool allZero = true;
        // With 2 decimals, -0.004 gives "-0.00"; every digit is zero, so the sign is removed and
        // "0.00" is returned.
        for (const QChar c : QStringView(text).mid(plain.negativeSign().size()))
            if (c.isDigit() && c != QLatin1Char('0'))
                allZero = false;
        if (allZero)
            text.remove(0, plain.negativeSign().size());
    }
    return text;
}

TypedNumber ReadTyped(const QString &typed, const QLocale &locale, int decimals)
{
    const QString text = typed.trimmed();
    if (text.isEmpty())
        return {TypedNumber::Empty, 0};
    qsizetype i = 0;
    bool negative = false;
    const QString minus = locale.negativeSign();
    const QString plus = locale.positiveSign();
    // The ASCII hyphen and U+2212 are taken as minus in every locale, before the locale's own sign
    // is tried.
    if (text.front() == QLatin1Char('-') || text.front() == QChar(0x2212)) {
        negative = true;
        i = 1;
    } else if (!minus.isEmpty() && text.startsWith(minus)) {
        negative = true;
        i = minus.size();
    } else if (text.front() == QLatin1Char('+')) {
        i = 1;
    } else if (!plus.isEmpty() && text.startsWith(plus)) {
        i = plus.size();
    }
    QString whole, fraction;
    QChar mark;
    // Digits before the mark go to whole and digits after it go to fraction; a second mark or any
    // other character means not a number.
    for (; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c >= QLatin1Char('0') && c <= QLatin1Char('9'))
            (mark.isNull() ? whole : fraction) += c;
        else if ((c == QLatin1Char('.') || c == QLatin1Char(',')) && mark.isNull())
            mark = c;
        else
            return {TypedNumber::NotANumber, 0};
    }
    // A sign or a mark with no digits, such as "-" or ",", is refused.
    if (whole.isEmpty() && fraction.isEmpty())
        return {TypedNumber::NotANumber, 0};
    if (!mark.isNull()) {
        // With decimals 0 or below, any mark is refused, even in "5.0".
        if (decimals <= 0)
            return {TypedNumber::WholeOnly, 0};
        // "1,500" where "," groups thousands may mean fifteen hundred: not
        // taken for one and a half.
        if (QString(mark) != locale.decimalPoint() && QString(mark) == locale.groupSeparator() &&
            fraction.size() == 3 && !whole.isEmpty() && whole.size() <= 3 && whole.front() != QLatin1Char('0'))
            return {TypedNumber::AmbiguousMark, 0};
        // Trailing zeros do not count: "2.500" with decimals 1 leaves "5" and is accepted.
        QString significant = fraction;
        while (significant.endsWith(QLatin1Char('0')))
            significant.chop(1);
        if (significant.size() > decimals)
            return {TypedNumber::TooManyDecimals, 0};
    }
    // The number is rebuilt with "." and read in the C locale, so the locale's marks no longer
    // matter; ",5" becomes "0.5".
    QString plain = (negative ? QStringLiteral("-") : QString()) + (whole.isEmpty() ? QStringLiteral("0") : whole);
    if (!fraction.isEmpty())
        plain += QLatin1Char('.') + fraction;
    bool ok = false;
    double value = QLocale::c().toDouble(plain, &ok);
    if (!ok || !std::isfinite(value))
        return {TypedNumber::NotANumber, 0};
    // A typed "-0" or "-0.0" is returned as +0.
    if (value == 0)
        value = 0; // no "-0"
    return {TypedNumber::Number, value};
}

} // namespace DisplayFormat
