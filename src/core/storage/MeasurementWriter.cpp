#include "MeasurementWriter.h"

#include "BacklogWatch.h"
#include "MeasurementJournal.h"
#include "RowText.h"
#include "WorkerAttachment.h"

#include "AppLog.h"
#include "IniFile.h"
#include "LocalClock.h"
#include "SaveFiles.h"
#include "fb/Connection.h"
#include "fb/Error.h"
#include "fb/Statement.h"
#include "fb/Transaction.h"

#include <QDir>
#include <QElapsedTimer>
#include <optional>
#include <QFile>
#include <QFileInfo>
#include <QMetaObject>
#include <QThread>

#include <algorithm>
#include <array>
#include <chrono>
#include <condition_variable>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <deque>
#include <limits>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

#include <fcntl.h>
#include <ibase.h>
#include <iberror.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

qint64 nowMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now().time_since_epoch()).count();
}

// What the thread may take past closing's deadline (its last detach) before
// its calls on a server that does not answer are cut short.
constexpr qint64 kStopGraceMs = 1000;

// --- SQL of the writer --------------------------------------------------------

enum Sql { InsertLog, FindOpenError, FindCoveringError, InsertError, CloseOpenError, CloseOpenErrorsBefore,
           FindLogRow, FindLogTime, CloseOpenErrorAt, StoreLogRows, StoreLogRowsOnce, SqlCount };

// StoreLogRows and StoreLogRowsOnce store many LOG rows and episode
// operations in one round trip: RowText writes their items and says how
// the statement reads them.
const char *const kSql[SqlCount] = {
    "INSERT INTO LOG (CHANNEL_ID, LOG_VALUE, LOG_TIME) VALUES (?, ?, ?)",
    "SELECT FIRST 1 CHANNEL_ID FROM ERRORS_LOG WHERE CHANNEL_ID=? AND ERR_CODE_ID=? AND ERR_END IS NULL",
    "SELECT FIRST 1 CHANNEL_ID FROM ERRORS_LOG WHERE CHANNEL_ID=? AND ERR_CODE_ID=? AND ERR_START<=? AND ?<=ERR_END",
    "INSERT INTO ERRORS_LOG (CHANNEL_ID, ERR_START, ERR_END, ERR_CODE_ID, VAL_SET) VALUES (?, ?, NULL, ?, ?)",
    "UPDATE ERRORS_LOG SET ERR_END=? WHERE ERR_END IS NULL AND CHANNEL_ID=? AND ERR_CODE_ID=?",
    "UPDATE ERRORS_LOG SET ERR_END=? WHERE ERR_END IS NULL AND CHANNEL_ID=? AND ERR_START<=?",
    "SELECT FIRST 1 CHANNEL_ID FROM LOG WHERE CHANNEL_ID=? AND LOG_TIME=? AND LOG_VALUE=?",
    "SELECT FIRST 1 CHANNEL_ID FROM LOG WHERE CHANNEL_ID=? AND LOG_TIME=?",
    "UPDATE ERRORS_LOG SET ERR_END=? WHERE ERR_END IS NULL AND CHANNEL_ID=? AND ERR_CODE_ID=? AND ERR_START<=?",
    // StoreLogRows: plain LOG rows; StoreLogRowsOnce: also rows stored
    // only if new (LogOnce), whose HELD answer costs a fetch. Both are
    // RowText's.
    nullptr,
    nullptr,
};

const char *sqlText(Sql id)
{
    if (id == StoreLogRows || id == StoreLogRowsOnce)
        return RowText::Statement(id == StoreLogRowsOnce);
    return kSql[id];
}

// The writer's attachment as the server names it. The id and the moment it
// began name it alone: ids begin again in a restored database.
const char kThisAttachment[] =
    "SELECT MON$ATTACHMENT_ID, CAST(MON$TIMESTAMP AS VARCHAR(24)) FROM MON$ATTACHMENTS "
    "WHERE MON$ATTACHMENT_ID = CURRENT_CONNECTION";
// Ends that attachment on the server (an attachment of the same user may),
// which rolls back its open transaction; never the one asking.
const char kEndAttachment[] =
    "DELETE FROM MON$ATTACHMENTS WHERE MON$ATTACHMENT_ID = ? AND CAST(MON$TIMESTAMP AS VARCHAR(24)) = ? "
    "AND MON$ATTACHMENT_ID <> CURRENT_CONNECTION";
const char kAttachmentAlive[] =
    "SELECT 1 FROM MON$ATTACHMENTS WHERE MON$ATTACHMENT_ID = ? AND CAST(MON$TIMESTAMP AS VARCHAR(24)) = ?";
// Whether this user may end attachments at all: the server checks the right
// before it looks at a row, so a statement that ends none answers it. A
// user that neither owns the database nor administers it may not, not even
// its own other attachments.
const char kMayEndAttachments[] = "DELETE FROM MON$ATTACHMENTS WHERE MON$ATTACHMENT_ID = CURRENT_CONNECTION AND 1 = 0";

// How long a statement of the writer waits for a lock another transaction
// holds before the group is tried again.
constexpr int kLockWaitS = 5;

struct ServerAttachment
{
    qint64 id = 0;
    QString since; // MON$TIMESTAMP as the server writes it
    bool known() const { return id > 0; }
    bool operator==(const ServerAttachment &o) const { return id == o.id && since == o.since; }
    QByteArray text() const { return QByteArray::number(id) + ' ' + since.toLatin1() + '\n'; }
    // "id since" as text() writes it; unknown when it does not read.
    static ServerAttachment fromText(const QByteArray &line)
    {
        const QList<QByteArray> words = line.trimmed().split(' ');
        bool ok = false;
        const qint64 id = words.value(0).toLongLong(&ok);
        if (!ok || id <= 0 || words.size() < 3)
            return {};
        return {id, QString::fromLatin1(words.mid(1).join(' '))};
    }
};

const QString kLogAddError = QStringLiteral("An exception occured during adding error to db.");
const QString kLogCloseError = QStringLiteral("An exception occured during finalize the error.");

using Pending = PendingOp;

QVariant nullIfZero(float edge)
{
    return edge == 0.0f ? QVariant() : QVariant(double(edge));
}

// The database's own file could not be written or read (disk full, I/O
// error): the work was sound, the storage under it was not.
bool storageFailed(const fb::Error &e)
{
    static const long io[] = {isc_io_error, isc_io_write_err, isc_io_read_err, isc_io_create_err,
                              isc_io_32bit_exceeded_err};
    for (long c : io)
        if (e.hasGdsCode(c))
            return true;
    return false;
}

// Another transaction holds what the statement needs: a deadlock or update
// conflict (SQLCODE -913), or a lock wait past the transaction's time-out.
bool lockConflict(const fb::Error &e)
{
    return e.sqlCode() == -913 || e.hasGdsCode(isc_lock_timeout) || e.hasGdsCode(isc_lock_conflict);
}

QString reason(const fb::Error &e)
{
    return e.serverText().isEmpty() ? e.message() : e.serverText();
}

QString kindName(MeasurementOp::Kind k)
{
    switch (k) {
    case MeasurementOp::Log:
    case MeasurementOp::LogOnce: return QStringLiteral("a value");
    case MeasurementOp::AddError:
    case MeasurementOp::AddErrorAt: return QStringLiteral("an error episode start");
    case MeasurementOp::CloseError:
    case MeasurementOp::CloseErrorAt:
    case MeasurementOp::CloseErrorsBefore: return QStringLiteral("an error episode end");
    }
    return QString();
}

} // namespace

// --- Episodes known open ------------------------------------------------------------
//
// A value beyond its edge asks for its episode with every reading (once a
// second per channel in alarm), and the answer is nearly always "open
// already": a query each time, half as many queries as rows on a network
// where many channels sit beyond an edge. The writer is the program's one
// writer of episodes, so it remembers which ones it found or made open and
// asks the database again only after kRecheckMs, after a rollback, and after
// stored data was deleted (episodes may go with it).

namespace {

class OpenEpisodes
{
public:
    static constexpr qint64 kRecheckMs = 10000;

    bool isOpen(qint32 channel, quint16 code, qint64 now) const
    {
        const auto it = m_open.find(channel);
        if (it == m_open.end())
            return false;
        for (const auto &[c, seen] : it->second)
            if (c == code)
                return now - seen < kRecheckMs;
        return false;
    }
    void open(qint32 channel, quint16 code, qint64 now)
    {
        auto &codes = m_open[channel];
        for (auto &[c, seen] : codes)
            if (c == code) {
                seen = now;
                return;
            }
        codes.emplace_back(code, now);
    }
    void close(qint32 channel, quint16 code)
    {
        const auto it = m_open.find(channel);
        if (it == m_open.end())
            return;
        auto &codes = it->second;
        codes.erase(std::remove_if(codes.begin(), codes.end(), [code](const auto &e) { return e.first == code; }),
                    codes.end());
        if (codes.empty())
            m_open.erase(it);
    }
    void closeAll(qint32 channel) { m_open.erase(channel); }
    void clear() { m_open.clear(); }
    // True (once) when a deletion was announced since the last call.
    bool stale(quint64 forgetCount)
    {
        if (forgetCount == m_forgetSeen)
            return false;
        m_forgetSeen = forgetCount;
        return true;
    }

private:
    std::unordered_map<qint32, std::vector<std::pair<quint16, qint64>>> m_open;
    quint64 m_forgetSeen = 0;
};

} // namespace

// --- Shared state of the object and its thread ------------------------------------

struct MeasurementWriter::Shared
{
    QString path, user, password, journalPath;
    Options opt;
    MeasurementWriter *owner = nullptr;

