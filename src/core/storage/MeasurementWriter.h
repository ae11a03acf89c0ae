#pragma once

#include "AttachParams.h"

#include <QDateTime>
#include <QHash>
#include <QObject>
#include <QString>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

// Outcomes of the LogOnce operations that carry it, counted as their groups
// are committed: what an import learns of its own records.
struct StoreTally
{
    std::atomic<quint64> Stored{0};  // new LOG rows
    std::atomic<quint64> Held{0};    // the channel already held a value at that time
    std::atomic<quint64> Refused{0}; // refused for their content
    std::atomic<quint64> Records{0}; // record times that added at least one row
    QDateTime LastRecord;            // the writer's thread only
    // Records (MeasurementOp::record) with a value held, each counted once,
    // and the first HeldKept of them (line, time) in commit order.
    std::atomic<quint64> HeldRecords{0};
    static constexpr int HeldKept = 10;
    using HeldRecord = std::pair<int, QDateTime>;
    std::vector<HeldRecord> FirstHeld() const;
    void CountHeld(int record, const QDateTime &time); // the writer's thread

private:
    mutable std::mutex m_heldMutex;
    std::vector<HeldRecord> m_firstHeld;
    int m_lastHeld = 0; // the writer's thread only
};

// One write of the poll road: a LOG row or an episode operation.
struct MeasurementOp
{
    enum Kind : quint8 {
        Log = 1,           // INSERT INTO LOG
        AddError,          // open an episode unless one is open
        AddErrorAt,        // ... and unless a closed one covers the start
        CloseError,        // close the open episode of (channel, code)
        CloseErrorsBefore, // close every open episode that began at or before time
        LogOnce,           // INSERT INTO LOG unless the channel holds a value at that time
        CloseErrorAt,      // CloseError, if the open episode began at or before time (a checked replay)
    };
    Kind kind = Log;
    quint16 code = 0;
    qint32 channel = 0;
    QDateTime time;
    double value = 0.0;
    float edge = 0.0f;
    qint64 enqueuedMs = 0; // monotonic time of the enqueue (not journaled)
    std::shared_ptr<StoreTally> tally; // LogOnce: where its outcome is counted (not journaled)
    qint32 record = 0; // with a tally: the record it belongs to (a file's line), 0: none (not journaled)
};

// The writer of measurements and episodes: a thread with an attachment of
// its own that applies the queued operations in enqueue order, many per
// transaction. A group is committed when it holds GroupSize operations or
// when its oldest one has waited GroupDelayMs.
//
// Nothing is dropped while the database cannot be reached: operations stay
// queued in order; past MemoryLimit they are written to an append-only
// journal (every record checked by a CRC, written and flushed before it
// leaves memory). The journal is replayed first, on reconnect and at the
// next start, and removed once committed; a record that does not read is
// skipped, and only it. A row the database refuses for its content is
// logged with its channel and time and skipped; a group that fails for the
// connection is retried whole, and only checked against what is stored
// where the connection broke after its commit went out (the server may have
// committed it), after that commit's attachment was ended on the server (a
// link may still deliver the commit late), so nothing is stored twice. A
// call on a server that gets no answer within CallBoundMs is aborted and
// logged when it happens.
//
// Enqueue() never waits for the database or the disk. Committed groups are
// reported to the thread that owns this object through Stored() (queued, the
// writer never waits for it).
class MeasurementWriter : public QObject
{
    Q_OBJECT
public:
    struct Options
    {
        int GroupSize = 50000;      // operations per transaction at most
        int GroupDelayMs = 200;     // the oldest waits at most this long for its commit
        int MemoryLimit = 200000;   // operations held in memory before the journal takes them
        int CloseFlushMs = 5000;    // what closing may spend committing; the rest is journaled
        int ReconnectMs = 5000;     // interval of attach attempts while the database is away
        int AttachTimeoutMs = kAttachBoundMs; // an attach to a server that does not answer gives up after this
        // A call on a server (a statement, a commit) without an answer
        // within this is aborted and logged, and the connection counts as
        // lost; longer than any lock wait of the writer's, so it means a
        // server (or a link) that does not answer.
        int CallBoundMs = 3 * kAttachBoundMs;
        // The writer says in the log that it falls behind once its backlog
        // has not cleared for this long and has grown meanwhile, and again
        // when it has caught up (BacklogWatch); a second such line waits
        // ten times as long after the first.
        int BehindMs = 30000;

