#include "DatabaseCopyJob.h"

#include "JobThread.h"

#include <QCoreApplication>
#include <QThread>

DatabaseCopyJob::DatabaseCopyJob(QObject *parent) : QObject(parent)
{
    qRegisterMetaType<DatabaseCopies::Result>();
}

DatabaseCopyJob::~DatabaseCopyJob()
{
    if (m_thread) {
        m_thread->disconnect(this);
        // A copy from a server that does not answer ends by itself.
        JobThread::EndWithin(m_thread.data());
    }
}

bool DatabaseCopyJob::Start(const QString &folder, const QString &databasePath, const QString &user,
                            const QString &password, int keep)
{
    if (m_thread)
        return false;
    auto outcome = std::make_shared<Outcome>();
    m_outcome = outcome;
    m_thread = QThread::create([outcome, folder, databasePath, user, password, keep] {
        const DatabaseCopies copies(folder);
        outcome->Result = copies.Backup(databasePath, user, password);
        // Pruning only after a good copy: a failing backup must not eat the
        // copies that are still good.
        outcome->Pruned = outcome->Result.Ok && keep >= 0 ? copies.Prune(keep, outcome->Result.File) : QStringList();
    });
    m_thread->setObjectName(QStringLiteral("DatabaseCopy"));
    connect(m_thread, &QThread::finished, this, [this] {
        QThread *t = m_thread;
        m_thread = nullptr;
        t->deleteLater();
        emit Finished(m_outcome->Result, m_outcome->Pruned);
    });
    m_thread->start();
    return true;
}

bool DatabaseCopyJob::IsRunning() const
{
    return !m_thread.isNull();
}

void DatabaseCopyJob::Wait()
{
    while (m_thread) {
        m_thread->wait(50);
        QCoreApplication::processEvents();
    }
}