    std::mutex m;
    std::condition_variable wake;  // the writer: work, flush or stop
    std::condition_variable done;  // flushers: a group committed
    std::deque<Pending> mem;
    quint64 nextSeq = 1;
    quint64 committedSeq = 0;      // every operation up to it is committed
    quint64 journaledSeq = 0;      // every operation up to it is committed or journaled
    int flushWaiters = 0;
    bool stopping = false;          // the thread ends once nothing is left
    bool closing = false;           // stopDeadline is set (BeginStop or Stop)
    qint64 stopDeadline = 0;
    bool finished = false;
    bool loaded = false;            // a journal left behind is counted in journaled
    QHash<int, QDateTime> reports;
    bool deliverPosted = false;

    std::atomic<quint64> inFlight{0};
    std::atomic<quint64> journaled{0};
    std::atomic<quint64> memCount{0};
    std::atomic<quint64> committed{0};
    std::atomic<quint64> enqueuedLog{0};
    std::atomic<quint64> committedLog{0};
    std::atomic<quint64> refusedLog{0};
    std::atomic<quint64> heldLog{0};
    std::atomic<quint64> refusedErr{0};
    std::atomic<quint64> durable{0};
    std::atomic<bool> reachable{false};
    std::atomic<bool> tried{false};  // an attach was attempted
    std::atomic<quint64> forgetEpisodes{0}; // bumped when stored episodes may have been deleted
    std::thread thread;

    // Writer thread only. The writer's attachment is the Database's own to
    // end (Close stops the writer), so it does not follow the database's
    // closing as the other workers' attachments do.
    WorkerAttachment attachment{{}, WorkerAttachment::Follows::Nothing};
    fb::Connection &conn = attachment.Connection();
    std::unique_ptr<fb::Transaction> tx;
    std::vector<std::unique_ptr<fb::Statement>> stmts;
    std::unique_ptr<MeasurementJournal> journal;
    std::vector<Pending> group;
    OpenEpisodes episodes;
    std::vector<quint32> order; // positions in group, in the order applied
    std::vector<quint64> keys;  // orderGroup()'s sort keys
    RowText rowText;            // storeRows()' text of LOG rows
    qint64 clearedAtMs = 0;     // a group taken then left nothing waiting behind it
    quint64 waitingAtClear = 0; // that group's size
    std::optional<BacklogWatch> backlog; // watchBacklog()'s
    // LOG rows go many to an execution (storeRows) to a server, where each
    // execution costs a round trip; the built-in engine has none to save,
    // and there the prepared one-row INSERT is the faster.
    bool byBlock = false;
    size_t applied = 0;         // of order, committed by the last apply()
    bool groupFromJournal = false;
    bool checkPending = false;
    bool checkBehind = false; // whether the journal's mark of what was committed is behind the database
    double msPerOp = 0; // recent commit time per operation
    // Recent journal write time per operation (under m: read while closing);
    // at first a guess of about 10 MB a second.
    double journalMsPerOp = 0.005;
    bool abandoned = false; // the group under way was rolled back for closing

    // A commit whose answer was lost may still land on the server (a link
    // that delivers it late), after the checked retry looked: so before its
    // operations are stored again, that commit must no longer be able to
    // land. Where the writer stands with it:
    //   None           no such commit (or it can no longer land: stored checked)
    //   EndAttachment  its attachment is named: ended on the server first
    //                  (endUnanswered), then the group is stored checked
    //   WaitInTx       its attachment cannot be named: the retry's
    //                  transaction waits, bounded, for its transaction
    // commitUnanswered() enters EndAttachment (or WaitInTx); endUnanswered()
    // moves on to None once the attachment is gone, or once its operations
    // wait apart (keepApart) where the server refuses to end it and it
    // lives; it stays while it lives otherwise. A committed group or a
    // passed wait returns to None. Also at the next start: a mark beside the
    // journal names the attachment until it is gone, and another names the
    // attachment that commits journal groups, for a kill in the middle of
    // such a commit (takeCommittingMark).
    enum class Unanswered { None, EndAttachment, WaitInTx };
    Unanswered unanswered = Unanswered::None;
    ServerAttachment unansweredAttachment; // EndAttachment: the one to end
    // EndAttachment: where that commit's operations are when the group under
    // way is empty: the journal's first unansweredRecords records.
    qint64 unansweredRecords = 0;
    bool checkCommitting = false; // at start: the committing mark is looked at before the journal
    ServerAttachment committingMarked; // what the committing mark names
    bool mayEndAttachments = true;     // the user may end its own other attachments
    bool mayEndAttachmentsKnown = false;

    // Operations kept apart: those of a commit that may still land, whose
    // attachment this user may not end, wait in a journal of their own
    // (kept) while one of the attachments in keptFor lives (a mark beside
    // it names them), and episode operations that come meanwhile wait
    // behind them, so episodes are stored in the order they happened. Later
    // values are stored meanwhile. Once all those attachments have gone,
    // what waits apart is stored before anything else, checked.
    std::unique_ptr<MeasurementJournal> kept;
    std::vector<ServerAttachment> keptFor;
    QElapsedTimer keptAsked;
    bool fromKept = false; // the group under way came from kept
    qint64 groupRecords = 0; // the journal's records the group under way stands for (its episodes may wait apart)
    bool livesUnknownLogged = false;
    ServerAttachment attached;             // this writer's attachment as the server names it
    bool stillOnServerLogged = false;      // EndAttachment: said once that it lives on
    bool txWaits = false; // tx reads no version another transaction has not committed
    bool unreachableLogged = false;
    bool writeFailing = false; // the database's file refuses writes (disk full, I/O error)
    QElapsedTimer lostFor;

    fb::Statement &stmt(Sql id)
    {
        auto &s = stmts[size_t(id)];
        if (!s)
            s = std::make_unique<fb::Statement>(conn);
        if (!s->isPrepared())
            s->prepare(*tx, QString::fromLatin1(sqlText(Sql(id))));
        return *s;
    }

    void postState()
    {
        QMetaObject::invokeMethod(owner, [o = owner] { emit o->StateChanged(); }, Qt::QueuedConnection);
    }

    void setReachable(bool on)
    {
        if (reachable.exchange(on) != on)
            postState();
    }

    // --- Connection ---

    // boundMs: how long an attach to a server may take (a local file is not bounded).
    bool attach(int boundMs)
    {
        try {
            attachment.Ensure(AttachParams{path, user, password}, boundMs);
        } catch (const fb::Error &e) {
            unreachable(QStringLiteral("Measurement database %1 unreachable"), e);
            return false;
        }
        tx = std::make_unique<fb::Transaction>(conn, storingParameters());
        txWaits = false;
        stmts.clear();
        stmts.resize(SqlCount);
        if (byBlock && !identify())
            return false;
        // While its file refuses writes the database counts as away until a
        // group is committed again.
        if (writeFailing)
            return true;
        if (unreachableLogged) {
            AppLog::WriteAlways(QStringLiteral("Measurement database %1 reachable again after %2 s; %3 value(s) waiting.")
                                    .arg(path)
                                    .arg(lostFor.elapsed() / 1000)
                                    .arg(memCount.load() + journaled.load() + inFlight.load()));
            unreachableLogged = false;
        }
        setReachable(true);
        return true;
    }

    // One line when an outage begins (what: its text with %1 for the path).
    void unreachable(const QString &what, const fb::Error &e)
    {
        if (!unreachableLogged) {
            AppLog::WriteAlways(what.arg(path) + QStringLiteral(" (%1); values are held and stored once it is back.")
                                                     .arg(reason(e)));
            unreachableLogged = true;
            lostFor.start();
        }
        setReachable(false);
    }

    void lose(const fb::Error &e)
    {
        // Said when it happens, each time: the server took a call and sent
        // no answer within the bound, so the call was cut short.
        if (conn.callBoundPassed())
            AppLog::WriteAlways(QStringLiteral("Measurement database %1 did not answer a call of the writer within %2 "
                                               "s; the call was aborted and the connection is made again.")
                                    .arg(path)
                                    .arg((opt.CallBoundMs + 999) / 1000));
        unreachable(QStringLiteral("Connection to the measurement database %1 lost"), e);
        stmts.clear();
        tx.reset();
        conn.detach();
    }

    bool connectionGone(const fb::Error &e) { return e.isConnectionLost() || !conn.ping(); }

    // What a group is stored in: it sees what was committed when it began,
    // and a lock of another transaction is waited for no longer than
    // kLockWaitS, so a wait for a lock never looks like a server that does
    // not answer (the call bound is longer).
    static QStringList storingParameters()
    {
        return {QStringLiteral("concurrency"), QStringLiteral("wait"),
                QStringLiteral("lock_timeout=%1").arg(kLockWaitS)};
    }

    // Names the attachment just made as the server does, so that if a
    // commit's answer is lost the attachment can be ended there. False when
    // the connection failed meanwhile (it counts as lost); a server that does
    // not say leaves it unnamed (a lost commit is then waited for instead).
    bool identify()
    {
        attached = {};
        try {
            fb::Transaction t(conn, {QStringLiteral("read_committed"), QStringLiteral("read")});
            fb::Statement s(conn, t, QString::fromLatin1(kThisAttachment));
            s.execute(t);
            if (s.next())
                attached = {s.value(0).toLongLong(), s.value(1).toString()};
            s.close();
            t.rollback(); // it read, and only the groups' transactions commit
        } catch (const fb::Error &e) {
            if (connectionGone(e)) {
                lose(e);
                return false;
            }
            AppLog::WriteAlways(QStringLiteral("Measurement database %1 does not name the writer's attachment (%2); a "
                                               "commit whose answer is lost is then waited for, bounded.")
                                    .arg(path, reason(e)));
            return true;
        }
        return askMayEndAttachments();
    }

