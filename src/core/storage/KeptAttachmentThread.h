#pragma once

#include "WorkerAttachment.h"

#include "JobThread.h"
#include "LongOperations.h"

#include <QMutex>
#include <QString>
#include <QThread>
#include <QWaitCondition>

#include <atomic>
#include <memory>
#include <optional>

namespace fb { class Connection; }

// The thread of a job that keeps its WorkerAttachment from one task to the
// next (the chart fill, the client read). The newest task asked replaces
// one still waiting and makes the one under way stale (its statement is
// stopped); the database's closing makes the thread let its attachment go
// (attached anew at the next task); the job's end leaves a thread still in a
// round trip to end by itself, on this state, which the job shares with it.
template <typename Task>
class KeptAttachmentThread
{
public:
    explicit KeptAttachmentThread(std::atomic<int> &running) : m_running(running) {}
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
        if (Reading)
            LongOperations::CancelStatement(*Reading);
    }

    void setReading(fb::Connection *connection)
    {
        QMutexLocker lock(&Mutex);
        Reading = connection;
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
            Thread = QThread::create([self] { self->run(); });
            Thread->setObjectName(name);
            Thread->start();
        }
        Wake.wakeAll();
        return ticket;
    }

    // The job goes: the thread is told to quit and is waited for briefly.
    // Under no lock.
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

private:
    // The database closes: the attachment kept is let go (the statement
    // under way stopped, the idle thread woken to detach).
    void closing()
    {
        QMutexLocker lock(&Mutex);
        if (Reading)
            LongOperations::CancelStatement(*Reading);
        Wake.wakeAll();
    }

    void run()
    {
        ++m_running;
        WorkerAttachment attachment([this] { closing(); });
        while (true) {
            if (attachment.Released())
                attachment.Detach();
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
            }
            work(attachment, *task);
        }
        attachment.Detach();
        --m_running;
    }

    std::atomic<int> &m_running;
};
