/*
 * Wraps a Firebird attachment behind Connection: a shared Attachment holds the client handle, its
 * status, the registered statements and transactions, and the call-bound state. Attaching builds a
 * parameter block; for TCP paths attachWithin first probes the port and then gives the client what
 * is left of the timeout. Each blocking call is bracketed by a CallMark that stamps callSince, and
 * a CallWatch thread, present only while setCallBound holds a positive bound, aborts a remote call
 * that outlasts it. Cancelling from other threads goes through cancelOn or a Canceller, each with
 * a status of its own.
 */
#include "fb/Connection.h"

#include "ShutdownSignals.h"

#include "fb/Error.h"
#include "fb/Private.h"
#include "fb/ServerSockets.h"
#include "fb/Transaction.h"

#include <QElapsedTimer>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <thread>

#include <cerrno>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace fb {

namespace detail {

// Function-local statics are initialised once, thread-safely, on first use; util() and provider()
// both start from master().
Firebird::IMaster* master()
{
    static Firebird::IMaster* const m = Firebird::fb_get_master_interface();
    return m;
}

Firebird::IUtil* util()
{
    static Firebird::IUtil* const u = master()->getUtilInterface();
    return u;
}

Firebird::IProvider* provider()
{
    // Kept for the life of the process: the dispatcher is cheap and shared.
    static Firebird::IProvider* const p = master()->getDispatcher();
    return p;
}

// Takes a fresh status interface from the master and the destructor disposes of it, so each Status
// lives exactly as long as its own interface.
Status::Status()
    : m_status(master()->getStatus())
    , m_wrapper(m_status)
{
}

Status::~Status()
{
    m_status->dispose();
}

// Always throws an Error built from the wrapper's current contents; callers test failed() first.
void Status::raise(const char* operation)
{
    throw Error(QString::fromUtf8(operation), &m_wrapper);
}

void Status::raise(const QString& operation)
{
    throw Error(operation, &m_wrapper);
}

namespace {

// Monotonic milliseconds, unaffected by changes to the wall clock; CallMark stores these and
// CallWatch compares against them.
std::int64_t steadyMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

} // namespace

// The thread behind Connection::setCallBound: it looks at the owner's call
// under way a few times per bound and aborts one that has waited past it.
class CallWatch
{
public:
    // The thread starts in the body, after every member is built, and run uses m_att and m_bound;
    // the destructor sets m_stop under the mutex, wakes the thread and joins it before the object
    // goes.
    CallWatch(Attachment& att, int boundMs)
        : m_att(att)
        , m_bound(boundMs)
    {
        m_thread = std::thread([this] { run(); });
    }
    ~CallWatch()
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_stop = true;
        }
        m_wake.notify_all();
        m_thread.join();
    }
    CallWatch(const CallWatch&) = delete;
    CallWatch& operator=(const CallWatch&) = delete;

private:
    void run()
    {
        // Tick examples: a 2000 ms bound gives 2000/8 = 250 ms; 40 ms gives 5, raised to 10; 10000
        // ms gives 1250, cut to 250. An overdue call is therefore seen at most one tick late.
        const auto tick = std::chrono::milliseconds(std::clamp(m_bound / 8, 10, 250));
        std::int64_t aborted = 0;
        std::unique_lock<std::mutex> lock(m_mutex);
        // With the predicate, wait_for returns true only once m_stop is set, which ends the loop;
        // a timeout returns false and one check runs.
        while (!m_wake.wait_for(lock, tick, [this] { return m_stop; })) {
            const std::int64_t since = m_att.callSince.load(std::memory_order_acquire);
            // Skips when no call is marked (0), when this same call was already aborted (aborted
            // holds its start stamp), or when it has not yet run for the bound. Example: bound
            // 2000, call stamped 10000, now 11500: 1500 < 2000, so it waits.
            if (since == 0 || since == aborted || steadyMs() - since < m_bound)
                continue;
            // Under callEnd the call cannot end, so the attachment it runs on
            // stays as it is while the abort is asked.
            std::lock_guard<std::mutex> end(m_att.callEnd);
            // Read again under the lock, because the call may have ended or a new one begun since
            // the first load; only a remote attachment that still has a handle is aborted.
            if (m_att.callSince.load(std::memory_order_acquire) != since || !m_att.handle || !m_att.remote)
                continue;
            Status status; // the attachment's own belongs to the owner thread
            m_att.handle->cancelOperation(status.get(), fb_cancel_abort);
            // boundPassed lets the owner learn through callBoundPassed that the failure came from
            // this abort. onCut runs on this watch thread with callEnd held, and setOnCallCut
            // takes the same mutex, so the function cannot be swapped while it runs.
            m_att.boundPassed = true;
            aborted = since;
            if (m_att.onCut)
                m_att.onCut();
        }
    }

    Attachment& m_att;
    const int m_bound;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_stop = false;
    std::thread m_thread;
};

