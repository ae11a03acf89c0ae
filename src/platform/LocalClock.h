#pragma once

#include <QDateTime>
#include <QtGlobal>

// Local time without a file-system call per conversion.
//
// With TZ unset, glibc checks /etc/localtime (a stat) on every local-time
// conversion, so a chart of a million rows or a tree of many channels spends
// much of its time there. The program follows no change of the system's zone
// during a run anyway, so it pins the zone at start: the same file, read once.
namespace LocalClock {

// When TZ is unset, sets it to the system's zone file (":/etc/localtime"),
// or to UTC where there is none (which is what glibc falls back to). A TZ
// the user set is left alone. Returns true when it set TZ. Call before any
// thread starts.
bool PinSystemZone();

// The current local date-time, as QDateTime::currentDateTime() gives it, but
// converted once per millisecond per thread: a batch of readings asks for
// "now" thousands of times a second, mostly within the same millisecond.
QDateTime Now();

// Milliseconds since 1970-01-01 00:00 of a stored local date-time taken as
// if it were UTC ("wall clock"), turned into real milliseconds since the
// epoch. The zone's offset is looked up once per quarter of an hour of wall
// clock and reused for the rows in it; a quarter that holds a change of
// offset (summer time) is converted row by row, as QDateTime does.
// Not thread-safe: one per loop.
class Converter
{
public:
    qint64 ToEpochMSecs(qint64 wallMSecs);

private:
    static qint64 exact(qint64 wallMSecs);

    qint64 m_slot = 0;
    qint64 m_offset = 0;
    bool m_known = false;
    bool m_uniform = false;
};

} // namespace LocalClock
