#pragma once

#include "MeasurementWriter.h"

#include <QString>

#include <vector>

// An operation on its way to the database, as the writer and its journal
// hold it.
struct PendingOp
{
    MeasurementOp op;
    quint64 seq = 0; // 0: from the journal of an earlier run
    bool refused = false;
    bool held = false; // LogOnce: the channel held a value at that time already
};

// The measurement writer's append-only journal: what could not be committed
// yet, every record checked by a CRC and flushed before it counts as written.
// The header marks the first record not yet committed and the group being
// committed from it, so a kill in the middle of a commit neither loses nor
// doubles a group. Used by the writer's thread only.
class MeasurementJournal
{
public:
    explicit MeasurementJournal(QString path);
    ~MeasurementJournal();
    MeasurementJournal(const MeasurementJournal &) = delete;
    MeasurementJournal &operator=(const MeasurementJournal &) = delete;

    // The journal of a database path: a file in folder named after the path,
    // so a journal is replayed only into the database it was written for.
    static QString PathFor(const QString &folder, const QString &databasePath);

    // Opens a journal left behind: checks every record, cuts a damaged tail.
    void load();

    bool broken() const { return m_broken; }
    // Records not yet committed.
    qint64 records() const;
    qint64 consumed() const { return m_consumed; }
    qint64 pendingEnd() const { return m_pendingEnd; }

    // Appends the operations and flushes them to the disk; false (nothing
    // counted as written) when the disk refuses.
    bool append(const std::vector<PendingOp> &ops);

    // The next records from the first uncommitted one on, at most max.
    std::vector<PendingOp> read(qint64 max) const;

    // The next count records are about to be committed.
    bool markPending(qint64 count);

    // The pending group is committed: it is no longer replayed.
    void committed();

    // The pending group was not committed after all (checked after a crash).
    void notCommitted() { m_pendingEnd = m_consumed; }

    void remove();

    std::vector<PendingOp> pendingGroup() const;

private:
    bool create();
    bool writeHeader(qint64 consumed, qint64 pendingEnd);
    void failed(const QString &what);
    void closeFile();

    QString m_path;
    int m_fd = -1;
    qint64 m_consumed;
    qint64 m_pendingEnd;
    qint64 m_end;
    qint64 m_earlierRunEnd; // records before it were written by an earlier run
    bool m_broken = false;
    bool m_failureLogged = false;
};
