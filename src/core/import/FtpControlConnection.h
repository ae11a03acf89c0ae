#pragma once

#include "FtpProxyLogin.h"
#include "FtpTransferGuard.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

class QDeadlineTimer;
class QIODevice;
class QTcpServer;
class QTcpSocket;

// The few FTP commands an import needs, written by hand on one control
// connection: for the FTP-proxy schemes, whose login dialogues libcurl has
// no option for. Blocking, on the worker thread that made it (no event
// loop needed); every wait is bounded by one of the timeouts, a reply as a
// whole by ReplyMs, a data transfer by its FtpTransferGuard, and every wait
// but a connection's ends within SliceMs of a stop.
//
// In passive mode the data connection goes to the address of the control
// connection, with the port of the PASV/EPSV reply (a proxy may answer with
// an address of its inside network). Active mode listens on the address the
// control connection leaves from.
class FtpControlConnection
{
public:
    struct Timeouts
    {
        int ConnectMs = 1000; // the connection, and the server's connection back in active mode
        int ReplyMs = 1000;   // each reply
        int StallMs = 1000;   // a data transfer without a byte
    };

    FtpControlConnection();
    ~FtpControlConnection();
    FtpControlConnection(const FtpControlConnection &) = delete;
    FtpControlConnection &operator=(const FtpControlConnection &) = delete;

    // Connects, waits for the greeting, runs the login dialogue and sets the
    // binary type.
    // How soon a wait sees a stop.
    static constexpr int SliceMs = 100;

    // What a stop asks (checked in every wait); set it before Open().
    void SetStop(std::function<bool()> stop) { Stop = std::move(stop); }

    bool Open(const QString &host, quint16 port, const QList<FtpLoginStep> &login, const Timeouts &timeouts,
              bool passive);
    // The listing goes no further than guard lets it; a guard that ends it
    // also drops the connection, whose replies are out of step then.
    bool ListNames(const QString &specifier, QStringList &names, FtpTransferGuard &guard);
    bool Retrieve(const QString &remote, QIODevice &target, FtpTransferGuard &guard);
    bool Delete(const QString &remote);
    // QUIT and close (after a stop, only the close); safe when not open.
    void Close();

    QString ErrorText() const { return Error; }
    long ReplyCode() const { return Reply; }

private:
    bool Send(const QByteArray &line, const QString &shown);
    bool ReadReply(QString &text);
    bool Command(const QByteArray &line, const QString &shown, QString *text = nullptr);
    // One data transfer: the data connection, the command, the bytes to
    // sink, the closing reply.
    bool Transfer(const QByteArray &command, const QString &what, FtpTransferGuard &guard,
                  const std::function<bool(const QByteArray &)> &sink);
    bool Fail(const QString &text);
    bool Stopping() const { return Stop && Stop(); }
    // Waits until socket has bytes to read, in slices that look at the
    // stop: false at the deadline (error() SocketTimeoutError), at a stop
    // or when the socket failed or closed.
    bool AwaitRead(QTcpSocket &socket, const QDeadlineTimer &deadline);

    std::function<bool()> Stop;
    std::unique_ptr<QTcpSocket> Control;
    Timeouts Limits;
    bool Passive = true;
    QString Error;
    long Reply = 0;
};