// Marks only when a watch exists; max(1, ...) keeps the stamp nonzero, since 0 means no call under
// way.
CallMark::CallMark(Attachment* a)
{
    if (!a || !a->watch)
        return; // no bound: nothing to tell
    m_att = a;
    a->callSince.store(std::max<std::int64_t>(1, steadyMs()), std::memory_order_release);
}

// Clearing under callEnd makes the owner wait for an abort in progress to finish; after this the
// watch sees 0 and leaves the next call alone.
CallMark::~CallMark()
{
    if (!m_att)
        return;
    std::lock_guard<std::mutex> end(m_att->callEnd);
    m_att->callSince.store(0, std::memory_order_release);
}

Attachment::Attachment() = default;
Attachment::~Attachment() = default;

// Each registered statement's handles are released and each transaction rolled back before the
// attachment itself goes, as they depend on it.
void Attachment::release(bool dropDatabase)
{
    // Copies: releasing a statement or transaction does not unregister it,
    // but be safe against any change of the lists while walking them.
    const auto stmts = statements;
    for (StmtState* s : stmts)
        s->releaseHandles();
    const auto txs = transactions;
    for (TxState* t : txs)
        t->rollbackQuietly();
    if (!handle)
        return;
    if (dropDatabase) {
        handle->dropDatabase(status.get());
        // Throws with the handle still set, so a later detach still has something to work on.
        if (status.failed())
            status.raise("drop database");
        handle = nullptr;
        return;
    }
    handle->detach(status.get());
    if (status.failed())
        handle->release(); // a lost connection cannot detach; drop it locally
    handle = nullptr;
}

namespace {

class XpbBuilder
{
public:
    // Every step checks its own Status and throws at once, so a half-built block never reaches the
    // provider; the destructor disposes of the builder.
    XpbBuilder(unsigned kind)
    {
        m_builder = util()->getXpbBuilder(m_status.get(), kind, nullptr, 0);
        m_status.check("build parameter block");
    }
    ~XpbBuilder() { m_builder->dispose(); }
    void tag(unsigned char t)
    {
        m_builder->insertTag(m_status.get(), t);
        m_status.check("build parameter block");
    }
    void integer(unsigned char t, int value)
    {
        m_builder->insertInt(m_status.get(), t, value);
        m_status.check("build parameter block");
    }
    void string(unsigned char t, const QString& value)
    {
        const QByteArray bytes = value.toUtf8();
        m_builder->insertString(m_status.get(), t, bytes.constData());
        m_status.check("build parameter block");
    }
    unsigned length() { return m_builder->getBufferLength(m_status.get()); }
    const unsigned char* buffer() { return m_builder->getBuffer(m_status.get()); }

private:
    Status m_status;
    Firebird::IXpbBuilder* m_builder = nullptr;
};

// Trimmed and case-insensitive: " utf-8 " passes, while "WIN1251" throws with the name as it was
// given.
void checkCharset(const QString& charset)
{
    const QString c = charset.trimmed().toUpper();
    if (c != QLatin1String("UTF8") && c != QLatin1String("UTF-8"))
        throw Error(QStringLiteral("connection character set %1 is not supported (only UTF8)")
                        .arg(charset));
}

void fillCommon(XpbBuilder& dpb, const QString& user, const QString& password)
{
    // The file name and the user name are given as UTF-8, whatever the
    // system's code page.
    dpb.tag(isc_dpb_utf8_filename);
    dpb.string(isc_dpb_user_name, user);
    dpb.string(isc_dpb_password, password);
    dpb.string(isc_dpb_lc_ctype, QStringLiteral("UTF8"));
}

// Throws unless a TCP connection to host:port is made within timeoutMs. The
// error says which of the two it was: a port where nothing listens refuses
// at once, a host or forward that drops the request stays silent.
void probeTcp(const QString& host, quint16 port, int timeoutMs)
{
    // t covers the whole probe, name lookup included, so each poll below gets only what is left of
    // timeoutMs.
    QElapsedTimer t;
    t.start();
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* list = nullptr;
    const QByteArray name = host.toUtf8();
    const QByteArray service = QByteArray::number(port);
    if (getaddrinfo(name.constData(), service.constData(), &hints, &list) != 0 || !list)
        throw Error::unreachable(QStringLiteral("attach: host %1 not found").arg(host));
    noteAddresses(host, port, list);
    bool ok = false;
    bool refused = false;
    // Tries each resolved address in turn until one connects; a non-blocking connect reports
    // EINPROGRESS, poll waits for the socket to become writable, and SO_ERROR gives the outcome.
    for (addrinfo* a = list; a && !ok; a = a->ai_next) {
        const int fd = socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol);
        if (fd < 0)
            continue;
        int err = 0;
        if (connect(fd, a->ai_addr, a->ai_addrlen) == 0) {
            ok = true;
        } else if (errno == EINPROGRESS) {
            pollfd p{fd, POLLOUT, 0};
            // Example: timeout 3000, lookup 200 ms, first address silent for 2800 ms: the second
            // address gets 0, so poll checks once without waiting.
            const int left = int(std::max<qint64>(0, timeoutMs - t.elapsed()));
            socklen_t len = sizeof err;
            if (poll(&p, 1, left) == 1 && getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) == 0)
                ok = err == 0;
        } else {
            err = errno;
        }
        // Set when any address refused; a poll that timed out leaves err at 0 and so counts as
        // silence.
        refused = refused || err == ECONNREFUSED;
        close(fd);
    }
    freeaddrinfo(list);
    if (ok)
        return;
    if (refused)
        throw Error::unreachable(QStringLiteral("attach: server %1 port %2 refused the connection "
                                                "(nothing listens there)")
                                     .arg(host)
                                     .arg(port));
    throw Error::unreachable(QStringLiteral("attach: server %1 port %2 did not answer within %3 ms")
                                 .arg(host)
                                 .arg(port)
                                 .arg(timeoutMs));
}

} // namespace