        // Section "Storage" of Settings.ini: keys GroupSize, GroupDelayMs,
        // MemoryLimit, CloseFlushMs (missing or out-of-range values keep the defaults).
        static Options FromSettings(const QString &settingsFile);
    };

    // The journal of a database path: a file in folder named after the path,
    // so a journal is replayed only into the database it was written for.
    static QString JournalPathFor(const QString &folder, const QString &databasePath);

    // The statement that stores many LOG rows (and episode operations) in
    // one execution, from two texts of rows "channel,mantissa,exponent,ms;"
    // after a first "days,ms;" (the value is mantissa * 2^exponent, the time
    // ms after the first row's, that one days and ms after 2000-01-01
    // 00:00), then RowText::kSlots DOUBLE PRECISION slots that a row with
    // mantissa 0 and exponent 1..kSlots takes its value from (NaN, the
    // infinities, -0). The writer stores so on a server; for the
    // benchmarks' bare loop, which stores the same way.
    static const char *LogRowsStatement();

    MeasurementWriter(const QString &path, const QString &user, const QString &password,
                      const QString &journalPath, const Options &options, QObject *parent = nullptr);
    ~MeasurementWriter() override; // Stop(options.CloseFlushMs)

    // Starts the thread; it attaches, and replays a journal left behind.
    void Start();
    // Queues one operation; any thread. Never waits for the database or the disk.
    void Enqueue(MeasurementOp op);
    // Waits until everything queued before the call is committed (true), or
    // timeoutMs has passed (false). Also delivers committed reports at once
    // when called on the owning thread. For tests and tools.
    bool Flush(int timeoutMs);
    // Flush for another thread: the returned call waits, where it runs,
    // until what was queued before FlushLater() is committed (true), or
    // timeoutMs, or at once (false) while the database is unreachable.
    // Safe to call after the writer is gone.
    std::function<bool(int timeoutMs)> FlushLater() const;
    // Stored episodes may have been deleted (a deletion of stored data):
    // the writer asks the database again whether an episode is open instead
    // of going by what it remembers. ForgetEpisodesLater() is the same for
    // another thread; safe to call after the writer is gone.
    void ForgetEpisodes();
    std::function<void()> ForgetEpisodesLater() const;
    // Closing begins: from now on groups are committed at once, sized to
    // what fits within boundMs; once that has passed, whatever waits or
    // still comes goes to the journal. The thread runs on until Stop(), so
    // values queued meanwhile are kept too.
    void BeginStop(int boundMs);
    // Commits what it can within boundMs (counted from BeginStop() when that
    // came first), journals the rest and ends the thread.
    void Stop(int boundMs);

    // Operations not yet committed: in memory, in the journal and under way.
    quint64 Waiting() const;
    // Of those, the ones queued in memory and the ones in the journal.
    quint64 InMemory() const;
    quint64 InJournal() const;
    // The writer's attachment is up (false while the database is unreachable).
    bool IsReachable() const;
    // The thread has tried to attach at least once.
    bool HasTried() const;
    // Operations committed (LOG rows and episode operations) since Start.
    quint64 Committed() const;
    // LOG rows queued and LOG rows committed since Start (refused ones not counted).
    quint64 EnqueuedLogValues() const;
    quint64 CommittedLogValues() const;
    // Rows refused for their content, logged and skipped.
    quint64 RefusedLogValues() const;
    // LogOnce rows left out because the channel already held a value at that time.
    quint64 HeldLogValues() const;
    quint64 RefusedErrorEvents() const;
    // Operations that are committed or safely in the journal, counted in
    // enqueue order: the first Durable() operations survive a hard kill.
    quint64 Durable() const;
    QString JournalPath() const;
    const Options &options() const;

signals:
    // Committed LOG rows: the latest time stored per channel id.
    void Stored(const QHash<int, QDateTime> &latest);
    // Reachability changed, or values started or stopped waiting.
    void StateChanged();

public:
    // The state the writer's thread shares (public for the flush helpers).
    struct Shared;

private:
    void deliver();

    std::shared_ptr<Shared> d;
};

// What the storage reports to the GUI thread, whichever writer is open:
// committed values and changes of the writer's state.
class StoreEvents : public QObject
{
    Q_OBJECT
signals:
    void Stored(const QHash<int, QDateTime> &latest);
    void StateChanged();
};
