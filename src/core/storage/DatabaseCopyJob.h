#pragma once

#include "DatabaseCopies.h"

#include <QObject>
#include <QPointer>

#include <memory>

class QThread;

// Runs DatabaseCopies::Backup and then the pruning on a thread of its own,
// so the GUI thread never waits on the engine or the disk, and reports the
// outcome on the thread that owns the job. One copy at a time. The job may
// go while a copy is under way (a server that does not answer): the thread
// then ends by itself and its outcome is dropped.
class DatabaseCopyJob : public QObject
{
    Q_OBJECT
public:
    explicit DatabaseCopyJob(QObject *parent = nullptr);
    ~DatabaseCopyJob() override; // never waits for the server

    // False (nothing started) while a copy is under way. keep < 0: no pruning.
    bool Start(const QString &folder, const QString &databasePath, const QString &user,
               const QString &password, int keep);
    bool IsRunning() const;
    // Waits until the copy under way has reported (tests and shut-down).
    void Wait();

signals:
    void Finished(const DatabaseCopies::Result &result, const QStringList &pruned);

private:
    struct Outcome
    {
        DatabaseCopies::Result Result;
        QStringList Pruned;
    };
    QPointer<QThread> m_thread;
    std::shared_ptr<Outcome> m_outcome; // written by the thread, read once it has ended
};
