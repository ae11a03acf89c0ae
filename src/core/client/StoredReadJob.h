#pragma once

#include "storage/AttachParams.h"

#include <QObject>
#include <QString>

#include <functional>
#include <memory>

namespace fb { class Connection; class Transaction; }
class ReadWaitNote;

// How one read of a StoredReadJob ended.
struct StoredReadOutcome
{
    quint64 Ticket = 0;
    bool Ok = false; // false: the read failed, Error says why
    QString Error;
};

// Reads of stored data that a view asks for (a page of a channel's values,
// channels' newest value or open episode, whether a code is in use) on a
// thread of its own, with an attachment of its own kept from one read to the
// next (made again after a failure or the database's closing), so the GUI
// thread never waits for the server. A read on a big database takes as long
// as it takes: nothing cuts it for that, its statement is stopped only when
// it is no longer wanted.
//
// One read at a time: a new one replaces the one waiting and stops the one
// under way, whose outcome is never handed back; a read under way whose
// server does not hear that stop within a bound has its attachment given up,
// and the new one attaches anew (KeptAttachmentThread). Closing the program
// (LongOperations) cuts a read under way; the job's destruction stops it;
// the destructor waits for the thread only briefly and leaves a thread
// still in a round trip to end by itself, so a close never waits for the
// server. WaitNote() says when a read asked waits for the server.
//
// GUI thread (the owner's), except Work.
class StoredReadJob : public QObject
{
    Q_OBJECT
public:
    // Runs on the job's thread in a read-only transaction of its own, which
    // it may only read in; throws fb::Error when the read fails. What it
    // reads it keeps where Done finds it (a shared object both capture).
    using Work = std::function<void(fb::Connection &, fb::Transaction &)>;
    // Runs on the owner's thread once the read is over (never for a read
    // made stale).
    using Done = std::function<void(const StoredReadOutcome &)>;

    explicit StoredReadJob(const QString &threadName, QObject *parent = nullptr);
    ~StoredReadJob() override;

    // Starts a read of source, replacing any read asked before; returns its
    // ticket.
    quint64 Start(const AttachParams &source, Work work, Done done);
    // Drops the read asked and stops the one under way. Any thread.
    void Cancel();
    // A read asked has not handed its outcome back yet.
    bool IsBusy() const;
    quint64 Ticket() const;
    // Serves events until no read is under way or timeoutMs passed (tests);
    // false when one still is.
    bool Wait(int timeoutMs);
    // Whether the view waits for the server (a child of the job).
    ReadWaitNote *WaitNote() const { return m_note; }

    // Threads of jobs that are running now, those left by a destroyed job
    // included (tests).
    static int RunningThreads();

private:
    struct Task;
    struct Shared;
    void deliver(const StoredReadOutcome &outcome);

    std::shared_ptr<Shared> m_shared;
    Done m_done; // of the newest read
    ReadWaitNote *m_note;
};
