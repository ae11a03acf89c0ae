#include "DatabaseCopyJob.h"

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
        m_thread->wait();
        delete m_thread.data();
    }
}

bool DatabaseCopyJob::Start(const QString &folder, const QString &databasePath, const QString &user,
                            const QString &password, int keep)
{
    if (m_thread)
        return false;
    m_thread = QThread::create([this, folder, databasePath, user, password, keep] {
        const DatabaseCopies copies(folder);
        m_result = copies.Backup(databasePath, user, password);
        // Pruning only after a good copy: a failing backup must not eat the
        // copies that are still good.
        m_pruned = m_result.Ok && keep >= 0 ? copies.Prune(keep, m_result.File) : QStringList();
    });
    m_thread->setObjectName(QStringLiteral("DatabaseCopy"));
    connect(m_thread, &QThread::finished, this, [this] {
        QThread *t = m_thread;
        m_thread = nullptr;
        t->deleteLater();
        emit Finished(m_result, m_pruned);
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
