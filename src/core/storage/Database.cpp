#include "Database.h"

#include "AppLog.h"
#include "DatabaseShutdown.h"
#include "DatabaseSettings.h"
#include "Globals.h"
#include "LeftThreads.h"
#include "LongOperations.h"
#include "OffGuiRun.h"
#include "OperatorNotices.h"
#include "TreeColumns.h"
#include "WorkerAttachment.h"
#include "fb/Connection.h"
#include "fb/Error.h"
#include "fb/ServerSockets.h"
#include "fb/Statement.h"
#include "fb/Transaction.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTimer>

#include <QThread>

#include <atomic>
#include <cmath>
#include <limits>
#include <optional>
#include <vector>

namespace {

// Every statement the storage runs, prepared once on first use and kept
// until the connection is closed or lost.
enum Sql {
    InsertDomain,
    UpdateDomainRow,
    DeleteDomainRow,
    SelectDevice,
    CountDevice,
    InsertDevice,
    InsertDeviceWhole,
    UpdateDevice,
    DeleteDeviceRow,
    SelectChannel,
    SelectDeviceChannels,
    SelectAllChannels,
    SelectUnit,
    InsertUnit,
    CountChannel,
    InsertChannel,
    UpdateChannel,
    DeleteChannelLog,
    DeleteChannelErrors,
    DeleteLogBefore,
    DeleteErrorsBefore,
    DeleteAllDomains,
    DeleteAllErrors,
    SelectLatestOpenError,
    SqlCount
};

const char* const kSql[SqlCount] = {
    // InsertDomain
    "INSERT INTO DOMAINS (NAME, DESCRIPTION, TREE_ORDER) VALUES (?, ?, ?) RETURNING DOMAIN_IDX",
    // UpdateDomainRow
    "UPDATE DOMAINS SET NAME=?, DESCRIPTION=?, TREE_ORDER=? WHERE DOMAIN_IDX=?",
    // DeleteDomainRow
    "DELETE FROM DOMAINS WHERE DOMAIN_IDX=?",
    // SelectDevice
    "SELECT DOMAINS.NAME AS DOM_NAME, DEVICE_IDX, DOMAIN_ID, DEVICE.NAME AS DEV_NAME, NAME_SHORT,"
    " PERIOD_REQUEST, FACTORY_NUMB, RS_ADDRESS, NUMB_CHANNEL, LAST_ACTIVE, DEVICE.DESCRIPTION,"
    " COM_DOMAIN, LAST_SESSION, FACTORY_ID, DEVICE.TREE_ORDER AS DEV_TREE_ORDER"
    " FROM DEVICE INNER JOIN DOMAINS ON (DEVICE.DOMAIN_ID=DOMAINS.DOMAIN_IDX)"
    " WHERE DEVICE_IDX=?",
    // CountDevice
    "SELECT COUNT(*) FROM DEVICE WHERE DEVICE_IDX=?",
    // InsertDevice
    "INSERT INTO DEVICE (DOMAIN_ID, NAME, NAME_SHORT, DESCRIPTION, FACTORY_NUMB, RS_ADDRESS,"
    " LAST_ACTIVE, COM_DOMAIN, LAST_SESSION, PERIOD_REQUEST, NUMB_CHANNEL, TREE_ORDER)"
    " VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?) RETURNING DEVICE_IDX",
    // InsertDeviceWhole: a new device with its type, in one write
    "INSERT INTO DEVICE (DOMAIN_ID, NAME, NAME_SHORT, DESCRIPTION, FACTORY_NUMB, FACTORY_ID, RS_ADDRESS,"
    " LAST_ACTIVE, COM_DOMAIN, LAST_SESSION, PERIOD_REQUEST, NUMB_CHANNEL, TREE_ORDER)"
    " VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?) RETURNING DEVICE_IDX",
    // UpdateDevice
    "UPDATE DEVICE SET LAST_ACTIVE=?, NAME=?, NAME_SHORT=?, DESCRIPTION=?, FACTORY_ID=?,"
    " FACTORY_NUMB=?, RS_ADDRESS=?, COM_DOMAIN=?, LAST_SESSION=?, PERIOD_REQUEST=?,"
    " NUMB_CHANNEL=?, DOMAIN_ID=?, TREE_ORDER=? WHERE DEVICE_IDX=?",
    // DeleteDeviceRow
    "DELETE FROM DEVICE WHERE DEVICE_IDX=?",
    // SelectChannel: the unit comes from its MEASURE_UNIT row, or from the
    // channel's own copy when that row is missing (an old channel without
    // one would otherwise look unsaved and be inserted a second time).
    "SELECT C.CHANNEL_IDX, C.NAME, C.NAME_SHORT, C.FACTORY_NUMB, C.QUERY_PERIOD, C.ACCURACY,"
    " C.DIGITIZATION, C.DEV_CHANNEL, C.MEASURE_TYPE,"
    " COALESCE(U.MEASURE_UNIT, C.MEASURE_UNIT) AS UNIT_TEXT,"
    " COALESCE(U.MEASURE_UNIT_DSCR, C.MEASURE_UNIT_DSCR) AS QUANTITY_TEXT,"
    " C.WORKING_RANGE_HI, C.WORKING_RANGE_LO, C.DESCRIPTION, C.TREE_ORDER"
    " FROM CHANNELS C LEFT JOIN MEASURE_UNIT U ON (C.MEASURE_UNIT_ID=U.MEASURE_UNIT_IDX)"
    " WHERE C.DEVICE_ID=? AND C.DEV_CHANNEL=? ORDER BY C.TREE_ORDER, C.CHANNEL_IDX",
    // SelectDeviceChannels: the same for every channel of a device; for each
    // DEV_CHANNEL the row SelectChannel would give comes first.
    "SELECT C.CHANNEL_IDX, C.NAME, C.NAME_SHORT, C.FACTORY_NUMB, C.QUERY_PERIOD, C.ACCURACY,"
    " C.DIGITIZATION, C.DEV_CHANNEL, C.MEASURE_TYPE,"
    " COALESCE(U.MEASURE_UNIT, C.MEASURE_UNIT) AS UNIT_TEXT,"
    " COALESCE(U.MEASURE_UNIT_DSCR, C.MEASURE_UNIT_DSCR) AS QUANTITY_TEXT,"
    " C.WORKING_RANGE_HI, C.WORKING_RANGE_LO, C.DESCRIPTION, C.TREE_ORDER"
    " FROM CHANNELS C LEFT JOIN MEASURE_UNIT U ON (C.MEASURE_UNIT_ID=U.MEASURE_UNIT_IDX)"
    " WHERE C.DEVICE_ID=? ORDER BY C.DEV_CHANNEL, C.TREE_ORDER, C.CHANNEL_IDX",
    // SelectAllChannels: the same for every device at once, in no order
    // (sorting them all costs more than picking the first of each in memory)
    "SELECT C.DEVICE_ID, C.CHANNEL_IDX, C.NAME, C.NAME_SHORT, C.FACTORY_NUMB, C.QUERY_PERIOD, C.ACCURACY,"
    " C.DIGITIZATION, C.DEV_CHANNEL, C.MEASURE_TYPE,"
    " COALESCE(U.MEASURE_UNIT, C.MEASURE_UNIT) AS UNIT_TEXT,"
    " COALESCE(U.MEASURE_UNIT_DSCR, C.MEASURE_UNIT_DSCR) AS QUANTITY_TEXT,"
    " C.WORKING_RANGE_HI, C.WORKING_RANGE_LO, C.DESCRIPTION, C.TREE_ORDER"
    " FROM CHANNELS C LEFT JOIN MEASURE_UNIT U ON (C.MEASURE_UNIT_ID=U.MEASURE_UNIT_IDX)",
    // SelectUnit
    "SELECT MEASURE_UNIT_IDX FROM MEASURE_UNIT WHERE MEASURE_UNIT=? AND MEASURE_UNIT_DSCR=?",
    // InsertUnit
    "INSERT INTO MEASURE_UNIT (MEASURE_UNIT, MEASURE_UNIT_DSCR) VALUES (?, ?)"
    " RETURNING MEASURE_UNIT_IDX",
    // CountChannel
    "SELECT COUNT(*) FROM CHANNELS WHERE CHANNEL_IDX=?",
    // InsertChannel
    "INSERT INTO CHANNELS (DEVICE_ID, NAME, NAME_SHORT, FACTORY_NUMB, DEV_CHANNEL, QUERY_PERIOD,"
    " ACCURACY, DIGITIZATION, MEASURE_TYPE, MEASURE_UNIT_ID, MEASURE_UNIT, MEASURE_UNIT_DSCR,"
    " WORKING_RANGE_HI, WORKING_RANGE_LO, DESCRIPTION, TREE_ORDER)"
    " VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?) RETURNING CHANNEL_IDX",
    // UpdateChannel
    "UPDATE CHANNELS SET NAME=?, NAME_SHORT=?, FACTORY_NUMB=?, DEV_CHANNEL=?, QUERY_PERIOD=?,"
    " ACCURACY=?, DIGITIZATION=?, MEASURE_TYPE=?, MEASURE_UNIT_ID=?, MEASURE_UNIT=?,"
    " MEASURE_UNIT_DSCR=?, WORKING_RANGE_HI=?, WORKING_RANGE_LO=?, DESCRIPTION=?, TREE_ORDER=?"
    " WHERE CHANNEL_IDX=?",
    // DeleteChannelLog
    "DELETE FROM LOG WHERE CHANNEL_ID=?",
    // DeleteChannelErrors
    "DELETE FROM ERRORS_LOG WHERE CHANNEL_ID=?",
    // DeleteLogBefore
    "DELETE FROM LOG WHERE LOG_TIME<?",
    // DeleteErrorsBefore
    "DELETE FROM ERRORS_LOG WHERE ERR_END<?",
    // DeleteAllDomains
    "DELETE FROM DOMAINS",
    // DeleteAllErrors
    "DELETE FROM ERRORS_LOG",
    // SelectLatestOpenError
    "SELECT MAX(ERR_START) FROM ERRORS_LOG WHERE CHANNEL_ID=? AND ERR_END IS NULL",
};

// Checked at every opening; a change the catalogue shows made already is
// not run again (each is a metadata change with a commit of its own), and
// one that fails is ignored. The first three form a group: once one fails
// the rest of it is skipped.
struct Upgrade
{
    const char* sql;
    const char* table;
    const char* columns;  // space-separated
    enum Done { IsChar, Exists, Gone } done;
    int length;           // IsChar
};
const Upgrade kUpgradeGroup[] = {
    {"ALTER TABLE DEVICE ALTER NAME_SHORT TYPE CHAR(50)", "DEVICE", "NAME_SHORT", Upgrade::IsChar, 50},
    {"ALTER TABLE DEVICE ALTER FACTORY_NUMB TYPE CHAR(20);", "DEVICE", "FACTORY_NUMB", Upgrade::IsChar, 20},
    {"ALTER TABLE CHANNELS ALTER FACTORY_NUMB TYPE CHAR(20)", "CHANNELS", "FACTORY_NUMB", Upgrade::IsChar, 20},
};
const Upgrade kUpgradeSingles[] = {
    {"ALTER TABLE DOMAINS ADD TREE_ORDER INT", "DOMAINS", "TREE_ORDER", Upgrade::Exists, 0},
    {"ALTER TABLE DEVICE ADD TREE_ORDER INT", "DEVICE", "TREE_ORDER", Upgrade::Exists, 0},
    {"ALTER TABLE CHANNELS DROP COORDINATE_X, DROP COORDINATE_Y, DROP COORDINATE_Z, DROP DIG_ANALOG", "CHANNELS",
     "COORDINATE_X COORDINATE_Y COORDINATE_Z DIG_ANALOG", Upgrade::Gone, 0},
    {"ALTER TABLE CHANNELS ADD TREE_ORDER INT", "CHANNELS", "TREE_ORDER", Upgrade::Exists, 0},
};

// The indexes of the current shape. A database of an older installation
// lacks some, and without them the views' reads of stored values sort a
// channel's whole period and the deletions before a date read all of LOG:
// the ones it lacks are built when it is opened. An index of the same
// table, columns and direction under another name counts as there.
struct WantedIndex
{
    const char* name;
    const char* table;
    const char* columns; // comma-separated, in order
    bool descending;
};
const WantedIndex kIndexes[] = {
    {"IX_CHANNELS_DEVICE_CHANNEL", "CHANNELS", "DEVICE_ID,DEV_CHANNEL", false},
    {"IX_LOG_CHANNEL_TIME", "LOG", "CHANNEL_ID,LOG_TIME", false},
    {"IX_LOG_CHANNEL_TIME_DESC", "LOG", "CHANNEL_ID,LOG_TIME", true},
    {"IX_LOG_TIME", "LOG", "LOG_TIME", false},
    {"IX_ERRORS_LOG_OPEN", "ERRORS_LOG", "CHANNEL_ID,ERR_CODE_ID,ERR_END", false},
    {"IX_ERRORS_LOG_START", "ERRORS_LOG", "CHANNEL_ID,ERR_START", false},
    {"IX_ERRORS_LOG_END", "ERRORS_LOG", "ERR_END", false},
};

// One index as the catalogue has it.
struct IndexShape
{
    QString table;
    QString columns; // comma-separated, in order
    bool descending = false;
    bool active = true;
};

// One statement that gives the database an index it lacks.
struct IndexBuild
{
    QString name;
    QString sql;
};

// What a run of index builds came to.
struct IndexBuildOutcome
{
    QStringList built;  // "NAME (n s)"
    QStringList failed; // "NAME: reason"
    QString error;      // nothing could be built: why
};

const QString kLogOpen = QStringLiteral("An exception occured during open database.");
const QString kLogOpenDescriptions =
    QStringLiteral("An exception occured during open database Descriptions.");
const QString kLogClose = QStringLiteral("An exception occured during close the database.");
const QString kLogDomain = QStringLiteral("An exception occured during update domain info.");
const QString kLogRemoveDomain = QStringLiteral("An exception occured during remove domain info.");
const QString kLogRemoveDevice = QStringLiteral("An exception occured during remove device info.");
const QString kLogDevice = QStringLiteral("An exception occured during update device info.");
const QString kLogReadChannel = QStringLiteral("An exception occured during read channel info.");
const QString kLogChannel = QStringLiteral("An exception occured during update channel info.");
const QString kLogDeleteRecord = QStringLiteral("An exception occured during delete record.");
const QString kLogDeleteBefore = QStringLiteral("An exception occured during delete data before date");
const QString kLogDeleteAll = QStringLiteral("An exception occured during delete all data in DB");
const QString kLogReadStored = QStringLiteral("An exception occured during read the channel's stored times.");

QStringList words(std::initializer_list<const char*> list)
{
    QStringList out;
    for (const char* w : list)
        out << QString::fromLatin1(w);
    return out;
}

// Texts come back from CHAR columns blank-padded; every text is read without
// its trailing blanks.
QString text(const QVariant& v)
{
    QString s = v.toString();
    qsizetype n = s.size();
    while (n > 0 && s.at(n - 1) == QLatin1Char(' '))
        --n;
    s.truncate(n);
    return s;
}

// A floating edge truncated toward zero and kept within an int.
int truncatedEdge(const QVariant& v)
{
    const double x = v.toDouble();
    if (!std::isfinite(x))
        return 0;
    if (x >= double(std::numeric_limits<int>::max()))
        return std::numeric_limits<int>::max();
    if (x <= double(std::numeric_limits<int>::min()))
        return std::numeric_limits<int>::min();
    return int(std::trunc(x));
}

// A call of the GUI thread's connections (the main and the description one)
// that gets no answer within this bound counts as the server away: the
// window never waits longer for a server that stopped answering.
constexpr int kGuiCallBoundMs = kAttachBoundMs;

// Calls on a connection that may run long on a big database (a deletion
// of stored data) are not cut at the bound while this lives.
class UnboundedCalls
{
public:
    explicit UnboundedCalls(fb::Connection& c)
        : m_conn(c)
        , m_bound(c.callBound())
    {
        m_conn.setCallBound(0);
    }
    ~UnboundedCalls() { m_conn.setCallBound(m_bound); }
    UnboundedCalls(const UnboundedCalls&) = delete;
    UnboundedCalls& operator=(const UnboundedCalls&) = delete;

private:
    fb::Connection& m_conn;
    const int m_bound;
};

bool isRemote(const QString& path)
{
    // "host:/path", "host:C:\path"; a plain path starts with '/' or is relative.
    const qsizetype colon = path.indexOf(QLatin1Char(':'));
    return colon > 1 && !path.startsWith(QLatin1Char('/'));
}

void rollbackQuietly(fb::Transaction& tx)
{
    try {
        tx.rollback();
    } catch (const fb::Error&) {
        // The transaction is ended all the same.
    }
}

// The indexes of the tables kIndexes names, by name (expression indexes
// left out). Throws fb::Error.
QHash<QString, IndexShape> readIndexes(fb::Connection& conn)
{
    QHash<QString, IndexShape> out;
    fb::Transaction tx(conn, words({"read_committed", "read", "wait"}));
    tx.start();
    try {
        fb::Statement s(conn, tx,
                        QStringLiteral("SELECT TRIM(I.RDB$INDEX_NAME), TRIM(I.RDB$RELATION_NAME),"
                                       " COALESCE(I.RDB$INDEX_TYPE, 0), COALESCE(I.RDB$INDEX_INACTIVE, 0),"
                                       " TRIM(S.RDB$FIELD_NAME)"
                                       " FROM RDB$INDICES I JOIN RDB$INDEX_SEGMENTS S ON S.RDB$INDEX_NAME = I.RDB$INDEX_NAME"
                                       " WHERE I.RDB$RELATION_NAME IN ('CHANNELS', 'LOG', 'ERRORS_LOG')"
                                       " AND I.RDB$EXPRESSION_BLR IS NULL"
                                       " ORDER BY I.RDB$INDEX_NAME, S.RDB$FIELD_POSITION"));
        s.execute(tx);
        while (s.next()) {
            IndexShape& shape = out[s.value(0).toString()];
            shape.table = s.value(1).toString();
            shape.descending = s.value(2).toInt() == 1;
            shape.active = s.value(3).toInt() == 0;
            if (!shape.columns.isEmpty())
                shape.columns += QLatin1Char(',');
            shape.columns += s.value(4).toString();
        }
        tx.commit();
    } catch (const fb::Error&) {
        rollbackQuietly(tx);
        throw;
    }
    return out;
}

// The statements that give a database with these indexes the ones of
// kIndexes it lacks; an index of the wanted name and another shape is named
// in clash and left alone.
QList<IndexBuild> missingIndexes(const QHash<QString, IndexShape>& have, QStringList& clash)
{
    QList<IndexBuild> out;
    for (const WantedIndex& w : kIndexes) {
        const QString name = QString::fromLatin1(w.name);
        const QString table = QString::fromLatin1(w.table);
        const QString columns = QString::fromLatin1(w.columns);
        bool there = false;
        for (const IndexShape& shape : have)
            there = there
                    || (shape.active && shape.table == table && shape.columns == columns
                        && shape.descending == w.descending);
        if (there)
            continue;
        const auto same = have.constFind(name);
        if (same == have.cend()) {
            out.append({name, QStringLiteral("CREATE %1INDEX %2 ON %3 (%4)")
                                  .arg(w.descending ? QStringLiteral("DESCENDING ") : QString(), name, table,
                                       QString(columns).replace(QLatin1Char(','), QStringLiteral(", ")))});
        } else if (same->table == table && same->columns == columns && same->descending == w.descending) {
            // Switched off by hand (or by a restore that could not build it).
            out.append({name, QStringLiteral("ALTER INDEX %1 ACTIVE").arg(name)});
        } else {
            clash << name;
        }
    }
    return out;
}

// Runs the builds on an attachment of their own, each in a transaction of
// its own (the index is built at its commit, as long as the table's rows
// take, so no call is cut for taking long); the program's close aborts the
// one under way. For a thread other than the GUI thread.
IndexBuildOutcome buildIndexes(const AttachParams& target, const QList<IndexBuild>& builds, std::atomic<int>& done)
{
    IndexBuildOutcome out;
    try {
        WorkerAttachment attachment({}, WorkerAttachment::Follows::Nothing);
        attachment.Ensure(target);
        fb::Connection& conn = attachment.Connection();
        const std::shared_ptr<fb::Connection::Canceller> canceller = conn.canceller();
        std::atomic<bool> stopped{false};
        const LongOperations::Registration closing([canceller, &stopped] {
            stopped = true;
            if (canceller)
                canceller->abort();
        });
        for (const IndexBuild& b : builds) {
            if (stopped)
                break;
            QElapsedTimer took;
            took.start();
            fb::Transaction tx(conn);
            try {
                conn.executeImmediate(tx, b.sql);
                tx.commit();
                out.built << QStringLiteral("%1 (%2 s)").arg(b.name).arg(took.elapsed() / 1000.0, 0, 'f', 1);
            } catch (const fb::Error& e) {
                rollbackQuietly(tx);
                out.failed << b.name + QStringLiteral(": ") + e.message();
                if (stopped || e.isConnectionLost())
                    break;
            }
            ++done;
        }
    } catch (const fb::Error& e) {
        out.error = e.message();
    }
    return out;
}

} // namespace

