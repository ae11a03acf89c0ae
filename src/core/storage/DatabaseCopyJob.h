#pragma once

#include "DatabaseCopies.h"

#include <QObject>
#include <QPointer>

class QThread;

// Runs DatabaseCopies::Backup and then the pruning on a thread of its own,
// so the GUI thread never waits on the engine or the disk, and reports the
// outcome on the thread that owns the job. One copy at a time.
class DatabaseCopyJob : public QObject
{
    Q_OBJECT
public:
    explicit DatabaseCopyJob(QObject *parent = nullptr);
    ~DatabaseCopyJob() override; // waits for a copy under way

    // False (nothing started) while a copy is under way. keep < 0: no pruning.
    bool Start(const QString &folder, const QString &databasePath, const QString &user,
               const QString &password, int keep);
    bool IsRunning() const;
    // Waits until the copy under way has reported (tests and shut-down).
    void Wait();

signals:
    void Finished(const DatabaseCopies::Result &result, const QStringList &pruned);

private:
    QPointer<QThread> m_thread;
    DatabaseCopies::Result m_result;
    QStringList m_pruned;
};
