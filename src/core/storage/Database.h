#pragma once

#include <QDateTime>
#include <QObject>
#include <QString>

#include "AttachParams.h"
#include "MeasurementWriter.h"

#include <QHash>

#include <memory>
#include <vector>

namespace fb {
class Connection;
class Transaction;
class Statement;
} // namespace fb

// Rows of the network tree as the storage reads and writes them. The tree
// objects (domains, devices, channels) copy their members in before a save
// and take the read or assigned values back afterwards, so the storage never
// needs the tree's classes. Field names are the column names.

struct DomainRow
{
    int DOMAIN_IDX = 0;        // 0: not stored yet; AddDomain fills it
    QString NAME;
    QString DESCRIPTION;
    int TREE_ORDER = 0;
};

struct DeviceRow
{
    int DEVICE_IDX = 0;        // 0 or an id without a row: SaveDevice inserts and fills it
    int DOMAIN_ID = 0;         // the device's own domain id; an update is skipped while it is 0
    int ParentDomainIdx = 0;   // DOMAIN_IDX of the domain object holding the device (used by the insert)
    QString DomainName;        // read only: NAME of its domain row
    // Written: the device-type name. Take FACTORY_ID from the device first:
    // asking a device without a description for it marks the device unknown,
    // which changes its type name. Read: DEVICE.NAME.
    QString NAME;
    QString NAME_SHORT;
    QString DESCRIPTION;
    QString FACTORY_NUMB;
    int FACTORY_ID = 0;        // written by the update only (the insert leaves it NULL)
    int RS_ADDRESS = 0;
    QString Kind;              // "COM", "ETHERNET", "FTP", "FILE", "DEMO"
    QString PortName;          // "COMn" for kind "COM"
    int LAST_SESSION = 1;
    int PERIOD_REQUEST = 60;
    int NUMB_CHANNEL = 0;      // channel count of the device type (0 without a description)
    int TREE_ORDER = 0;
    QDateTime LAST_ACTIVE;     // read only; every save writes the current time
};

struct ChannelRow
{
    // CHANNEL_IDX; 0: not stored yet, SaveChannel fills it. A new channel is
    // saved before anything is written under its id (its settings section),
    // so nothing is ever kept under id 0.
    int CHANNEL_ID = 0;
    int DEVICE_ID = 0;         // DEVICE_IDX of its device (the key of LoadChannel with DEV_CHANNEL)
    QString NAME;
    QString NAME_SHORT;        // factory name
    QString FACTORY_NUMB;
    int DEV_CHANNEL = 0;
    int QUERY_PERIOD = 5;
    float ACCURACY = 0.5f;
    int DIGITIZATION = 12;
    QString MEASURE_TYPE;
    QString MEASURE_UNIT;      // unit text
    QString MEASURE_UNIT_DSCR; // measured quantity
    int WORKING_RANGE_HI = 500;
    int WORKING_RANGE_LO = -50;
    QString DESCRIPTION;
    int TREE_ORDER = 0;
};

// What the main connection tells the GUI thread.
class ConnectionEvents : public QObject
{
    Q_OBJECT
signals:
    // Attached again after a loss: what the views could not read while it
    // was away is read again.
    void Restored();
};

// The one storage object of the program: the connection to the measurement
// database with its transactions and statements, and the connection to the
// device-description database.
//
// GUI thread only; workers reach it through blocking queued calls. Every
// value goes to the server as a bound parameter. Failures are written to the
// application log and reported by the result; nothing here shows a message.
//
// Measurements and episodes go through the MeasurementWriter, a thread with
// an attachment of its own: the calls queue the operation and return at once,
// the writer commits them in order, many per transaction, holds them (in
// memory, then in a journal) while the database is unreachable, and reports
// committed values through Events(). Everything else here runs on the main
// connection and is committed when it returns. A lost main connection is
// noticed by the failing operation or CheckConnection(); a timer tries to
// attach again every ReconnectInterval() ms.
class Database
{
public:
    Database();
    ~Database(); // closes
    Database(const Database&) = delete;
    Database& operator=(const Database&) = delete;

