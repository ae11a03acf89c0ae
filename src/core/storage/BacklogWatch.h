#pragma once

#include <QString>

#include <limits>

// Whether the measurement writer keeps up with the values that come, told
// in the log while it runs and not only at its close: a line when its
// backlog has not cleared for behindMs and has grown over that time (values
// come faster than they are stored), and a line when it has cleared again.
//
// The backlog clears when the writer takes a group and leaves nothing behind
// it, neither in memory nor in the journal. A writer keeping up does so with
// every group (a group waits GroupDelayMs, its commit takes a few round
// trips); one that has not for behindMs while its backlog grew is behind,
// not held by a lock wait or one slow commit. A backlog that does not grow
// (a journal replayed after an outage while new values are stored as they
// come) is catching up, and says nothing.
//
// Never a flood: the writer says it falls behind at most once per quiet
// spell (quietMs after the last such line), and that it caught up only
// after a line said it fell behind.
class BacklogWatch
{
public:
    BacklogWatch(QString what, qint64 behindMs, qint64 quietMs);

    // One look, as the writer goes round its loop. storing: the writer has
    // its attachment and is not closing (the lines of an unreachable
    // database and of the close tell the rest); clearedAtMs: when a group
    // taken last left nothing behind it (0: never), and waitingAtClear what
    // waited then (that group). Returns the line to log, or an empty text.
    QString look(qint64 nowMs, bool storing, qint64 clearedAtMs, quint64 waitingAtClear, quint64 waiting,
                 quint64 inJournal);

    bool saysBehind() const { return m_said; }

private:
    void restart(qint64 atMs, quint64 waiting);

    QString m_what;
    qint64 m_behindMs;
    qint64 m_quietMs;
    bool m_started = false;
    qint64 m_lastClear = 0;     // the clearedAtMs seen last
    qint64 m_clearedAt = 0;     // since when the backlog has not cleared
    qint64 m_windowStart = 0;   // the window whose growth is measured
    quint64 m_windowWaiting = 0;
    qint64 m_spellStart = 0;    // m_clearedAt when a line said it fell behind
    bool m_said = false;        // a line said it fell behind, none yet that it caught up
    qint64 m_saidAt = std::numeric_limits<qint64>::min() / 2;
};
