#pragma once

#include <QList>
#include <QPair>
#include <QString>

// The main chart's settings files in the settings folder's SetChart/, one
// per tree object, and their text: one property per line, "Name = value".
// The report generator takes a device's left axis range from them
// (ReadLeftAxis).
namespace ChartFiles {

// SetChart_Net.ini, SetChart_<domain>.ini, SetChart_<domain>_<device>.ini,
// SetChart_<domain>_<device>_<channel>.ini; empty when an id the level needs
// is missing (0), so nothing is written for it.
QString FileName(int level, int domainIdx, int deviceIdx, int channelId);

using Properties = QList<QPair<QString, QString>>;

// "Name = value" lines; the left axis bounds are written only when the axis
// is not automatic, as plain numbers.
QString Text(const Properties &properties);
Properties LeftAxis(bool automatic, double minimum, double maximum);

// The left axis range as the report generator reads a chart file: words
// split at blanks; after the word "LeftAxis.Minimum" one more word (the "=")
// and then the number, likewise "LeftAxis.Maximum"; the reading stops once
// two such keys were met (the same key twice counts as two). A key without
// a number after it leaves its bound unread.
struct LeftAxisRange
{
    bool Opened = false;  // there was a text to read
    bool MinimumRead = false;
    bool MaximumRead = false;
    double Minimum = 0;
    double Maximum = 0;

    // A fixed axis only when both bounds were read and make a range.
    bool Automatic() const { return !(MinimumRead && MaximumRead && Maximum > Minimum); }
};
LeftAxisRange ReadLeftAxis(const QString &text);
// The same from a file; not Opened (an automatic axis) when it is missing
// or cannot be read.
LeftAxisRange ReadLeftAxisFile(const QString &path);

// Writes the file whole (replacing it); false with error on failure.
bool Write(const QString &path, const Properties &properties, QString *error = nullptr);

} // namespace ChartFiles