    // --- Connection, opening and upgrade ------------------------------

    // Opens the database of DatabaseSettings (path, user, password)
    // and Globals::DescriptorsPath. 1 when the measurement database is open
    // and the description database file exists; 0 otherwise (also when it is
    // already open: close first). With only Descriptors.fdb missing the
    // measurement database stays open and usable.
    int Open();
    int Open(const QString& path, const QString& user, const QString& password,
             const QString& descriptorsPath);
    // While an opening builds the indexes of the current shape that an
    // older database lacks (once, before the network loads): true, with how
    // many of how many are built.
    bool BuildingIndexes(int& built, int& total) const;
    // The database engine's reason the last Open could not attach the
    // measurement database; empty after a successful one.
    QString OpenError() const;
    // Which database made the last Open return 0, and the path it tried: the
    // measurement database (OpenError() says why) or a description database
    // file that does not exist. None after a successful Open.
    enum class OpenFailure { None, Measurement, DescriptionsMissing };
    OpenFailure LastOpenFailure() const;
    QString FailedPath() const;
    // The last Open could not attach the measurement database because its
    // server did not answer (the network, a server that does not run or is
    // stopping): the same Open may succeed later. False for a wrong path,
    // account or password, a file that is not a database, a missing
    // description database, and after a successful Open.
    bool OpenServerAway() const;
    // The last Open could not attach the measurement database because it is
    // shut down (gfix -shut: fully, or for single-user maintenance, which
    // would admit this connection alone): someone may bring it online later.
    bool OpenShutDown() const;
    // 1, or 0 when closing failed (work left in the default transaction
    // lost, or a worker that did not let go of the file within the bound).
    // Harmless when not open.
    int Close();
    // The program is closing: from now on the writer commits what it can
    // within [Storage] CloseFlushMs and journals the rest; Close() waits for
    // it. Values queued meanwhile are still kept.
    void BeginClose();
    // 1 when a connection with these values can be opened, else 0 (also
    // when the server does not answer within kAttachBoundMs).
    // Touches neither this object nor the log.
    static int TestConnection(const QString& path, const QString& user, const QString& password);
    // \\host\share\rest -> host:share:\rest; other texts unchanged.
    static QString NetworkPathToRemote(const QString& path);
    // What the settings' Clean deletes, in one transaction on an attachment
    // of its own to source (a database the program has closed for the
    // rebuild that follows): every row older than before and the episodes
    // that ended before it, or, before invalid, every domain with its
    // devices, channels and rows. For a thread other than the GUI thread:
    // on a large LOG the statements take as long as its rows; the program's
    // close stops them (LongOperations). The attach is bounded. False when
    // nothing was deleted, logged as the members below log it.
    static bool DeleteStoredData(const AttachParams& source, const QDateTime& before);

    // The main connection exists (opened and not closed), even while it is
    // being re-established after a loss.
    bool IsOpen() const;
    // The main connection is attached now.
    bool IsConnected() const;
    // The description connection is attached.
    bool IsDescriptionOpen() const;
    // The path the main connection was opened with (after the network-path rewrite).
    QString ConnectedPath() const;
    // The user and password the main connection was opened with, for a
    // worker that attaches on its own (reports); never logged.
    QString ConnectedUser() const;
    QString ConnectedPassword() const;
    // The three together.
    AttachParams Attachment() const;
    // For a deletion that runs on another thread: the call waits there, as
    // the deletions here do, until what was queued for the writer before
    // SettleLater() is committed (bounded by the writer's close time).
    std::function<void()> SettleLater() const;

