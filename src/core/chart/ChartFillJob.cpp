#include "ChartFillJob.h"

#include "Decimator.h"
#include "client/ChannelQueries.h"
#include "storage/KeptAttachmentThread.h"
#include "storage/ReadWaitNote.h"

#include "LocalClock.h"
#include "JobThread.h"
#include "fb/Connection.h"
#include "fb/Error.h"
#include "fb/Statement.h"
#include "fb/Transaction.h"

#include <ibase.h>

#include <QCoreApplication>
#include <QMutex>
#include <QScopeGuard>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <optional>

namespace {

// Rows between two looks at the stop flag: cheap, and a stale fill of a
// busy month ends within a few milliseconds.
constexpr qint64 kRowsPerLook = 4096;
std::atomic<int> g_running{0};

const QStringList &readParameters()
{
    static const QStringList parameters{QStringLiteral("read_committed"), QStringLiteral("rec_version"),
                                        QStringLiteral("read"), QStringLiteral("wait")};
    return parameters;
}

// The read of ChartFillJob::Read; throws fb::Error.
ChartFillRows readRows(fb::Connection &connection, fb::Transaction &transaction, const ChartFillRequest &request,
                       const std::function<bool()> &stop)
{
    ChartFillRows out;
    out.ChannelId = request.ChannelId;
    const ChannelQuery query = ChannelQueries::Measurements(request.ChannelId, request.From);
    if (!transaction.isActive())
        transaction.start();
    fb::Statement statement(connection, transaction, query.Text);
    statement.execute(transaction, query.Params);
    // Read without a QVariant or a QDateTime per row: a month of a busy
    // channel is a million of them. The chart's axis is the wall clock the
    // rows were stored at (LocalClock::ViewMSecs), which the read gives as
    // it is.
    std::optional<Decimator> thin;
    const qint64 from = LocalClock::ViewMSecs(request.From);
    const qint64 now = LocalClock::ViewMSecs(request.Now);
    while (statement.next()) {
        qint64 t = 0;
        double v = 0;
        if (!statement.wallClockMSecs(0, t))
            continue;
        statement.number(1, v);
        if (!thin) {
            // Newest first: the first row closes the window, so rows a
            // station stored ahead of this clock are shown too.
            const QDateTime newest = LocalClock::ViewTimeAt(t);
            out.NewestTime = LocalClock::At(newest.date(), newest.time());
            out.NewestValue = v;
            thin.emplace(from, std::max(now, t), std::max(request.Buckets, 1));
        }
        thin->Add(t, v);
        if (++out.Rows % kRowsPerLook == 0 && stop && stop()) {
            out.Error = QStringLiteral("stopped");
            return out;
        }
    }
    if (thin) {
        const std::vector<Decimator::Point> kept = thin->Points();
        out.Points.reserve(qsizetype(kept.size()));
        for (const Decimator::Point &p : kept)
            out.Points.append(QPointF(double(p.X), p.Y));
    }
    out.Ok = true;
    return out;
}

} // namespace

struct ChartFillJob::Batch
{
    quint64 Ticket = 0;
    AttachParams Source;
    QList<ChartFillRequest> Requests;
};

struct ChartFillJob::Shared : KeptAttachmentThread<Batch>
{
    Shared() : KeptAttachmentThread(g_running) {}

    // Held while a signal goes out through the owner on the job's thread;
    // the owner's destruction takes it to say it is gone.
    QMutex Emitting;
    ChartFillJob *Owner = nullptr; // null once the job is gone
    std::atomic<quint64> Delivered{0}; // fills up to this ticket are done

    void cancel()
    {
        QMutexLocker lock(&Mutex);
        const quint64 ticket = ++Latest;
        JobThread::RaiseTo(Delivered, ticket); // nothing asked is left to wait for
        dropLocked();
    }

    // Emits through the owner while it lives (a signal of a gone job is
    // never sent).
    template <typename Emit>
    void emitByOwner(Emit emitIt)
    {
        QMutexLocker lock(&Emitting);
        if (Owner)
            emitIt(Owner);
    }

    void work(WorkerAttachment &attachment, const Batch &batch) override;
    void droppedForCloseLocked() override
    {
        JobThread::RaiseTo(Delivered, ++Latest); // nothing asked is left to wait for
    }
};

