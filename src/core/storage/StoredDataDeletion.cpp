#include "StoredDataDeletion.h"

#include "AppLog.h"
#include "JobThread.h"
#include "LongOperations.h"
#include "fb/Connection.h"
#include "fb/Error.h"
#include "fb/Statement.h"
#include "fb/Transaction.h"
#include "WorkerAttachment.h"

#include <QCoreApplication>
#include <QScopeGuard>
#include <QThread>

// What the job's thread works on. Shared, so a thread still waiting for the
// server when the job goes ends on state that is still there.
struct StoredDataDeletion::Shared
{
    struct Queued
    {
        int Number = 0;
        AttachParams Database;
        Order What;
        std::function<void()> Settle;
    };

    QMutex Mutex; // guards Queue, Connection, Thread
    QWaitCondition Wake;
    std::deque<Queued> Queue;
    fb::Connection *Connection = nullptr;
    QThread *Thread = nullptr;
    std::atomic<bool> Quit{false};
    std::atomic<bool> StopAsked{false}; // cancel() during the order under way
    // The owner while it lives. Held while a signal is emitted, so the owner
    // cannot go meanwhile; a lock of its own, so a receiver connected
    // directly may still call the job.
    QMutex OwnerMutex;
    StoredDataDeletion *Owner = nullptr;

    // Emits the owner's signal (from the calling thread, as a signal is),
    // unless the owner is gone.
    template <typename Emit>
    void toOwner(Emit emitter)
    {
        QMutexLocker lock(&OwnerMutex);
        if (Owner)
            emitter(Owner);
    }

    void finished(int number, Outcome outcome, const QString &error)
    {
        toOwner([=](StoredDataDeletion *job) { emit job->Finished(number, outcome, error); });
    }

    void cancel()
    {
        std::deque<Queued> dropped;
        {
            QMutexLocker lock(&Mutex);
            dropped.swap(Queue);
            StopAsked = true;
            if (Connection)
                LongOperations::CancelStatement(*Connection);
        }
        for (const Queued &q : dropped)
            finished(q.Number, Cancelled, QString());
    }

    void run(const std::shared_ptr<Shared> &self);
};

StoredDataDeletion::StoredDataDeletion(QObject *parent) : QObject(parent), m_shared(std::make_shared<Shared>())
{
    qRegisterMetaType<StoredDataDeletion::Outcome>();
    m_shared->Owner = this;
    // First among the receivers, on the owner's thread: IsBusy() is up to
    // date by the time anyone hears of the end.
    connect(this, &StoredDataDeletion::Finished, this, [this](int number) { JobThread::RaiseTo(m_reported, number); });
}

StoredDataDeletion::~StoredDataDeletion()
{
    Shared *shared = m_shared.get();
    if (!shared)
        return;
    {
        QMutexLocker lock(&shared->OwnerMutex);
        shared->Owner = nullptr;
    }
    QThread *thread = nullptr;
    {
        QMutexLocker lock(&shared->Mutex);
        shared->Quit.store(true);
        thread = shared->Thread;
        shared->Thread = nullptr;
    }
    shared->cancel();
    {
        QMutexLocker lock(&shared->Mutex);
        shared->Wake.wakeAll();
    }
    // A thread still in an attach or a round trip ends by itself.
    JobThread::EndWithin(thread);
}

int StoredDataDeletion::Queue(const AttachParams &database, const Order &order, std::function<void()> settle)
{
    QMutexLocker lock(&m_shared->Mutex);
    const int number = ++m_asked;
    m_shared->Queue.push_back({number, database, order, std::move(settle)});
    if (!m_shared->Thread) {
        std::shared_ptr<Shared> shared = m_shared;
        m_shared->Thread = QThread::create([shared] { shared->run(shared); });
        m_shared->Thread->setObjectName(QStringLiteral("DataDeletion"));
        m_shared->Thread->start();
    }
    m_shared->Wake.wakeAll();
    return number;
}

bool StoredDataDeletion::IsBusy() const
{
    return m_reported.load() < m_asked.load();
}

void StoredDataDeletion::Wait()
{
    while (IsBusy()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        if (IsBusy())
            QThread::msleep(2);
    }
}

void StoredDataDeletion::Cancel()
{
    m_shared->cancel();
}

