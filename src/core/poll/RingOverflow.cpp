/*
 * Counts a poll ring's refusals in episodes: the first refusal starts Since and each restarts
 * Last. Look ends an episode after QuietMs without refusals, and Finish writes one log line and
 * resets Count.
 */
#include "RingOverflow.h"

#include "AppLog.h"

void RingOverflow::Refused()
{
    if (Count == 0)
        Since.start();
    ++Count;
    Last.start();
}

void RingOverflow::Look()
{
    if (Count > 0 && Last.hasExpired(QuietMs))
        Finish();
}

void RingOverflow::Finish()
{
    if (Count == 0)
        return;
    // The quiet time at the end is not part of it.
    const qint64 ms = Since.elapsed() - Last.elapsed();
    // Since at 12 s and Last at 5 s report 7.0 s.
    AppLog::WriteAlways(QStringLiteral("%1 ring full: %2 requests refused in %3 s; polling did not keep up with the "
                                       "periods set")
                            .arg(Name)
                            .arg(Count)
                            .arg(double(ms) / 1000.0, 0, 'f', 1));
    Count = 0;
}
