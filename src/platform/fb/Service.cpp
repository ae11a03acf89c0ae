/*
 * Holds one services-manager attachment in a hidden State and runs an online backup through it.
 * attach and attachWithin both end in attachImpl, which builds the attach parameter block with the
 * local Builder and stores the handle only on success. For a remote server, attachWithin runs
 * attachImpl under detail::attachBounded, passing a connect time-out in seconds. backup needs an
 * attachment: it starts the backup action with its file set to "stdout", then polls query for
 * isc_info_svc_to_eof answers and hands their bytes to the sink. detach clears the handle and
 * never throws, and the destructor calls it.
 */
#include "fb/Service.h"

#include "ShutdownSignals.h"

#include "fb/Connection.h"
#include "fb/Error.h"
#include "fb/Private.h"

#include <ibase.h>

#include <vector>

namespace fb {

// handle is null while not attached; attachImpl, detach and backup all reuse the one status.
struct Service::State
{
    Firebird::IService* handle = nullptr;
    detail::Status status;
};

namespace {

// Frees an XPB builder however the call ends.
struct Builder
{
    // Every builder step checks status at once, so a failing step throws before the next one
    // touches the builder.
    explicit Builder(unsigned kind)
    {
        xpb = detail::util()->getXpbBuilder(status.get(), kind, nullptr, 0);
        status.check("build service parameter block");
    }
    ~Builder() { xpb->dispose(); }
    void tag(unsigned char t)
    {
        xpb->insertTag(status.get(), t);
        status.check("build service parameter block");
    }
    void integer(unsigned char t, int value)
    {
        xpb->insertInt(status.get(), t, value);
        status.check("build service parameter block");
    }
    void string(unsigned char t, const QString& value)
    {
        const QByteArray bytes = value.toUtf8();
        xpb->insertString(status.get(), t, bytes.constData());
        status.check("build service parameter block");
    }
    unsigned length() { return xpb->getBufferLength(status.get()); }
    const unsigned char* buffer() { return xpb->getBuffer(status.get()); }

