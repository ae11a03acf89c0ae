/*
 * Keeps the three countdown words in globals guarded by one mutex. ReloadPollTexts replaces all
 * three under the lock, and the getters return copies taken under it.
 */
#include "PollTexts.h"

#include "Globals.h"

#include <QMutex>
#include <QMutexLocker>

namespace {
QMutex g_lock;  // a switch may come while a worker's hand-back builds a label
QString g_poll;
QString g_rePoll;
QString g_from;

QString locked(const QString &s)
{
    QMutexLocker lock(&g_lock);
    // The copy is made while the lock is held, so a reader never sees a string halfway through
    // being replaced.
    return s;
}
}

QString Globals::MsgPollText()
{
    return locked(g_poll);
}

QString Globals::MsgRePollText()
{
    return locked(g_rePoll);
}

QString Globals::MsgFromText()
{
    return locked(g_from);
}

void Globals::ReloadPollTexts()
{
    // The language file is read before the lock is taken, so readers are held up only by the three
    // assignments.
    const QString poll = LangText(QStringLiteral("ZavTlac"), QStringLiteral("MsgPoll"), QStringLiteral("Опрос"));
    const QString rePoll = LangText(QStringLiteral("ZavTlac"), QStringLiteral("MsgRePoll"), QStringLiteral("Повторный опрос"));
    const QString from = LangText(QStringLiteral("Common"), QStringLiteral("MsgFrom"), QStringLiteral("из"));
    QMutexLocker lock(&g_lock);
    g_poll = poll;
    g_rePoll = rePoll;
    g_from = from;
}