struct Database::Private
{
    fb::Connection conn;
    fb::Transaction defaultTx{conn, words({"concurrency", "wait"})};
    fb::Transaction channelLogTx{conn, words({"read_committed", "read", "wait"})};
    fb::Transaction domainLoadTx{conn, words({"concurrency", "read", "wait"})};
    // Reads of device and channel rows; kept open across a network load.
    fb::Transaction rowReadTx{conn, words({"read_committed", "read", "wait"})};
    int networkLoads = 0;
    // During a network load: the channel rows, by device and DEV_CHANNEL,
    // read at once on the first ask; a device whose rows were stored since
    // is read again on its own.
    bool allChannelsRead = false;
    QHash<int, QHash<int, ChannelRow>> loadedChannels;
    fb::Transaction reportTx{conn, words({"read_committed", "read", "wait"})};
    fb::Transaction reportSnapshotTx{conn, words({"concurrency", "read", "wait"})};
    fb::Statement workQuery{conn};
    fb::Statement secondQuery{conn};
    fb::Statement command{conn};
    fb::Connection descConn;
    fb::Transaction descTx{descConn, words({"concurrency", "wait"})};
    std::vector<fb::Statement> statements;

    bool open = false; // the main connection exists (attached or being re-attached)
    QString path;      // as attached, after the network-path rewrite
    QString openError; // the engine's reason the last Open failed
    bool openServerAway = false; // ... and it was the server that did not answer
    bool openShutDown = false;   // ... or the database was shut down
    QString lossReason; // the engine's reason the main connection was last lost
    QString rowWriteError; // why the last write of a tree row stored nothing
    Database::OpenFailure failure = Database::OpenFailure::None;
    QString failedPath; // the database the last Open could not open
    QString user;
    QString password;