    // Whether this user may end its own other attachments, said once a run
    // when it may not: a commit whose answer is lost then keeps its
    // operations apart while its attachment lives. False when the
    // connection failed meanwhile.
    bool askMayEndAttachments()
    {
        bool may = true;
        QString why;
        try {
            fb::Transaction t(conn, {QStringLiteral("read_committed"), QStringLiteral("nowait")});
            try {
                fb::Statement probe(conn, t, QString::fromLatin1(kMayEndAttachments));
                probe.execute(t);
            } catch (const fb::Error &e) {
                if (connectionGone(e))
                    throw;
                may = false;
                why = reason(e);
            }
            t.rollback(); // it ended nothing
        } catch (const fb::Error &e) {
            lose(e);
            return false;
        }
        if (!may && (mayEndAttachments || !mayEndAttachmentsKnown))
            AppLog::WriteAlways(QStringLiteral("Measurement database %1: user %2 may not end its own other "
                                               "attachments (%3). Should the answer to a commit be lost, its "
                                               "operations wait apart until that commit's attachment has gone from "
                                               "the server, and later values are stored meanwhile; the database's "
                                               "owner or its administrator ends such an attachment at once.")
                                    .arg(path, user, why));
        mayEndAttachments = may;
        mayEndAttachmentsKnown = true;
        return true;
    }

    // --- A commit whose answer was lost ---

    // The mark beside the journal that names an attachment whose commit's
    // answer was lost until it has ended on the server: a close or a kill
    // before then has the next start end it before it stores anything.
    QString unansweredMarkPath() const { return journalPath + QStringLiteral(".unanswered"); }

    void markUnanswered()
    {
        QString why;
        const QByteArray text = QByteArray::number(unansweredAttachment.id) + ' '
            + unansweredAttachment.since.toLatin1() + '\n';
        if (!SaveFiles::Write(unansweredMarkPath(), text, &why))
            AppLog::WriteAlways(QStringLiteral("Measurement writer: %1 cannot be written (%2); should the program end "
                                               "before the attachment whose commit's answer was lost has ended, the "
                                               "next start will not end it.")
                                    .arg(unansweredMarkPath(), why));
    }

    void unmarkUnanswered()
    {
        if (QFile::exists(unansweredMarkPath()) && !QFile::remove(unansweredMarkPath()))
            AppLog::WriteAlways(QStringLiteral("Measurement writer: %1 cannot be removed; the next start asks the "
                                               "server again.")
                                    .arg(unansweredMarkPath()));
    }

    // A mark an earlier run left: its attachment is ended before anything is stored.
    void readUnansweredMark()
    {
        QFile f(unansweredMarkPath());
        if (!f.open(QIODevice::ReadOnly))
            return;
        const QList<QByteArray> words = f.read(256).trimmed().split(' ');
        bool ok = false;
        const qint64 id = words.value(0).toLongLong(&ok);
        if (!ok || id <= 0 || words.size() < 3) {
            AppLog::WriteAlways(QStringLiteral("Measurement writer: %1 does not read; removed.").arg(f.fileName()));
            f.close();
            unmarkUnanswered();
            return;
        }
        unansweredAttachment = {id, QString::fromLatin1(words.mid(1).join(' '))};
        unanswered = Unanswered::EndAttachment;
        AppLog::WriteAlways(QStringLiteral("Measurement database %1: a commit of the last run whose answer was lost "
                                           "may still land; its attachment (%2) is ended on the server first.")
                                .arg(path)
                                .arg(id));
    }

    // Whether an attachment lives on the server. Lost: the connection
    // failed meanwhile (it counts as lost); Unknown: the server does not say.
    enum class Lives { Yes, No, Unknown, Lost };
    Lives attachmentLives(const ServerAttachment &a)
    {
        try {
            fb::Transaction t(conn, {QStringLiteral("read_committed"), QStringLiteral("read")});
            fb::Statement alive(conn, t, QString::fromLatin1(kAttachmentAlive));
            alive.execute(t, {a.id, a.since});
            const bool lives = alive.next();
            alive.close();
            t.rollback();
            return lives ? Lives::Yes : Lives::No;
        } catch (const fb::Error &e) {
            if (connectionGone(e)) {
                lose(e);
                return Lives::Lost;
            }
            if (!livesUnknownLogged)
                AppLog::WriteAlways(QStringLiteral("Measurement database %1 does not say whether attachment %2 lives "
                                                   "(%3).")
                                        .arg(path)
                                        .arg(a.id)
                                        .arg(reason(e)));
            livesUnknownLogged = true;
            return Lives::Unknown;
        }
    }

    // Ends on the server the attachment whose commit's answer was lost and
    // waits, bounded, until it is gone: its transaction is then rolled back
    // or was committed, and the checked store sees which. True when it is
    // gone, or when the server refuses to end it and its operations now
    // wait apart; false while it lives (tried again later) or when the
    // connection failed (it counts as lost). A server that neither ends it
    // nor says whether it lives leaves the bounded wait in the retry's
    // transaction.
    bool endUnanswered()
    {
        const ServerAttachment old = unansweredAttachment;
        qint64 boundMs = opt.AttachTimeoutMs;
        if (isClosing())
            boundMs = std::min(boundMs, stopLeftMs());
        QElapsedTimer waited;
        waited.start();
        QString refused;
        if (!endOnServer(old, &refused))
            return false;
        for (;;) {
            const Lives lives = attachmentLives(old);
            if (lives == Lives::Lost)
                return false;
            if (lives == Lives::No)
                break;
            if (lives == Lives::Unknown) {
                AppLog::WriteAlways(QStringLiteral("Measurement database %1: the attachment whose commit's answer was "
                                                   "lost (%2) cannot be ended on the server (%3); its operations are "
                                                   "stored again checked once its transaction has ended, waiting at "
                                                   "most %4 s.")
                                        .arg(path)
                                        .arg(old.id)
                                        .arg(refused.isEmpty() ? QStringLiteral("the server does not say") : refused)
                                        .arg(unansweredWaitS()));
                unanswered = Unanswered::WaitInTx;
                unansweredAttachment = {};
                unmarkUnanswered();
                return true;
            }
            if (!refused.isEmpty()) {
                // It may still commit at any time, for as long as the server
                // keeps it: its operations wait apart, and nothing else does.
                if (!keepApart(old, refused))
                    return false;
                unanswered = Unanswered::None;
                unansweredAttachment = {};
                unmarkUnanswered();
                return true;
            }
            if (waited.elapsed() >= boundMs || isStopping()) {
                if (!stillOnServerLogged)
                    AppLog::WriteAlways(QStringLiteral("Measurement database %1: the attachment whose commit's "
                                                       "answer was lost (%2) is still on the server after %3 ms; "
                                                       "its operations wait until it has ended.")
                                            .arg(path)
                                            .arg(old.id)
                                            .arg(waited.elapsed()));
                stillOnServerLogged = true;
                return false;
            }
            pause(50);
        }
        AppLog::WriteAlways(QStringLiteral("Measurement database %1: the attachment whose commit's answer was lost (%2) "
                                           "has ended on the server, so that commit can no longer land; its "
                                           "operations are stored again checked against the database.")
                                .arg(path)
                                .arg(old.id));
        unanswered = Unanswered::None;
        unansweredAttachment = {};
        unmarkUnanswered();
        return true;
    }

    // Asks the server to end attachment `a` (it rolls back its open
    // transaction). False when the connection failed (it counts as lost);
    // *refused says why the server would not.
    bool endOnServer(const ServerAttachment &a, QString *refused)
    {
        try {
            fb::Transaction t(conn, {QStringLiteral("read_committed"), QStringLiteral("wait"),
                                     QStringLiteral("lock_timeout=%1").arg(kLockWaitS)});
            fb::Statement end(conn, t, QString::fromLatin1(kEndAttachment));
            end.execute(t, {a.id, a.since});
            t.commit();
        } catch (const fb::Error &e) {
            if (connectionGone(e)) {
                lose(e);
                return false;
            }
            *refused = reason(e);
        }
        return true;
    }

    // --- Operations kept apart ---

    QString keptPath() const
    {
        // Not named as a journal, so no start takes it for one of another path.
        const QFileInfo fi(journalPath);
        return fi.absolutePath() + QStringLiteral("/Kept") + fi.fileName();
    }
    QString keptMarkPath() const { return keptPath() + QStringLiteral(".for"); }
    bool keptWaits() const { return !keptFor.empty(); }
    MeasurementJournal *source() { return fromKept ? kept.get() : journal.get(); }
    quint64 journalRecords() const { return quint64(journal->records() + (kept ? kept->records() : 0)); }

    bool writeKeptMark()
    {
        if (keptFor.empty()) {
            if (QFile::exists(keptMarkPath()) && !QFile::remove(keptMarkPath()))
                AppLog::WriteAlways(QStringLiteral("Measurement writer: %1 cannot be removed; the next start asks the "
                                                   "server again.")
                                        .arg(keptMarkPath()));
            return true;
        }
        QByteArray text;
        for (const ServerAttachment &a : keptFor)
            text += a.text();
        QString why;
        if (SaveFiles::Write(keptMarkPath(), text, &why))
            return true;
        AppLog::WriteAlways(QStringLiteral("Measurement writer: %1 cannot be written (%2); the operations of the "
                                           "commit whose answer was lost wait where they are and it is tried again.")
                                .arg(keptMarkPath(), why));
        return false;
    }