void ChartFillJob::Shared::work(WorkerAttachment &attachment, const Batch &batch)
{
    fb::Connection &connection = attachment.Connection();
    const auto done = qScopeGuard([&] { emitByOwner([&](ChartFillJob *owner) { emit owner->Done(batch.Ticket); }); });
    if (stale(batch.Ticket))
        return;
    std::optional<fb::Transaction> transaction;
    const auto letGo = [&] {
        setReading(nullptr);
        transaction.reset();
        attachment.Detach();
    };
    const auto forget = qScopeGuard([&] { setReading(nullptr); });
    // The attachment kept is to this database as this user, or it goes.
    if (connection.isConnected() && !attachment.IsAttachedTo(batch.Source))
        letGo();
    bool fresh = false; // attached for this fill
    bool again = false; // the channel at hand is read a second time
    for (qsizetype at = 0; at < batch.Requests.size();) {
        const ChartFillRequest &request = batch.Requests[at];
        if (stale(batch.Ticket))
            return;
        // The database closed (a restore, a clean): what was read on the
        // old file ends with it.
        if (attachment.Released())
            letGo();
        if (!connection.isConnected()) {
            try {
                attachment.Ensure(batch.Source);
            } catch (const fb::Error &e) {
                // Nothing of the rest can be read: each channel says why.
                for (; at < batch.Requests.size(); ++at) {
                    if (stale(batch.Ticket))
                        return;
                    ChartFillRows failed;
                    failed.ChannelId = batch.Requests[at].ChannelId;
                    failed.Error = e.message();
                    emitByOwner([&](ChartFillJob *owner) { emit owner->Filled(batch.Ticket, failed); });
                }
                return;
            }
            fresh = true;
        }
        setReading(&connection);
        if (!transaction)
            transaction.emplace(connection, readParameters());
        ChartFillRows rows;
        try {
            rows = readRows(connection, *transaction, request, [this, &batch] { return stale(batch.Ticket); });
        } catch (const fb::Error &e) {
            // A stopped statement leaves the attachment as good as it was;
            // after anything else the next read attaches anew.
            const bool stopped = e.hasGdsCode(isc_cancelled);
            if (!stopped)
                letGo();
            if (stale(batch.Ticket))
                return;
            // A stop meant for the fill before, or an attachment kept from
            // an earlier fill that the server or the link has dropped since:
            // the channel is read once more, on a new attachment if need be.
            if (!again && (stopped || !fresh)) {
                again = true;
                continue;
            }
            rows = ChartFillRows{};
            rows.ChannelId = request.ChannelId;
            rows.Error = e.message();
        }
        if (stale(batch.Ticket))
            return;
        emitByOwner([&](ChartFillJob *owner) { emit owner->Filled(batch.Ticket, rows); });
        again = false;
        ++at;
    }
    try {
        if (transaction && transaction->isActive())
            transaction->commit();
    } catch (const fb::Error &e) {
        // A read-only transaction: nothing is lost with it; an attachment
        // that could not end it is made again for the next fill.
        if (!e.hasGdsCode(isc_cancelled))
            letGo();
    }
}

ChartFillJob::ChartFillJob(QObject *parent)
    : QObject(parent), m_shared(std::make_shared<Shared>()), m_note(new ReadWaitNote(QStringLiteral("ChartFill"), this))
{
    qRegisterMetaType<ChartFillRows>();
    m_shared->Owner = this;
    // Runs first among the receivers, on the owner's thread: IsBusy() is
    // false by the time anyone hears of the end.
    connect(this, &ChartFillJob::Done, this, [this](quint64 ticket) {
        JobThread::RaiseTo(m_shared->Delivered, ticket);
        if (!IsBusy())
            m_note->Answered();
    });
}

ChartFillJob::~ChartFillJob()
{
    {
        QMutexLocker lock(&m_shared->Emitting);
        m_shared->Owner = nullptr;
    }
    // A thread still in a round trip ends by itself (its state is shared).
    m_shared->end();
}

quint64 ChartFillJob::Start(const AttachParams &source, const QList<ChartFillRequest> &requests)
{
    m_note->Asked(source.Path);
    QMutexLocker lock(&m_shared->Mutex);
    // The fill under way is stale now: its statement stops.
    return m_shared->askLocked(m_shared, QStringLiteral("ChartFill"),
                               [&](quint64 ticket) { return Batch{ticket, source, requests}; });
}

void ChartFillJob::Cancel()
{
    m_shared->cancel();
    QMetaObject::invokeMethod(m_note, &ReadWaitNote::Answered);
}

quint64 ChartFillJob::Ticket() const
{
    return m_shared->Latest.load();
}

bool ChartFillJob::IsBusy() const
{
    return m_shared->Delivered.load() < m_shared->Latest.load();
}

QThread *ChartFillJob::WorkerThread() const
{
    QMutexLocker lock(&m_shared->Mutex);
    return m_shared->Thread;
}

int ChartFillJob::RunningThreads()
{
    return g_running.load();
}

void ChartFillJob::Wait()
{
    while (IsBusy()) {
        QCoreApplication::sendPostedEvents(this);
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        if (IsBusy())
            QThread::msleep(2);
    }
}

ChartFillRows ChartFillJob::Read(fb::Connection &connection, fb::Transaction &transaction,
                                 const ChartFillRequest &request, const std::function<bool()> &stop)
{
    try {
        return readRows(connection, transaction, request, stop);
    } catch (const fb::Error &e) {
        ChartFillRows out;
        out.ChannelId = request.ChannelId;
        out.Error = e.message();
        return out;
    }
}
