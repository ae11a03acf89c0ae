#include "ChartFillJob.h"

#include "Decimator.h"
#include "client/ChannelQueries.h"

#include "LocalClock.h"
#include "JobThread.h"
#include "LongOperations.h"
#include "fb/Connection.h"
#include "fb/Error.h"
#include "fb/Statement.h"
#include "fb/Transaction.h"

#include <QCoreApplication>
#include <QScopeGuard>
#include <QThread>

#include <algorithm>

namespace {
// Rows between two looks at the stop flag: cheap, and a stale fill of a
// busy month ends within a few milliseconds.
constexpr qint64 kRowsPerLook = 4096;
} // namespace

ChartFillJob::ChartFillJob(QObject *parent) : QObject(parent)
{
    qRegisterMetaType<ChartFillRows>();
    // Runs first among the receivers, on the owner's thread: IsBusy() is
    // false by the time anyone hears of the end.
    connect(this, &ChartFillJob::Done, this, [this](quint64 ticket) { JobThread::RaiseTo(m_done, ticket); });
}

ChartFillJob::~ChartFillJob()
{
    m_quit = true;
    Cancel();
    JobThread::End(m_thread, m_mutex, m_wake);
}

quint64 ChartFillJob::Start(const AttachParams &source, const QList<ChartFillRequest> &requests)
{
    QMutexLocker lock(&m_mutex);
    const quint64 ticket = ++m_latest;
    m_pending = Batch{ticket, source, requests};
    // The fill under way is stale now: its statement stops.
    if (m_connection)
        LongOperations::CancelStatement(*m_connection);
    if (!m_thread) {
        m_thread = QThread::create([this] { run(); });
        m_thread->setObjectName(QStringLiteral("ChartFill"));
        m_thread->start();
    }
    m_wake.wakeAll();
    return ticket;
}

void ChartFillJob::Cancel()
{
    QMutexLocker lock(&m_mutex);
    const quint64 ticket = ++m_latest;
    m_done = ticket; // nothing asked is left to wait for
    m_pending.reset();
    if (m_connection)
        LongOperations::CancelStatement(*m_connection);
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

void ChartFillJob::run()
{
    while (true) {
        Batch batch;
        {
            QMutexLocker lock(&m_mutex);
            while (!m_quit && !m_pending)
                m_wake.wait(&m_mutex);
            if (m_quit)
                return;
            batch = std::move(*m_pending);
            m_pending.reset();
        }
        runBatch(batch);
    }
}

void ChartFillJob::runBatch(const Batch &batch)
{
    const auto done = qScopeGuard([&] { emit Done(batch.Ticket); });
    if (stale(batch.Ticket))
        return;
    // Closing the program stops the fill first.
    const LongOperations::Registration closing([this] { Cancel(); });
    fb::Connection connection;
    try {
        connection.attach(batch.Source.Path, batch.Source.User, batch.Source.Password);
    } catch (const fb::Error &e) {
        for (const ChartFillRequest &r : batch.Requests) {
            if (stale(batch.Ticket))
                return;
            ChartFillRows failed;
            failed.ChannelId = r.ChannelId;
            failed.Error = e.message();
            emit Filled(batch.Ticket, failed);
        }
        return;
    }
    {
        QMutexLocker lock(&m_mutex);
        m_connection = &connection;
    }
    const auto forget = qScopeGuard([this] {
        QMutexLocker lock(&m_mutex);
        m_connection = nullptr;
    });
    fb::Transaction transaction(connection, {QStringLiteral("read_committed"), QStringLiteral("rec_version"),
                                             QStringLiteral("read"), QStringLiteral("wait")});
    const auto stop = [this, &batch] { return stale(batch.Ticket); };
    for (const ChartFillRequest &r : batch.Requests) {
        if (stale(batch.Ticket))
            return;
        ChartFillRows rows = Read(connection, transaction, r, stop);
        if (stale(batch.Ticket))
            return;
        emit Filled(batch.Ticket, rows);
    }
    try {
        if (transaction.isActive())
            transaction.commit();
    } catch (const fb::Error &) {
        // A read-only transaction: nothing is lost with it.
    }
}

ChartFillRows ChartFillJob::Read(fb::Connection &connection, fb::Transaction &transaction,
                                 const ChartFillRequest &request, const std::function<bool()> &stop)
{
    ChartFillRows out;
    out.ChannelId = request.ChannelId;
    try {
        const ChannelQuery query = ChannelQueries::Measurements(request.ChannelId, request.From);
        if (!transaction.isActive())
            transaction.start();
        fb::Statement statement(connection, transaction, query.Text);
        statement.execute(transaction, query.Params);
        // Read without a QVariant or a QDateTime per row: a month of a busy
        // channel is a million of them.
        LocalClock::Converter clock;
        std::optional<Decimator> thin;
        const qint64 from = request.From.toMSecsSinceEpoch();
        const qint64 now = request.Now.toMSecsSinceEpoch();
        while (statement.next()) {
            qint64 wall = 0;
            double v = 0;
            if (!statement.wallClockMSecs(0, wall))
                continue;
            statement.number(1, v);
            const qint64 t = clock.ToEpochMSecs(wall);
            if (!thin) {
                // Newest first: the first row closes the window, so rows a
                // station stored ahead of this clock are shown too.
                out.NewestTime = QDateTime::fromMSecsSinceEpoch(t);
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
    } catch (const fb::Error &e) {
        out = ChartFillRows{};
        out.ChannelId = request.ChannelId;
        out.Error = e.message();
    }
    return out;
}
