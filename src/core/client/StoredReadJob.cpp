#include "StoredReadJob.h"

#include "storage/KeptAttachmentThread.h"
#include "storage/ReadWaitNote.h"

#include "JobThread.h"
#include "fb/Connection.h"
#include "fb/Error.h"
#include "fb/Transaction.h"

#include <ibase.h>

#include <QMutex>

namespace {

std::atomic<int> g_running{0};

} // namespace

struct StoredReadJob::Task
{
    quint64 Ticket = 0;
    AttachParams Source;
    Work Read;
};

struct StoredReadJob::Shared : KeptAttachmentThread<Task>
{
    Shared() : KeptAttachmentThread(g_running) {}

    StoredReadJob *Owner = nullptr;  // under Mutex; null once the job is gone
    std::atomic<quint64> Handed{0};  // read (or dropped) up to this ticket

    void work(WorkerAttachment &attachment, const Task &task) override;
};

void StoredReadJob::Shared::work(WorkerAttachment &attachment, const Task &task)
{
    fb::Connection &connection = attachment.Connection();
    if (stale(task.Ticket))
        return;
    StoredReadOutcome outcome;
    outcome.Ticket = task.Ticket;
    // An attachment kept from an earlier read that the server or the link
    // has dropped since is made again, and the read tried once more on it.
    for (int attempt = 0; attempt < 2 && !stale(task.Ticket); ++attempt) {
        const bool kept = connection.isConnected() && !attachment.Released() && attachment.IsAttachedTo(task.Source);
        try {
            attachment.Ensure(task.Source);
            setReading(&connection);
            fb::Transaction transaction(connection, {QStringLiteral("read_committed"), QStringLiteral("rec_version"),
                                                     QStringLiteral("read"), QStringLiteral("wait")});
            transaction.start();
            task.Read(connection, transaction);
            if (transaction.isActive())
                transaction.commit();
            outcome.Ok = true;
            outcome.Error.clear();
            break;
        } catch (const fb::Error &e) {
            outcome.Ok = false;
            outcome.Error = e.message();
            setReading(nullptr);
            // A stopped statement leaves the attachment as good as it was;
            // after anything else the next read attaches anew.
            if (e.hasGdsCode(isc_cancelled))
                break;
            attachment.Detach();
            if (!kept)
                break;
        }
    }
    QMutexLocker lock(&Mutex);
    Reading = nullptr;
    if (Owner && !stale(task.Ticket)) {
        StoredReadJob *owner = Owner;
        // Posted under the lock: the owner cannot go meanwhile, and its
        // destruction drops what is posted to it.
        QMetaObject::invokeMethod(owner, [owner, outcome] { owner->deliver(outcome); }, Qt::QueuedConnection);
    }
}

StoredReadJob::StoredReadJob(const QString &threadName, QObject *parent)
    : QObject(parent), m_shared(std::make_shared<Shared>()), m_note(new ReadWaitNote(threadName, this))
{
    setObjectName(threadName);
    m_shared->Owner = this;
}

StoredReadJob::~StoredReadJob()
{
    {
        QMutexLocker lock(&m_shared->Mutex);
        m_shared->Owner = nullptr;
    }
    // A thread still in a round trip ends by itself (its state is shared).
    m_shared->end();
}

quint64 StoredReadJob::Start(const AttachParams &source, Work work, Done done)
{
    m_done = std::move(done);
    m_note->Asked(source.Path);
    QMutexLocker lock(&m_shared->Mutex);
    return m_shared->askLocked(m_shared, objectName(), [&](quint64 ticket) {
        return Task{ticket, source, std::move(work)};
    });
}

void StoredReadJob::Cancel()
{
    {
        QMutexLocker lock(&m_shared->Mutex);
        const quint64 ticket = ++m_shared->Latest;
        m_shared->Handed = ticket; // nothing asked is left to wait for
        m_shared->dropLocked();
    }
    QMetaObject::invokeMethod(m_note, &ReadWaitNote::Answered);
}

bool StoredReadJob::IsBusy() const
{
    return m_shared->Handed.load() < m_shared->Latest.load();
}

quint64 StoredReadJob::Ticket() const
{
    return m_shared->Latest.load();
}

bool StoredReadJob::Wait(int timeoutMs)
{
    return JobThread::ServeWhile([this] { return IsBusy(); }, timeoutMs);
}

int StoredReadJob::RunningThreads()
{
    return g_running.load();
}

void StoredReadJob::deliver(const StoredReadOutcome &outcome)
{
    // A read asked since has made this one stale on the way.
    if (outcome.Ticket != m_shared->Latest.load())
        return;
    m_shared->Handed = outcome.Ticket;
    m_note->Answered();
    // Done may start the next read, which replaces m_done.
    const Done done = m_done;
    if (done)
        done(outcome);
}
