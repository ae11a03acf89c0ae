/*
 * Pins the time zone once at start and caches "now" per thread. It turns stored times into wall
 * clocks: their local date and time relabelled as Qt::UTC, so that comparing them and counting
 * milliseconds between them ignore zone offsets and summer-time changes.
 */
#include "LocalClock.h"

#include <QDateTime>
#include <QFileInfo>

#include <cstdlib>
#include <ctime>

bool LocalClock::PinSystemZone()
{
    if (qEnvironmentVariableIsSet("TZ"))
        return false;
    // The leading ":" names a zone file for glibc; "UTC0" is UTC with no summer time.
    const bool file = QFileInfo::exists(QStringLiteral("/etc/localtime"));
    ::setenv("TZ", file ? ":/etc/localtime" : "UTC0", 1);
    ::tzset();
    return true;
}

QDateTime LocalClock::Now()
{
    // Per thread, so no lock is needed; -1 makes the first call convert.
    thread_local qint64 lastMs = -1;
    thread_local QDateTime last;
    const qint64 ms = QDateTime::currentMSecsSinceEpoch();
    if (ms != lastMs) {
        last = QDateTime::fromMSecsSinceEpoch(ms);
        lastMs = ms;
    }
    return last;
}

QDateTime LocalClock::At(const QDate &date, const QTime &time)
{
    if (!date.isValid() || !time.isValid())
        return QDateTime();
    const QDateTime local(date, time, Qt::LocalTime);
    // A time in the skipped hour, such as 02:30 on the day clocks jump to 03:00, is not valid as a
    // local time and is kept as a wall clock.
    return local.isValid() ? local : QDateTime(date, time, Qt::UTC);
}

QDateTime LocalClock::Wall(const QDateTime &t)
{
    switch (t.timeSpec()) {
    case Qt::UTC:
        return t;
    case Qt::LocalTime:
        // An invalid local date-time (Qt's own, of the skipped hour) still
        // holds its date and time.
        return t.date().isValid() && t.time().isValid() ? QDateTime(t.date(), t.time(), Qt::UTC) : QDateTime();
    default:
        // A time with an offset or another zone is first converted to the local zone.
        return Wall(t.toLocalTime());
    }
}

bool LocalClock::WallBefore(const QDateTime &a, const QDateTime &b)
{
    // Mixed kinds are compared by wall clock, because a wall clock has no moment to compare.
    if (a.timeSpec() == b.timeSpec())
        return a < b;
    return Wall(a) < Wall(b);
}

QDateTime LocalClock::ViewTime(const QDateTime &stored)
{
    return Wall(stored);
}

qint64 LocalClock::ViewMSecs(const QDateTime &stored)
{
    return Wall(stored).toMSecsSinceEpoch();
}

QDateTime LocalClock::ViewTimeAt(qint64 viewMSecs)
{
    return QDateTime::fromMSecsSinceEpoch(viewMSecs, Qt::UTC);
}