void attachBounded(const QString& what, const QString& host, quint16 port, int timeoutMs,
                   const std::function<void(int seconds)>& attach)
{
    QElapsedTimer t;
    t.start();
    probeTcp(host, port, timeoutMs);
    // Example: timeout 5000, probe took 1200: left is 3800 and the client gets (3800+999)/1000 = 4
    // s; at least 1, because attachImpl leaves the tag out for 0.
    const int left = int(std::max<qint64>(0, timeoutMs - t.elapsed()));
    try {
        const AttachDeadline deadline(host, port, left);
        attach(std::max(1, (left + 999) / 1000));
    } catch (const Error& e) {
        // Something took the connection and then said nothing until the
        // client gave up (a hung server, a forward with nothing behind it):
        // the client reports that as a rejection, which it is not.
        if (t.elapsed() + 100 < timeoutMs || !e.isServerUnreachable())
            throw;
        throw Error::unreachable(QStringLiteral("%1: server %2 port %3 took the connection but did not "
                                                "answer within %4 ms")
                                     .arg(what, host)
                                     .arg(port)
                                     .arg(timeoutMs));
    }
}

} // namespace detail

Connection::Connection()
    : d(std::make_shared<detail::Attachment>())
{
}

Connection::~Connection()
{
    detach();
}

// The moved-from Connection gets a fresh empty Attachment, so its d is never null and its
// destructor's detach finds no handle.
Connection::Connection(Connection&& other)
    : d(std::move(other.d))
{
    other.d = std::make_shared<detail::Attachment>();
}

Connection& Connection::operator=(Connection&& other)
{
    if (this != &other) {
        // Lets go of this connection's own attachment before taking the other's.
        detach();
        d = std::move(other.d);
        other.d = std::make_shared<detail::Attachment>();
    }
    return *this;
}

void Connection::attach(const QString& path, const QString& user, const QString& password,
                        const QString& charset)
{
    attachImpl(path, user, password, charset, 0);
}

// A path with no TCP host attaches without a bound; TCP paths go through attachBounded with the
// character set fixed at UTF8.
void Connection::attachWithin(const QString& path, const QString& user, const QString& password, int timeoutMs)
{
    if (d->handle)
        throw Error(QStringLiteral("attach %1: already attached to %2").arg(path, d->path));
    const auto [host, port] = serverOf(path);
    if (host.isEmpty()) {
        attachImpl(path, user, password, QStringLiteral("UTF8"), 0);
        return;
    }
    detail::attachBounded(QStringLiteral("attach %1").arg(path), host, port, timeoutMs, [&](int seconds) {
        attachImpl(path, user, password, QStringLiteral("UTF8"), seconds);
    });
}

