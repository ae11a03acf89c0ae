#include "DatabaseWait.h"

#include "DatabaseShutdown.h"
#include "WorkerAttachment.h"

#include "LeftThreads.h"
#include "fb/Error.h"

#include <QMutex>
#include <QThread>

#include <utility>

// What an attempt's thread shares with the wait: the wait is told of the
// answer while it lives, never after (it clears Owner under the lock).
struct DatabaseWait::Attempt
{
    QMutex Mutex;
    DatabaseWait *Owner = nullptr;
};

DatabaseWait::DatabaseWait(QObject *parent) : QObject(parent)
{
    m_timer.setSingleShot(true);
    connect(&m_timer, &QTimer::timeout, this, &DatabaseWait::attempt);
}

DatabaseWait::~DatabaseWait()
{
    letAttemptGo();
}

void DatabaseWait::Start(const AttachParams &target, int periodMs, int attemptMs, bool shutDown)
{
    Stop();
    m_target = target;
    m_shutDown = shutDown;
    m_periodMs = qMax(periodMs, 100);
    m_attemptMs = qBound(1000, attemptMs, kAttachBoundMs);
    m_waiting = true;
    m_attempts = 0;
    m_since.start();
    m_timer.start(m_periodMs);
}

void DatabaseWait::Stop()
{
    m_waiting = false;
    m_underWay = false;
    ++m_generation;  // what an attempt under way finds is no longer asked for
    m_timer.stop();
    letAttemptGo();
}

void DatabaseWait::letAttemptGo()
{
    if (m_attempt) {
        QMutexLocker lock(&m_attempt->Mutex);
        m_attempt->Owner = nullptr;
    }
    m_attempt.reset();
    if (!m_thread)
        return;
    if (m_thread->isFinished())
        delete m_thread;
    else
        LeftThreads::Adopt(m_thread); // still in its bounded attach
    m_thread = nullptr;
}

void DatabaseWait::attempt()
{
    if (!m_waiting || m_underWay)
        return;
    letAttemptGo(); // the one before has ended (its answer came)
    m_underWay = true;
    m_attempt = std::make_shared<Attempt>();
    m_attempt->Owner = this;
    // The thread keeps only copies and the shared part; its answer is
    // posted to this object while it lives.
    m_thread = QThread::create([shared = m_attempt, target = m_target, bound = m_attemptMs,
                                generation = m_generation, before = m_beforeAttempt] {
        bool away = false;
        bool shutDown = false;
        QString refusal;
        if (before)
            before(target);
        try {
            WorkerAttachment probe({}, WorkerAttachment::Follows::Nothing);
            probe.Ensure(target, bound);
            // Single-user maintenance admits the probe: still shut down.
            DatabaseShutdown::RefuseSingleUser(probe.Connection(), target.Path);
            probe.Detach();
        } catch (const fb::Error &e) {
            shutDown = e.isDatabaseShutDown();
            away = e.isServerUnreachable() || shutDown;
            refusal = e.serverText().isEmpty() ? e.message() : e.serverText();
        }
        QMutexLocker lock(&shared->Mutex);
        if (DatabaseWait *owner = shared->Owner)
            QMetaObject::invokeMethod(
                owner,
                [owner, generation, away, shutDown, refusal] {
                    owner->attemptEnded(generation, away, shutDown, refusal);
                },
                Qt::QueuedConnection);
    });
    m_thread->setObjectName(QStringLiteral("DatabaseWait"));
    m_thread->start();
}

void DatabaseWait::attemptEnded(quint64 generation, bool away, bool shutDown, const QString &refusal)
{
    if (generation != m_generation || !m_waiting)
        return;
    m_underWay = false;
    ++m_attempts;
    if (away) {
        if (std::exchange(m_shutDown, shutDown) != shutDown)
            emit ReasonChanged();
        m_timer.start(m_periodMs);
        return;
    }
    Stop();
    emit Answered(refusal);
}