    // Outage handling.
    bool lost = false;
    QElapsedTimer lostFor;
    int reconnectMs = 5000;
    std::unique_ptr<QTimer> reconnectTimer;
    // While the opening builds the indexes the database lacks: how many of
    // how many (0 of 0: none is being built).
    std::atomic<int> indexesBuilt{0};
    int indexesToBuild = 0;
    // The reconnect probe's thread while one runs, and its answer
    // (-1 under way, 0 away, 1 reachable).
    QThread* probeThread = nullptr;
    std::shared_ptr<std::atomic<int>> probeAnswer;
    AttachParams probeTarget;
    // The description connection as last attached, and its outage.
    QString descPath;
    QString descUser;
    QString descPassword;
    bool descLost = false;
    QElapsedTimer descLostFor;
    int closeMs = MeasurementWriter::Options().CloseFlushMs; // the close bound of the writer last made

    // The writer of measurements and episodes while open, its options, and
    // what the writers before it refused.
    std::unique_ptr<MeasurementWriter> writer;
    std::optional<MeasurementWriter::Options> writerOptions;
    StoreEvents events;
    ConnectionEvents connections;
    quint64 refusedLog = 0;
    quint64 refusedErr = 0;

    Private()
    {
        statements.reserve(SqlCount);
        for (int i = 0; i < SqlCount; ++i)
            statements.emplace_back(conn);
        // The watch's thread only posts; the loss is handled here.
        const auto cut = [this] {
            QMetaObject::invokeMethod(&connections, [this] { noticeCut(); }, Qt::QueuedConnection);
        };
        conn.setOnCallCut(cut);
        descConn.setOnCallCut(cut);
    }

    // Not after a call was cut at its bound: that attachment is gone on the
    // server's side, whatever the client still holds (the loss is told to
    // this thread and logged a moment later).
    bool connected() const { return open && !lost && conn.isConnected() && !conn.callBoundPassed(); }

    fb::Statement& stmt(Sql id, fb::Transaction& tx)
    {
        fb::Statement& s = statements[size_t(id)];
        if (!s.isPrepared())
            s.prepare(tx, QString::fromLatin1(kSql[id]));
        return s;
    }

    // Runs work in the default transaction and commits it. When the
    // transaction was idle it is started and committed (rolled back on any
    // failure, a failed commit included). When another unit keeps it active
    // with its own cursors, the work is committed retaining, so those stay open.
    template<class Work>
    void inTransaction(Work&& work)
    {
        fb::Transaction& tx = defaultTx;
        const bool own = !tx.isActive();
        if (own)
            tx.start();
        try {
            work(tx);
            if (own)
                tx.commit();
            else
                tx.commitRetaining();
        } catch (...) {
            if (own) {
                rollbackQuietly(tx);
            } else {
                try {
                    tx.rollbackRetaining();
                } catch (const fb::Error&) {
                    rollbackQuietly(tx);
                }
            }
            throw;
        }
    }

    // After a failed operation: a connection that is gone is dropped and
    // re-attached on a timer; anything else leaves the connection as it is.
    void checkConnection(const fb::Error& e)
    {
        if (!open || lost)
            return;
        if (e.isConnectionLost() || !conn.ping())
            connectionLost(e);
    }

    void connectionLost(const fb::Error& e)
    {
        lost = true;
        lostFor.start();
        // Asked before the detach: the next attach forgets it.
        const bool cut = conn.callBoundPassed();
        conn.detach(); // the statements lose their preparation, transactions end
        lossReason = cut ? QStringLiteral("the server did not answer within %1 ms").arg(conn.callBound())
                         : e.serverText().isEmpty() ? e.message() : e.serverText();
        AppLog::WriteAlways(
            QStringLiteral("Connection to the measurement database %1 lost (%2); trying again every %3 s.")
                .arg(path, lossReason)
                .arg(reconnectMs / 1000.0));
        startReconnect();
    }

    // The description connection's call was cut at its bound: it is
    // attached again on the timer, as the main one is.
    void descriptionLost()
    {
        descLost = true;
        descLostFor.start();
        const QString reason = QStringLiteral("the server did not answer within %1 ms").arg(descConn.callBound());
        descConn.detach();
        AppLog::WriteAlways(
            QStringLiteral("Connection to the description database %1 lost (%2); trying again every %3 s.")
                .arg(descPath, reason)
                .arg(reconnectMs / 1000.0));
        startReconnect();
    }

    // A call cut at its bound (told by the connection's watch, queued to
    // this thread) is a loss like any other, even where its caller
    // swallowed the error: logged, and attached again on the timer.
    void noticeCut()
    {
        if (open && !lost && conn.isConnected() && conn.callBoundPassed())
            connectionLost(fb::Error(QStringLiteral("the server does not answer")));
        if (!descLost && descConn.isConnected() && descConn.callBoundPassed())
            descriptionLost();
    }

    void startReconnect()
    {
        if (!reconnectTimer) {
            reconnectTimer = std::make_unique<QTimer>();
            QObject::connect(reconnectTimer.get(), &QTimer::timeout,
                             [this] { tryReconnect(); });
        }
        if (!reconnectTimer->isActive())
            reconnectTimer->start(reconnectMs);
    }