std::pair<QString, quint16> Connection::serverOf(const QString& path)
{
    QString host;
    QString port;
    if (path.startsWith(QLatin1String("inet://")) || path.startsWith(QLatin1String("inet4://"))
        || path.startsWith(QLatin1String("inet6://"))) {
        const QString rest = path.mid(path.indexOf(QLatin1String("://")) + 3);
        QString authority = rest.left(rest.indexOf(QLatin1Char('/')));
        if (authority.startsWith(QLatin1Char('['))) {
            const qsizetype close = authority.indexOf(QLatin1Char(']'));
            host = authority.mid(1, close - 1);
            if (authority.mid(close + 1).startsWith(QLatin1Char(':')))
                port = authority.mid(close + 2);
        } else {
            const qsizetype colon = authority.indexOf(QLatin1Char(':'));
            host = colon < 0 ? authority : authority.left(colon);
            if (colon >= 0)
                port = authority.mid(colon + 1);
        }
    } else if (path.contains(QLatin1String("://"))) {
        return {}; // xnet, wnet: not TCP
    } else {
        qsizetype end = -1;
        if (path.startsWith(QLatin1Char('['))) {
            const qsizetype close = path.indexOf(QLatin1Char(']'));
            if (close < 0)
                return {};
            host = path.mid(1, close - 1);
            end = close + 1;
        } else {
            // "host:..." with a host of two characters at least: "C:\..." is a local Windows path.
            const qsizetype colon = path.indexOf(QLatin1Char(':'));
            // "C:\db.fdb" has its colon at 1 and "/var/db.fdb" starts with '/': both are local.
            if (colon <= 1 || path.startsWith(QLatin1Char('/')))
                return {};
            const qsizetype slash = path.left(colon).indexOf(QLatin1Char('/'));
            end = slash >= 0 ? slash : colon;
            host = path.left(end);
        }
        if (path.mid(end).startsWith(QLatin1Char('/'))) {
            const qsizetype colon = path.indexOf(QLatin1Char(':'), end);
            if (colon < 0)
                return {};
            // The "host/port:path" form: for "srv/3051:/x.fdb" end is 3, the colon is at 8, and
            // the port is the four characters "3051".
            port = path.mid(end + 1, colon - end - 1);
        } else if (!path.mid(end).startsWith(QLatin1Char(':'))) {
            return {};
        }
    }
    if (host.isEmpty())
        return {};
    // 3050 when no port is given; a port that is neither a number from 1 to 65535 nor a known TCP
    // service name also leaves 3050.
    quint16 number = 3050;
    if (!port.isEmpty()) {
        bool ok = false;
        const uint n = port.toUInt(&ok);
        if (ok && n > 0 && n < 65536) {
            number = quint16(n);
        } else if (const servent* s = getservbyname(port.toLatin1().constData(), "tcp")) {
            number = ntohs(quint16(s->s_port));
        }
    }
    return {host, number};
}

void Connection::attachImpl(const QString& path, const QString& user, const QString& password,
                            const QString& charset, int connectTimeoutS)
{
    if (d->handle)
        throw Error(QStringLiteral("attach %1: already attached to %2").arg(path, d->path));
    detail::checkCharset(charset);
    detail::XpbBuilder dpb(Firebird::IXpbBuilder::DPB);
    detail::fillCommon(dpb, user, password);
    if (connectTimeoutS > 0)
        dpb.integer(isc_dpb_connect_timeout, connectTimeoutS);
    const QByteArray file = path.toUtf8();
    Firebird::IAttachment* att = detail::provider()->attachDatabase(
        d->status.get(), file.constData(), dpb.length(), dpb.buffer());
    if (d->status.failed())
        d->status.raise(QStringLiteral("attach %1").arg(path));
    d->handle = att;
    d->path = path;
    // Only remote attachments are aborted by the watch.
    d->remote = !serverOf(path).first.isEmpty();
    d->boundPassed = false;
    // The embedded engine installs its own signal handlers on first use.
    ShutdownSignals::Claim();
}

void Connection::detach()
{
    if (d)
        d->release(false);
}

void Connection::dropDatabase()
{
    if (!d->handle)
        throw Error(QStringLiteral("drop database: not attached"));
    d->release(true);
}

