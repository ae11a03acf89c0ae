#pragma once

#include "model/ViewInterfaces.h"

#include <QJsonObject>
#include <QString>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

class QObject;

// Alarm messages of one kind (e-mail or SMS) on their way out, tried one at a
// time on a worker thread of their own. An alarm is the one message that
// must arrive: it stays the outbox's until an attempt has seen it delivered
// (the mail server's 250 to the message, the modem's OK to every part); one
// that fails, or whose outcome the attempt could not see, is tried again
// after growing pauses until it is delivered or a day has passed. Every
// waiting alarm is kept in a file (owner-only), so closing, a crash or a
// kill loses none; what waits at exit goes out after the next start. Each
// attempt's outcome is logged.
//
// A message whose caller waits for the outcome (a test from the settings
// dialog) is tried once, not kept, and its report says how it went.
class AlarmOutbox
{
public:
    struct Entry
    {
        QString What;       // names the message in the log: Alarm e-mail "…" to "…"
        QJsonObject Data;   // what an attempt needs; an attempt may record progress here
        qint64 CreatedMs = 0; // when the alarm was handed over (ms since the epoch, UTC)
        int Attempts = 0;
        // The attempt has seen it delivered (and called keep): no longer
        // kept in the file, even before the attempt ends.
        bool Delivered = false;
        AlarmSendReport Report; // set: tried once, not kept
    };

    enum class Result
    {
        Delivered,
        Failed, // try again later
    };
    struct Outcome
    {
        Result Ended = Result::Failed;
        QString Reason;
    };
    // Progress worth keeping at once (a part of a long SMS confirmed, the
    // message delivered): the attempt calls it after changing entry.Data or
    // setting entry.Delivered.
    using Keep = std::function<void()>;
    // One attempt on the worker thread; it should end soon once stop is set.
    using Attempt = std::function<Outcome(Entry &entry, const std::atomic<bool> &stop, const Keep &keep)>;

    struct Schedule
    {
        int FirstPauseMs = 10000;    // after the first failure; doubled after each further one
        int MaxPauseMs = 600000;
        qint64 GiveUpMs = 86400000;  // an attempt that fails this long after the alarm is the last
    };

    // file: where waiting alarms are kept (empty: in memory only); what it
    // holds from an earlier run goes out first. context: reports are
    // delivered on its thread while it lives.
    AlarmOutbox(const QString &threadName, const QString &file, int capacity, const Schedule &schedule,
                Attempt attempt, QObject *context);
    // Ends the attempt under way (its stop flag) and joins the thread; kept
    // alarms stay in the file for the next start.
    ~AlarmOutbox();
    AlarmOutbox(const AlarmOutbox &) = delete;
    AlarmOutbox &operator=(const AlarmOutbox &) = delete;

    // False, and the message is not taken, when capacity messages wait already.
    bool Add(Entry entry);
    // Messages not yet delivered, given up or concluded.
    int Waiting() const { return m_waiting.load(); }
    int Capacity() const { return m_capacity; }

    // text on one log line: control characters shown, not obeyed.
    static QString LogText(QString text);
    // The pause after the attempts-th failed attempt.
    static qint64 PauseAfter(const Schedule &schedule, int attempts);

private:
    struct Slot
    {
        Entry E;
        qint64 Id = 0;
        qint64 DueMs = 0; // steady clock (ms) of the next attempt
    };

    void loop();
    void load();
    // Writes the kept entries when they changed; the worker thread only.
    void save();
    void conclude(const Entry &e, const AlarmSendOutcome &outcome);
    static qint64 steadyMs();

    const QString m_name;
    const QString m_file;
    const int m_capacity;
    const Schedule m_schedule;
    const Attempt m_attempt;
    QObject *const m_context;

    mutable std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<std::shared_ptr<Slot>> m_slots;
    qint64 m_nextId = 1;
    bool m_dirty = false;
    bool m_saveFailed = false; // logged once until a save succeeds again
    QString m_saveError;       // the last failed save's reason
    std::atomic<int> m_waiting{0};
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};
