#pragma once

#include "MeasurementWriter.h"

#include <QString>

#include <utility>
#include <vector>

// An operation on its way to the database, as the writer and its journal
// hold it.
struct PendingOp
{
    MeasurementOp op;
    quint64 seq = 0; // 0: from the journal of an earlier run
    bool refused = false;
    bool held = false; // LogOnce: the channel held a value at that time already
    // Its group's commit went out and no answer came back: the server may
    // have applied it, so it is applied again only checked (its kind is
    // the checked one) and, refused then, not tried again. wrote: that
    // commit held its row, so the row a checked retry finds is its own
    // (kept in its journal record).
    bool unsure = false;
    bool wrote = false;
};

// The checked form of an operation that may have been committed already: a
// value is left out where its channel holds one at that time, an episode is
// not opened where one of the channel and code is open or covers its start,
// and a close ends only an open episode that began at or before it, so one
// the committed part went on to open is not ended at the earlier time. (A
// close of all codes that comes again can still end an episode opened at its
// very time; rare, and no value is lost or doubled by it.)
void ReplayChecked(MeasurementOp &op);

// The measurement writer's append-only journal: what could not be committed
// yet, every record checked by a CRC and flushed before it counts as written.
// The header marks the first record not yet committed and the group being
// committed from it, so a kill in the middle of a commit neither loses nor
// doubles a group.
//
// A journal that cannot be opened or read at all is moved aside for a person
// (".damaged-<time>", its records not replayed) and a fresh journal begins,
// so values past the memory bound keep a place on the disk; where it cannot
// even be renamed it is left as it is and the fresh journal is its successor
// ("<name>-2.zj"), which later starts use first until it is empty. Either is
// logged and told to the operator once. A successor that holds nothing to
// replay is removed at start and the journal itself is replayed; one that
// holds records goes first, and records waiting behind it in the journal
// are logged and told.
//
// A journal is named after the database path's text, so another text for
// the same database (another port, a host name for an address) finds no
// journal of its own: journals of other paths waiting in the folder are
// logged and told at start, and left for the path they were written for.
//
// A journal that reads but cannot be written (a read-only or immutable file,
// folder or file system) is replayed all the same: its records that read are
// copied to its successor, replayed from there checked against the
// database, and the file is moved aside (".not-writable-<time>") or, where
// it will not move, marked as replayed ("<name>.replayed": its size and CRC)
// so that no later start replays it again. Where no copy can be made it is
// replayed as it is, checked, and nothing is written to it.
//
// A journal left behind is read record by record: a record that does not
// read costs that record alone, and the replay goes on with the next one. A
// torn last record (a kill in the middle of a write) is cut with a log line.
// Any other damage keeps a copy of the file as it was found beside it
// (".damaged-<time>"), logs what was skipped and where, and tells the
// operator once. A header that does not read leaves unknown what was
// committed already: those records are then replayed checked against the
// database, a value left out where its channel holds one at that time and an
// episode not opened twice, so nothing is stored twice.
//
// Used by the writer's thread only.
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

    // Opens a journal left behind and checks every record (see above).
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
    std::vector<PendingOp> read(qint64 max);

    // The next count records are about to be committed.
    bool markPending(qint64 count);

    // The pending group is committed: it is no longer replayed.
    void committed();

    // The pending group was not committed after all (checked after a crash).
    void notCommitted() { m_pendingEnd = m_consumed; }

    // Whether the pending group was committed cannot be told (it holds no
    // plain value to look for after a crash, or answerLost: its commit's
    // answer was lost): it is replayed checked, so what of it was stored is
    // not stored twice. The header says so, so a kill before it is committed
    // does not forget it; after a lost answer it also says that a plain
    // value of it found stored is that commit's (PendingOp::wrote). The
    // caller logs why.
    void commitUnknown(bool answerLost);

    // The first record waiting was found committed already: the header's
    // mark is behind, and every record left is replayed checked.
    void replayAllChecked();

    // read() brought nothing while records remain: the file can no longer be
    // read. It is set aside for a person like one that cannot be opened at
    // start, and a fresh journal takes its place.
    void setAsideUnreadable();

    // Where records are written: the path given, or its successor while an
    // unreadable journal that could not be moved lies there.
    QString path() const { return m_path; }

    void remove();

    std::vector<PendingOp> pendingGroup();

private:
    struct Scan;
    Scan scan(qint64 from, qint64 size);
    void loadOpened();
    bool replayedBefore();
    bool takeOverReadOnly(int error);
    qint64 copyRecordsTo(const QString &path, qint64 *skipped, QString *error);
    void unreadable(int error);
    void reportDamage(const Scan &s, qint64 size, bool headerDamaged, const QString &aside, const QString &asideError);
    QString keepAside(QString *error);
    QString moveAside(QString *error);
    std::vector<PendingOp> readUpTo(qint64 max, qint64 limit);
    void damagedSince(qint64 offset);
    void markBad(qint64 from, qint64 to);
    qint64 offsetAfter(qint64 count) const;
    bool create();
    bool writeHeader(qint64 consumed, qint64 pendingEnd);
    void failed(const QString &what);
    void closeFile();

    QString m_home; // the path given
    QString m_path; // the file in use: m_home, or its successor
    int m_fd = -1;
    int m_readError = 0; // errno of the last read of records that failed
    qint64 m_consumed;
    qint64 m_pendingEnd;
    qint64 m_end;
    qint64 m_earlierRunEnd; // records before it were written by an earlier run
    qint64 m_checkedEnd;    // records before it replay checked: whether they were committed is not known
    qint64 m_headerConsumed = -1; // the first uncommitted record the checked header on the disk names
    // Runs of records that do not read, [from, to), in file order, none
    // before the first uncommitted record.
    std::vector<std::pair<qint64, qint64>> m_bad;
    qint64 m_badRecords = 0; // records in m_bad
    bool m_keptAside = false; // a copy of the damaged file was kept in this run
    bool m_broken = false;
    bool m_readOnly = false; // replayed from a file that cannot be written: nothing is written to it
    bool m_failureLogged = false;
    bool m_lostAnswer = false; // the checked records were held by a commit whose answer was lost
};
