#include "LocalClock.h"

#include <QDateTime>
#include <QFileInfo>

#include <cstdlib>
#include <ctime>

namespace {
constexpr qint64 kSlotMs = 15 * 60 * 1000;

qint64 floorDiv(qint64 a, qint64 b)
{
    const qint64 q = a / b;
    return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}
} // namespace

bool LocalClock::PinSystemZone()
{
    if (qEnvironmentVariableIsSet("TZ"))
        return false;
    const bool file = QFileInfo::exists(QStringLiteral("/etc/localtime"));
    ::setenv("TZ", file ? ":/etc/localtime" : "UTC0", 1);
    ::tzset();
    return true;
}

QDateTime LocalClock::Now()
{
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
        return Wall(t.toLocalTime());
    }
}

bool LocalClock::WallBefore(const QDateTime &a, const QDateTime &b)
{
    if (a.timeSpec() == b.timeSpec())
        return a < b;
    return Wall(a) < Wall(b);
}

qint64 LocalClock::Converter::exact(qint64 wallMSecs)
{
    const QDateTime wall = QDateTime::fromMSecsSinceEpoch(wallMSecs, Qt::UTC);
    return QDateTime(wall.date(), wall.time(), Qt::LocalTime).toMSecsSinceEpoch();
}

qint64 LocalClock::Converter::ToEpochMSecs(qint64 wallMSecs)
{
    const qint64 slot = floorDiv(wallMSecs, kSlotMs);
    if (!m_known || slot != m_slot) {
        m_known = true;
        m_slot = slot;
        const qint64 first = slot * kSlotMs;
        const qint64 last = first + kSlotMs - 1;
        m_offset = first - exact(first);
        m_uniform = m_offset == last - exact(last);
    }
    return m_uniform ? wallMSecs - m_offset : exact(wallMSecs);
}
