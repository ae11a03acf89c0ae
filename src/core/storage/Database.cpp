#include "Database.h"

#include "fb/Connection.h"
#include "fb/Statement.h"
#include "fb/Transaction.h"

struct Database::Private
{
    fb::Connection conn;
    fb::Transaction defaultTx{conn, {QStringLiteral("concurrency"), QStringLiteral("wait")}};
    fb::Transaction channelLogTx{conn, {QStringLiteral("read_committed"), QStringLiteral("read"), QStringLiteral("wait")}};
    fb::Transaction domainLoadTx{conn, {QStringLiteral("concurrency"), QStringLiteral("read"), QStringLiteral("wait")}};
    fb::Transaction reportTx{conn, {QStringLiteral("read_committed"), QStringLiteral("read"), QStringLiteral("wait")}};
    fb::Transaction reportSnapshotTx{conn, {QStringLiteral("concurrency"), QStringLiteral("read"), QStringLiteral("wait")}};
    fb::Statement workQuery{conn};
    fb::Statement secondQuery{conn};
    fb::Statement command{conn};
    fb::Connection descConn;
    fb::Transaction descTx{descConn, {QStringLiteral("concurrency"), QStringLiteral("wait")}};
    int reconnectMs = 5000;
};

Database::Database() : d(std::make_unique<Private>()) {}
Database::~Database() { Close(); }

int Database::Open() { return 0; }
int Database::Open(const QString&, const QString&, const QString&, const QString&) { return 0; }
int Database::Close() { return 1; }
int Database::TestConnection(const QString&, const QString&, const QString&) { return 0; }
QString Database::NetworkPathToRemote(const QString& path) { return path; }
bool Database::IsOpen() const { return false; }
bool Database::IsConnected() const { return false; }
bool Database::IsDescriptionOpen() const { return false; }
QString Database::ConnectedPath() const { return QString(); }
fb::Connection& Database::MainConnection() { return d->conn; }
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
bool Database::AddDomain(DomainRow&) { return false; }
bool Database::UpdateDomain(const DomainRow&) { return false; }
bool Database::DeleteDomain(int) { return false; }
bool Database::LoadDevice(DeviceRow&) { return false; }
bool Database::SaveDevice(DeviceRow&) { return false; }
bool Database::DeleteDevice(int) { return false; }
bool Database::LoadChannel(ChannelRow&) { return false; }
bool Database::SaveChannel(ChannelRow&) { return false; }
int Database::AddLogValue(int, const QDateTime&, double) { return 0; }
bool Database::AddError(int, quint16, const QDateTime&, float) { return false; }
bool Database::AddErrorAt(int, quint16, const QDateTime&, float) { return false; }
bool Database::CloseError(int, quint16, const QDateTime&) { return false; }
bool Database::CloseErrorsBefore(int, const QDateTime&) { return false; }
bool Database::DeleteChannelData(int) { return false; }
bool Database::DeleteDataBefore(const QDateTime&) { return false; }
bool Database::DeleteAllData() { return false; }
void Database::SetReconnectInterval(int ms) { d->reconnectMs = ms; }
int Database::ReconnectInterval() const { return d->reconnectMs; }
bool Database::IsReconnecting() const { return false; }
quint64 Database::FailedLogValues() const { return 0; }
quint64 Database::FailedErrorEvents() const { return 0; }

Database& DB()
{
    static Database db;
    return db;
}