    // At start: what an earlier run kept apart, and for which attachments.
    void loadKept()
    {
        kept = std::make_unique<MeasurementJournal>(keptPath());
        kept->load();
        QFile f(keptMarkPath());
        if (!f.open(QIODevice::ReadOnly))
            return;
        for (const QByteArray &line : f.read(64 * 1024).split('\n')) {
            const ServerAttachment a = ServerAttachment::fromText(line);
            if (a.known() && std::find(keptFor.begin(), keptFor.end(), a) == keptFor.end())
                keptFor.push_back(a);
        }
        if (kept->records() == 0) {
            keptFor.clear();
            f.close();
            writeKeptMark();
            return;
        }
        AppLog::WriteAlways(QStringLiteral("Measurement database %1: %2 operation(s) of an earlier run wait apart "
                                           "until %3 attachment(s) whose commit may still land have gone from the "
                                           "server.")
                                .arg(path)
                                .arg(kept->records())
                                .arg(keptFor.size()));
    }

    // The server refuses to end attachment `a`, whose commit may still land:
    // the operations of that commit wait apart until it has gone. They are
    // the group under way or, where it went to the journal meanwhile (or at
    // start), the journal's first unansweredRecords. False when they could
    // not be written apart (tried again later).
    bool keepApart(const ServerAttachment &a, const QString &refused)
    {
        const bool known = std::find(keptFor.begin(), keptFor.end(), a) != keptFor.end();
        if (!known)
            keptFor.push_back(a);
        if (!writeKeptMark()) {
            if (!known)
                keptFor.pop_back();
            return false;
        }
        qint64 moved = 0;
        if (!group.empty()) {
            std::vector<Pending> ops = group;
            for (Pending &p : ops)
                ReplayChecked(p.op);
            if (!kept->append(ops))
                return false;
            if (groupFromJournal)
                source()->committed(); // the copy apart stands for it
            moved = qint64(ops.size());
            keptAway(ops);
            group.clear();
            inFlight = 0;
            groupFromJournal = fromKept = false;
        } else {
            while (moved < unansweredRecords) {
                std::vector<Pending> ops = journal->read(std::min<qint64>(unansweredRecords - moved, 10000));
                if (ops.empty())
                    break;
                if (!journal->markPending(qint64(ops.size())))
                    return false;
                for (Pending &p : ops) {
                    p.wrote = p.wrote || p.op.kind == MeasurementOp::Log;
                    ReplayChecked(p.op);
                }
                if (!kept->append(ops)) {
                    journal->notCommitted();
                    return false;
                }
                journal->committed();
                moved += qint64(ops.size());
            }
            checkPending = false; // what was under way waits apart now
        }
        unansweredRecords = 0;
        journaled = journalRecords();
        AppLog::WriteAlways(QStringLiteral("Measurement database %1: the attachment whose commit's answer was lost (%2) "
                                           "cannot be ended on the server (%3) and lives, so that commit may still "
                                           "land: its %4 operation(s) wait apart until it has gone from the server, "
                                           "then are stored checked; later values are stored meanwhile.")
                                .arg(path)
                                .arg(a.id)
                                .arg(refused)
                                .arg(moved));
        return true;
    }

    // Operations of memory now written apart count as journaled.
    void keptAway(const std::vector<Pending> &ops)
    {
        quint64 lastSeq = 0;
        for (const Pending &p : ops)
            lastSeq = std::max(lastSeq, p.seq);
        durable = std::max(durable.load(), lastSeq);
        std::lock_guard<std::mutex> lock(m);
        journaledSeq = std::max(journaledSeq, lastSeq);
    }

    // While operations wait apart, the episode operations of the group under
    // way join them, so episodes are stored in the order they happened.
    // False when they could not be written apart (the group waits).
    bool episodesApart()
    {
        std::vector<Pending> episodes;
        std::vector<Pending> rows;
        for (Pending &p : group)
            (p.op.kind == MeasurementOp::Log || p.op.kind == MeasurementOp::LogOnce ? rows : episodes)
                .push_back(p);
        if (episodes.empty())
            return true;
        for (Pending &p : episodes)
            ReplayChecked(p.op);
        if (!kept->append(episodes))
            return false;
        keptAway(episodes);
        group = std::move(rows);
        if (!groupFromJournal)
            inFlight = group.size();
        journaled = journalRecords();
        return true;
    }

    // Asks, every ReconnectMs, whether the attachments whose commits may
    // still land have gone; once all have, what waits apart is stored first.
    void askKept()
    {
        if (keptAsked.isValid() && keptAsked.elapsed() < opt.ReconnectMs)
            return;
        keptAsked.start();
        bool changed = false;
        for (auto it = keptFor.begin(); it != keptFor.end();) {
            // Where the end was refused for a passing reason (a lock), or
            // the right came meanwhile, it is asked again.
            QString refused;
            if (mayEndAttachments && !endOnServer(*it, &refused))
                return;
            const Lives lives = attachmentLives(*it);
            if (lives == Lives::Lost)
                return;
            if (lives == Lives::No) {
                AppLog::WriteAlways(QStringLiteral("Measurement database %1: attachment %2, whose commit's answer "
                                                   "was lost, has gone from the server, so that commit can no longer "
                                                   "land.")
                                        .arg(path)
                                        .arg(it->id));
                it = keptFor.erase(it);
                changed = true;
            } else {
                ++it;
            }
        }
        if (changed && writeKeptMark() && keptFor.empty())
            AppLog::WriteAlways(QStringLiteral("Measurement database %1: the %2 operation(s) that waited apart are "
                                               "stored now, checked against the database.")
                                    .arg(path)
                                    .arg(kept->records()));
        else if (changed && !keptFor.empty())
            writeKeptMark();
    }

    // --- The attachment that commits journal groups ---
    //
    // A kill while a journal group's commit is under way leaves that commit
    // free to land later (a link that holds it), after the next start has
    // looked at the group. So before a journal group's commit goes out, the
    // attachment is named beside the journal, and the next start ends it
    // (or keeps the group apart while it lives) before it looks.

    QString committingMarkPath() const { return journalPath + QStringLiteral(".committing"); }

    void markCommitting()
    {
        if (!attached.known() || committingMarked == attached)
            return;
        QString why;
        if (SaveFiles::Write(committingMarkPath(), attached.text(), &why))
            committingMarked = attached;
        else
            AppLog::WriteAlways(QStringLiteral("Measurement writer: %1 cannot be written (%2); should the program end "
                                               "while a journal group's commit is under way, the next start will not "
                                               "end its attachment.")
                                    .arg(committingMarkPath(), why));
    }

    // At start, before the journal is looked at: where a journal group's
    // commit was under way when the last run ended, its attachment is ended
    // first. True when it is to be ended.
    bool takeCommittingMark()
    {
        checkCommitting = false;
        QFile f(committingMarkPath());
        if (!f.open(QIODevice::ReadOnly))
            return false;
        const ServerAttachment a = ServerAttachment::fromText(f.read(256));
        const bool journalUnderWay = journal->pendingEnd() > journal->consumed();
        const bool keptUnderWay = kept->pendingEnd() > kept->consumed();
        if (!a.known() || (!journalUnderWay && !keptUnderWay))
            return false;
        AppLog::WriteAlways(QStringLiteral("Measurement database %1: a journal group's commit was under way when the "
                                           "last run ended and may still land; its attachment (%2) is ended on the "
                                           "server first.")
                                .arg(path)
                                .arg(a.id));
        unansweredAttachment = a;
        unansweredRecords = journalUnderWay ? journal->pendingGroup().size() : 0;
        unanswered = Unanswered::EndAttachment;
        stillOnServerLogged = false;
        return true;
    }

    // The database's file refuses writes (disk full, I/O error): nothing is
    // wrong with the rows, so they are held as in an outage and retried at
    // the reconnect interval, with one line for the whole episode.
    void cannotWrite(const fb::Error &e)
    {
        if (!unreachableLogged) {
            AppLog::WriteAlways(QStringLiteral("Measurement database %1 cannot be written (%2); values are held and "
                                               "stored once it can.")
                                    .arg(path, reason(e)));
            unreachableLogged = true;
            lostFor.start();
        }
        writeFailing = true;
        setReachable(false);
        stmts.clear();
        tx.reset();
        conn.detach();
    }

    // A group committed after its file refused writes: the episode is over.
    void writableAgain()
    {
        if (!writeFailing)
            return;
        writeFailing = false;
        AppLog::WriteAlways(QStringLiteral("Measurement database %1 written again after %2 s; %3 value(s) waiting.")
                                .arg(path)
                                .arg(lostFor.elapsed() / 1000)
                                .arg(memCount.load() + journaled.load() + inFlight.load()));
        unreachableLogged = false;
        setReachable(true);
    }

    // --- Journal ---

    // Moves the group under way (when it came from memory) and everything in
    // memory to the end of the journal, keeping their order.
    bool spill()
    {
        std::vector<Pending> out;
        const bool withGroup = !group.empty() && !groupFromJournal;
        if (withGroup)
            out = group;
        size_t fromMem = 0;
        {
            std::lock_guard<std::mutex> lock(m);
            fromMem = mem.size();
            out.reserve(out.size() + fromMem);
            for (const Pending &p : mem)
                out.push_back(p);
        }
        if (out.empty())
            return true;
        QElapsedTimer took;
        took.start();
        if (!journal->append(out))
            return false;
        quint64 lastSeq = 0;
        for (const Pending &p : out)
            lastSeq = std::max(lastSeq, p.seq);
        {
            std::lock_guard<std::mutex> lock(m);
            if (out.size() >= 10000)
                journalMsPerOp = (journalMsPerOp + double(took.nsecsElapsed()) / 1e6 / double(out.size())) / 2;
            mem.erase(mem.begin(), mem.begin() + qsizetype(fromMem));
            memCount = mem.size();
            journaledSeq = std::max(journaledSeq, lastSeq);
        }
        durable = std::max(durable.load(), lastSeq);
        if (withGroup) {
            // The group is now the journal's first records.
            group.clear();
            inFlight = 0;
        }
        journaled = journalRecords();
        return true;
    }

