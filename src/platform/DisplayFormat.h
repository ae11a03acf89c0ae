#pragma once

#include <QDateTime>
#include <QLocale>
#include <QString>

// Dates, times and numbers as the operator reads them on a screen or in a
// report: the interface language's one convention. Day before month before
// year in every language, with that language's separators ("15.12.2026",
// "15/12/2026"), hours:minutes:seconds, and the language's decimal separator
// without grouping. The status bar, the monitor's tiles, the report form and
// the reports all take their texts from here, so no two of them disagree.
// Files read from devices and importers keep the system's locale: not here.
namespace DisplayFormat {

// The locale of an interface language, by the language file's base name:
// Russian for "Русский" and for none (the built-in texts are Russian),
// Ukrainian for "Український", English for any other.
QLocale LocaleOf(const QString &languageBaseName);

// The interface language's locale, for any thread. Globals sets it each time
// it opens the language file; until then it is the built-in texts' (Russian).
QLocale Interface();
void SetInterface(const QString &languageBaseName);
// Bumped by each SetInterface, so a thread may keep its own copy of
// Interface() and take it again only when this changed.
int InterfaceGeneration();

// "dd.MM.yyyy" or "dd/MM/yyyy" (two-digit year: "dd.MM.yy"), as a Qt pattern.
QString DatePattern(const QLocale &locale, bool twoDigitYear = false);
// "HH:mm:ss" or "HH:mm" with the locale's time separator.
QString TimePattern(const QLocale &locale, bool withSeconds = true);

QString Date(const QDate &date, const QLocale &locale, bool twoDigitYear = false);
QString Time(const QTime &time, const QLocale &locale, bool withSeconds = true);
// Date, `blanks` blanks, time; empty for an invalid date-time.
QString DateTime(const QDateTime &time, const QLocale &locale, int blanks = 1);

// The locale with its numbers written without group separators.
QLocale Plain(const QLocale &locale);
// A number with the locale's decimal separator and no grouping: `decimals`
// fixed decimals, or (below 0) the shortest text of up to 12 significant
// digits. No "-0".
QString Number(double value, const QLocale &locale, int decimals = -1);

// A number the operator typed, read the way the screens write numbers. The
// locale's decimal mark is taken, and the other of "." and "," as well
// unless the locale groups digits with it and the text reads as a grouped
// number ("1,500" in English is refused, "1,5" is 1.5): a mark is never a
// group separator. A sign in front, the digits 0-9, no exponent, no blanks
// inside. decimals 0: a whole number, with no mark at all; else at most
// that many decimals that are not zero.
struct TypedNumber
{
    enum Outcome { Number, Empty, NotANumber, WholeOnly, TooManyDecimals, AmbiguousMark };
    Outcome outcome = Empty;
    double value = 0;
};
TypedNumber ReadTyped(const QString &text, const QLocale &locale, int decimals);

} // namespace DisplayFormat
