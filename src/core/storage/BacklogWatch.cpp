/*
 * Follows the measurement writer's backlog across repeated calls of look, measuring growth over
 * windows of at least behindMs. From that it makes at most one "falling behind" line per quiet
 * spell, and a "caught up" line only after such a line. The state kept between looks is the time
 * the backlog last cleared, the window's start and its count, and whether a behind line is still
 * unanswered.
 */
#include "BacklogWatch.h"

#include <utility>

BacklogWatch::BacklogWatch(QString what, qint64 behindMs, qint64 quietMs)
    : m_what(std::move(what))
    , m_behindMs(behindMs)
    , m_quietMs(quietMs)
{
}

void BacklogWatch::restart(qint64 atMs, quint64 waiting)
{
    m_clearedAt = m_windowStart = atMs;
    m_windowWaiting = waiting;
}

QString BacklogWatch::look(qint64 nowMs, bool storing, qint64 clearedAtMs, quint64 waitingAtClear, quint64 waiting,
                           quint64 inJournal)
{
    // The first look anchors the window at nowMs and takes the current clearedAtMs as already
    // seen, so a clear from before the watch is not reported.
    if (!m_started) {
        m_started = true;
        m_lastClear = clearedAtMs;
        restart(nowMs, waiting);
    }
    if (clearedAtMs != m_lastClear) {
        m_lastClear = clearedAtMs;
        if (storing) {
            // The window restarts at the clear, counting what waited for that group.
            restart(clearedAtMs, waitingAtClear);
            if (m_said) {
                m_said = false;
                // Seconds are rounded to the nearest whole: 12 400 ms gives 12 and 12 600 ms gives
                // 13.
                return QStringLiteral("%1 caught up: its backlog cleared after %2 s; %3 value(s) waiting.")
                    .arg(m_what)
                    .arg((clearedAtMs - m_spellStart + 500) / 1000)
                    .arg(waiting);
            }
            // Cleared when that group was taken; the group may have taken
            // long since, while values came: judged below.
        }
    }
    // While not storing, every look restarts the window, so no growth accumulates.
    if (!storing) {
        // Values wait for the database or for the close, not for the writer.
        restart(nowMs, waiting);
        return QString();
    }
    if (nowMs - m_windowStart < m_behindMs)
        return QString();
    const bool grew = waiting > m_windowWaiting;
    const quint64 before = m_windowWaiting;
    const qint64 window = nowMs - m_windowStart;
    // The window advances after each full window, whether or not a line follows.
    m_windowStart = nowMs;
    m_windowWaiting = waiting;
    // With quietMs 60000 and a line at 10000, no new line comes before 70000. The initial m_saidAt
    // of min/2 keeps this subtraction from overflowing.
    if (!grew || m_said || nowMs - m_saidAt < m_quietMs)
        return QString();
    m_said = true;
    m_saidAt = nowMs;
    m_spellStart = m_clearedAt;
    return QStringLiteral("%1 is falling behind: values come faster than they are stored. Its backlog has not "
                          "cleared for %2 s and grew from %3 to %4 value(s) over the last %5 s (%6 in the journal).")
        .arg(m_what)
        .arg((nowMs - m_clearedAt + 500) / 1000)
        .arg(before)
        .arg(waiting)
        .arg((window + 500) / 1000)
        .arg(inJournal);
}
