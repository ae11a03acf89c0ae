#pragma once

#include "storage/AttachParams.h"

#include <QDateTime>
#include <QList>
#include <QMetaType>
#include <QObject>
#include <QPointF>
#include <QThread>

#include <functional>
#include <memory>

namespace fb { class Connection; class Transaction; }
class ReadWaitNote;

// One channel's stored values to read: rows from From on, thinned into
// Buckets time buckets over From .. Now (or the newest row, when another
// station's clock runs ahead).
struct ChartFillRequest
{
    int ChannelId = 0;
    QDateTime From;
    QDateTime Now;
    int Buckets = 200;
};

// What a fill read for one channel.
struct ChartFillRows
{
    int ChannelId = 0;
    bool Ok = false;   // false: the read failed (Error says why); nothing to show
    QString Error;
    qint64 Rows = 0;
    QDateTime NewestTime;   // the newest row, when there is one
    double NewestValue = 0;
    QList<QPointF> Points;  // thinned, oldest first; X the stored wall clock (LocalClock::ViewMSecs)
};
Q_DECLARE_METATYPE(ChartFillRows)

// Reads channels' stored values for the views on a thread of its own, with
// an attachment of its own (kept from one fill to the next, made again after
// a failure or the database's closing), so the GUI thread (and with it polling) never waits for a
// period of rows. Results arrive in the order asked, one signal per channel,
// on the thread that owns the job.
//
// A new fill makes the one before stale: what it has not read is dropped,
// the statement it runs is stopped, and results of a stale fill are never
// delivered as current (compare their ticket with Ticket()); a fill whose
// server does not hear that stop within a bound has its attachment given
// up, and the new one attaches anew (KeptAttachmentThread). Closing the
// program (LongOperations) cuts a fill under way; the job's destruction
// stops it; the destructor waits for the thread only briefly and hands a
// thread still in a round trip to LeftThreads (joined at exit), so a close
// never waits for the server. WaitNote() says when a fill waits for the
// server. The attachment is a WorkerAttachment: closing the
// database (a restore, a clean) makes the job let it go and attach anew to
// the file in place at its next task.
class ChartFillJob : public QObject
{
    Q_OBJECT
public:
    explicit ChartFillJob(QObject *parent = nullptr);
    ~ChartFillJob() override; // stops the fill; never waits for the server

    // Starts a fill of the requests, replacing any other; returns its ticket.
    quint64 Start(const AttachParams &source, const QList<ChartFillRequest> &requests);
    // Drops the fill asked and stops the one under way. Any thread.
    void Cancel();
    // The ticket of the newest fill asked (stale ones have smaller ones).
    quint64 Ticket() const;
    // The newest fill has not reported Done yet.
    bool IsBusy() const;
    // Serves events until the newest fill is done (tests and benchmarks).
    void Wait();
    // Whether the newest fill waits for the server (a child of the job).
    ReadWaitNote *WaitNote() const { return m_note; }
    // The thread fills run on, once one was asked (tests).
    QThread *WorkerThread() const;
    // Threads of jobs that are running now, those left by a destroyed job
    // included (tests).
    static int RunningThreads();

    // The read itself, on any thread: the channel's rows (newest first, a
    // bound query) streamed into buckets, without a QVariant per row. stop
    // is asked now and then; true ends the read (Ok false). Never throws.
    static ChartFillRows Read(fb::Connection &connection, fb::Transaction &transaction,
                              const ChartFillRequest &request, const std::function<bool()> &stop = {});

signals:
    // One channel of fill ticket, in the order asked.
    void Filled(quint64 ticket, const ChartFillRows &rows);
    // Fill ticket has delivered everything it will (cancelled ones included).
    void Done(quint64 ticket);

private:
    struct Batch;
    struct Shared;
    std::shared_ptr<Shared> m_shared;
    ReadWaitNote *m_note;
};