bool Connection::isConnected() const
{
    return d && d->handle;
}

QString Connection::path() const
{
    return d ? d->path : QString();
}

namespace {

bool cancelOn(Firebird::IAttachment* handle, int option)
{
    if (!handle)
        return false;
    // A status of its own: the attachment's belongs to the owner thread.
    detail::Status status;
    handle->cancelOperation(status.get(), option);
    return !status.failed();
}

} // namespace

// raise makes the call under way fail; the watch instead uses abort, which cuts the attachment's
// connection.
bool Connection::cancelOperation()
{
    return cancelOn(d ? d->handle : nullptr, fb_cancel_raise);
}

Connection::Canceller::~Canceller()
{
    if (m_handle)
        m_handle->release();
}

bool Connection::Canceller::raise()
{
    return cancelOn(m_handle, fb_cancel_raise);
}

bool Connection::Canceller::abort()
{
    return cancelOn(m_handle, fb_cancel_abort);
}

std::shared_ptr<Connection::Canceller> Connection::canceller() const
{
    // Null when not attached.
    if (!d || !d->handle)
        return {};
    auto c = std::make_shared<Canceller>();
    // Our own reference: the client keeps the object (a detached one
    // refuses the call) until the canceller goes.
    d->handle->addRef();
    c->m_handle = d->handle;
    return c;
}

// Inside a CallMark so the bound applies to it; the status is read after the mark has cleared.
bool Connection::ping()
{
    if (!d->handle)
        return false;
    {
        const detail::CallMark call(d.get());
        d->handle->ping(d->status.get());
    }
    return !d->status.failed();
}

// Example: -5 becomes 0 and drops the watch; the same value returns without restarting anything.
// The old watch is destroyed, its thread joined, before the new bound is stored and a new watch
// starts.
void Connection::setCallBound(int boundMs)
{
    boundMs = std::max(0, boundMs);
    if (boundMs == d->boundMs)
        return;
    d->watch.reset();
    d->boundMs = boundMs;
    if (boundMs > 0)
        d->watch = std::make_unique<detail::CallWatch>(*d, boundMs);
}

int Connection::callBound() const
{
    return d->boundMs;
}

bool Connection::callBoundPassed() const
{
    return d->boundPassed.load();
}

void Connection::setOnCallCut(std::function<void()> cut)
{
    std::lock_guard<std::mutex> lock(d->callEnd);
    d->onCut = std::move(cut);
}

// The transaction must share this very Attachment; an idle one is started first, and the status is
// checked after the mark clears.
void Connection::executeImmediate(Transaction& transaction, const QString& sql)
{
    if (!d->handle)
        throw Error(QStringLiteral("execute: not attached"));
    if (!transaction.d || transaction.d->att != d)
        throw Error(QStringLiteral("execute: the transaction belongs to another connection"));
    if (!transaction.isActive())
        transaction.start();
    const QByteArray text = sql.toUtf8();
    {
        const detail::CallMark call(d.get());
        d->handle->execute(d->status.get(), transaction.handle(), unsigned(text.size()),
                           text.constData(), SQL_DIALECT_V6, nullptr, nullptr, nullptr, nullptr);
    }
    d->status.check("execute");
}

// Sets dialect 3 and the database character set as given, which is not passed through checkCharset
// as attaching is; the connection's own character set is UTF8 from fillCommon, and remote is not
// set here.
Connection Connection::createDatabase(const QString& path, const QString& user,
                                      const QString& password, int pageSize,
                                      const QString& charset)
{
    detail::XpbBuilder dpb(Firebird::IXpbBuilder::DPB);
    detail::fillCommon(dpb, user, password);
    dpb.integer(isc_dpb_page_size, pageSize);
    dpb.integer(isc_dpb_sql_dialect, SQL_DIALECT_V6);
    dpb.string(isc_dpb_set_db_charset, charset);
    Connection c;
    const QByteArray file = path.toUtf8();
    Firebird::IAttachment* att = detail::provider()->createDatabase(
        c.d->status.get(), file.constData(), dpb.length(), dpb.buffer());
    if (c.d->status.failed())
        c.d->status.raise(QStringLiteral("create database %1").arg(path));
    c.d->handle = att;
    c.d->path = path;
    return c;
}

// Null when not attached.
Firebird::IAttachment* Connection::handle() const
{
    return d ? d->handle : nullptr;
}

} // namespace fb