void StoredDataDeletion::Shared::run(const std::shared_ptr<Shared> &self)
{
    while (true) {
        Queued next;
        {
            QMutexLocker lock(&Mutex);
            while (!Quit && Queue.empty())
                Wake.wait(&Mutex);
            if (Quit && Queue.empty())
                return;
            next = std::move(Queue.front());
            Queue.pop_front();
            StopAsked = false;
        }
        // Closing the program stops the deletion; its transaction is undone.
        const LongOperations::Registration closing([self] { self->cancel(); });
        if (next.Settle)
            next.Settle();
        QString error;
        bool ok = false;
        // The database's closing (a restore, a clean) stops the deletion
        // too, before its commit: it is never done in a file that is then
        // set aside, and the close waits until it has let go.
        WorkerAttachment attachment([this] {
            QMutexLocker lock(&Mutex);
            if (Connection)
                LongOperations::CancelStatement(*Connection);
        });
        fb::Connection &connection = attachment.Connection();
        try {
            if (StopAsked)
                throw fb::Error(QStringLiteral("stopped before it began"));
            attachment.Ensure(next.Database);
            {
                QMutexLocker lock(&Mutex);
                Connection = &connection;
            }
            const auto forget = qScopeGuard([this] {
                QMutexLocker lock(&Mutex);
                Connection = nullptr;
            });
            ok = StoredDataDeletion::Run(
                connection, next.What, &error,
                [this, &next](int done, int total) {
                    toOwner([number = next.Number, done, total](StoredDataDeletion *job) {
                        emit job->Progress(number, done, total);
                    });
                },
                [this, &attachment] { return StopAsked || attachment.Released(); });
        } catch (const fb::Error &e) {
            error = e.message();
        }
        const bool released = attachment.Released();
        attachment.Detach();
        if (!ok && released)
            error = QStringLiteral("the database was closed for maintenance meanwhile");
        if (ok) {
            finished(next.Number, Done, QString());
        } else if (StopAsked && !released) {
            AppLog::WriteAlways(QStringLiteral("Deleting stored data stopped (nothing was deleted)"));
            finished(next.Number, Cancelled, QString());
        } else {
            AppLog::WriteAlways(QStringLiteral("Deleting stored data failed (nothing was deleted): ") + error);
            finished(next.Number, Failed, error);
        }
    }
}

bool StoredDataDeletion::Run(fb::Connection &connection, const Order &order, QString *error,
                             const std::function<void(int, int)> &progress, const std::function<bool()> &stop)
{
    fb::Transaction tx(connection, {QStringLiteral("read_committed"), QStringLiteral("rec_version"),
                                    QStringLiteral("wait")});
    const auto check = [&stop] {
        if (stop && stop())
            throw fb::Error(QStringLiteral("delete: stopped"));
    };
    try {
        tx.start();
        fb::Statement log(connection, tx, QStringLiteral("DELETE FROM LOG WHERE CHANNEL_ID=?"));
        fb::Statement errors(connection, tx, QStringLiteral("DELETE FROM ERRORS_LOG WHERE CHANNEL_ID=?"));
        const int total = int(order.Channels.size());
        if (progress)
            progress(0, total);
        // Channel by channel, so progress can be told; the row deletes
        // below take whatever is left with them.
        for (int i = 0; i < total; ++i) {
            check();
            log.execute(tx, {order.Channels[i]});
            errors.execute(tx, {order.Channels[i]});
            if (progress)
                progress(i + 1, total);
        }
        if (order.What == Order::Device) {
            fb::Statement row(connection, tx, QStringLiteral("DELETE FROM DEVICE WHERE DEVICE_IDX=?"));
            row.execute(tx, {order.Id});
        } else if (order.What == Order::Domain) {
            fb::Statement row(connection, tx, QStringLiteral("DELETE FROM DOMAINS WHERE DOMAIN_IDX=?"));
            row.execute(tx, {order.Id});
        }
        check();
        tx.commit();
        return true;
    } catch (const fb::Error &e) {
        if (error)
            *error = e.message();
        try {
            if (tx.isActive())
                tx.rollback();
        } catch (const fb::Error &) {
            // The connection is gone: the server undoes the transaction.
        }
        return false;
    }
}
