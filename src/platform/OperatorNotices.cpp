/*
 * Holds one process-wide queue of notices behind one mutex: Post drops a repeated key and appends,
 * Take empties the queue into its result, and SetListener sets the callback that Post fires.
 */
#include "OperatorNotices.h"

#include <QMutex>
#include <QSet>

namespace {
QMutex g_mutex;
QSet<QString> g_keys;
QStringList g_pending;
std::function<void()> g_listener;
}

bool OperatorNotices::Post(const QString &key, const QString &text)
{
    std::function<void()> listener;
    {
        QMutexLocker lock(&g_mutex);
        if (g_keys.contains(key))
            return false;
        g_keys.insert(key);
        g_pending << text;
        // The listener is copied under the lock and called after it is released, so a listener
        // that calls Take does not deadlock on the mutex.
        listener = g_listener;
    }
    if (listener)
        listener();
    return true;
}

QStringList OperatorNotices::Take()
{
    QMutexLocker lock(&g_mutex);
    return std::exchange(g_pending, {});
}

void OperatorNotices::SetListener(std::function<void()> listener)
{
    QMutexLocker lock(&g_mutex);
    g_listener = std::move(listener);
}

void OperatorNotices::Reset()
{
    QMutexLocker lock(&g_mutex);
    g_keys.clear();
    g_pending.clear();
}