    // One reconnect attempt, for the main connection first, then for the
    // description connection. The attach is first tried on a thread of its
    // own (bounded, as every worker's attach), so an unreachable host does
    // not freeze the GUI; only once it succeeded is the connection attached
    // here. The probe's end brings the next look at once.
    void tryReconnect()
    {
        const bool mainLost = open && lost;
        if (!mainLost && !descLost) {
            stopReconnect();
            return;
        }
        const AttachParams target = mainLost ? AttachParams{path, user, password}
                                             : AttachParams{descPath, descUser, descPassword};
        if (probeThread && !(probeTarget == target))
            letProbeGo(); // asked for the other connection
        if (!probeThread) {
            probeAnswer = std::make_shared<std::atomic<int>>(-1);
            probeTarget = target;
            probeThread = QThread::create([answer = probeAnswer, target] {
                try {
                    WorkerAttachment probe({}, WorkerAttachment::Follows::Nothing);
                    probe.Ensure(target);
                    // Taken for single-user maintenance meanwhile: the main
                    // connection would be the one attachment it admits.
                    DatabaseShutdown::RefuseSingleUser(probe.Connection(), target.Path);
                    probe.Detach();
                    *answer = 1;
                } catch (const fb::Error&) {
                    *answer = 0;
                }
            });
            probeThread->setObjectName(QStringLiteral("DatabaseReconnect"));
            QObject::connect(probeThread, &QThread::finished, reconnectTimer.get(), [this] { tryReconnect(); });
            probeThread->start();
            return;
        }
        if (!probeThread->isFinished())
            return; // still trying; looked at again when it ends
        const bool reachable = probeAnswer->load() == 1;
        letProbeGo();
        if (!reachable)
            return;
        // Attached here, now that the probe got through.
        const auto attachAgain = [&target](fb::Connection& c, const char* which, const QElapsedTimer& since) {
            try {
                c.attachWithin(target.Path, target.User, target.Password, kAttachBoundMs);
            } catch (const fb::Error&) {
                return false;
            }
            AppLog::WriteAlways(QStringLiteral("Connection to the %1 database %2 restored after %3 s without it.")
                                    .arg(QLatin1String(which), target.Path)
                                    .arg(since.elapsed() / 1000));
            return true;
        };
        if (mainLost) {
            if (!attachAgain(conn, "measurement", lostFor))
                return;
            lost = false;
            // What the views could not read while it was away is read again.
            emit connections.Restored();
        } else {
            if (!attachAgain(descConn, "description", descLostFor))
                return;
            descLost = false;
        }
        if (!(open && lost) && !descLost)
            stopReconnect();
        else
            QTimer::singleShot(0, reconnectTimer.get(), [this] { tryReconnect(); }); // the other one at once
    }

    void stopReconnect()
    {
        if (reconnectTimer)
            reconnectTimer->stop();
    }

    // The probe's thread is freed, or taken over by LeftThreads while it is
    // still in its bounded attach; its answer is no longer asked for.
    void letProbeGo()
    {
        if (!probeThread)
            return;
        QObject::disconnect(probeThread, nullptr, reconnectTimer.get(), nullptr);
        if (probeThread->isFinished())
            delete probeThread;
        else
            LeftThreads::Adopt(probeThread);
        probeThread = nullptr;
        probeAnswer.reset();
    }

    bool enqueue(MeasurementOp::Kind kind, int channel, quint16 code, const QDateTime& time, double value,
                 float edge, std::shared_ptr<StoreTally> tally = {}, int record = 0)
    {
        if (!writer)
            return false;
        MeasurementOp op;
        op.kind = kind;
        op.channel = channel;
        op.code = code;
        op.time = time;
        op.value = value;
        op.edge = edge;
        op.tally = std::move(tally);
        op.record = record;
        writer->Enqueue(std::move(op));
        return true;
    }

    // A deletion must not be followed by values queued before it: those are
    // committed first, for as long as closing may take at most.
    void settleWrites()
    {
        if (!writer)
            return;
        forgetEpisodes();
        if (writer->IsReachable() || !writer->HasTried())
            writer->Flush(writer->options().CloseFlushMs);
    }

    // Episodes a deletion takes must not be taken for open afterwards: told
    // before it (for the groups committed meanwhile) and after it.
    void forgetEpisodes()
    {
        if (writer)
            writer->ForgetEpisodes();
    }

    void startWriter()
    {
        MeasurementWriter::Options o = writerOptions ? *writerOptions
                                                     : MeasurementWriter::Options::FromSettings(Globals::SettingsFile);
        o.ReconnectMs = reconnectMs;
        closeMs = o.CloseFlushMs;
        const QString folder = Globals::SettingsDir.isEmpty() ? Globals::SettingsFolder() : Globals::SettingsDir;
        writer = std::make_unique<MeasurementWriter>(path, user, password,
                                                     MeasurementWriter::JournalPathFor(folder, path), o);
        QObject::connect(writer.get(), &MeasurementWriter::Stored, &events, &StoreEvents::Stored);
        QObject::connect(writer.get(), &MeasurementWriter::StateChanged, &events, &StoreEvents::StateChanged);
        writer->Start();
    }

    // A read of tree rows in a read-only transaction (the one a network load
    // keeps open, else one of its own): false with the log line on failure.
    template<class Work>
    bool readRows(const QString& logLine, Work&& work)
    {
        fb::Transaction& tx = rowReadTx;
        const bool own = !tx.isActive();
        try {
            if (own)
                tx.start();
            work(tx);
            if (own)
                tx.commit();
            return true;
        } catch (const fb::Error& e) {
            if (own)
                rollbackQuietly(tx);
            AppLog::Write(logLine);
            checkConnection(e);
            return false;
        }
    }

    // A write of the tree or a deletion: false with the log line on failure.
    template<class Work>
    bool write(const QString& logLine, Work&& work)
    {
        try {
            inTransaction(std::forward<Work>(work));
            return true;
        } catch (const fb::Error& e) {
            AppLog::Write(logLine);
            checkConnection(e);
            return false;
        }
    }

    // A write of domain, device or channel rows: refused before the server
    // when a text is longer than its column (overlong names it), and why it
    // stored nothing kept for LastRowWriteError().
    template <typename Work>
    bool writeRow(const QString& logLine, const QString& overlong, int length, Work&& work)
    {
        rowWriteError.clear();
        if (!overlong.isEmpty()) {
            rowWriteError = LangText(QStringLiteral("TreeEdit"), QStringLiteral("MsgColumnTooLong"),
                                     QStringLiteral("%1 длиннее %2 символов"))
                                .arg(overlong)
                                .arg(length);
            AppLog::Write(logLine + QStringLiteral(" %1 is longer than %2 characters.").arg(overlong).arg(length));
            return false;
        }
        if (!connected()) {
            rowWriteError = LangText(QStringLiteral("TreeEdit"), QStringLiteral("MsgNoDatabaseConnection"),
                                     QStringLiteral("нет соединения с базой данных"));
            return false;
        }
        try {
            inTransaction(std::forward<Work>(work));
            return true;
        } catch (const fb::Error& e) {
            rowWriteError = e.serverText().isEmpty() ? e.message() : e.serverText();
            AppLog::Write(logLine + QLatin1Char(' ') + e.message());
            checkConnection(e);
            return false;
        }
    }

    // The device's row inserted (a new key in newId) or updated inside tx;
    // false when it has no domain yet and a row to keep (nothing written).
    bool storeDevice(fb::Transaction& tx, const DeviceRow& device, int& newId)
    {
        const QString comDomain = device.Kind == QLatin1String("COM") ? device.PortName : device.Kind;
        fb::Statement& count = stmt(CountDevice, tx);
        count.execute(tx, {device.DEVICE_IDX});
        const bool exists = count.next() && count.value(0).toLongLong() > 0;
        count.close();
        const QDateTime now = QDateTime::currentDateTime();
        if (!exists) {
            const int domainId = device.ParentDomainIdx != 0 ? device.ParentDomainIdx : device.DOMAIN_ID;
            fb::Statement& s = stmt(InsertDevice, tx);
            s.execute(tx, {domainId, device.NAME, device.NAME_SHORT, device.DESCRIPTION, device.FACTORY_NUMB,
                           device.RS_ADDRESS, now, comDomain, device.LAST_SESSION, device.PERIOD_REQUEST,
                           device.NUMB_CHANNEL, device.TREE_ORDER});
            if (!s.next())
                throw fb::Error(QStringLiteral("insert device: no key returned"));
            newId = s.value(0).toInt();
            return true;
        }
        // A device not yet given a domain is not written over its row.
        if (device.DOMAIN_ID == 0)
            return false;
        stmt(UpdateDevice, tx)
            .execute(tx, {now, device.NAME, device.NAME_SHORT, device.DESCRIPTION, device.FACTORY_ID,
                          device.FACTORY_NUMB, device.RS_ADDRESS, comDomain, device.LAST_SESSION,
                          device.PERIOD_REQUEST, device.NUMB_CHANNEL, device.DOMAIN_ID, device.TREE_ORDER,
                          device.DEVICE_IDX});
        return true;
    }

    // The channel's unit row (added when the pair is new), then the channel
    // inserted (a new key in newId) or updated, inside tx.
    void storeChannel(fb::Transaction& tx, const ChannelRow& channel, int& newId)
    {
        fb::Statement& unit = stmt(SelectUnit, tx);
        unit.execute(tx, {channel.MEASURE_UNIT, channel.MEASURE_UNIT_DSCR});
        int unitId = 0;
        if (unit.next()) {
            unitId = unit.value(0).toInt();
            unit.close();
        } else {
            fb::Statement& add = stmt(InsertUnit, tx);
            add.execute(tx, {channel.MEASURE_UNIT, channel.MEASURE_UNIT_DSCR});
            if (!add.next())
                throw fb::Error(QStringLiteral("insert unit: no key returned"));
            unitId = add.value(0).toInt();
        }

        fb::Statement& count = stmt(CountChannel, tx);
        count.execute(tx, {channel.CHANNEL_ID});
        const bool exists = count.next() && count.value(0).toLongLong() > 0;
        count.close();
        if (!exists) {
            fb::Statement& s = stmt(InsertChannel, tx);
            s.execute(tx, {channel.DEVICE_ID, channel.NAME, channel.NAME_SHORT, channel.FACTORY_NUMB,
                           channel.DEV_CHANNEL, channel.QUERY_PERIOD, double(channel.ACCURACY),
                           channel.DIGITIZATION, channel.MEASURE_TYPE, unitId, channel.MEASURE_UNIT,
                           channel.MEASURE_UNIT_DSCR, double(channel.WORKING_RANGE_HI),
                           double(channel.WORKING_RANGE_LO), channel.DESCRIPTION, channel.TREE_ORDER});
            if (!s.next())
                throw fb::Error(QStringLiteral("insert channel: no key returned"));
            newId = s.value(0).toInt();
            return;
        }
        stmt(UpdateChannel, tx)
            .execute(tx, {channel.NAME, channel.NAME_SHORT, channel.FACTORY_NUMB, channel.DEV_CHANNEL,
                          channel.QUERY_PERIOD, double(channel.ACCURACY), channel.DIGITIZATION,
                          channel.MEASURE_TYPE, unitId, channel.MEASURE_UNIT, channel.MEASURE_UNIT_DSCR,
                          double(channel.WORKING_RANGE_HI), double(channel.WORKING_RANGE_LO),
                          channel.DESCRIPTION, channel.TREE_ORDER, channel.CHANNEL_ID});
    }

