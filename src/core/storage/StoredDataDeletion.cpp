#include "StoredDataDeletion.h"

#include "AppLog.h"
#include "JobThread.h"
#include "LongOperations.h"
#include "fb/Connection.h"
#include "fb/Error.h"
#include "fb/Statement.h"
#include "fb/Transaction.h"

#include <QCoreApplication>
#include <QScopeGuard>
#include <QThread>

StoredDataDeletion::StoredDataDeletion(QObject *parent) : QObject(parent)
{
    qRegisterMetaType<StoredDataDeletion::Outcome>();
    // First among the receivers, on the owner's thread: IsBusy() is up to
    // date by the time anyone hears of the end.
    connect(this, &StoredDataDeletion::Finished, this, [this](int number) { JobThread::RaiseTo(m_reported, number); });
}

StoredDataDeletion::~StoredDataDeletion()
{
    m_quit = true;
    Cancel();
    JobThread::End(m_thread, m_mutex, m_wake);
}

int StoredDataDeletion::Queue(const AttachParams &database, const Order &order, std::function<void()> settle)
{
    QMutexLocker lock(&m_mutex);
    const int number = ++m_asked;
    m_queue.push_back({number, database, order, std::move(settle)});
    if (!m_thread) {
        m_thread = QThread::create([this] { run(); });
        m_thread->setObjectName(QStringLiteral("DataDeletion"));
        m_thread->start();
    }
    m_wake.wakeAll();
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
    std::deque<Queued> dropped;
    {
        QMutexLocker lock(&m_mutex);
        dropped.swap(m_queue);
        m_stopAsked = true;
        if (m_connection)
            LongOperations::CancelStatement(*m_connection);
    }
    for (const Queued &q : dropped)
        emit Finished(q.Number, Cancelled, QString());
}

void StoredDataDeletion::run()
{
    while (true) {
        Queued next;
        {
            QMutexLocker lock(&m_mutex);
            while (!m_quit && m_queue.empty())
                m_wake.wait(&m_mutex);
            if (m_quit && m_queue.empty())
                return;
            next = std::move(m_queue.front());
            m_queue.pop_front();
            m_stopAsked = false;
        }
        // Closing the program stops the deletion; its transaction is undone.
        const LongOperations::Registration closing([this] { Cancel(); });
        if (next.Settle)
            next.Settle();
        QString error;
        bool ok = false;
        fb::Connection connection;
        try {
            if (m_stopAsked)
                throw fb::Error(QStringLiteral("stopped before it began"));
            connection.attach(next.Database.Path, next.Database.User, next.Database.Password);
            {
                QMutexLocker lock(&m_mutex);
                m_connection = &connection;
            }
            const auto forget = qScopeGuard([this] {
                QMutexLocker lock(&m_mutex);
                m_connection = nullptr;
            });
            ok = Run(connection, next.What, &error, [this, &next](int done, int total) {
                emit Progress(next.Number, done, total);
            });
        } catch (const fb::Error &e) {
            error = e.message();
        }
        if (ok) {
            emit Finished(next.Number, Done, QString());
        } else if (m_stopAsked) {
            AppLog::WriteAlways(QStringLiteral("Deleting stored data stopped (nothing was deleted)"));
            emit Finished(next.Number, Cancelled, QString());
        } else {
            AppLog::WriteAlways(QStringLiteral("Deleting stored data failed (nothing was deleted): ") + error);
            emit Finished(next.Number, Failed, error);
        }
    }
}

bool StoredDataDeletion::Run(fb::Connection &connection, const Order &order, QString *error,
                             const std::function<void(int, int)> &progress)
{
    fb::Transaction tx(connection, {QStringLiteral("read_committed"), QStringLiteral("rec_version"),
                                    QStringLiteral("wait")});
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
