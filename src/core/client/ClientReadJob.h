#pragma once

#include "storage/AttachParams.h"

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QMetaType>
#include <QObject>
#include <QString>

#include <atomic>
#include <functional>
#include <memory>

namespace fb { class Connection; class Transaction; }
class ReadWaitNote;

// What the database holds of one channel for its status: the code of its
// newest open error episode and its newest stored value of the view window.
struct ChannelReading
{
    int ChannelId = 0;
    int ErrorCode = 0;      // as stored (not translated); 0: no open episode
    bool HasValue = false;  // the window holds a stored value
    QDateTime LastTime;
    double LastValue = 0;
};

// The ERR_CODES descriptions of one code, in every language the table has,
// so that a language switch says them again without asking the database.
struct ErrorTexts
{
    QString Plain;              // DESCRIPTION (a table without language columns)
    QHash<QString, QString> ByLanguage; // "_RU", "_UA", "_EN" -> DESCRIPTION_xx
    bool HasLanguages = false;
    // The description in the interface language of now (TLChannel's choice
    // of column), trimmed.
    QString Pick(const QString &languageSuffix) const;
};

// One refresh's reading of all its channels.
struct ClientReadResult
{
    quint64 Ticket = 0;
    bool Ok = false;        // false: nothing could be read (Error says why)
    QString Error;
    QList<ChannelReading> Channels; // in the order asked
    QHash<int, ErrorTexts> Texts;   // by translated code, for the codes found
};
Q_DECLARE_METATYPE(ClientReadResult)

// Reads the status of a refresh's channels on a thread of its own with an
// attachment of its own (kept from one refresh to the next, made again after
// a failure), so the GUI thread never waits for the server: a handful of
// round trips for all the channels together, whatever their number and the
// link's delay. The result arrives whole, on the owner's thread.
//
// A new read makes the one before stale: its statement is stopped and its
// result never delivered (Read() carries the ticket); one whose server does
// not hear that stop within a bound has its attachment given up, and the new
// one attaches anew (KeptAttachmentThread). Closing the program
// (LongOperations) cuts a read under way; the job's destruction stops it;
// the destructor waits for the thread only briefly and leaves a thread
// still in a round trip to end by itself, so a close never waits for the
// server. A read that waits long for the server is logged (WaitNote()).
class ClientReadJob : public QObject
{
    Q_OBJECT
public:
    explicit ClientReadJob(QObject *parent = nullptr);
    ~ClientReadJob() override;

    // Starts a read of the channels' newest open episode and newest value
    // from `from` on, replacing any read asked before; returns its ticket.
    quint64 Start(const AttachParams &source, const QList<int> &channelIds, const QDateTime &from);
    // Drops the read asked and stops the one under way. Any thread.
    void Cancel();
    // A read asked has not handed its result back yet.
    bool IsBusy() const;
    quint64 Ticket() const;
    // Whether a read asked waits for the server (a child of the job).
    ReadWaitNote *WaitNote() const { return m_note; }

    // Threads of jobs that are running now, those left by a destroyed job
    // included (tests).
    static int RunningThreads();

    // The read itself, on any thread: channelIds' newest open episodes and
    // newest values from `from` on, and the descriptions of the codes found.
    // Bound statements over a few channels at a time, never one per
    // channel. Throws fb::Error.
    static void Read(fb::Connection &connection, fb::Transaction &transaction, const QList<int> &channelIds,
                     const QDateTime &from, ClientReadResult &out);

signals:
    // The result of read ticket (never a stale one's).
    void Finished(const ClientReadResult &result);

private:
    struct ReadTask;
    struct Shared;
    void deliver(const ClientReadResult &result);

    std::shared_ptr<Shared> m_shared;
    ReadWaitNote *m_note;
};