    // Members that other units put their own queries on. They stay the same
    // objects for the life of the program; while the database is closed or the
    // connection lost they are detached/inactive. Statements built on
    // MainConnection() lose their preparation when the connection is lost or
    // closed: check isPrepared() and prepare again.
    fb::Connection& MainConnection();
    fb::Transaction& DefaultTransaction();        // concurrency, wait
    fb::Transaction& ChannelLogTransaction();     // read_committed, read, wait
    fb::Transaction& DomainLoadTransaction();     // concurrency, read, wait
    fb::Transaction& ReportTransaction();         // read_committed, read, wait
    fb::Transaction& ReportSnapshotTransaction(); // concurrency, read, wait
    fb::Statement& WorkQuery();                   // free statements on the main connection
    fb::Statement& SecondQuery();
    fb::Statement& Command();
    fb::Connection& DescriptionConnection();
    fb::Transaction& DescriptionTransaction();    // concurrency, wait

    // --- Domains, devices and channels --------------------------------
    // Each runs in one transaction of its own; a failure rolls it back, logs
    // one line ("An exception occured during ...") and returns false. Without
    // a connection they do nothing and return false (the two deletes log).

    // Inserts the domain; DOMAIN_IDX gets the new key (unchanged on failure).
    bool AddDomain(DomainRow& domain);
    // Writes NAME, DESCRIPTION and TREE_ORDER of the row DOMAIN_IDX.
    bool UpdateDomain(const DomainRow& domain);
    // The same for each row, all in one transaction: every row or none.
    bool UpdateDomains(const std::vector<DomainRow>& domains);
    // Deletes the domain row; its devices, channels and data go with it.
    bool DeleteDomain(int DOMAIN_IDX);
    // While one lives, LoadDevice and LoadChannel read in one read-only
    // transaction instead of a transaction each (a network load reads every
    // row once). Nests; ends with the outermost.
    class NetworkLoad
    {
    public:
        explicit NetworkLoad(Database& db);
        ~NetworkLoad();
        NetworkLoad(const NetworkLoad&) = delete;
        NetworkLoad& operator=(const NetworkLoad&) = delete;

    private:
        Database& m_db;
    };

    // Reads the row DEVICE_IDX (with its domain's name) into device; true when
    // found. Kind/PortName come from COM_DOMAIN ("COMn" -> "COM" + port).
    bool LoadDevice(DeviceRow& device);
    // Inserts the device when no row has its DEVICE_IDX (DEVICE_IDX gets the
    // new key, FACTORY_ID stays NULL), else updates every column of the row
    // (nothing is written while DOMAIN_ID is 0: false). LAST_ACTIVE := now.
    bool SaveDevice(DeviceRow& device);
    // Each row as SaveDevice stores it, all in one transaction: every row is
    // stored or none (the keys of rows inserted are given only then).
    bool SaveDevices(std::vector<DeviceRow>& devices);
    // A new device whole: its row (FACTORY_ID included) and the rows of its
    // channels (with their units) in one transaction. On success DEVICE_IDX
    // and each channel's CHANNEL_ID and DEVICE_ID get their keys; on failure
    // nothing is stored and the rows are unchanged.
    bool AddDevice(DeviceRow& device, std::vector<ChannelRow>& channels);
    bool DeleteDevice(int DEVICE_IDX);
    // Reads the row of (DEVICE_ID, DEV_CHANNEL) into channel, CHANNEL_ID
    // included; true when found. The edges are truncated toward zero.
    bool LoadChannel(ChannelRow& channel);
    // Finds or adds the unit row, then inserts the channel when no row has its
    // CHANNEL_ID (CHANNEL_ID gets the new key) or updates it, all in one
    // transaction. False, with CHANNEL_ID unchanged, when nothing was stored.
    bool SaveChannel(ChannelRow& channel);
    // Why the last write of a domain, device or channel row above returned
    // false: a text longer than its column (named with the column's
    // length), no connection, or the engine's reason. Empty after one that
    // stored its row.
    QString LastRowWriteError() const;

    // --- Measurements, error events and deletions ---------------------