    void runUpgrade()
    {
        // The columns the upgrade looks at: "TABLE.COLUMN" -> (type, length).
        QHash<QString, QPair<int, int>> shape;
        bool known = false;
        {
            fb::Transaction tx(conn, words({"read_committed", "read", "wait"}));
            try {
                tx.start();
                fb::Statement s(conn, tx,
                                QStringLiteral("SELECT TRIM(R.RDB$RELATION_NAME), TRIM(R.RDB$FIELD_NAME), F.RDB$FIELD_TYPE,"
                                               " F.RDB$CHARACTER_LENGTH FROM RDB$RELATION_FIELDS R"
                                               " JOIN RDB$FIELDS F ON F.RDB$FIELD_NAME = R.RDB$FIELD_SOURCE"
                                               " WHERE R.RDB$RELATION_NAME IN ('DOMAINS', 'DEVICE', 'CHANNELS')"));
                s.execute(tx);
                while (s.next())
                    shape.insert(s.value(0).toString() + QLatin1Char('.') + s.value(1).toString(),
                                 {s.value(2).toInt(), s.value(3).toInt()});
                tx.commit();
                known = true;
            } catch (const fb::Error&) {
                rollbackQuietly(tx);  // not known: every statement is tried
            }
        }
        auto done = [&](const Upgrade& u) {
            if (!known)
                return false;
            const QStringList columns = QString::fromLatin1(u.columns).split(QLatin1Char(' '));
            const QString table = QString::fromLatin1(u.table) + QLatin1Char('.');
            switch (u.done) {
            case Upgrade::IsChar: {
                const auto it = shape.constFind(table + columns.first());
                return it != shape.cend() && it->first == 14 && it->second == u.length;  // 14: CHAR
            }
            case Upgrade::Exists:
                return shape.contains(table + columns.first());
            case Upgrade::Gone:
                for (const QString& c : columns)
                    if (shape.contains(table + c))
                        return false;
                return true;
            }
            return false;
        };
        auto run = [this](const char* sql) {
            fb::Transaction tx(conn);
            try {
                conn.executeImmediate(tx, QString::fromLatin1(sql));
                tx.commit();
                return true;
            } catch (const fb::Error&) {
                rollbackQuietly(tx);
                return false;
            }
        };
        for (const Upgrade& u : kUpgradeGroup)
            if (!done(u) && !run(u.sql))
                break;
        for (const Upgrade& u : kUpgradeSingles)
            if (!done(u))
                run(u.sql);
        upgradeIndexes();
    }

    // The indexes of the current shape that the database lacks are built
    // before the writer starts (a build holds the table's writes until its
    // commit), on an attachment of their own, while the GUI thread paints
    // and serves its events and the status bar says what is being built.
    void upgradeIndexes()
    {
        QHash<QString, IndexShape> have;
        try {
            have = readIndexes(conn);
        } catch (const fb::Error& e) {
            AppLog::Write(QStringLiteral("The indexes of the measurement database could not be read: ") + e.message());
            return;
        }
        QStringList clash;
        const QList<IndexBuild> builds = missingIndexes(have, clash);
        for (const QString& name : clash)
            AppLog::WriteAlways(QStringLiteral("The measurement database %1 has an index %2 of another shape than the "
                                               "program's: it is left as it is.")
                                    .arg(path, name));
        if (builds.isEmpty())
            return;
        QStringList names;
        for (const IndexBuild& b : builds)
            names << b.name;
        AppLog::WriteAlways(QStringLiteral("The measurement database %1 lacks %2 index(es) of the current shape (%3): "
                                           "building them now, once. On a large database this takes minutes; the "
                                           "network is loaded when they are built.")
                                .arg(path)
                                .arg(builds.size())
                                .arg(names.join(QStringLiteral(", "))));
        indexesBuilt = 0;
        indexesToBuild = int(builds.size());
        emit events.StateChanged();
        QElapsedTimer took;
        took.start();
        const AttachParams target{path, user, password};
        const IndexBuildOutcome out =
            RunAwayFromGui([&target, &builds, this] { return buildIndexes(target, builds, indexesBuilt); });
        indexesToBuild = 0;
        emit events.StateChanged();
        const QString seconds = QString::number(took.elapsed() / 1000.0, 'f', 1);
        if (!out.built.isEmpty())
            AppLog::WriteAlways(QStringLiteral("Indexes of the measurement database %1 built in %2 s: %3.")
                                    .arg(path, seconds, out.built.join(QStringLiteral(", "))));
        QStringList failed = out.failed;
        if (!out.error.isEmpty())
            failed << out.error;
        for (const QString& f : std::as_const(failed))
            AppLog::WriteAlways(QStringLiteral("An index of the measurement database %1 was not built (%2); the "
                                               "database works without it, its views read slower, and the next "
                                               "opening builds it.")
                                    .arg(path, f));
        const QString section = QStringLiteral("OperatorNotices");
        OperatorNotices::Post(QStringLiteral("indexes:") + path,
                              failed.isEmpty()
                                  ? LangText(section, QStringLiteral("MsgIndexesBuilt"),
                                             QStringLiteral("База данных %1 была создана прежней версией программы: "
                                                            "при этом запуске для неё построены индексы (%2), за %3 с. "
                                                            "Это делается один раз."))
                                        .arg(path, names.join(QStringLiteral(", ")), seconds)
                                  : LangText(section, QStringLiteral("MsgIndexesNotBuilt"),
                                             QStringLiteral("Индексы базы данных %1 построены не все: %2. База работает "
                                                            "и без них, но просмотр сохранённых значений медленнее; "
                                                            "следующий запуск построит их снова."))
                                        .arg(path, failed.join(QStringLiteral("; "))));
    }

    bool attachMain(const QString& path0)
    {
        // Bounded as the writer's attach is: the window is being made on
        // this thread, and a host that drops packets would otherwise hold it
        // for the system's TCP time-out before safe mode could say so.
        const int bound = kAttachBoundMs;
        const auto attach = [this, bound](const QString& target) {
            try {
                conn.attachWithin(target, user, password, bound);
                // A database someone keeps for single-user maintenance:
                // this attachment would be the only one it admits.
                conn.setCallBound(isRemote(target) ? kGuiCallBoundMs : 0);
                DatabaseShutdown::RefuseSingleUser(conn, target);
                path = target;
                return true;
            } catch (const fb::Error& e) {
                // A question cut at its bound: the server did not answer.
                openServerAway = e.isServerUnreachable() || conn.callBoundPassed();
                conn.detach();
                openError = e.message();
                openShutDown = e.isDatabaseShutDown();
                return false;
            }
        };
        if (attach(path0))
            return true;
        const QString remote = Database::NetworkPathToRemote(path0);
        return remote != path0 && attach(remote);
    }
};

Database::Database()
    : d(std::make_unique<Private>())
{
}

Database::~Database()
{
    Close();
    // The watches end before what they post to goes.
    d->conn.setOnCallCut({});
    d->descConn.setCallBound(0);
    d->descConn.setOnCallCut({});
    d->descConn.detach();
}

// --- Connection, opening and upgrade ---------------------------------------

int Database::Open()
{
    return Open(DatabaseSettings::Path(), DatabaseSettings::User(), DatabaseSettings::Password(),
                Globals::DescriptorsPath);
}

int Database::Open(const QString& path, const QString& user, const QString& password,
                   const QString& descriptorsPath)
{
    if (d->open)
        return 0;
    // Workers may attach again, to the file in place now.
    WorkerAttachment::Reopened();
    d->user = user;
    d->password = password;
    d->openError.clear();
    d->openServerAway = false;
    d->openShutDown = false;
    d->lossReason.clear();
    d->failure = OpenFailure::None;
    d->failedPath.clear();
    if (!d->attachMain(path)) {
        d->failure = OpenFailure::Measurement;
        d->failedPath = path;
        AppLog::Write(kLogOpen);
        Close();
        d->user.clear();
        d->password.clear();
        return 0;
    }
    d->open = true;
    d->lost = false;
    // From the upgrade check on, no call of this thread waits for the server
    // past the bound (the attach has its own).
    d->conn.setCallBound(isRemote(d->path) ? kGuiCallBoundMs : 0);
    d->runUpgrade();
    d->startWriter();
    // The store is open now: whatever shows its state looks again.
    emit d->events.StateChanged();

    if (!isRemote(descriptorsPath) && !QFileInfo(descriptorsPath).isFile()) {
        d->failure = OpenFailure::DescriptionsMissing;
        d->failedPath = descriptorsPath;
        AppLog::Write(kLogOpenDescriptions);
        return 0;
    }
    // A description database that exists but cannot be opened is noticed by
    // the description model when it reads.
    d->descConn.detach();
    d->descLost = false;
    d->descPath = descriptorsPath;
    d->descUser = user;
    d->descPassword = password;
    try {
        d->descConn.attachWithin(descriptorsPath, user, password, kAttachBoundMs);
        d->descConn.setCallBound(isRemote(descriptorsPath) ? kGuiCallBoundMs : 0);
    } catch (const fb::Error& e) {
        // Devices then get no description and no channels: the operator
        // must know why.
        AppLog::WriteAlways(QStringLiteral("The description database %1 cannot be opened: %2")
                                .arg(descriptorsPath, e.message()));
        OperatorNotices::Post(QStringLiteral("descriptors:") + descriptorsPath,
                              LangText(QStringLiteral("OperatorNotices"), QStringLiteral("MsgDescriptorsUnreadable"),
                                       QStringLiteral("База описаний приборов %1 не открывается: %2. "
                                                      "Приборы не получат каналов и не будут опрашиваться."))
                                  .arg(descriptorsPath, e.message()));
    }
    return 1;
}

