#pragma once

#include <QLocale>
#include <QString>

// A text that names a count in the interface language's grammar. A language
// file gives the forms in one value, separated by "|", in the language's
// order: English two (one, other: "1 copy", "2 copies"); Russian and
// Ukrainian three (one: 1, 21, 101; few: 2-4, 22-24; many: 0, 5-20, 11-14,
// 25...). "%1" in the chosen form is the count.
namespace PluralForms {

// Which form a count takes in the locale's language (0-based).
int FormIndex(qint64 count, const QLocale &locale);
// The form for count out of forms ("a|b|c"), with %1 replaced by it; a
// value with fewer forms than the language has gives its last one.
QString Choose(const QString &forms, qint64 count, const QLocale &locale);

} // namespace PluralForms