    // These five queue their operation for the writer and return at once:
    // 1 / true when it was queued, 0 / false when the database is not open.
    // The row is stored once the writer commits it (Events().Stored reports
    // committed LOG rows); a row the database refuses for its content is
    // logged with its channel and time, skipped and counted.

    // A row of LOG.
    int AddLogValue(int CHANNEL_ID, const QDateTime& time, double value);
    // A row of LOG unless the channel already holds a value at that exact
    // time (records read again from a file or a device's memory). The
    // outcome is counted in tally, when given, once committed; a value held
    // back counts its record (above 0: a file's line) there once.
    int AddLogValueOnce(int CHANNEL_ID, const QDateTime& time, double value,
                        std::shared_ptr<StoreTally> tally = {}, int record = 0);
    // Opens an episode of (channel, code) unless one is open; edge 0 stores
    // VAL_SET NULL.
    bool AddError(int CHANNEL_ID, quint16 code, const QDateTime& start, float edge);
    // As AddError, and also nothing when a closed episode of (channel, code)
    // covers start (data files may repeat records).
    bool AddErrorAt(int CHANNEL_ID, quint16 code, const QDateTime& start, float edge);
    // Closes the open episode of (channel, code) at end.
    bool CloseError(int CHANNEL_ID, quint16 code, const QDateTime& end);
    // Closes, at time, every open episode of the channel that began at or before it.
    bool CloseErrorsBefore(int CHANNEL_ID, const QDateTime& time);

    // --- The measurement writer ----------------------------------------

    // Options of the writers made by the next Open() (default: section
    // Storage of Settings.ini).
    void SetWriterOptions(const MeasurementWriter::Options& options);
    // The writer while open, else null.
    MeasurementWriter* Writer();
    // Committed values and writer state changes, for the GUI thread.
    StoreEvents& Events();
    // The main connection's comings back, for the GUI thread.
    ConnectionEvents& Connections();
    // Waits until everything queued so far is committed (false after
    // timeoutMs). For tests and tools; the program itself never waits.
    bool Flush(int timeoutMs = 30000);
    // Operations waiting for their commit (memory, journal, under way).
    quint64 WaitingValues() const;
    // The writer's attachment is up.
    bool IsStoreReachable() const;
    // The latest ERR_START of each channel's open episodes (none for a
    // channel that has none open), read on an attachment of its own: for a
    // thread other than the GUI thread (an import). The attach is bounded;
    // the program's close stops the read. False, logged, when the database
    // could not say.
    static bool LatestOpenErrorStarts(const AttachParams& source, const std::vector<int>& channels,
                                      QHash<int, QDateTime>& starts);
    // Deletes the channel's measurements and episodes in one transaction.
    bool DeleteChannelData(int CHANNEL_ID);
    // Deletes measurements older than date and episodes that ended before it
    // (open episodes stay), in one transaction.
    bool DeleteDataBefore(const QDateTime& date);
    // Deletes every domain (devices, channels and measurements go with them)
    // and every episode, in one transaction.
    bool DeleteAllData();

    // --- Outage handling ----------------------------------------------

    // Interval of the reconnect attempts after a lost connection (default 5000 ms).
    void SetReconnectInterval(int ms);
    int ReconnectInterval() const;
    // The connection was lost and is being re-established.
    bool IsReconnecting() const;
    // The engine's reason the main connection was last lost (empty when it
    // has not been lost since the last Open).
    QString LossReason() const;
    // Asks the server whether the main connection is still alive: a reader
    // that never writes (the client-mode refresh) notices a loss only so. A
    // lost connection is then re-attached on the timer, as after a failed
    // write. True while connected.
    bool CheckConnection();
    // Rows refused for their content since the object was made (measurements,
    // episodes); values held during an outage are not failures.
    quint64 FailedLogValues() const;
    quint64 FailedErrorEvents() const;

private:
    struct Private;
    std::unique_ptr<Private> d;
};

// The program's one Database, alive from first use to program end.
Database& DB();
