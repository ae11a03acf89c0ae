#include "DatabaseWait.h"

#include "fb/Connection.h"
#include "fb/Error.h"

#include <QCoreApplication>
#include <QPointer>

#include <thread>

DatabaseWait::DatabaseWait(QObject *parent) : QObject(parent)
{
    m_timer.setSingleShot(true);
    connect(&m_timer, &QTimer::timeout, this, &DatabaseWait::attempt);
}

DatabaseWait::~DatabaseWait() = default;

void DatabaseWait::Start(const AttachParams &target, int periodMs, int attemptMs)
{
    Stop();
    m_target = target;
    m_periodMs = qMax(periodMs, 100);
    m_attemptMs = qMax(attemptMs, 1000);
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
}

void DatabaseWait::attempt()
{
    if (!m_waiting || m_underWay)
        return;
    m_underWay = true;
    QPointer<DatabaseWait> self(this);
    QObject *home = QCoreApplication::instance();
    // The thread keeps only copies; its answer is handed to this object's
    // thread, where self is looked at, and dropped when the wait is gone.
    std::thread([self, home, target = m_target, bound = m_attemptMs, generation = m_generation] {
        bool away = false;
        QString refusal;
        try {
            fb::Connection c;
            c.attachWithin(target.Path, target.User, target.Password, bound);
            c.detach();
        } catch (const fb::Error &e) {
            away = e.isServerUnreachable();
            refusal = e.serverText().isEmpty() ? e.message() : e.serverText();
        }
        if (!home)
            return;
        QMetaObject::invokeMethod(
            home, [self, generation, away, refusal] {
                if (self)
                    self->attemptEnded(generation, away, refusal);
            },
            Qt::QueuedConnection);
    }).detach();
}

void DatabaseWait::attemptEnded(quint64 generation, bool away, const QString &refusal)
{
    if (generation != m_generation || !m_waiting)
        return;
    m_underWay = false;
    ++m_attempts;
    if (away) {
        m_timer.start(m_periodMs);
        return;
    }
    Stop();
    emit Answered(refusal);
}
