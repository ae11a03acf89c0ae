#pragma once

#include <QDateTime>

// When the periodic database copies are due. A period of up to 1000 hours
// does not fit a timer's int milliseconds (about 596 h is the most), so the
// timer ticks at TickMs() and each tick asks Tick() whether the due time has
// come; a period that fits ticks exactly once per period.
class CopySchedule
{
public:
    static constexpr qint64 LongestTickMs = 24LL * 3600 * 1000;

    // hours 0: no periodic copies. The first copy is due a period from now.
    void Start(int hours, const QDateTime &now = QDateTime::currentDateTime());
    bool Active() const { return m_hours > 0; }
    int TickMs() const;
    // True when a copy is due at now; the next one is then due a period
    // later (from now, so a machine that slept does not copy in a burst).
    bool Tick(const QDateTime &now = QDateTime::currentDateTime());
    QDateTime NextDue() const { return m_due; }

private:
    int m_hours = 0;
    QDateTime m_due;
};
