#include "FtpClient.h"

#include "SaveFiles.h"

#include <QFile>
#include <QUrl>

#include <curl/curl.h>

#include <algorithm>
#include <mutex>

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

size_t appendTo(char *data, size_t size, size_t count, void *target)
{
    static_cast<QByteArray *>(target)->append(data, qsizetype(size * count));
    return size * count;
}

size_t writeTo(char *data, size_t size, size_t count, void *target)
{
    const qint64 n = static_cast<QIODevice *>(target)->write(data, qint64(size * count));
    return n < 0 ? 0 : size_t(n); // a short write ends the transfer with an error
}

size_t discard(char *, size_t size, size_t count, void *)
{
    return size * count;
}

} // namespace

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
        Passive = server.FTP_Passive;
        Limits.ConnectMs = std::max(1, proxy.ConnectTimeout);
        Limits.ReplyMs = std::max(1, proxy.ReadTimeout);
        Limits.StallMs = std::max(1, proxy.TransferTimeout);
        return true;
    }

    curl_easy_setopt(Curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(Curl, CURLOPT_ERRORBUFFER, ErrorBuffer);
    curl_easy_setopt(Curl, CURLOPT_PROTOCOLS_STR, "ftp");
    curl_easy_setopt(Curl, CURLOPT_REDIR_PROTOCOLS_STR, "ftp");
    // Each timeout bounds its own kind of wait: the connection with its
    // login, every reply of the server, a data transfer that stalls, and the
    // server's connection back in active mode. None bounds a whole transfer.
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
    curl_easy_setopt(Curl, CURLOPT_FTPPORT, server.FTP_Passive ? nullptr : "-");
    curl_easy_setopt(Curl, CURLOPT_TRANSFERTEXT, 0L); // binary: the file arrives byte for byte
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
}

bool FtpClient::Perform(const QString &what)
{
    const CURLcode rc = curl_easy_perform(Curl);
    curl_easy_getinfo(Curl, CURLINFO_RESPONSE_CODE, &Reply);
    if (rc == CURLE_OK) {
        Error.clear();
        return true;
    }
    const QString detail = ErrorBuffer[0] ? QString::fromUtf8(ErrorBuffer) : QString::fromUtf8(curl_easy_strerror(rc));
    Error = QStringLiteral("%1: %2").arg(what, detail);
    return false;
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
    if (ViaFtpProxy) {
        Control = std::make_unique<FtpControlConnection>();
        Connected = Control->Open(ProxyHost, ProxyPort, Login, Limits, Passive);
        Reply = Control->ReplyCode();
        Error = Connected ? QString() : Control->ErrorText();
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
    Connected = Perform(QStringLiteral("connect"));
    return Connected;
}

bool FtpClient::ListNames(const QString &specifier, QStringList &names)
{
    names.clear();
    if (ViaFtpProxy)
        return ByControl(Control && Control->ListNames(specifier, names));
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
    curl_easy_setopt(Curl, CURLOPT_WRITEFUNCTION, appendTo);
    curl_easy_setopt(Curl, CURLOPT_WRITEDATA, &reply);
    if (!Perform(QStringLiteral("listing"))) {
        // "No such file": nothing to list, which is no failure of the listing.
        if (Reply == 450 || Reply == 550)
            return true;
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
    // An earlier copy stays whole until this one has come whole.
    SaveFiles::File file(localPath);
    if (!file.open(QIODevice::WriteOnly)) {
        Error = QStringLiteral("download: cannot write %1: %2").arg(localPath, file.Reason());
        return false;
    }
    bool ok = false;
    if (ViaFtpProxy) {
        ok = ByControl(Control && Control->Retrieve(remote, file));
    } else {
        Prepare();
        const QByteArray url = Url(remote).toUtf8();
        curl_easy_setopt(Curl, CURLOPT_URL, url.constData());
        curl_easy_setopt(Curl, CURLOPT_WRITEFUNCTION, writeTo);
        curl_easy_setopt(Curl, CURLOPT_WRITEDATA, static_cast<QIODevice *>(&file));
        ok = Perform(QStringLiteral("download"));
    }
    if (!ok) {
        // A write that failed is what ended the transfer: its reason counts.
        if (!file.Reason().isEmpty())
            Error = QStringLiteral("download: cannot write %1: %2").arg(localPath, file.Reason());
        file.Cancel();
        return false;
    }
    if (QString why; !file.Commit(&why)) {
        Error = QStringLiteral("download: cannot write %1: %2").arg(localPath, why);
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
    if (ViaFtpProxy)
        return ByControl(Control && Control->Delete(remote));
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
    const bool ok = Perform(QStringLiteral("delete"));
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
        curl_easy_cleanup(Curl); // QUIT and close
        Curl = nullptr;
    }
    Connected = false;
}
