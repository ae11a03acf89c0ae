/*
 * Keeps a period in hours and the next due time. Start sets both, the timer fires every TickMs,
 * and Tick moves the due time on once it is reached.
 */
#include "CopySchedule.h"

#include <algorithm>
#include <climits>

namespace {
qint64 periodMs(int hours)
{
    // Widened before multiplying: 1000 hours is 3,600,000,000 ms, past int.
    return qint64(hours) * 3600 * 1000;
}
} // namespace

void CopySchedule::Start(int hours, const QDateTime &now)
{
    m_hours = std::max(0, hours);
    m_due = m_hours > 0 ? now.addMSecs(periodMs(m_hours)) : QDateTime();
}

int CopySchedule::TickMs() const
{
    if (m_hours <= 0)
        return 0;
    const qint64 period = periodMs(m_hours);
    // For example, 600 h is 2,160,000,000 ms, over INT_MAX, so the timer ticks daily instead.
    return int(period <= INT_MAX ? period : LongestTickMs);
}

bool CopySchedule::Tick(const QDateTime &now)
{
    if (m_hours <= 0)
        return false;
    // A tick a little early (timer slack) still counts.
    if (now.msecsTo(m_due) > 1000)
        return false;
    m_due = now.addMSecs(periodMs(m_hours));
    return true;
}
