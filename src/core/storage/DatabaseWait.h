#pragma once

#include "AttachParams.h"

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

#include <functional>

#include <memory>

class QThread;

// Waits for a database server that did not answer, or for a database that is
// shut down (someone may bring it online). Every period it tries to attach
// the database once, on a thread of its own and bounded in time (a
// host that takes no connection holds that thread for the bound, never for
// the system's time-out); the thread that started the wait never waits for
// an attempt. An attempt still under way when the wait stops or goes is
// forgotten and its thread taken over by LeftThreads (joined at exit). Once the server answers, the wait stops and Answered() comes:
// the database attached, or the server refused it for a reason of its own (a
// missing file, a wrong password), which is the caller's to report.
//
// GUI thread (or whichever thread made it, with an event loop).
class DatabaseWait : public QObject
{
    Q_OBJECT
public:
    explicit DatabaseWait(QObject *parent = nullptr);
    ~DatabaseWait() override;

    // Starts (or starts again) the wait: the first attempt after periodMs,
    // each bounded by attemptMs, the next periodMs after one ends. shutDown:
    // what the opening found was the database shut down, not its server away.
    void Start(const AttachParams &target, int periodMs, int attemptMs, bool shutDown = false);
    // Runs on each attempt's thread before its attach: what only a server
    // that answers can do first (a maintenance step cut short to resume).
    void SetBeforeAttempt(std::function<void(const AttachParams &)> work) { m_beforeAttempt = std::move(work); }
    // Stops the wait; an attempt still under way is forgotten.
    void Stop();
    bool IsWaiting() const { return m_waiting; }
    // The last attempt (or the opening) found the database shut down; false
    // while its server is what does not answer.
    bool ShutDown() const { return m_shutDown; }

    // The database waited for (never its password), the period, and how
    // long the wait has lasted.
    QString Path() const { return m_target.Path; }
    int PeriodMs() const { return m_periodMs; }
    qint64 WaitedMs() const { return m_since.isValid() ? m_since.elapsed() : 0; }
    // Attempts ended so far in this wait.
    int Attempts() const { return m_attempts; }

signals:
    // The server answered; refusal is the engine's reason when it refused
    // the database, empty when the database attached.
    void Answered(const QString &refusal);
    // An attempt found the other of the two: the server away, or the
    // database shut down (ShutDown() says which now).
    void ReasonChanged();

private:
    struct Attempt;
    void attempt();
    void attemptEnded(quint64 generation, bool away, bool shutDown, const QString &refusal);
    void letAttemptGo();

    AttachParams m_target;
    int m_periodMs = 5000;
    int m_attemptMs = 5000;
    bool m_waiting = false;
    bool m_shutDown = false;
    std::function<void(const AttachParams &)> m_beforeAttempt;
    bool m_underWay = false;
    quint64 m_generation = 0;
    int m_attempts = 0;
    QElapsedTimer m_since;
    QTimer m_timer;
    QThread *m_thread = nullptr;           // the attempt's thread, while this wait owns it
    std::shared_ptr<Attempt> m_attempt;    // what it shares with it
};
