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

// LOG holds wall-clock times: a stored time is the date and time a clock or
// a file gives, with no zone. Where the local zone has such a moment, it is
// carried as a local QDateTime; in the hour a change to summer time skips,
// where none has it, as the wall clock itself in Qt::UTC ("a wall clock").
// The storage takes a date-time's date() and time() as they are, so both
// store as given.

// The date-time to carry date and time as a wall clock: local where the
// zone has it, else a wall clock. Invalid when date or time is.
QDateTime At(const QDate &date, const QTime &time);

// t's wall clock in Qt::UTC: its date and time as a local clock reads them
// (a wall clock as it is; another zone's moment in local time). What times
// are compared by when they may be of either kind.
QDateTime Wall(const QDateTime &t);

// Whether a comes before b: by the moment when both are of one kind, else by
// their wall clocks.
bool WallBefore(const QDateTime &a, const QDateTime &b);

// The one conversion of a stored time for every view: report tables and
// charts, the device chart, the channel frame's data page and the exports.
// A view shows the wall clock a time was stored at (LOG holds no zone), in
// the order of wall clocks: a record of the hour summer time skips lies
// between 02:59 and 04:00, and no view shifts a stored time by the zone's
// offset. Tables write ViewTime's date and time; charts place ViewMSecs on
// a wall-clock axis and label it with ViewTimeAt's date and time.
// (fb::Statement::wallClockMSecs reads a TIMESTAMP as ViewMSecs directly.)
QDateTime ViewTime(const QDateTime &stored);
// The wall clock as milliseconds since 1970-01-01 00:00 of a clock that
// knows no zone. Only for a valid time.
qint64 ViewMSecs(const QDateTime &stored);
// Back from ViewMSecs: the wall clock, in Qt::UTC, whose date() and time()
// a label writes.
QDateTime ViewTimeAt(qint64 viewMSecs);

} // namespace LocalClock