    bool overLimit()
    {
        std::lock_guard<std::mutex> lock(m);
        return mem.size() > size_t(opt.MemoryLimit);
    }

    // --- Applying ---

    // True when committed; false when the connection failed (the group stays).
    bool apply()
    {
        size_t sent = 0; // operations of the commit under way, from sending it until its answer
        try {
            if (episodes.stale(forgetEpisodes.load()))
                episodes.clear();
            waitForUnanswered(unanswered == Unanswered::WaitInTx);
            tx->start();
            orderGroup();
            size_t nextCheck = 0;
            for (size_t k = 0; k < order.size();) {
                // On a server every step is a round trip: closing's bound
                // is looked at before each, so a group whose steps take long
                // cannot carry closing past it.
                if ((byBlock || k >= nextCheck) && cannotFinishBeforeStop(order.size() - k)) {
                    if (k > 0 && !groupFromJournal) {
                        // What is in stays: undoing it would cost about as
                        // long as it took. The rest goes back to the queue.
                        sent = k;
                        tx->commit();
                        applied = k;
                        return true;
                    }
                    episodes.clear(); // what this group learnt is undone
                    tx->rollback();
                    abandoned = true;
                    return false;
                }
                nextCheck = k + 256;
                Pending &p = group[order[k]];
                if (byBlock && RowText::Fits(p.op)) {
                    k = storeRows(k);
                } else {
                    p.held = false;
                    p.refused = !applyOne(p.op, p.held);
                    ++k;
                }
            }
            sent = order.size();
            tx->commit();
            applied = order.size();
            return true;
        } catch (const fb::Error &e) {
            episodes.clear(); // what this group learnt is undone
            try {
                tx->rollback();
            } catch (const fb::Error &) {
            }
            if (unanswered == Unanswered::WaitInTx && lockConflict(e)) {
                // The wait's bound has passed (the engine names the read's
                // conflict): the server never had that commit, or its
                // transaction would have ended.
                AppLog::WriteAlways(QStringLiteral("Measurement database %1: the transaction of the commit whose "
                                                   "answer was lost is still open after a wait of up to %2 s; its "
                                                   "operations are stored again checked all the same.")
                                        .arg(path)
                                        .arg(unansweredWaitS()));
                unanswered = Unanswered::None;
                return false;
            }
            if (sent > 0 && connectionGone(e))
                commitUnanswered(sent, e);
            if (lockConflict(e) && conn.ping()) {
                pause(50); // the other transaction ends first
                return false;
            }
            if (storageFailed(e))
                cannotWrite(e);
            else
                lose(e);
            return false;
        }
    }

    // The order in which the group goes to the database: its episode
    // operations as they were queued, then its LOG rows by channel, each
    // channel's in the order queued. The group commits as a whole, so
    // nobody sees the order; the database does: a group of one value for
    // each of tens of thousands of channels, taken as polled, visits
    // LOG's index pages in no order at all and, once those outgrow the
    // engine's page cache, reads and writes back most of them again for
    // each row, while in channel order each page is visited once.
    void orderGroup()
    {
        order.clear();
        order.reserve(group.size());
        keys.clear();
        for (size_t i = 0; i < group.size(); ++i) {
            if (group[i].unsure && group[i].refused)
                continue; // refused before its commit went unanswered: not stored, not tried again
            const MeasurementOp &op = group[i].op;
            if (op.kind == MeasurementOp::Log || op.kind == MeasurementOp::LogOnce)
                keys.push_back(quint64(quint32(op.channel) ^ 0x80000000u) << 32 | quint64(i));
            else
                order.push_back(quint32(i));
        }
        std::sort(keys.begin(), keys.end());
        for (quint64 key : keys)
            order.push_back(quint32(key & 0xFFFFFFFFu));
    }

    // The LOG rows of order from position `from` on that fit one execution
    // of StoreLogRows; returns the position after them.
    size_t storeRows(size_t from)
    {
        rowText.clear();
        // While closing, an execution holds no more rows than half the time
        // left fits by the recent pace, so none carries closing past its bound.
        size_t cap = RowText::kMaxRows;
        if (msPerOp > 0) {
            std::lock_guard<std::mutex> lock(m);
            if (closing)
                cap = size_t(std::clamp(double(commitEnd() - nowMs()) / 2.0 / msPerOp, 16.0,
                                        double(RowText::kMaxRows)));
        }
        size_t to = from;
        while (to < order.size() && to - from < cap && RowText::Fits(group[order[to]].op)
               && rowText.add(group[order[to]].op))
            ++to;
        storeRange(from, to, true);
        return to;
    }

    // Stores the rows of order[from, to) in one execution. When the server
    // refuses it for a row's content, the execution has stored nothing: the
    // rows are tried again in halves, down to single rows, which go through
    // applyOne() to be logged and skipped, so one bad row costs the others
    // a few round trips and not their place. A failure of the connection
    // propagates, for the whole group to be retried.
    void storeRange(size_t from, size_t to, bool written)
    {
        if (to - from <= 2) {
            for (size_t k = from; k < to; ++k) {
                Pending &p = group[order[k]];
                p.held = false;
                p.refused = !applyOne(p.op, p.held);
            }
            return;
        }
        if (!written) {
            rowText.clear();
            for (size_t k = from; k < to; ++k)
                if (!rowText.add(group[order[k]].op)) {
                    // Its times counted from another first item, a part
                    // may take a few bytes more than it did: smaller still.
                    const size_t mid = from + (to - from) / 2;
                    storeRange(from, mid, false);
                    storeRange(mid, to, false);
                    return;
                }
        }
        try {
            QByteArray held;
            if (rowText.once()) {
                fb::Statement &s = stmt(StoreLogRowsOnce);
                s.execute(*tx, rowText.values());
                if (s.next())
                    held = s.value(0).toByteArray();
                s.close();
            } else {
                stmt(StoreLogRows).execute(*tx, rowText.values());
            }
            for (size_t k = from; k < to; ++k) {
                Pending &p = group[order[k]];
                p.held = false;
                p.refused = false;
            }
            for (const QByteArray &pos : held.split(',')) {
                bool ok = false;
                const qsizetype i = pos.toLongLong(&ok);
                if (ok && i >= 0 && size_t(i) < to - from)
                    group[order[from + size_t(i)]].held = true;
            }
        } catch (const fb::Error &e) {
            if (lockConflict(e) || storageFailed(e) || connectionGone(e))
                throw;
            const size_t mid = from + (to - from) / 2;
            storeRange(from, mid, false);
            storeRange(mid, to, false);
        }
    }

    // One operation; a refusal for the row's content is logged and skipped.
    // A failure of the connection propagates, for the whole group to be retried.
    bool applyOne(const MeasurementOp &op, bool &held)
    {
        try {
            switch (op.kind) {
            case MeasurementOp::Log:
                stmt(InsertLog).execute(*tx, {op.channel, op.value, op.time});
                break;
            case MeasurementOp::LogOnce: {
                // The index on (CHANNEL_ID, LOG_TIME) answers it; the
                // transaction sees the rows this group added before.
                fb::Statement &find = stmt(FindLogTime);
                find.execute(*tx, {op.channel, op.time});
                held = find.next();
                find.close();
                if (!held)
                    stmt(InsertLog).execute(*tx, {op.channel, op.value, op.time});
                break;
            }
            case MeasurementOp::AddError:
            case MeasurementOp::AddErrorAt: {
                // What the built-in engine is asked costs no round trip, but a
                // query a reading all the same; on a server the block asks.
                if (!byBlock && op.kind == MeasurementOp::AddError && episodes.isOpen(op.channel, op.code, nowMs()))
                    return true;
                fb::Statement &openRow = stmt(FindOpenError);
                openRow.execute(*tx, {op.channel, int(op.code)});
                const bool found = openRow.next();
                openRow.close();
                if (found) {
                    episodes.open(op.channel, op.code, nowMs());
                    return true;
                }
                if (op.kind == MeasurementOp::AddErrorAt) {
                    fb::Statement &cover = stmt(FindCoveringError);
                    cover.execute(*tx, {op.channel, int(op.code), op.time, op.time});
                    const bool covered = cover.next();
                    cover.close();
                    if (covered)
                        return true;
                }
                stmt(InsertError).execute(*tx, {op.channel, op.time, int(op.code), nullIfZero(op.edge)});
                episodes.open(op.channel, op.code, nowMs());
                break;
            }
            case MeasurementOp::CloseError:
                stmt(CloseOpenError).execute(*tx, {op.time, op.channel, int(op.code)});
                episodes.close(op.channel, op.code);
                break;
            case MeasurementOp::CloseErrorAt:
                stmt(CloseOpenErrorAt).execute(*tx, {op.time, op.channel, int(op.code), op.time});
                episodes.close(op.channel, op.code); // open or not, the database is asked next time
                break;
            case MeasurementOp::CloseErrorsBefore:
                stmt(CloseOpenErrorsBefore).execute(*tx, {op.time, op.channel, op.time});
                episodes.closeAll(op.channel);
                break;
            }
            return true;
        } catch (const fb::Error &e) {
            // A lost connection, a lock conflict with another transaction
            // or a file that refuses writes: nothing wrong with the row, the
            // group is retried.
            if (lockConflict(e) || storageFailed(e) || connectionGone(e))
                throw;
            if (op.kind == MeasurementOp::Log || op.kind == MeasurementOp::LogOnce) {
                ++refusedLog;
            } else {
                ++refusedErr;
                AppLog::Write(op.kind == MeasurementOp::AddError || op.kind == MeasurementOp::AddErrorAt
                                  ? kLogAddError
                                  : kLogCloseError);
            }
            AppLog::WriteAlways(QStringLiteral("Measurement database refused %1 of channel %2 at %3 (%4); skipped.")
                                    .arg(kindName(op.kind))
                                    .arg(op.channel)
                                    .arg(op.time.toString(QStringLiteral("yyyy-MM-dd hh:mm:ss.zzz")), reason(e)));
            return false;
        }
    }

