#pragma once

#include <QElapsedTimer>
#include <QString>
#include <QtGlobal>

// Refusals of a full poll ring. When polling cannot keep up with the
// periods set, the ring refuses requests by the thousand: they are counted
// and told in one log line per episode, and the status bar says so while
// the episode lasts. An episode ends when no request has been refused for
// QuietMs. GUI thread.
class RingOverflow
{
public:
    static constexpr qint64 QuietMs = 5000;

    // name: how the log calls the ring ("TCP", "RTU").
    explicit RingOverflow(const char *name) : Name(QString::fromLatin1(name)) {}

    // A request the ring refused.
    void Refused();
    // Ends the episode when it has been quiet long enough, writing its line.
    // Called with every request queued and by the status bar's refresh.
    void Look();
    // Ends an episode now, if one is open (polling stopped, say).
    void Finish();

    bool InEpisode() const { return Count > 0; }
    // Requests refused in the episode under way.
    quint64 Refusals() const { return Count; }

private:
    const QString Name;
    QElapsedTimer Since; // start of the episode
    QElapsedTimer Last;  // last refusal
    quint64 Count = 0;
};
