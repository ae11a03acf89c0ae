#include "FtpClient.h"

#include "SaveFiles.h"

#include <QUrl>

#include <curl/curl.h>

#include <algorithm>
#include <mutex>

#include <sys/socket.h>

namespace {

// libcurl's global state is set up once for the process, before the first
// handle (curl_global_init is not thread-safe in older versions).
void globalInit()
{
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

long seconds(int ms)
{
    return std::max<long>(1, (long(ms) + 999) / 1000);
}

size_t discard(char *, size_t size, size_t count, void *)
{
    return size * count;
}

// libcurl calls it through the whole operation, at least about once a
// second while nothing moves.
int progress(void *guard, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
{
    return static_cast<FtpTransferGuard *>(guard)->MayGoOn() ? 0 : 1;
}

} // namespace

// Where a transfer's bytes go, past its guard. A short return ends the
// transfer with an error.
struct FtpClient::Sink
{
    FtpTransferGuard &Guard;
    QByteArray *Listing = nullptr;
    QIODevice *File = nullptr;

    static size_t Take(char *data, size_t size, size_t count, void *sink)
    {
        auto *s = static_cast<Sink *>(sink);
        const qint64 n = qint64(size * count);
        if (!s->Guard.Arrived(n))
            return 0;
        if (s->Listing) {
            s->Listing->append(data, n);
            return size_t(n);
        }
        const qint64 written = s->File->write(data, n);
        return written < 0 ? 0 : size_t(written);
    }
};

FtpClient::FtpClient()
{
    globalInit();
    Curl = curl_easy_init();
}

FtpClient::~FtpClient()
{
    Disconnect();
}

bool FtpClient::IsSafe(const QString &text)
{
    return std::none_of(text.begin(), text.end(), [](QChar c) { return c.unicode() < 0x20 || c.unicode() == 0x7F; });
}

bool FtpClient::Configure(const ProxySettings &proxy, const FtpSettings &server)
{
    Error.clear();
    if (!Curl) {
        Error = QStringLiteral("libcurl could not be initialised");
        return false;
    }
    if (!proxy.IsSupported()) {
        Error = QStringLiteral("proxy scheme %1 is not supported").arg(ProxySettings::SchemeName(proxy.Type));
        return false;
    }
    // The host goes into the URL: a plain name or address, nothing that
    // could carry a login, a path or a second host.
    const QString host = server.FTP_IP.trimmed();
    static const QString forbidden = QStringLiteral("/\\@?#% ");
    if (host.isEmpty() || !IsSafe(host) || std::any_of(host.begin(), host.end(), [](QChar c) {
            return forbidden.contains(c);
        })) {
        Error = QStringLiteral("no valid server host");
        return false;
    }
    const QString urlHost = host.contains(QLatin1Char(':')) && !host.startsWith(QLatin1Char('['))
                                ? QLatin1Char('[') + host + QLatin1Char(']')
                                : host;
    Base = QStringLiteral("ftp://%1:%2/").arg(urlHost).arg(server.FTP_Port);

    ViaFtpProxy = proxy.IsFtpProxy();
    if (ViaFtpProxy) {
        ProxyHost = proxy.Host.trimmed();
        if (ProxyHost.isEmpty() || !IsSafe(ProxyHost) || proxy.Port <= 0 || proxy.Port > 65535) {
            Error = QStringLiteral("no valid proxy host and port");
            return false;
        }
        if (!FtpProxyLogin::Build(proxy, server, Login, &Error))
            return false;
        ProxyPort = quint16(proxy.Port);
        FileBound = qint64(std::max(1, proxy.MaxFileMB)) * 1024 * 1024;
        Passive = server.FTP_Passive;
        Limits.ConnectMs = std::max(1, proxy.ConnectTimeout);
        Limits.ReplyMs = std::max(1, proxy.ReadTimeout);
        Limits.StallMs = std::max(1, proxy.TransferTimeout);
        return true;
    }

    FileBound = qint64(std::max(1, proxy.MaxFileMB)) * 1024 * 1024;
    curl_easy_setopt(Curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(Curl, CURLOPT_ERRORBUFFER, ErrorBuffer);
    curl_easy_setopt(Curl, CURLOPT_PROTOCOLS_STR, "ftp");
    curl_easy_setopt(Curl, CURLOPT_REDIR_PROTOCOLS_STR, "ftp");
    // Each timeout bounds its own kind of wait: the connection with its
    // login, every reply of the server, a data transfer that stalls, and the
    // server's connection back in active mode. A whole transfer is bounded
    // by its guard.
    curl_easy_setopt(Curl, CURLOPT_CONNECTTIMEOUT_MS, long(std::max(1, proxy.ConnectTimeout)));
    curl_easy_setopt(Curl, CURLOPT_ACCEPTTIMEOUT_MS, long(std::max(1, proxy.ConnectTimeout)));
    curl_easy_setopt(Curl, CURLOPT_SERVER_RESPONSE_TIMEOUT, seconds(proxy.ReadTimeout));
    curl_easy_setopt(Curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(Curl, CURLOPT_LOW_SPEED_TIME, seconds(proxy.TransferTimeout));

    if (proxy.Type == ProxySettings::HttpProxyWithFtp) {
        curl_easy_setopt(Curl, CURLOPT_PROXY, proxy.Host.toUtf8().constData());
        curl_easy_setopt(Curl, CURLOPT_PROXYPORT, long(proxy.Port));
        curl_easy_setopt(Curl, CURLOPT_PROXYTYPE, long(CURLPROXY_HTTP));
        curl_easy_setopt(Curl, CURLOPT_HTTPPROXYTUNNEL, 1L);
        if (!proxy.UserName.isEmpty()) {
            curl_easy_setopt(Curl, CURLOPT_PROXYUSERNAME, proxy.UserName.toUtf8().constData());
            curl_easy_setopt(Curl, CURLOPT_PROXYPASSWORD, proxy.Password.toUtf8().constData());
        }
    } else {
        // No proxy, whatever the environment says.
        curl_easy_setopt(Curl, CURLOPT_PROXY, "");
    }

    if (!server.FTP_Login.isEmpty()) {
        curl_easy_setopt(Curl, CURLOPT_USERNAME, server.FTP_Login.toUtf8().constData());
        curl_easy_setopt(Curl, CURLOPT_PASSWORD, server.FTP_Password.toUtf8().constData());
    }
    // Active mode: the server connects back to the address of the control
    // connection.
    Passive = server.FTP_Passive;
    AcceptMs = std::max(1, proxy.ConnectTimeout);
    curl_easy_setopt(Curl, CURLOPT_FTPPORT, server.FTP_Passive ? nullptr : "-");
    curl_easy_setopt(Curl, CURLOPT_TRANSFERTEXT, 0L); // binary: the file arrives byte for byte
    // A server that gives the size up front is refused before it sends.
    curl_easy_setopt(Curl, CURLOPT_MAXFILESIZE_LARGE, curl_off_t(FileBound));
    curl_easy_setopt(Curl, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(Curl, CURLOPT_XFERINFOFUNCTION, progress);
    return true;
}

void FtpClient::Prepare()
{
    curl_easy_setopt(Curl, CURLOPT_NOBODY, 0L);
    curl_easy_setopt(Curl, CURLOPT_DIRLISTONLY, 0L);
    curl_easy_setopt(Curl, CURLOPT_CUSTOMREQUEST, nullptr);
    curl_easy_setopt(Curl, CURLOPT_POSTQUOTE, nullptr);
    curl_easy_setopt(Curl, CURLOPT_WRITEFUNCTION, discard);
    curl_easy_setopt(Curl, CURLOPT_WRITEDATA, nullptr);
    ErrorBuffer[0] = '\0';
    Reply = 0;
    LastEnding = FtpTransferGuard::GoOn;
}

bool FtpClient::Perform(const QString &what, FtpTransferGuard &guard, Sink *sink)
{
    curl_easy_setopt(Curl, CURLOPT_XFERINFODATA, &guard);
    if (sink) {
        curl_easy_setopt(Curl, CURLOPT_WRITEFUNCTION, Sink::Take);
        curl_easy_setopt(Curl, CURLOPT_WRITEDATA, sink);
    }
    const CURLcode rc = curl_easy_perform(Curl);
    CurlCode = int(rc);
    curl_easy_setopt(Curl, CURLOPT_XFERINFODATA, nullptr);
    curl_easy_setopt(Curl, CURLOPT_WRITEFUNCTION, discard);
    curl_easy_setopt(Curl, CURLOPT_WRITEDATA, nullptr);
    curl_easy_getinfo(Curl, CURLINFO_RESPONSE_CODE, &Reply);
    if (rc == CURLE_OK) {
        Error.clear();
        return true;
    }
    QString detail = ErrorBuffer[0] ? QString::fromUtf8(ErrorBuffer) : QString::fromUtf8(curl_easy_strerror(rc));
    // In active mode libcurl's own words then are about a socket of its
    // waiting ("sa_addr inet_ntop() failed with errno 97"), not about what
    // happened.
    if (!Passive && (rc == CURLE_FTP_ACCEPT_TIMEOUT || rc == CURLE_FTP_ACCEPT_FAILED)) {
        detail = rc == CURLE_FTP_ACCEPT_TIMEOUT
                     ? QStringLiteral("the server did not open the data connection (active mode) within %1 ms")
                           .arg(AcceptMs)
                     : QStringLiteral("the server did not open the data connection (active mode)");
        if (Reply >= 400)
            detail += QStringLiteral("; it answered %1").arg(Reply);
    }
    Error = QStringLiteral("%1: %2").arg(what, detail);
    return false;
}

bool FtpClient::Ended(bool ok, const QString &what, const FtpTransferGuard &guard, const QString &bound)
{
    LastEnding = guard.verdict();
    if (LastEnding != FtpTransferGuard::GoOn) {
        Error = QStringLiteral("%1: %2").arg(what, guard.Why(bound));
        ok = false;
    } else if (!ok && StopCheck && StopCheck()) {
        // Stopped in a wait of the proxy road, outside a transfer.
        LastEnding = FtpTransferGuard::Stopped;
    }
    Failed = !ok;
    return ok;
}

QString FtpClient::Url(const QString &path) const
{
    // Each folder level is percent-encoded on its own; "%2F" first makes a
    // path that begins with "/" absolute, as the server listed it.
    const bool absolute = path.startsWith(QLatin1Char('/'));
    QStringList parts;
    for (const QString &part : path.split(QLatin1Char('/'), Qt::SkipEmptyParts))
        parts << QString::fromLatin1(QUrl::toPercentEncoding(part));
    return Base + (absolute ? QStringLiteral("%2F") : QString()) + parts.join(QLatin1Char('/'));
}

bool FtpClient::Connect()
{
    FtpTransferGuard guard(StopCheck, 0, TransferGraceMs);
    if (ViaFtpProxy) {
        Control = std::make_unique<FtpControlConnection>();
        Control->SetStop(StopCheck);
        Connected = ByControl(Control->Open(ProxyHost, ProxyPort, Login, Limits, Passive));
        Connected = Ended(Connected, QStringLiteral("connect"), guard);
        return Connected;
    }
    if (!Curl || Base.isEmpty()) {
        Error = QStringLiteral("connect: not configured");
        return false;
    }
    Prepare();
    // The login folder without a transfer: connection and login only.
    curl_easy_setopt(Curl, CURLOPT_URL, Base.toUtf8().constData());
    curl_easy_setopt(Curl, CURLOPT_NOBODY, 1L);
    Connected = Ended(Perform(QStringLiteral("connect"), guard), QStringLiteral("connect"), guard);
    return Connected;
}

bool FtpClient::ListNames(const QString &specifier, QStringList &names)
{
    names.clear();
    const QString what = QStringLiteral("listing");
    const QString bound = QStringLiteral("the bound of a names listing");
    FtpTransferGuard guard(StopCheck, FtpTransferGuard::MaxListingBytes, TransferGraceMs);
    if (ViaFtpProxy)
        return Ended(ByControl(Control && Control->ListNames(specifier, names, guard)), what, guard, bound);
    if (!IsSafe(specifier)) {
        Error = QStringLiteral("listing: the name holds control characters");
        return false;
    }
    Prepare();
    QByteArray reply;
    curl_easy_setopt(Curl, CURLOPT_URL, Base.toUtf8().constData());
    curl_easy_setopt(Curl, CURLOPT_DIRLISTONLY, 1L);
    const QByteArray command = "NLST " + specifier.toUtf8();
    curl_easy_setopt(Curl, CURLOPT_CUSTOMREQUEST, command.constData());
    Sink sink{guard, &reply, nullptr};
    const bool ok = Perform(what, guard, &sink);
    if (!Ended(ok, what, guard, bound)) {
        // "No such file": nothing to list, which is no failure of the listing.
        if (guard.verdict() == FtpTransferGuard::GoOn && (Reply == 450 || Reply == 550)) {
            Failed = false;
            return true;
        }
        return false;
    }
    for (const QByteArray &line : reply.split('\n')) {
        const QString name = QString::fromUtf8(line).trimmed();
        if (!name.isEmpty())
            names << name;
    }
    return true;
}

bool FtpClient::Get(const QString &remote, const QString &localPath)
{
    if (!IsSafe(remote)) {
        Error = QStringLiteral("download: the name holds control characters");
        return false;
    }
    // Written beside its name and put in place only when whole: a download
    // given up or failed leaves the last good copy as it was.
    SaveFiles::File file(localPath);
    if (!file.open(QIODevice::WriteOnly)) {
        Error = QStringLiteral("download: cannot write %1: %2").arg(localPath, file.Reason());
        return false;
    }
    const QString what = QStringLiteral("download");
    const QString bound = QStringLiteral("[Proxy] MaxFileMB=%1").arg(FileBound / (1024 * 1024));
    FtpTransferGuard guard(StopCheck, FileBound, TransferGraceMs);
    bool ok = false;
    if (ViaFtpProxy) {
        ok = ByControl(Control && Control->Retrieve(remote, file, guard));
    } else {
        Prepare();
        const QByteArray url = Url(remote).toUtf8();
        curl_easy_setopt(Curl, CURLOPT_URL, url.constData());
        Sink sink{guard, nullptr, &file};
        ok = Perform(what, guard, &sink);
        // The size the server gave up front was already over the bound.
        if (!ok && CurlCode == CURLE_FILESIZE_EXCEEDED)
            guard.Arrived(FileBound + 1);
    }
    if (!Ended(ok, what, guard, bound)) {
        // A write that failed is what ended the transfer: its reason counts.
        if (!file.Reason().isEmpty())
            Error = QStringLiteral("download: cannot write %1: %2").arg(localPath, file.Reason());
        file.Cancel();
        return false;
    }
    if (QString why; !file.Commit(&why)) {
        Error = QStringLiteral("download: cannot write %1: %2").arg(localPath, why);
        Failed = true;
        return false;
    }
    return true;
}

bool FtpClient::Delete(const QString &remote)
{
    if (!IsSafe(remote)) {
        Error = QStringLiteral("delete: the name holds control characters");
        return false;
    }
    FtpTransferGuard guard(StopCheck, 0, TransferGraceMs);
    const QString what = QStringLiteral("delete");
    if (ViaFtpProxy)
        return Ended(ByControl(Control && Control->Delete(remote)), what, guard);
    Prepare();
    // DELE of the base name in the file's own folder, reached the way the
    // download reached it: a relative name would otherwise depend on the
    // folder the connection was left in.
    const qsizetype slash = remote.lastIndexOf(QLatin1Char('/'));
    const QString folder = slash < 0 ? QString() : remote.left(slash);
    const QString name = remote.mid(slash + 1);
    const QByteArray url = (folder.isEmpty() && !remote.startsWith(QLatin1Char('/')) ? Base : Url(folder) + QLatin1Char('/')).toUtf8();
    const QByteArray command = "DELE " + name.toUtf8();
    curl_slist *quote = curl_slist_append(nullptr, command.constData());
    curl_easy_setopt(Curl, CURLOPT_URL, url.constData());
    curl_easy_setopt(Curl, CURLOPT_NOBODY, 1L);
    curl_easy_setopt(Curl, CURLOPT_POSTQUOTE, quote);
    const bool ok = Ended(Perform(what, guard), what, guard);
    curl_easy_setopt(Curl, CURLOPT_POSTQUOTE, nullptr);
    curl_slist_free_all(quote);
    return ok;
}

bool FtpClient::ByControl(bool ok)
{
    Reply = Control ? Control->ReplyCode() : 0;
    Error = ok ? QString() : Control ? Control->ErrorText() : QStringLiteral("not connected");
    return ok;
}

void FtpClient::Disconnect()
{
    if (Control) {
        Control->Close(); // QUIT and close
        Control.reset();
    }
    if (Curl) {
        // The cleanup says QUIT and waits for its answer without a look at
        // the stop; behind a failed or stopped operation the server may hold
        // it as long as a reply may take, so that connection is dropped.
        if (Failed || (StopCheck && StopCheck())) {
            curl_socket_t socket = CURL_SOCKET_BAD;
            if (curl_easy_getinfo(Curl, CURLINFO_ACTIVESOCKET, &socket) == CURLE_OK && socket != CURL_SOCKET_BAD)
                ::shutdown(socket, SHUT_RDWR);
        }
        curl_easy_cleanup(Curl); // QUIT and close
        Curl = nullptr;
    }
    Connected = false;
}
