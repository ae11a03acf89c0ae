#pragma once

#include <QDateTime>
#include <QString>

class TLChannel;

// Number and time texts of the value pipeline and the alarm messages.
namespace ValueTexts {

// The general decimal form: shortest text with up to 15 significant digits,
// the interface language's decimal separator (as the tiles and the chart's
// axes write it), no group separators.
QString FloatToStr(double value);
// The decimal separator FloatToStr writes.
QChar DecimalPoint();

// The locale's short date and the time with seconds; the date alone at
// midnight; empty for no time.
QString DateTimeToStr(const QDateTime &time);

// " ¤ ": the separator of the status parts in tree labels.
QString LabelSeparator();

// The status part a channel's tree label shows in an edge alarm for value:
// " Above the upper limit (123456.7 kWh)", or the lower edge's when lower.
QString EdgeStatus(const TLChannel &channel, bool lower, double value);

} // namespace ValueTexts