    // The connection broke between sending the commit of the group's first
    // `sent` operations (in order) and reading its answer: the server may
    // have committed them. They are applied again only checked, as a
    // journal replay with a mark behind is, so none is stored twice and
    // none is lost; a journal group's header says so, so a kill before
    // their next commit replays them checked too, and so does their
    // record should they go to the journal.
    void commitUnanswered(size_t sent, const fb::Error &e)
    {
        for (size_t k = 0; k < sent; ++k) {
            Pending &p = group[order[k]];
            const bool row = p.op.kind == MeasurementOp::Log || p.op.kind == MeasurementOp::LogOnce;
            p.wrote = p.wrote || (row && !p.held && !p.refused);
            p.unsure = true;
            ReplayChecked(p.op);
        }
        if (groupFromJournal)
            source()->commitUnknown(true);
        unansweredRecords = qint64(group.size());
        AppLog::WriteAlways(QStringLiteral("Measurement database %1: the answer to the commit of %2 operation(s) "
                                           "was lost (%3); they are stored again checked against the database.")
                                .arg(path)
                                .arg(sent)
                                .arg(reason(e)));
        // That commit may still reach the server later (a link that holds
        // it): its attachment is ended there before the retry.
        if (attached.known()) {
            unanswered = Unanswered::EndAttachment;
            unansweredAttachment = attached;
            stillOnServerLogged = false;
            markUnanswered();
        } else {
            unanswered = Unanswered::WaitInTx;
        }
    }

    // Where the attachment of a commit whose answer was lost cannot be ended
    // on the server: that commit may still be under way there, and what it
    // stores is not seen before it ends, so the retry reads no row version
    // another transaction has not committed ("no_rec_version"), waiting for
    // that transaction instead, so a checked row the commit stored is seen.
    // Bounded: a commit the server never received keeps its transaction open
    // until the server notices the link is gone.
    void waitForUnanswered(bool on)
    {
        if (!on && !txWaits)
            return; // the usual case costs nothing
        tx->setParameters(on ? QStringList{QStringLiteral("read_committed"), QStringLiteral("no_rec_version"),
                                           QStringLiteral("wait"),
                                           QStringLiteral("lock_timeout=%1").arg(unansweredWaitS())}
                             : storingParameters());
        txWaits = on;
    }

    // Seconds the retry waits for an unanswered commit: the attach bound, or
    // what closing leaves.
    int unansweredWaitS()
    {
        qint64 ms = opt.AttachTimeoutMs;
        if (isClosing())
            ms = std::min(ms, stopLeftMs());
        return int(std::max<qint64>(1, (ms + 999) / 1000));
    }

    // After a crash while a journal group was being committed: the group is
    // committed as a whole or not at all, so its last value tells which. A
    // group without a plain value (episodes, LogOnce rows, NaN) cannot
    // tell: it is replayed checked.
    // A plain value whose row rowStored() can find by its value: a NaN
    // equals nothing in SQL, so a group told by one would always look not
    // stored and be replayed unchecked.
    static bool tellsStored(const MeasurementOp &op)
    {
        return op.kind == MeasurementOp::Log && !std::isnan(op.value);
    }

    // Whether LOG holds the row a value operation stores; nothing when the
    // database could not be asked (the connection counts as lost then).
    std::optional<bool> rowStored(const MeasurementOp &op)
    {
        try {
            tx->start();
            fb::Statement &s = stmt(FindLogRow);
            s.execute(*tx, {op.channel, op.time, op.value});
            const bool found = s.next();
            s.close();
            tx->commit();
            return found;
        } catch (const fb::Error &e) {
            try {
                tx->rollback();
            } catch (const fb::Error &) {
            }
            lose(e);
            return std::nullopt;
        }
    }

    void resolvePending()
    {
        checkPending = false;
        const std::vector<Pending> pend = journal->pendingGroup();
        const Pending *last = nullptr;
        for (const Pending &p : pend)
            if (tellsStored(p.op))
                last = &p;
        if (!last) {
            journal->commitUnknown(false);
            AppLog::WriteAlways(QStringLiteral("Measurement journal %1: whether the %2 operation(s) under way when "
                                               "the program ended were committed cannot be told; they are replayed "
                                               "checked against the database.")
                                    .arg(journal->path())
                                    .arg(pend.size()));
            return;
        }
        const std::optional<bool> found = rowStored(last->op);
        if (!found) {
            checkPending = true;
            return;
        }
        if (*found) {
            AppLog::WriteAlways(QStringLiteral("Measurement journal %1: %2 operation(s) were committed before the "
                                               "program ended; not replayed.")
                                    .arg(journalPath)
                                    .arg(pend.size()));
            journal->committed();
        } else {
            journal->notCommitted();
        }
        journaled = journalRecords();
    }

    // A journal of an earlier run whose first value waiting is in the
    // database already has a mark of what was committed that is behind (a
    // file replayed while it could not be written, a copy put back): its
    // records are replayed checked, so none is stored twice.
    void checkMarkBehind()
    {
        checkBehind = false;
        const std::vector<Pending> first = journal->read(64);
        const Pending *value = nullptr;
        for (const Pending &p : first)
            if (tellsStored(p.op)) {
                value = &p;
                break;
            }
        if (!value)
            return;
        const std::optional<bool> found = rowStored(value->op);
        if (!found) {
            checkBehind = true;
            return;
        }
        if (*found)
            journal->replayAllChecked();
    }

    static void count(StoreTally &tally, const Pending &p)
    {
        if (p.refused) {
            ++tally.Refused;
        } else if (p.held) {
            ++tally.Held;
            tally.CountHeld(p.op.record, p.op.time);
        } else {
            ++tally.Stored;
            // A record's values share its time and come one after another.
            if (tally.LastRecord != p.op.time) {
                tally.LastRecord = p.op.time;
                ++tally.Records;
            }
        }
    }

    // After a commit of part of a memory group (closing): the group keeps
    // what was committed, the rest goes back to the front of the queue in
    // the order it was queued.
    void putBackUnapplied()
    {
        std::vector<char> in(group.size(), 0);
        for (size_t k = 0; k < applied; ++k)
            in[order[k]] = 1;
        std::vector<Pending> kept;
        std::vector<Pending> rest;
        kept.reserve(applied);
        rest.reserve(group.size() - applied);
        for (size_t i = 0; i < group.size(); ++i)
            (in[i] ? kept : rest).push_back(std::move(group[i]));
        group = std::move(kept);
        std::lock_guard<std::mutex> lock(m);
        mem.insert(mem.begin(), std::make_move_iterator(rest.begin()), std::make_move_iterator(rest.end()));
        memCount = mem.size();
    }

    void reportCommitted()
    {
        quint64 lastSeq = 0;
        QHash<int, QDateTime> latest;
        quint64 logs = 0;
        quint64 held = 0;
        for (Pending &p : group) {
            // The row a checked retry finds is the one its unanswered
            // commit stored: stored, not held.
            if (p.wrote && p.held)
                p.held = false;
            lastSeq = std::max(lastSeq, p.seq);
            if (p.op.tally)
                count(*p.op.tally, p);
            if (p.held)
                ++held;
            if ((p.op.kind == MeasurementOp::Log || p.op.kind == MeasurementOp::LogOnce) && !p.refused && !p.held) {
                ++logs;
                QDateTime &t = latest[p.op.channel];
                if (!t.isValid() || LocalClock::WallBefore(t, p.op.time))
                    t = p.op.time;
            }
        }
        committed += group.size();
        committedLog += logs;
        heldLog += held;
        if (groupFromJournal) {
            source()->committed();
            journaled = journalRecords();
        }
        group.clear();
        inFlight = 0;
        writableAgain();
        bool post = false;
        {
            std::lock_guard<std::mutex> lock(m);
            // Operations put back after a part of their group was committed
            // still wait: the numbers from theirs on are not all committed.
            if (!mem.empty() && mem.front().seq <= lastSeq)
                lastSeq = mem.front().seq - 1;
            durable = std::max(durable.load(), lastSeq);
            committedSeq = std::max(committedSeq, lastSeq);
            journaledSeq = std::max(journaledSeq, lastSeq);
            for (auto it = latest.cbegin(); it != latest.cend(); ++it) {
                QDateTime &t = reports[it.key()];
                if (!t.isValid() || LocalClock::WallBefore(t, it.value()))
                    t = it.value();
            }
            if (!deliverPosted && !reports.isEmpty()) {
                deliverPosted = true;
                post = true;
            }
        }
        done.notify_all();
        if (post)
            QMetaObject::invokeMethod(owner, [o = owner] { o->deliver(); }, Qt::QueuedConnection);
    }

    // --- The thread ---