Database::NetworkLoad::NetworkLoad(Database& db) : m_db(db)
{
    Private& d = *m_db.d;
    if (d.networkLoads++ > 0)
        return;
    d.allChannelsRead = false;
    d.loadedChannels.clear();
    if (!d.connected() || d.rowReadTx.isActive())
        return;
    try {
        d.rowReadTx.start();
    } catch (const fb::Error& e) {
        // Each read then runs on its own, as without the scope.
        d.checkConnection(e);
    }
}

Database::NetworkLoad::~NetworkLoad()
{
    Private& d = *m_db.d;
    if (--d.networkLoads > 0)
        return;
    d.allChannelsRead = false;
    d.loadedChannels.clear();
    if (!d.rowReadTx.isActive())
        return;
    try {
        d.rowReadTx.commit();
    } catch (const fb::Error&) {
        rollbackQuietly(d.rowReadTx);
    }
}

bool Database::BuildingIndexes(int& built, int& total) const
{
    total = d->indexesToBuild;
    built = d->indexesBuilt.load();
    return total > 0;
}

QString Database::OpenError() const
{
    return d->openError;
}

void Database::BeginClose()
{
    if (d->writer)
        d->writer->BeginStop(d->writer->options().CloseFlushMs);
}

Database::OpenFailure Database::LastOpenFailure() const
{
    return d->failure;
}

bool Database::OpenServerAway() const
{
    return d->failure == OpenFailure::Measurement && d->openServerAway;
}

bool Database::OpenShutDown() const
{
    return d->failure == OpenFailure::Measurement && d->openShutDown;
}

QString Database::FailedPath() const
{
    return d->failedPath;
}

int Database::Close()
{
    if (!d->open)
        return 1;
    int result = 1;
    // One bound for the whole close: a server that hangs holds each step
    // to it, and steps that follow one that used it up get a second each
    // (the workers and the main connection let go in milliseconds when the
    // server answers). A server the main connection found away (no answer
    // within the bound) is not waited for again: what the writer holds goes
    // to its journal at once, and the workers are cut at once, so the GUI
    // thread does not wait out each close bound on a server that does not
    // answer.
    QElapsedTimer closing;
    closing.start();
    const auto left = [this, &closing] { return int(std::max<qint64>(1000, d->closeMs - closing.elapsed())); };
    if (d->writer) {
        d->writer->Stop(d->lost ? 0 : d->writer->options().CloseFlushMs);
        d->refusedLog += d->writer->RefusedLogValues();
        d->refusedErr += d->writer->RefusedErrorEvents();
        d->writer.reset();
        emit d->events.StateChanged();
    }
    d->stopReconnect();
    d->letProbeGo();
    // Every other attachment to this database (the chart fill, the client
    // read, a report, a deletion, a copy) ends before the file may be
    // replaced, and none is made until the next Open.
    if (!WorkerAttachment::ReleaseAll(d->path, d->lost ? 0 : left())) {
        AppLog::WriteAlways(QStringLiteral("The database %1 closed while a worker did not let it go.").arg(d->path));
        result = 0;
    }
    {
        // A server that stopped answering would hold this thread in the
        // commit or the detach: past the bound the attachment is aborted.
        const fb::CallDeadline bound(d->conn, left());
        // Work another unit left in the default transaction is kept, as a
        // disconnect would commit it.
        if (d->defaultTx.isActive() && d->conn.isConnected()) {
            try {
                d->defaultTx.commit();
            } catch (const fb::Error&) {
                rollbackQuietly(d->defaultTx);
                AppLog::Write(kLogClose);
                result = 0;
            }
        }
        if (d->rowReadTx.isActive())
            rollbackQuietly(d->rowReadTx);  // read only: nothing to lose
        d->conn.detach();
    }
    // The watching threads end with the database.
    d->conn.setCallBound(0);
    d->open = false;
    d->lost = false;
    d->path.clear();
    return result;
}

int Database::TestConnection(const QString& path, const QString& user, const QString& password)
{
    // One bound for both tries: the dialog that asks waits for the answer.
    // Settings being tried, not the open database: its closing does not
    // concern the test.
    QElapsedTimer clock;
    clock.start();
    WorkerAttachment test({}, WorkerAttachment::Follows::Nothing);
    try {
        test.Ensure({path, user, password}, kAttachBoundMs);
        return 1;
    } catch (const fb::Error&) {
    }
    const QString remote = NetworkPathToRemote(path);
    if (remote == path || clock.elapsed() >= kAttachBoundMs)
        return 0;
    try {
        test.Ensure({remote, user, password}, int(kAttachBoundMs - clock.elapsed()));
        return 1;
    } catch (const fb::Error&) {
        return 0;
    }
}

QString Database::NetworkPathToRemote(const QString& path)
{
    if (!path.startsWith(QLatin1String("\\\\")))
        return path;
    const QString rest = path.mid(2);
    const qsizetype hostEnd = rest.indexOf(QLatin1Char('\\'));
    if (hostEnd < 0)
        return path;
    const QString host = rest.left(hostEnd);
    const qsizetype shareEnd = rest.indexOf(QLatin1Char('\\'), hostEnd + 1);
    const QString share = shareEnd < 0 ? rest.mid(hostEnd + 1) : rest.mid(hostEnd + 1, shareEnd - hostEnd - 1);
    const QString tail = shareEnd < 0 ? QString() : rest.mid(shareEnd);
    return host + QLatin1Char(':') + share + QLatin1Char(':') + tail;
}

bool Database::IsOpen() const { return d->open; }
bool Database::IsConnected() const { return d->connected(); }
bool Database::IsDescriptionOpen() const { return d->descConn.isConnected(); }
QString Database::ConnectedPath() const { return d->path; }

fb::Connection& Database::MainConnection() { return d->conn; }
QString Database::ConnectedUser() const { return d->user; }
QString Database::ConnectedPassword() const { return d->password; }
AttachParams Database::Attachment() const { return {ConnectedPath(), ConnectedUser(), ConnectedPassword()}; }

std::function<void()> Database::SettleLater() const
{
    if (!d->writer)
        return {};
    const int bound = d->writer->options().CloseFlushMs;
    return [flush = d->writer->FlushLater(), forget = d->writer->ForgetEpisodesLater(), bound] {
        forget();
        flush(bound);
    };
}
fb::Transaction& Database::DefaultTransaction() { return d->defaultTx; }
fb::Transaction& Database::ChannelLogTransaction() { return d->channelLogTx; }
fb::Transaction& Database::DomainLoadTransaction() { return d->domainLoadTx; }
fb::Transaction& Database::ReportTransaction() { return d->reportTx; }
fb::Transaction& Database::ReportSnapshotTransaction() { return d->reportSnapshotTx; }
fb::Statement& Database::WorkQuery() { return d->workQuery; }
fb::Statement& Database::SecondQuery() { return d->secondQuery; }
fb::Statement& Database::Command() { return d->command; }
fb::Connection& Database::DescriptionConnection() { return d->descConn; }
fb::Transaction& Database::DescriptionTransaction() { return d->descTx; }

// --- Domains, devices and channels -----------------------------------------

bool Database::AddDomain(DomainRow& domain)
{
    int length = 0;
    const QString overlong = TreeColumns::Overlong(domain, &length);
    int id = 0;
    const bool ok = d->writeRow(kLogDomain, overlong, length, [&](fb::Transaction& tx) {
        fb::Statement& s = d->stmt(InsertDomain, tx);
        s.execute(tx, {domain.NAME, domain.DESCRIPTION, domain.TREE_ORDER});
        if (!s.next())
            throw fb::Error(QStringLiteral("insert domain: no key returned"));
        id = s.value(0).toInt();
    });
    // A failed insert leaves the domain without a key rather than with
    // someone else's.
    if (ok)
        domain.DOMAIN_IDX = id;
    return ok;
}

bool Database::UpdateDomain(const DomainRow& domain)
{
    return UpdateDomains({domain});
}

bool Database::UpdateDomains(const std::vector<DomainRow>& domains)
{
    int length = 0;
    QString overlong;
    for (const DomainRow& domain : domains)
        if (overlong.isEmpty())
            overlong = TreeColumns::Overlong(domain, &length);
    return d->writeRow(kLogDomain, overlong, length, [&](fb::Transaction& tx) {
        for (const DomainRow& domain : domains)
            d->stmt(UpdateDomainRow, tx)
                .execute(tx, {domain.NAME, domain.DESCRIPTION, domain.TREE_ORDER, domain.DOMAIN_IDX});
    });
}

bool Database::DeleteDomain(int DOMAIN_IDX)
{
    d->settleWrites();
    if (!d->connected()) {
        AppLog::Write(kLogRemoveDomain);
        return false;
    }
    return d->write(kLogRemoveDomain, [&](fb::Transaction& tx) {
        d->stmt(DeleteDomainRow, tx).execute(tx, {DOMAIN_IDX});
    });
}

