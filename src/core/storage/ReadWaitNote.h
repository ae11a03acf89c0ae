#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <QTimer>

// Whether a view waits for the database server: once a read it asked has had
// no answer for NoteAfterMs, Changed(true), until the newest read is
// answered or nothing is asked any more (Changed(false)). A server that is
// only slow (a long period sorted) is waited for too, and said so; the read
// is not cut for it. The log says it once, and again only after a read was
// answered within NoteAfterMs: a big database whose every read is long is
// named once, not at each read.
//
// The owner's thread (the reads' asker's).
class ReadWaitNote : public QObject
{
    Q_OBJECT
public:
    static constexpr int NoteAfterMs = 3000;

    // what: the reader, as the log names it.
    explicit ReadWaitNote(const QString &what, QObject *parent = nullptr);

    // A read of server's database was asked; a wait under way goes on.
    void Asked(const QString &server);
    // The newest read was answered, or dropped.
    void Answered();
    bool IsWaiting() const { return m_waiting; }

signals:
    void Changed(bool waiting);

private:
    void passed();

    QString m_what;
    QString m_server;
    QTimer m_timer;
    QElapsedTimer m_since; // valid while a read is asked
    bool m_waiting = false;
    bool m_logged = false;
};
