#include "MonitorText.h"

#include "DisplayFormat.h"
#include "Globals.h"

#include <algorithm>
#include <cmath>

namespace MonitorText {

namespace {

constexpr int MaxDigits = 15;

// A number typed the locale's way; a group separator would let "1.5" mean
// fifteen in a locale that writes the decimal comma.
bool parse(const QString &text, const QLocale &locale, double &value)
{
    QLocale strict = locale;
    strict.setNumberOptions(QLocale::RejectGroupSeparator);
    bool ok = false;
    value = strict.toDouble(text, &ok);
    if (ok)
        return true;
    // Producers that wrote the number in the system's locale, which may not
    // be the interface language's.
    QLocale system;
    system.setNumberOptions(QLocale::RejectGroupSeparator);
    value = system.toDouble(text, &ok);
    if (ok)
        return true;
    // Producers that wrote the number with QString::number.
    QLocale c = QLocale::c();
    c.setNumberOptions(QLocale::RejectGroupSeparator);
    value = c.toDouble(text, &ok);
    return ok;
}

} // namespace

QString StateQuantity()
{
    return QStringLiteral("Состояние");
}

bool IsStateQuantity(const QString &quantity)
{
    return quantity == StateQuantity() || quantity == QStringLiteral("Стан") || quantity == QLatin1String("State");
}

QString FormatValue(const QString &text, int digits, const QLocale &locale)
{
    double value = 0;
    if (!parse(text.trimmed(), locale, value) || !std::isfinite(value) || value == 0)
        return text;
    const float single = float(value);
    if (!std::isfinite(single))
        return text;
    const QLocale out = DisplayFormat::Plain(locale);
    QString result = out.toString(double(single), 'f', std::clamp(digits, 0, MaxDigits));
    // A small value rounded to nothing shows as 0, never as "-0".
    const QString minus = out.negativeSign();
    if (result.startsWith(minus)) {
        bool ok = false;
        if (out.toDouble(result, &ok) == 0 && ok)
            result.remove(0, minus.size());
    }
    return result;
}

QString FloatToText(double value, const QLocale &locale)
{
    return DisplayFormat::Plain(locale).toString(value, 'g', 15);
}

QString StateWord(double value, float onLevel, int offLevel)
{
    // The words are the interface language's; "On" and "Off" where its
    // file has none.
    if (value == double(onLevel))
        return LangText(QStringLiteral("Common"), QStringLiteral("MsgStateOn"), QStringLiteral("On"));
    if (value == double(offLevel))
        return LangText(QStringLiteral("Common"), QStringLiteral("MsgStateOff"), QStringLiteral("Off"));
    return QString();
}

QString TimeText(const QDateTime &time, bool withSeconds, const QLocale &locale)
{
    if (!time.isValid())
        return QString();
    return DisplayFormat::Date(time.date(), locale, true) + QStringLiteral("\n\r")
           + DisplayFormat::Time(time.time(), locale, withSeconds);
}

QString BuildValueText(double value, const QString &quantity, float onLevel, int offLevel, int level, int digits,
                       const QLocale &locale)
{
    if (IsStateQuantity(quantity)) {
        const QString word = StateWord(value, onLevel, offLevel);
        if (!word.isEmpty())
            return word;
    }
    if (value == 0 && (level == 2 || level == 3))
        return QString();
    return FormatValue(FloatToText(value, locale), digits, locale);
}

} // namespace MonitorText