    // Waits for the next group from memory; false when stopping with nothing left.
    bool takeFromMemory()
    {
        std::unique_lock<std::mutex> lock(m);
        for (;;) {
            if (!mem.empty()) {
                const qint64 due = mem.front().op.enqueuedMs + opt.GroupDelayMs;
                if (mem.size() >= size_t(opt.GroupSize) || nowMs() >= due || flushWaiters > 0 || closing)
                    break;
                wake.wait_for(lock, std::chrono::milliseconds(std::max<qint64>(1, due - nowMs())));
                continue;
            }
            if (stopping)
                return false;
            if (keptWaits()) {
                // Whether what waits apart may go is asked even while idle.
                wake.wait_for(lock, std::chrono::milliseconds(opt.ReconnectMs));
                if (mem.empty())
                    return true; // an empty group: the loop turns
                continue;
            }
            wake.wait(lock);
        }
        const size_t n = std::min(mem.size(), size_t(groupCap(closing, commitEnd() - nowMs())));
        group.assign(std::make_move_iterator(mem.begin()), std::make_move_iterator(mem.begin() + qsizetype(n)));
        mem.erase(mem.begin(), mem.begin() + qsizetype(n));
        memCount = mem.size();
        if (mem.empty() && journal->records() == 0) {
            clearedAtMs = nowMs();
            waitingAtClear = group.size();
        }
        inFlight = group.size();
        groupFromJournal = fromKept = false;
        return true;
    }

    // Says in the log when storing falls behind the values that come, and
    // when it has caught up again (BacklogWatch).
    void watchBacklog()
    {
        if (!backlog)
            backlog.emplace(QStringLiteral("Measurement writer of %1").arg(path), opt.BehindMs,
                            10 * qint64(opt.BehindMs));
        const bool storing = reachable.load() && !isClosing();
        const QString line = backlog->look(nowMs(), storing, clearedAtMs, waitingAtClear,
                                           memCount.load() + journaled.load() + inFlight.load(), journaled.load());
        if (!line.isEmpty())
            AppLog::WriteAlways(line);
    }

    // Closing has begun and the rest of the group under way would not be
    // committed within the time left, by the pace of recent commits.
    bool cannotFinishBeforeStop(size_t rest)
    {
        const qint64 left = [this] {
            std::lock_guard<std::mutex> lock(m);
            return closing ? commitEnd() - nowMs() : std::numeric_limits<qint64>::max();
        }();
        return left <= 0 || double(rest) * msPerOp > double(left);
    }

    // Operations of the next group. While closing, only as many as the recent
    // commits say fit in half the time left, so a large group cannot carry
    // closing past its bound; the rest goes to the journal.
    int groupCap(bool stop, qint64 leftMs) const
    {
        if (!stop || msPerOp <= 0)
            return opt.GroupSize;
        const double fit = double(std::max<qint64>(0, leftMs)) / 2.0 / msPerOp;
        return int(std::clamp(fit, 1.0, double(opt.GroupSize)));
    }

    qint64 stopLeftMs()
    {
        std::lock_guard<std::mutex> lock(m);
        return std::max<qint64>(0, commitEnd() - nowMs());
    }

    bool pastDeadline()
    {
        std::lock_guard<std::mutex> lock(m);
        return closing && nowMs() >= commitEnd();
    }

    // Under m, while closing: when committing must end so that what still
    // waits in memory reaches the journal by the deadline, by the pace of
    // the journal's recent writes.
    qint64 commitEnd() const
    {
        const double ops = double(mem.size() + inFlight.load());
        return stopDeadline - 20 - qint64(ops * journalMsPerOp);
    }

    // Closing has used its time, or cannot reach the database: what waits
    // goes to the journal, and so does whatever still comes, until Stop().
    // True when the thread is to end now.
    bool journalTheRest()
    {
        const bool spilled = spill();
        if (groupFromJournal) {
            group.clear(); // it stays in the journal
            groupFromJournal = fromKept = false;
        }
        std::unique_lock<std::mutex> lock(m);
        // What came while the rest was written goes too, unless the journal
        // refuses writes.
        if (stopping)
            return mem.empty() || !spilled;
        // A journal that refuses writes is tried again when Stop() comes.
        wake.wait(lock, [&] { return stopping || (spilled && !mem.empty()); });
        return false;
    }

    // Waits up to ms unless stopping.
    void pause(int ms)
    {
        std::unique_lock<std::mutex> lock(m);
        if (!stopping)
            wake.wait_for(lock, std::chrono::milliseconds(ms));
    }

    // Where the thread is, each turn of its loop, in this order:
    //   away           not attached: an attach every ReconnectMs, bounded;
    //                  values past MemoryLimit go to the journal meanwhile
    //   ending         attached, a commit whose answer was lost may still
    //                  land (unanswered == EndAttachment; at start also a
    //                  journal group's commit under way at a kill,
    //                  checkCommitting): its attachment is ended on the
    //                  server before anything is stored or, where the server
    //                  refuses and it lives, its operations wait apart
    //   checking       a journal left behind is checked against the
    //                  database once (checkPending, checkBehind)
    //   storing        what waited apart first once its attachments have
    //                  gone (fromKept), then a group from the journal
    //                  (groupFromJournal), else from memory; its operations
    //                  checked where they may be stored already (a lost
    //                  answer, a mark behind); while operations wait apart,
    //                  its episode operations join them
    //   closing        BeginStop() came (closing): groups fit the time left;
    //                  past it everything goes to the journal
    //                  (journalTheRest) until Stop() ends the loop
    // A lost connection takes any of them back to away; a lost answer to a
    // commit on the way to storing again goes through ending first.
    void run()
    {
        byBlock = !fb::Connection::serverOf(path).first.isEmpty();
        if (byBlock) {
            // A call on the server without an answer within the bound is cut
            // short and said at once (lose()), instead of holding the writer
            // until the close.
            conn.setCallBound(opt.CallBoundMs);
            readUnansweredMark();
        }
        journal = std::make_unique<MeasurementJournal>(journalPath);
        journal->load();
        loadKept();
        checkPending = journal->pendingEnd() > journal->consumed();
        checkBehind = journal->records() > 0;
        checkCommitting = byBlock;
        // Where that commit's operations are is not known: the whole journal.
        if (unanswered == Unanswered::EndAttachment)
            unansweredRecords = journal->records();
        journaled = journalRecords();
        if (journaled > 0)
            postState();
        {
            std::lock_guard<std::mutex> lock(m);
            loaded = true;
        }
        done.notify_all();
        QElapsedTimer sinceAttempt;
        bool failedWhileClosing = false;
        for (;;) {
            watchBacklog();
            if (!conn.isConnected()) {
                const bool stop = isClosing();
                if (pastDeadline() || (stop && failedWhileClosing)) {
                    if (journalTheRest())
                        break;
                    continue;
                }
                if (overLimit())
                    spill();
                if (!stop && sinceAttempt.isValid() && sinceAttempt.elapsed() < opt.ReconnectMs) {
                    pause(int(std::min<qint64>(200, opt.ReconnectMs - sinceAttempt.elapsed())));
                    continue;
                }
                // Bounded, so values keep moving to the journal and closing
                // keeps its bound while a host does not answer.
                int bound = opt.AttachTimeoutMs;
                if (stop) {
                    bound = int(std::min<qint64>(bound, stopLeftMs()));
                    if (bound < 1000 && !fb::Connection::serverOf(path).first.isEmpty()) {
                        if (journalTheRest())
                            break;
                        continue;
                    }
                }
                sinceAttempt.start();
                const bool ok = attach(bound);
                tried = true;
                if (!ok) {
                    failedWhileClosing = stop;
                    continue;
                }
            }
            if (unanswered == Unanswered::EndAttachment) {
                if (pastDeadline()) {
                    if (journalTheRest())
                        break;
                    continue;
                }
                if (!endUnanswered()) {
                    if (overLimit())
                        spill();
                    if (conn.isConnected())
                        pause(int(isClosing() ? std::min<qint64>(opt.ReconnectMs, stopLeftMs()) : opt.ReconnectMs));
                    continue;
                }
            }
            if (checkCommitting && takeCommittingMark())
                continue;
            if (keptWaits()) {
                askKept();
                if (!conn.isConnected())
                    continue;
            }
            if (checkPending) {
                resolvePending();
                continue;
            }
            if (checkBehind) {
                checkMarkBehind();
                continue;
            }
            if (group.empty()) {
                if (overLimit() && spill())
                    continue; // the journal holds the oldest now
                // What waited apart goes first once it may.
                fromKept = !keptWaits() && kept->records() > 0;
                if (fromKept || journal->records() > 0) {
                    group = source()->read(groupCap(isClosing(), stopLeftMs()));
                    groupRecords = qint64(group.size());
                    groupFromJournal = true; // counted in journaled, not in inFlight
                    if (group.empty()) {
                        source()->setAsideUnreadable();
                        journaled = journalRecords();
                        fromKept = false;
                        continue;
                    }
                } else if (!takeFromMemory()) {
                    break; // stopping, everything committed
                }
                if (group.empty())
                    continue;
            }
            if (pastDeadline()) {
                if (journalTheRest())
                    break;
                continue;
            }
            if (groupFromJournal) {
                if (byBlock)
                    markCommitting();
                if (!source()->markPending(groupRecords)) {
                    pause(200);
                    continue;
                }
            }
            if (keptWaits() && !fromKept && !episodesApart()) {
                if (groupFromJournal) {
                    source()->notCommitted();
                    group.clear();
                }
                pause(200);
                continue;
            }
            QElapsedTimer took;
            took.start();
            if (apply()) {
                unanswered = Unanswered::None;
                const double perOp = double(took.nsecsElapsed()) / 1e6 / double(std::max<size_t>(1, applied));
                msPerOp = msPerOp > 0 ? (msPerOp + perOp) / 2 : perOp;
                if (applied < order.size())
                    putBackUnapplied();
                reportCommitted();
            } else if (abandoned) {
                // The group waits in the journal with the rest; smaller
                // groups from it may still fit in the time left.
                abandoned = false;
                if (groupFromJournal) {
                    source()->notCommitted();
                    group.clear();
                } else if (!spill()) {
                    if (journalTheRest())
                        break;
                }
            }
        }
        // Whatever could not be journaled is lost now: say so.
        const quint64 left = memCount.load() + inFlight.load();
        if (left > 0)
            AppLog::WriteAlways(QStringLiteral("Measurement writer closed with %1 operation(s) neither stored nor "
                                               "journaled.").arg(left));
        stmts.clear();
        tx.reset();
        conn.detach();
        // No journal group's commit is under way: the attachment named for
        // one has none left to land.
        if (journal->pendingEnd() <= journal->consumed() && kept->pendingEnd() <= kept->consumed()
            && QFile::exists(committingMarkPath()))
            QFile::remove(committingMarkPath());
        reachable = false;
        {
            std::lock_guard<std::mutex> lock(m);
            finished = true;
        }
        done.notify_all();
    }

