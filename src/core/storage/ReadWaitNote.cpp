/*
 * Tracks one outstanding read wait on the owner's thread. A single-shot timer fires passed()
 * NoteAfterMs after the first unanswered Asked(). Answered() stops that timer and ends the wait.
 */
#include "ReadWaitNote.h"

#include "AppLog.h"

ReadWaitNote::ReadWaitNote(const QString &what, QObject *parent) : QObject(parent), m_what(what)
{
    m_timer.setSingleShot(true);
    m_timer.setTimerType(Qt::PreciseTimer);
    connect(&m_timer, &QTimer::timeout, this, &ReadWaitNote::passed);
}

void ReadWaitNote::Asked(const QString &server)
{
    m_server = server;
    // A newer read during a wait keeps the first start, so the wait counts from the oldest
    // unanswered ask.
    if (m_since.isValid())
        return;
    m_since.start();
    m_timer.start(NoteAfterMs);
}

void ReadWaitNote::Answered()
{
    if (!m_since.isValid())
        return;
    m_timer.stop();
    // A wait that already passed NoteAfterMs leaves m_logged set, so back-to-back long reads log
    // once.
    if (m_since.elapsed() < NoteAfterMs)
        m_logged = false; // answered in time: the next long wait is worth a line again
    m_since.invalidate();
    if (m_waiting) {
        m_waiting = false;
        emit Changed(false);
    }
}

void ReadWaitNote::passed()
{
    // A timeout arriving after Answered() invalidated m_since, or while already waiting, changes
    // nothing.
    if (!m_since.isValid() || m_waiting)
        return;
    m_waiting = true;
    if (!m_logged) {
        m_logged = true;
        AppLog::WriteAlways(QStringLiteral("%1: a read has waited %2 s for the database server of %3; the view says "
                                           "so until it is answered.")
                                .arg(m_what)
                                .arg(m_since.elapsed() / 1000)
                                .arg(m_server));
    }
    emit Changed(true);
}
