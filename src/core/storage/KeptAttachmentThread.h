#pragma once

#include "WorkerAttachment.h"

#include "JobThread.h"
#include "LongOperations.h"
#include "ProgramClose.h"
#include "fb/Connection.h"

#include <QMutex>
#include <QString>
#include <QThread>
#include <QWaitCondition>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

// How long a kept attachment's thread has to end a step it was asked to stop
// (a read made stale, the database's closing, the job's end) before its
// attachment is given up. A server that answers hears a statement's stop in
// milliseconds; one busy sorting may not hear it until the sort ends, and a
// link whose other end has gone silent (a middlebox that dropped the
// connection's state, a server that hangs) never carries it at all.
constexpr int kKeptStopHeardMs = 2000;

// The watch behind a KeptAttachmentThread's stops: past a stop's bound,
// giveUp(step, boundMs) runs on the watch's own thread, which is made at the
// first stop and joined by the destructor. One step at a time: a stop of a
// later step replaces that of an earlier one (which has ended by then).
class KeptStopWatch
{
public:
    using GiveUp = std::function<void(quint64 step, int boundMs)>;
    explicit KeptStopWatch(GiveUp giveUp) : m_giveUp(std::move(giveUp)) {}
    ~KeptStopWatch();
    KeptStopWatch(const KeptStopWatch &) = delete;
    KeptStopWatch &operator=(const KeptStopWatch &) = delete;

    // Any thread: step is given up boundMs from now, unless its stop is
    // due sooner already.
    void Arm(quint64 step, int boundMs);

private:
    using Clock = std::chrono::steady_clock;
    void run();

    GiveUp m_giveUp;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::optional<Clock::time_point> m_due;
    quint64 m_step = 0;
    int m_boundMs = 0;
    bool m_end = false;
    std::thread m_thread;
};

// One log line for a kept attachment's step given up (KeptAttachmentThread).
void LogKeptStepGivenUp(const QString &name, int boundMs);

// The thread of a job that keeps its WorkerAttachment from one task to the
// next (the views' reads, the chart fill, the client read). The newest task
// asked replaces one still waiting and makes the one under way stale (its
// statement is stopped); the database's closing makes the thread let its
// attachment go (attached anew at the next task); the job's end leaves a
// thread still in a round trip to end by itself, on this state, which the
// job shares with it.
//
// A step the thread was asked to stop (a stale task, a let-go) and that has
// not ended within kKeptStopHeardMs is held by a server or a link that does
// not answer: its attachment is given up (the client's own abort closes its
// link; other attachments to that server are untouched), the step ends with
// a lost connection, and the next task attaches anew. A long read that is
// still wanted is never cut for taking long. Once the program closes, such a
// step is cut at once.
template <typename Task>
class KeptAttachmentThread
{
public:
    explicit KeptAttachmentThread(std::atomic<int> &running)
        : m_running(running), m_watch([this](quint64 step, int boundMs) { giveUp(step, boundMs); })
    {
    }
    virtual ~KeptAttachmentThread() = default;

    QMutex Mutex; // guards Pending, Reading, Thread and what a job adds under it
    QWaitCondition Wake;
    std::optional<Task> Pending;
    fb::Connection *Reading = nullptr; // the attachment while a task reads on it
    QThread *Thread = nullptr;
    std::atomic<quint64> Latest{0};
    std::atomic<bool> Quit{false};

    bool stale(quint64 ticket) const { return Latest.load() != ticket || Quit.load(); }

    // Under Mutex: the task waiting is dropped and the one under way stopped.
    void dropLocked()
    {
        Pending.reset();
        stopLocked();
    }

    // The thread reads on connection now (attached), or no longer (null).
    // What it reads on is what a stop not heard gives up.
    void setReading(fb::Connection *connection)
    {
        QMutexLocker lock(&Mutex);
        Reading = connection;
        if (!connection)
            return;
        m_kept = connection->canceller();
        // Attached after its step was given up (the attach was under way):
        // given up as well.
        if (m_kept && m_givenUp == m_step && m_inStep)
            m_kept->abort();
    }

