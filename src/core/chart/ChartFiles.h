#pragma once

#include <QList>
#include <QPair>
#include <QString>

// The main chart's settings files in the settings folder's SetChart/, one
// per tree object, and their text: one property per line, "Name = value".
// The report generator takes a device's left axis range from the numbers
// after "LeftAxis.Minimum =" and "LeftAxis.Maximum =".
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

// The report's reading: words split at blanks; the number after the words
// "LeftAxis.Minimum" and "=" (likewise Maximum). ok is false when either is
// missing.
struct Range
{
    bool Ok = false;
    double Minimum = 0;
    double Maximum = 0;
};
Range ReadLeftAxis(const QString &text);

// Writes the file whole (replacing it); false with error on failure.
bool Write(const QString &path, const Properties &properties, QString *error = nullptr);

} // namespace ChartFiles
