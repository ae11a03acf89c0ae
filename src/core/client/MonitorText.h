#pragma once

#include <QDateTime>
#include <QLocale>
#include <QString>

// Texts of the digital monitor's tiles: the monitor, the status refresh and
// the tests share them. Only the state words read the language file.
namespace MonitorText {

// The text of "Состояние" channels (two-state quantity kind).
QString StateQuantity();
// A two-state channel's quantity kind: "Состояние", or its name in the other
// interface languages ("Стан", "State"), as an operator picks it there.
bool IsStateQuantity(const QString &quantity);

// A value as the tile shows it: a text that parses as a non-zero number (in
// the locale, else in the system's, else in the C locale) is rounded to single precision and
// written with `digits` decimals (0 and below: none; at most 15), with the
// locale's decimal separator and no thousands separator. Every other text
// (device codes, "----", "On", zero, non-finite numbers) comes back unchanged.
QString FormatValue(const QString &text, int digits, const QLocale &locale = QLocale());

// A number as the general decimal text of the locale: shortest form with up
// to 15 significant digits, no thousands separator.
QString FloatToText(double value, const QLocale &locale = QLocale());

// The interface language's word for "On" ([Common] MsgStateOn) when value
// equals the state-on level, for "Off" (MsgStateOff) when it equals the
// state-off level, else empty: a two-state channel's value outside both
// levels shows as any channel's value does. The chart and the reports plot
// it; the tile and the tree show it too rather than hide it behind a dash.
QString StateWord(double value, float onLevel, int offLevel);

// The time text of a tile: day, month and two-digit year, then a line feed
// and a carriage return, then hours, minutes and (with seconds) seconds,
// with the locale's date and time separators. An invalid time gives an
// empty text.
QString TimeText(const QDateTime &time, bool withSeconds, const QLocale &locale = QLocale());

// The value a tile gets when the monitor is built, from the channel's last
// value: the state word of a two-state channel at one of its levels, else the
// formatted value; at device and channel level (2 and 3) a value of exactly 0
// gives an empty text.
QString BuildValueText(double value, const QString &quantity, float onLevel, int offLevel, int level,
                       int digits, const QLocale &locale = QLocale());

} // namespace MonitorText