    bool isClosing()
    {
        std::lock_guard<std::mutex> lock(m);
        return closing;
    }

    bool isStopping()
    {
        std::lock_guard<std::mutex> lock(m);
        return stopping;
    }
};

// --- The object -----------------------------------------------------------------

MeasurementWriter::Options MeasurementWriter::Options::FromSettings(const QString &settingsFile)
{
    Options o;
    if (settingsFile.isEmpty() || !QFileInfo::exists(settingsFile))
        return o;
    const IniFile ini(settingsFile);
    const QString s = QStringLiteral("Storage");
    auto read = [&](const char *key, int def, int lo, int hi) {
        const int v = ini.readInteger(s, QString::fromLatin1(key), def);
        return v < lo || v > hi ? def : v;
    };
    o.GroupSize = read("GroupSize", o.GroupSize, 1, 1000000);
    o.GroupDelayMs = read("GroupDelayMs", o.GroupDelayMs, 1, 60000);
    o.MemoryLimit = read("MemoryLimit", o.MemoryLimit, 1, 100000000);
    o.CloseFlushMs = read("CloseFlushMs", o.CloseFlushMs, 0, 600000);
    return o;
}

const char *MeasurementWriter::LogRowsStatement()
{
    return RowText::Statement(false);
}

QString MeasurementWriter::JournalPathFor(const QString &folder, const QString &databasePath)
{
    return MeasurementJournal::PathFor(folder, databasePath);
}

MeasurementWriter::MeasurementWriter(const QString &path, const QString &user, const QString &password,
                                     const QString &journalPath, const Options &options, QObject *parent)
    : QObject(parent), d(std::make_shared<Shared>())
{
    d->path = path;
    d->user = user;
    d->password = password;
    d->journalPath = journalPath;
    d->opt = options;
    d->owner = this;
}

MeasurementWriter::~MeasurementWriter()
{
    Stop(d->opt.CloseFlushMs);
}

void MeasurementWriter::Start()
{
    if (d->thread.joinable())
        return;
    d->thread = std::thread([s = d.get()] { s->run(); });
}

void MeasurementWriter::Enqueue(MeasurementOp op)
{
    op.enqueuedMs = nowMs();
    if (op.kind == MeasurementOp::Log || op.kind == MeasurementOp::LogOnce)
        d->enqueuedLog.fetch_add(1, std::memory_order_relaxed);
    bool notify = false;
    {
        std::lock_guard<std::mutex> lock(d->m);
        const size_t n = d->mem.size() + 1;
        d->mem.push_back(Pending{std::move(op), d->nextSeq++});
        d->memCount = n;
        notify = n == 1 || n == size_t(d->opt.GroupSize) || n == size_t(d->opt.MemoryLimit) + 1;
        if (n == 1 && d->inFlight.load() == 0 && d->journaled.load() == 0)
            QMetaObject::invokeMethod(this, [this] { emit StateChanged(); }, Qt::QueuedConnection);
    }
    if (notify)
        d->wake.notify_one();
}

namespace {
// Waits until the operations up to target are committed, or timeoutMs.
bool flushUpTo(MeasurementWriter::Shared &d, quint64 target, int timeoutMs)
{
    std::unique_lock<std::mutex> lock(d.m);
    ++d.flushWaiters;
    d.wake.notify_one();
    const auto until = Clock::now() + std::chrono::milliseconds(timeoutMs);
    bool ok = d.done.wait_until(lock, until, [&] {
        return d.finished
            || (d.loaded && d.committedSeq >= target && d.journaled.load() == 0 && d.inFlight.load() == 0);
    });
    ok = ok && d.committedSeq >= target && d.journaled.load() == 0;
    --d.flushWaiters;
    return ok;
}
} // namespace

bool MeasurementWriter::Flush(int timeoutMs)
{
    quint64 target = 0;
    {
        std::lock_guard<std::mutex> lock(d->m);
        target = d->nextSeq - 1;
    }
    const bool ok = flushUpTo(*d, target, timeoutMs);
    if (thread() == QThread::currentThread())
        deliver();
    return ok;
}

std::function<bool(int)> MeasurementWriter::FlushLater() const
{
    quint64 target = 0;
    {
        std::lock_guard<std::mutex> lock(d->m);
        target = d->nextSeq - 1;
    }
    // The shared state outlives the writer: a wait after Stop() ends at once.
    return [shared = d, target](int timeoutMs) {
        if (!shared->reachable.load() && shared->tried.load())
            return false;
        return flushUpTo(*shared, target, timeoutMs);
    };
}

void MeasurementWriter::BeginStop(int boundMs)
{
    {
        std::lock_guard<std::mutex> lock(d->m);
        const qint64 deadline = nowMs() + boundMs;
        d->stopDeadline = d->closing ? std::min(d->stopDeadline, deadline) : deadline;
        d->closing = true;
    }
    d->wake.notify_all();
}

void MeasurementWriter::Stop(int boundMs)
{
    if (!d->thread.joinable())
        return;
    {
        std::lock_guard<std::mutex> lock(d->m);
        const qint64 deadline = nowMs() + boundMs;
        d->stopDeadline = d->closing ? std::min(d->stopDeadline, deadline) : deadline;
        d->closing = true;
        d->stopping = true;
    }
    d->wake.notify_all();
    QElapsedTimer took;
    took.start();
    // The thread ends by the deadline on its own unless a call on the server
    // hangs (a stopped server process answers no request, not even the
    // detach): past the deadline and a grace, the calls are cut short, the
    // group under way fails and goes to the journal with the rest.
    {
        std::unique_lock<std::mutex> lock(d->m);
        const qint64 left = std::max<qint64>(0, d->stopDeadline - nowMs()) + kStopGraceMs;
        if (!d->done.wait_for(lock, std::chrono::milliseconds(left), [this] { return d->finished; })) {
            lock.unlock();
            d->attachment.Abort();
            AppLog::WriteAlways(QStringLiteral("Measurement database %1 did not answer while closing; its call was "
                                               "aborted.")
                                    .arg(d->path));
        }
    }
    d->thread.join();
    // What closing did with the values: an operator who finds fewer rows
    // than expected learns here that the rest waits in the journal.
    AppLog::WriteAlways(QStringLiteral("Measurement writer closed after %1 ms: %2 value(s) queued in this run, %3 "
                                       "committed; %4 operation(s) in the journal for the next start.")
                            .arg(took.elapsed())
                            .arg(d->enqueuedLog.load())
                            .arg(d->committedLog.load())
                            .arg(d->journaled.load()));
    deliver();
}

quint64 MeasurementWriter::Waiting() const
{
    return d->memCount.load() + d->journaled.load() + d->inFlight.load();
}

quint64 MeasurementWriter::InMemory() const { return d->memCount.load(); }

void MeasurementWriter::ForgetEpisodes()
{
    ++d->forgetEpisodes;
}

std::function<void()> MeasurementWriter::ForgetEpisodesLater() const
{
    return [shared = d] { ++shared->forgetEpisodes; };
}
quint64 MeasurementWriter::InJournal() const { return d->journaled.load(); }

bool MeasurementWriter::IsReachable() const { return d->reachable.load(); }
bool MeasurementWriter::HasTried() const { return d->tried.load(); }
quint64 MeasurementWriter::Committed() const { return d->committed.load(); }
quint64 MeasurementWriter::EnqueuedLogValues() const { return d->enqueuedLog.load(); }
quint64 MeasurementWriter::CommittedLogValues() const { return d->committedLog.load(); }
quint64 MeasurementWriter::RefusedLogValues() const { return d->refusedLog.load(); }
quint64 MeasurementWriter::HeldLogValues() const { return d->heldLog.load(); }
quint64 MeasurementWriter::RefusedErrorEvents() const { return d->refusedErr.load(); }
quint64 MeasurementWriter::Durable() const { return d->durable.load(); }
void StoreTally::CountHeld(int record, const QDateTime &time)
{
    // A record's values come one after another.
    if (record <= 0 || record == m_lastHeld)
        return;
    m_lastHeld = record;
    ++HeldRecords;
    std::lock_guard<std::mutex> lock(m_heldMutex);
    if (int(m_firstHeld.size()) < HeldKept)
        m_firstHeld.emplace_back(record, time);
}

std::vector<StoreTally::HeldRecord> StoreTally::FirstHeld() const
{
    std::lock_guard<std::mutex> lock(m_heldMutex);
    return m_firstHeld;
}

QString MeasurementWriter::JournalPath() const { return d->journalPath; }
const MeasurementWriter::Options &MeasurementWriter::options() const { return d->opt; }

void MeasurementWriter::deliver()
{
    QHash<int, QDateTime> latest;
    {
        std::lock_guard<std::mutex> lock(d->m);
        latest.swap(d->reports);
        d->deliverPosted = false;
    }
    if (!latest.isEmpty())
        emit Stored(latest);
}