bool Database::LoadDevice(DeviceRow& device)
{
    if (!d->connected())
        return false;
    bool found = false;
    d->readRows(kLogDevice, [&](fb::Transaction& tx) {
        fb::Statement& s = d->stmt(SelectDevice, tx);
        s.execute(tx, {device.DEVICE_IDX});
        if (!s.next())
            return;
        found = true;
        device.DomainName = text(s.value(QStringLiteral("DOM_NAME")));
        device.DEVICE_IDX = s.value(QStringLiteral("DEVICE_IDX")).toInt();
        device.DOMAIN_ID = s.value(QStringLiteral("DOMAIN_ID")).toInt();
        device.NAME = text(s.value(QStringLiteral("DEV_NAME")));
        device.NAME_SHORT = text(s.value(QStringLiteral("NAME_SHORT")));
        device.PERIOD_REQUEST = s.value(QStringLiteral("PERIOD_REQUEST")).toInt();
        device.FACTORY_NUMB = text(s.value(QStringLiteral("FACTORY_NUMB")));
        device.RS_ADDRESS = s.value(QStringLiteral("RS_ADDRESS")).toInt();
        device.NUMB_CHANNEL = s.value(QStringLiteral("NUMB_CHANNEL")).toInt();
        device.LAST_ACTIVE = s.value(QStringLiteral("LAST_ACTIVE")).toDateTime();
        device.DESCRIPTION = text(s.value(QStringLiteral("DESCRIPTION")));
        device.LAST_SESSION = s.value(QStringLiteral("LAST_SESSION")).toInt();
        device.FACTORY_ID = s.value(QStringLiteral("FACTORY_ID")).toInt();
        device.TREE_ORDER = s.value(QStringLiteral("DEV_TREE_ORDER")).toInt();
        const QString comDomain = text(s.value(QStringLiteral("COM_DOMAIN"))).trimmed();
        static const QRegularExpression comPort(QStringLiteral("^COM\\d+$"));
        if (comPort.match(comDomain).hasMatch()) {
            device.Kind = QStringLiteral("COM");
            device.PortName = comDomain;
        } else {
            device.Kind = comDomain;
        }
        s.close();
    });
    return found;
}

bool Database::SaveDevice(DeviceRow& device)
{
    std::vector<DeviceRow> one{device};
    const bool ok = SaveDevices(one);
    if (ok)
        device.DEVICE_IDX = one.front().DEVICE_IDX;
    return ok;
}

bool Database::SaveDevices(std::vector<DeviceRow>& devices)
{
    int length = 0;
    QString overlong;
    for (const DeviceRow& device : devices)
        if (overlong.isEmpty())
            overlong = TreeColumns::Overlong(device, &length);
    bool stored = true;
    std::vector<int> newIds(devices.size(), 0);
    const bool ok = d->writeRow(kLogDevice, overlong, length, [&](fb::Transaction& tx) {
        for (std::size_t i = 0; i < devices.size(); ++i)
            stored = d->storeDevice(tx, devices[i], newIds[i]) && stored;
    });
    if (!ok)
        return false;
    for (std::size_t i = 0; i < devices.size(); ++i)
        if (newIds[i] != 0)
            devices[i].DEVICE_IDX = newIds[i];
    if (!stored)
        d->rowWriteError = QStringLiteral("DEVICE.DOMAIN_ID 0");
    return stored;
}

bool Database::AddDevice(DeviceRow& device, std::vector<ChannelRow>& channels)
{
    int length = 0;
    QString overlong = TreeColumns::Overlong(device, &length);
    for (const ChannelRow& channel : channels)
        if (overlong.isEmpty())
            overlong = TreeColumns::Overlong(channel, &length);
    for (const ChannelRow& channel : channels)
        d->loadedChannels.remove(channel.DEVICE_ID);
    int deviceId = 0;
    std::vector<int> channelIds(channels.size(), 0);
    const bool ok = d->writeRow(kLogDevice, overlong, length, [&](fb::Transaction& tx) {
        const QString comDomain = device.Kind == QLatin1String("COM") ? device.PortName : device.Kind;
        const int domainId = device.ParentDomainIdx != 0 ? device.ParentDomainIdx : device.DOMAIN_ID;
        fb::Statement& s = d->stmt(InsertDeviceWhole, tx);
        s.execute(tx, {domainId, device.NAME, device.NAME_SHORT, device.DESCRIPTION, device.FACTORY_NUMB,
                       device.FACTORY_ID, device.RS_ADDRESS, QDateTime::currentDateTime(), comDomain,
                       device.LAST_SESSION, device.PERIOD_REQUEST, device.NUMB_CHANNEL, device.TREE_ORDER});
        if (!s.next())
            throw fb::Error(QStringLiteral("insert device: no key returned"));
        deviceId = s.value(0).toInt();
        for (std::size_t i = 0; i < channels.size(); ++i) {
            ChannelRow row = channels[i];
            row.CHANNEL_ID = 0;
            row.DEVICE_ID = deviceId;
            d->storeChannel(tx, row, channelIds[i]);
        }
    });
    if (!ok)
        return false;
    device.DEVICE_IDX = deviceId;
    if (device.DOMAIN_ID == 0)
        device.DOMAIN_ID = device.ParentDomainIdx;
    for (std::size_t i = 0; i < channels.size(); ++i) {
        channels[i].DEVICE_ID = deviceId;
        channels[i].CHANNEL_ID = channelIds[i];
    }
    return true;
}

bool Database::DeleteDevice(int DEVICE_IDX)
{
    d->settleWrites();
    if (!d->connected()) {
        AppLog::Write(kLogRemoveDevice);
        return false;
    }
    return d->write(kLogRemoveDevice, [&](fb::Transaction& tx) {
        d->stmt(DeleteDeviceRow, tx).execute(tx, {DEVICE_IDX});
    });
}

namespace {
// Where a channel query has its columns: looked up by name once per query,
// not once per row.
struct ChannelColumns
{
    explicit ChannelColumns(const fb::Statement& s)
        : id(s.columnIndex(QStringLiteral("CHANNEL_IDX"))), name(s.columnIndex(QStringLiteral("NAME"))),
          nameShort(s.columnIndex(QStringLiteral("NAME_SHORT"))), factory(s.columnIndex(QStringLiteral("FACTORY_NUMB"))),
          period(s.columnIndex(QStringLiteral("QUERY_PERIOD"))), accuracy(s.columnIndex(QStringLiteral("ACCURACY"))),
          digitization(s.columnIndex(QStringLiteral("DIGITIZATION"))),
          devChannel(s.columnIndex(QStringLiteral("DEV_CHANNEL"))), type(s.columnIndex(QStringLiteral("MEASURE_TYPE"))),
          unit(s.columnIndex(QStringLiteral("UNIT_TEXT"))), quantity(s.columnIndex(QStringLiteral("QUANTITY_TEXT"))),
          hi(s.columnIndex(QStringLiteral("WORKING_RANGE_HI"))), lo(s.columnIndex(QStringLiteral("WORKING_RANGE_LO"))),
          description(s.columnIndex(QStringLiteral("DESCRIPTION"))), order(s.columnIndex(QStringLiteral("TREE_ORDER")))
    {
    }
    int id, name, nameShort, factory, period, accuracy, digitization, devChannel, type, unit, quantity, hi, lo,
        description, order;
};

void readChannelRow(const fb::Statement& s, const ChannelColumns& c, ChannelRow& channel)
{
    channel.CHANNEL_ID = s.value(c.id).toInt();
    channel.NAME = text(s.value(c.name));
    channel.NAME_SHORT = text(s.value(c.nameShort));
    channel.FACTORY_NUMB = text(s.value(c.factory));
    channel.QUERY_PERIOD = s.value(c.period).toInt();
    channel.ACCURACY = s.value(c.accuracy).toFloat();
    channel.DIGITIZATION = s.value(c.digitization).toInt();
    channel.DEV_CHANNEL = s.value(c.devChannel).toInt();
    channel.MEASURE_TYPE = text(s.value(c.type));
    channel.MEASURE_UNIT = text(s.value(c.unit));
    channel.MEASURE_UNIT_DSCR = text(s.value(c.quantity));
    channel.WORKING_RANGE_HI = truncatedEdge(s.value(c.hi));
    channel.WORKING_RANGE_LO = truncatedEdge(s.value(c.lo));
    channel.DESCRIPTION = text(s.value(c.description));
    channel.TREE_ORDER = s.value(c.order).toInt();
}

void readChannelRow(const fb::Statement& s, ChannelRow& channel)
{
    readChannelRow(s, ChannelColumns(s), channel);
}
}

bool Database::LoadChannel(ChannelRow& channel)
{
    if (!d->connected())
        return false;
    if (d->networkLoads > 0) {
        // A network load asks for every channel of every device in turn:
        // one query for them all. For each DEV_CHANNEL of a device the row
        // SelectChannel would give is kept: the first by TREE_ORDER (no
        // order first), then CHANNEL_IDX.
        if (!d->allChannelsRead) {
            QHash<int, QHash<int, ChannelRow>> rows;
            QHash<quint64, bool> orderless;  // (device, DEV_CHANNEL) kept with no TREE_ORDER
            const bool read = d->readRows(kLogReadChannel, [&](fb::Transaction& tx) {
                fb::Statement& s = d->stmt(SelectAllChannels, tx);
                s.execute(tx);
                const ChannelColumns columns(s);
                const int deviceColumn = s.columnIndex(QStringLiteral("DEVICE_ID"));
                QHash<int, ChannelRow>* device = nullptr;
                int deviceId = -1;
                while (s.next()) {
                    const int id = s.value(deviceColumn).toInt();
                    if (!device || id != deviceId) {
                        device = &rows[id];
                        deviceId = id;
                    }
                    ChannelRow row;
                    readChannelRow(s, columns, row);
                    const bool noOrder = s.isNull(columns.order);
                    const quint64 key = (quint64(quint32(id)) << 32) | quint32(row.DEV_CHANNEL);
                    const auto kept = device->find(row.DEV_CHANNEL);
                    if (kept != device->end()) {
                        const bool keptNoOrder = orderless.value(key);
                        const bool before = noOrder != keptNoOrder
                            ? noOrder
                            : (noOrder || row.TREE_ORDER == kept->TREE_ORDER ? row.CHANNEL_ID < kept->CHANNEL_ID
                                                                             : row.TREE_ORDER < kept->TREE_ORDER);
                        if (!before)
                            continue;
                        *kept = std::move(row);
                    } else {
                        device->insert(row.DEV_CHANNEL, std::move(row));
                    }
                    if (noOrder)
                        orderless.insert(key, true);
                    else
                        orderless.remove(key);
                }
            });
            if (!read)
                return false;
            d->loadedChannels = std::move(rows);
            d->allChannelsRead = true;
        }
        auto device = d->loadedChannels.find(channel.DEVICE_ID);
        if (device == d->loadedChannels.end()) {
            // None in the load's read, or stored since: this device alone.
            QHash<int, ChannelRow> rows;
            const bool read = d->readRows(kLogReadChannel, [&](fb::Transaction& tx) {
                fb::Statement& s = d->stmt(SelectDeviceChannels, tx);
                s.execute(tx, {channel.DEVICE_ID});
                const ChannelColumns columns(s);
                while (s.next()) {
                    ChannelRow row;
                    readChannelRow(s, columns, row);
                    if (!rows.contains(row.DEV_CHANNEL))
                        rows.insert(row.DEV_CHANNEL, std::move(row));
                }
            });
            if (!read)
                return false;
            device = d->loadedChannels.insert(channel.DEVICE_ID, std::move(rows));
        }
        const auto it = device->constFind(channel.DEV_CHANNEL);
        if (it == device->cend())
            return false;
        const int deviceId = channel.DEVICE_ID;
        channel = *it;
        channel.DEVICE_ID = deviceId;
        return true;
    }
    bool found = false;
    d->readRows(kLogReadChannel, [&](fb::Transaction& tx) {
        fb::Statement& s = d->stmt(SelectChannel, tx);
        s.execute(tx, {channel.DEVICE_ID, channel.DEV_CHANNEL});
        if (!s.next())
            return;
        found = true;
        readChannelRow(s, channel);
        s.close();
    });
    return found;
}

