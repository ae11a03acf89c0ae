/*
 * Picks a plural form for a count by its language's rules and fills the count into one of several
 * "|"-separated texts.
 */
#include "PluralForms.h"

#include <QStringList>

#include <algorithm>

namespace PluralForms {

int FormIndex(qint64 count, const QLocale &locale)
{
    // The sign is ignored: -21 takes the same form as 21.
    const qint64 n = count < 0 ? -count : count;
    switch (locale.language()) {
    case QLocale::Russian:
    case QLocale::Ukrainian: {
        // For example, 21 gives ones 1 and tens 21, so form 0; 112 gives tens 12, so form 2; 23
        // gives form 1.
        const qint64 ones = n % 10, tens = n % 100;
        if (ones == 1 && tens != 11)
            return 0;
        if (ones >= 2 && ones <= 4 && (tens < 12 || tens > 14))
            return 1;
        return 2;
    }
    default:
        return n == 1 ? 0 : 1;
    }
}

QString Choose(const QString &forms, qint64 count, const QLocale &locale)
{
    const QStringList all = forms.split(QLatin1Char('|'));
    // Clamped to the last form given; an empty forms value splits into one empty form.
    const int index = std::min(FormIndex(count, locale), int(all.size()) - 1);
    return all.at(index).trimmed().arg(count);
}

} // namespace PluralForms