    detail::Status status;
    Firebird::IXpbBuilder* xpb = nullptr;
};

} // namespace

Service::Service()
    : d(std::make_unique<State>())
{
}

Service::~Service()
{
    detach();
}

void Service::attach(const QString& host, const QString& user, const QString& password)
{
    attachImpl(host, user, password, 0);
}

// Two cases fall back to an unbounded attach: an empty host, which means the embedded engine, and
// a host for which serverOf finds no server name. Otherwise attachBounded calls the lambda with
// the connect time-out in seconds that attachImpl puts into the parameter block.
void Service::attachWithin(const QString& host, const QString& user, const QString& password, int timeoutMs)
{
    if (host.isEmpty()) {
        attachImpl(host, user, password, 0);
        return;
    }
    const auto [name, port] = Connection::serverOf(host + QStringLiteral(":service_mgr"));
    if (name.isEmpty()) {
        attachImpl(host, user, password, 0);
        return;
    }
    detail::attachBounded(QStringLiteral("attach service manager %1").arg(host), name, port, timeoutMs,
                          [&](int seconds) { attachImpl(host, user, password, seconds); });
}

void Service::attachImpl(const QString& host, const QString& user, const QString& password, int connectTimeoutS)
{
    // Refusing a second attach keeps the first handle from being overwritten and leaked.
    if (d->handle)
        throw Error(QStringLiteral("attach service manager: already attached"));
    Builder spb(Firebird::IXpbBuilder::SPB_ATTACH);
    spb.tag(isc_spb_utf8_filename);
    spb.string(isc_spb_user_name, user);
    spb.string(isc_spb_password, password);
    // A time-out of 0, as attach() passes, leaves the tag out and keeps the client's default.
    if (connectTimeoutS > 0)
        spb.integer(isc_spb_connect_timeout, connectTimeoutS);
    // For example, host "db1" attaches "db1:service_mgr", and an empty host attaches "service_mgr"
    // of the embedded engine.
    const QString name = host.isEmpty() ? QStringLiteral("service_mgr") : host + QStringLiteral(":service_mgr");
    const QByteArray bytes = name.toUtf8();
    Firebird::IService* svc = detail::provider()->attachServiceManager(d->status.get(), bytes.constData(),
                                                                        spb.length(), spb.buffer());
    if (d->status.failed())
        d->status.raise(QStringLiteral("attach service manager %1").arg(name));
    d->handle = svc;
    ShutdownSignals::Claim();
}

void Service::detach()
{
    if (!d->handle)
        return;
    // On success detach frees the interface itself; only a failed detach leaves it alive, so
    // release drops it. The handle is cleared in both cases and no error escapes.
    d->handle->detach(d->status.get());
    if (d->status.failed())
        d->handle->release();
    d->handle = nullptr;
}

bool Service::isAttached() const
{
    return d->handle != nullptr;
}

void Service::backup(const QString& database, const std::function<bool(const char*, int)>& sink)
{
    if (!d->handle)
        throw Error(QStringLiteral("backup %1: service manager not attached").arg(database));
    Builder start(Firebird::IXpbBuilder::SPB_START);
    start.tag(isc_action_svc_backup);
    start.string(isc_spb_dbname, database);
    // "stdout" makes the engine stream the backup through the service.
    start.string(isc_spb_bkp_file, QStringLiteral("stdout"));
    d->handle->start(d->status.get(), start.length(), start.buffer());
    if (d->status.failed())
        d->status.raise(QStringLiteral("backup %1").arg(database));

    // isc_info_svc_to_eof asks the service for as much of the backup stream as fits in the buffer.
    const unsigned char request[] = {isc_info_svc_to_eof};
    // The length of one answer is a 16-bit number: a larger buffer only
    // comes back truncated and empty.
    std::vector<unsigned char> buffer(32000);
    bool sinkFailed = false;
    for (;;) {
        d->handle->query(d->status.get(), 0, nullptr, sizeof request, request, unsigned(buffer.size()),
                         buffer.data());
        if (d->status.failed())
            d->status.raise(QStringLiteral("backup %1").arg(database));
        // An answer is a series of items that ends at isc_info_end. A data item is the tag, a
        // 2-byte length read portably, then that many bytes. For example, tag, 0x10, 0x00 carries
        // the next 16 bytes.
        const unsigned char* p = buffer.data();
        const unsigned char* const end = p + buffer.size();
        bool more = false;
        bool gotData = false;
        while (p < end && *p != isc_info_end) {
            const unsigned char tag = *p++;
            if (tag == isc_info_svc_to_eof) {
                if (end - p < 2)
                    throw Error(QStringLiteral("backup %1: malformed service answer").arg(database));
                const int length = int(isc_portable_integer(p, 2));
                p += 2;
                if (end - p < length)
                    throw Error(QStringLiteral("backup %1: malformed service answer").arg(database));
                if (length > 0) {
                    gotData = true;
                    // The rest is drained all the same: the service must run to its end.
                    if (!sinkFailed && !sink(reinterpret_cast<const char*>(p), length))
                        sinkFailed = true;
                }
                p += length;
            } else if (tag == isc_info_truncated || tag == isc_info_data_not_ready || tag == isc_info_svc_timeout) {
                more = true;
            } else {
                throw Error(QStringLiteral("backup %1: unexpected service answer %2").arg(database).arg(tag));
            }
        }
        // The transfer ends only on an answer with neither data nor a "more" tag, such as one that
        // starts with isc_info_end.
        if (!gotData && !more)
            break;
    }
    // A sink failure is reported only after the service has been drained to its end.
    if (sinkFailed)
        throw Error(QStringLiteral("backup %1: writing the copy failed").arg(database));
}

void Service::splitPath(const QString& path, QString* host, QString* file)
{
    // The path is trimmed first, so "  host:/x " splits like "host:/x". A colon in the first place
    // (":x") does not count as a host separator, so the whole text stays the file.
    const QString p = path.trimmed();
    const int colon = p.indexOf(QLatin1Char(':'));
    // An absolute path is a file of this machine; otherwise a colon ends the
    // host ("localhost:/x", "server/3051:/x").
    if (!p.startsWith(QLatin1Char('/')) && colon > 0) {
        if (host)
            *host = p.left(colon);
        if (file)
            *file = p.mid(colon + 1);
        return;
    }
    if (host)
        host->clear();
    if (file)
        *file = p;
}

} // namespace fb