bool Database::SaveChannel(ChannelRow& channel)
{
    int length = 0;
    const QString overlong = TreeColumns::Overlong(channel, &length);
    d->loadedChannels.remove(channel.DEVICE_ID);  // a load reads this device's rows again
    int newId = 0;
    const bool ok = d->writeRow(kLogChannel, overlong, length,
                                [&](fb::Transaction& tx) { d->storeChannel(tx, channel, newId); });
    if (ok && newId != 0)
        channel.CHANNEL_ID = newId;
    return ok;
}

QString Database::LastRowWriteError() const
{
    return d->rowWriteError;
}

// --- Measurements, error events and deletions ------------------------------

int Database::AddLogValue(int CHANNEL_ID, const QDateTime& time, double value)
{
    return d->enqueue(MeasurementOp::Log, CHANNEL_ID, 0, time, value, 0.0f) ? 1 : 0;
}

int Database::AddLogValueOnce(int CHANNEL_ID, const QDateTime& time, double value, std::shared_ptr<StoreTally> tally,
                              int record)
{
    return d->enqueue(MeasurementOp::LogOnce, CHANNEL_ID, 0, time, value, 0.0f, std::move(tally), record) ? 1 : 0;
}

bool Database::AddError(int CHANNEL_ID, quint16 code, const QDateTime& start, float edge)
{
    return d->enqueue(MeasurementOp::AddError, CHANNEL_ID, code, start, 0.0, edge);
}

bool Database::AddErrorAt(int CHANNEL_ID, quint16 code, const QDateTime& start, float edge)
{
    return d->enqueue(MeasurementOp::AddErrorAt, CHANNEL_ID, code, start, 0.0, edge);
}

bool Database::CloseError(int CHANNEL_ID, quint16 code, const QDateTime& end)
{
    return d->enqueue(MeasurementOp::CloseError, CHANNEL_ID, code, end, 0.0, 0.0f);
}

bool Database::CloseErrorsBefore(int CHANNEL_ID, const QDateTime& time)
{
    return d->enqueue(MeasurementOp::CloseErrorsBefore, CHANNEL_ID, 0, time, 0.0, 0.0f);
}

namespace {
// The program's close stops the statement this attachment runs.
LongOperations::Registration raisedByClose(fb::Connection& conn)
{
    return LongOperations::Registration([canceller = conn.canceller()] {
        if (canceller)
            canceller->raise();
    });
}
} // namespace

bool Database::LatestOpenErrorStarts(const AttachParams& source, const std::vector<int>& channels,
                                     QHash<int, QDateTime>& starts)
{
    starts.clear();
    if (source.Path.isEmpty())
        return false; // no database open: nothing to ask
    try {
        WorkerAttachment attachment({}, WorkerAttachment::Follows::Database);
        attachment.Ensure(source);
        fb::Connection& conn = attachment.Connection();
        const LongOperations::Registration closing = raisedByClose(conn);
        fb::Transaction tx(conn, words({"read_committed", "rec_version", "read", "wait"}));
        tx.start();
        fb::Statement s(conn, tx, QString::fromLatin1(kSql[SelectLatestOpenError]));
        for (const int channel : channels) {
            if (channel == 0 || starts.contains(channel))
                continue;
            s.execute(tx, {channel});
            if (s.next() && !s.isNull(0))
                starts.insert(channel, s.value(0).toDateTime());
            s.close();
        }
        tx.commit();
        return true;
    } catch (const fb::Error& e) {
        AppLog::Write(kLogReadStored);
        AppLog::WriteAlways(QStringLiteral("The open error episodes could not be read: %1").arg(e.message()));
        return false;
    }
}

bool Database::DeleteChannelData(int CHANNEL_ID)
{
    d->settleWrites();
    const UnboundedCalls longDeletion(d->conn);
    if (!d->connected())
        return false;
    const bool ok = d->write(kLogDeleteRecord, [&](fb::Transaction& tx) {
        d->stmt(DeleteChannelLog, tx).execute(tx, {CHANNEL_ID});
        d->stmt(DeleteChannelErrors, tx).execute(tx, {CHANNEL_ID});
    });
    d->forgetEpisodes();
    return ok;
}

bool Database::DeleteDataBefore(const QDateTime& date)
{
    d->settleWrites();
    const UnboundedCalls longDeletion(d->conn);
    if (!d->connected())
        return false;
    return d->write(kLogDeleteBefore, [&](fb::Transaction& tx) {
        d->stmt(DeleteLogBefore, tx).execute(tx, {date});
        d->stmt(DeleteErrorsBefore, tx).execute(tx, {date});
    });
}

bool Database::DeleteStoredData(const AttachParams& source, const QDateTime& before)
{
    const bool all = !before.isValid();
    const QString& failure = all ? kLogDeleteAll : kLogDeleteBefore;
    try {
        WorkerAttachment attachment({}, WorkerAttachment::Follows::Nothing);
        attachment.Ensure(source);
        fb::Connection& conn = attachment.Connection();
        const LongOperations::Registration closing = raisedByClose(conn);
        fb::Transaction tx(conn);
        tx.start();
        try {
            if (all) {
                fb::Statement(conn, tx, QString::fromLatin1(kSql[DeleteAllDomains])).execute(tx);
                fb::Statement(conn, tx, QString::fromLatin1(kSql[DeleteAllErrors])).execute(tx);
            } else {
                fb::Statement(conn, tx, QString::fromLatin1(kSql[DeleteLogBefore])).execute(tx, {before});
                fb::Statement(conn, tx, QString::fromLatin1(kSql[DeleteErrorsBefore])).execute(tx, {before});
            }
            tx.commit();
        } catch (const fb::Error&) {
            rollbackQuietly(tx);
            throw;
        }
        return true;
    } catch (const fb::Error& e) {
        AppLog::Write(failure);
        AppLog::WriteAlways(QStringLiteral("Stored data not deleted: %1").arg(e.message()));
        return false;
    }
}

bool Database::DeleteAllData()
{
    d->settleWrites();
    const UnboundedCalls longDeletion(d->conn);
    if (!d->connected()) {
        AppLog::Write(kLogDeleteAll);
        return false;
    }
    const bool ok = d->write(kLogDeleteAll, [&](fb::Transaction& tx) {
        d->stmt(DeleteAllDomains, tx).execute(tx);
        d->stmt(DeleteAllErrors, tx).execute(tx);
    });
    d->forgetEpisodes();
    return ok;
}

// --- Outage handling --------------------------------------------------------

void Database::SetReconnectInterval(int ms)
{
    d->reconnectMs = qMax(ms, 100);
    if (d->reconnectTimer && d->reconnectTimer->isActive())
        d->reconnectTimer->start(d->reconnectMs);
}

int Database::ReconnectInterval() const { return d->reconnectMs; }
bool Database::IsReconnecting() const
{
    // A cut not handled yet (its notice is queued) is a loss already.
    d->noticeCut();
    return d->open && d->lost;
}

QString Database::LossReason() const
{
    d->noticeCut();
    return d->lossReason;
}

bool Database::CheckConnection()
{
    // Bounded as every call of this connection: a server that does not
    // answer the ping within it counts as lost.
    if (d->open && !d->lost && !d->conn.ping())
        d->connectionLost(fb::Error(QStringLiteral("the server does not answer")));
    return d->connected();
}
quint64 Database::FailedLogValues() const
{
    return d->refusedLog + (d->writer ? d->writer->RefusedLogValues() : 0);
}

quint64 Database::FailedErrorEvents() const
{
    return d->refusedErr + (d->writer ? d->writer->RefusedErrorEvents() : 0);
}

// --- The measurement writer ---------------------------------------------------

void Database::SetWriterOptions(const MeasurementWriter::Options& options)
{
    d->writerOptions = options;
}

MeasurementWriter* Database::Writer() { return d->writer.get(); }
StoreEvents& Database::Events() { return d->events; }
ConnectionEvents& Database::Connections() { return d->connections; }

bool Database::Flush(int timeoutMs)
{
    return !d->writer || d->writer->Flush(timeoutMs);
}

quint64 Database::WaitingValues() const { return d->writer ? d->writer->Waiting() : 0; }
bool Database::IsStoreReachable() const { return d->writer && d->writer->IsReachable(); }

Database& DB()
{
    static Database db;
    return db;
}
