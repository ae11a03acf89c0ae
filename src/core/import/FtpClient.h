#pragma once

#include "FtpControlConnection.h"
#include "FtpSettings.h"
#include "FtpTransferGuard.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

typedef void CURL;

// The FTP side of a data-file import over libcurl: one object per request,
// so that each request talks to its own device's server with its own login
// and no connection outlives it (the destructor closes it). The operations
// reuse the control connection that Connect() opened.
//
// Credentials go to libcurl as options, never into a URL or a message.
// Names reach FTP commands only when they hold no line break or other
// control character. Worker thread; never touches a Qt object of the GUI.
//
// The FTP-proxy schemes log in with a dialogue of their own that libcurl
// cannot hold: for them the commands go over FtpControlConnection instead,
// to the proxy's host and port.
//
// A server cannot stretch an operation without end: each transfer has an
// FtpTransferGuard (a download no larger than [Proxy] MaxFileMB, a listing
// no larger than MaxListingBytes, either no slower than the guard allows),
// and every operation ends soon after the stop says so.
class FtpClient
{
public:
    FtpClient();
    ~FtpClient();
    FtpClient(const FtpClient &) = delete;
    FtpClient &operator=(const FtpClient &) = delete;

    // What a stop asks (any thread may make it true); set it before Connect().
    void SetStop(std::function<bool()> stop) { StopCheck = std::move(stop); }
    // The guards' grace (tests shorten it).
    int TransferGraceMs = FtpTransferGuard::GraceMs;

    // Applies the proxy, the timeouts and the server. False, before any
    // traffic, when the proxy scheme cannot be followed, the host is no
    // plain host name or a login value would break a command; ErrorText()
    // says why.
    bool Configure(const ProxySettings &proxy, const FtpSettings &server);
    // Connects and logs in.
    bool Connect();
    bool IsConnected() const { return Connected; }
    // NLST with the specifier; the names the server gives, in its order. A
    // server that answers that nothing matches gives an empty list.
    bool ListNames(const QString &specifier, QStringList &names);
    // Downloads remote (a path as the server listed it, or relative to the
    // login folder) to localPath, which is created or replaced once the file
    // came whole; a failed download leaves nothing of itself behind.
    bool Get(const QString &remote, const QString &localPath);
    bool Delete(const QString &remote);
    // Logs out and closes the connection.
    void Disconnect();

    // Why the last operation failed (libcurl's text; no secret in it).
    QString ErrorText() const { return Error; }
    // The last FTP reply code (0 when none).
    long ReplyCode() const { return Reply; }
    // How the last operation's transfer ended: GoOn when no guard ended it.
    FtpTransferGuard::Verdict Ending() const { return LastEnding; }
    // The download bound in use (from [Proxy] MaxFileMB).
    qint64 MaxFileBytes() const { return FileBound; }

private:
    struct Sink;
    bool Perform(const QString &what, FtpTransferGuard &guard, Sink *sink = nullptr);
    // The guard's ending, if any, as the last operation's error.
    bool Ended(bool ok, const QString &what, const FtpTransferGuard &guard, const QString &bound = QString());
    QString Url(const QString &path) const;
    static bool IsSafe(const QString &text);
    void Prepare();
    // The result of an operation over the control connection, with its
    // reply and error taken over.
    bool ByControl(bool ok);

    // The FTP-proxy schemes: the dialogue, where it goes, and the connection.
    bool ViaFtpProxy = false;
    QList<FtpLoginStep> Login;
    QString ProxyHost;
    quint16 ProxyPort = 0;
    bool Passive = true;
    int AcceptMs = 0; // active mode: how long the server has to connect back
    FtpControlConnection::Timeouts Limits;
    std::unique_ptr<FtpControlConnection> Control;

    std::function<bool()> StopCheck;
    qint64 FileBound = qint64(ProxySettings().MaxFileMB) * 1024 * 1024;
    FtpTransferGuard::Verdict LastEnding = FtpTransferGuard::GoOn;
    bool Failed = false; // the last operation failed: its connection is dropped, not closed

    CURL *Curl = nullptr;
    QString Base; // "ftp://host:port/"
    bool Connected = false;
    QString Error;
    long Reply = 0;
    int CurlCode = 0; // of the last transfer
    char ErrorBuffer[256] = {};
};