    // Under Mutex: task (made by make(ticket)) replaces any other; the
    // thread starts on first use. Returns its ticket.
    template <typename Make>
    quint64 askLocked(const std::shared_ptr<KeptAttachmentThread> &self, const QString &name, Make make)
    {
        const quint64 ticket = ++Latest;
        dropLocked();
        Pending = make(ticket);
        if (!Thread) {
            m_name = name;
            Thread = QThread::create([self] { self->run(); });
            Thread->setObjectName(name);
            Thread->start();
        }
        Wake.wakeAll();
        return ticket;
    }

    // The program closes: the step under way is cut at once, its outcome
    // never handed back. Any thread; it only asks.
    void cutForClose()
    {
        QMutexLocker lock(&Mutex);
        droppedForCloseLocked();
        Pending.reset();
        if (m_inStep)
            m_watch.Arm(m_step, 0);
    }

    // The job goes: the thread is told to quit and is waited for briefly;
    // one still held by the server is left to end by itself (given up past
    // the bound). Under no lock.
    void end()
    {
        QThread *thread = nullptr;
        {
            QMutexLocker lock(&Mutex);
            Quit = true;
            dropLocked();
            Wake.wakeAll();
            thread = Thread;
        }
        JobThread::EndWithin(thread);
    }

protected:
    // One task on the thread, with the attachment kept.
    virtual void work(WorkerAttachment &attachment, const Task &task) = 0;
    // Under Mutex, as the program closes: whatever was asked is stale.
    virtual void droppedForCloseLocked() { Latest += 1; }

private:
    // Under Mutex: the step under way (if any) is asked to stop: its
    // statement is stopped, and past the bound it is given up.
    void stopLocked()
    {
        if (!m_inStep)
            return;
        if (Reading)
            LongOperations::CancelStatement(*Reading);
        m_watch.Arm(m_step, stopBoundMs());
    }

    static int stopBoundMs() { return ProgramClose::Asked() ? 0 : kKeptStopHeardMs; }

    // On the watch's thread: the step has not ended within its bound.
    void giveUp(quint64 step, int boundMs)
    {
        {
            QMutexLocker lock(&Mutex);
            if (!m_inStep || m_step != step)
                return;
            m_givenUp = step;
            if (m_kept)
                m_kept->abort();
        }
        LogKeptStepGivenUp(m_name, boundMs);
    }

    // The thread begins (true) or ends a step.
    void step(bool begins)
    {
        QMutexLocker lock(&Mutex);
        ++m_step;
        m_inStep = begins;
    }

    // The database closes: the attachment kept is let go (the statement
    // under way stopped, the idle thread woken to detach).
    void closing()
    {
        QMutexLocker lock(&Mutex);
        stopLocked();
        Wake.wakeAll();
    }

    // A step of its own: a detach on a link that no longer answers would
    // hold the thread, so it is bounded as a stop is.
    void letGo(WorkerAttachment &attachment)
    {
        if (!attachment.IsAttached()) {
            attachment.Detach();
            return;
        }
        step(true);
        {
            QMutexLocker lock(&Mutex);
            m_watch.Arm(m_step, stopBoundMs());
        }
        attachment.Detach();
        step(false);
    }

    void run()
    {
        ++m_running;
        WorkerAttachment attachment([this] { closing(); });
        while (true) {
            if (attachment.Released())
                letGo(attachment);
            std::optional<Task> task;
            {
                QMutexLocker lock(&Mutex);
                while (!Quit && !Pending && !attachment.Released())
                    Wake.wait(&Mutex);
                if (Quit)
                    break;
                if (!Pending)
                    continue;
                task.swap(Pending);
                ++m_step;
                m_inStep = true;
            }
            // Closing the program cuts the step at once.
            {
                const LongOperations::Registration closingProgram([this] { cutForClose(); });
                work(attachment, *task);
            }
            step(false);
        }
        letGo(attachment);
        --m_running;
    }

    std::atomic<int> &m_running;
    // Under Mutex.
    QString m_name;
    std::shared_ptr<fb::Connection::Canceller> m_kept; // of the attachment last read on
    quint64 m_step = 0;     // counts the thread's steps' beginnings and ends
    bool m_inStep = false;  // in a task or a let-go
    quint64 m_givenUp = 0;  // the step last given up
    // Last: destroyed (its thread joined) while what giveUp uses lives.
    KeptStopWatch m_watch;
};
