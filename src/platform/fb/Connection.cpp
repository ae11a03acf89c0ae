#include "fb/Connection.h"

#include "ShutdownSignals.h"

#include "fb/Error.h"
#include "fb/Private.h"
#include "fb/Transaction.h"

#include <algorithm>

namespace fb {

namespace detail {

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

Status::Status()
    : m_status(master()->getStatus())
    , m_wrapper(m_status)
{
}

Status::~Status()
{
    m_status->dispose();
}

void Status::raise(const char* operation)
{
    throw Error(QString::fromUtf8(operation), &m_wrapper);
}

void Status::raise(const QString& operation)
{
    throw Error(operation, &m_wrapper);
}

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

} // namespace

} // namespace detail

Connection::Connection()
    : d(std::make_shared<detail::Attachment>())
{
}

Connection::~Connection()
{
    detach();
}

Connection::Connection(Connection&& other)
    : d(std::move(other.d))
{
    other.d = std::make_shared<detail::Attachment>();
}

Connection& Connection::operator=(Connection&& other)
{
    if (this != &other) {
        detach();
        d = std::move(other.d);
        other.d = std::make_shared<detail::Attachment>();
    }
    return *this;
}

void Connection::attach(const QString& path, const QString& user, const QString& password,
                        const QString& charset)
{
    if (d->handle)
        throw Error(QStringLiteral("attach %1: already attached to %2").arg(path, d->path));
    detail::checkCharset(charset);
    detail::XpbBuilder dpb(Firebird::IXpbBuilder::DPB);
    detail::fillCommon(dpb, user, password);
    const QByteArray file = path.toUtf8();
    Firebird::IAttachment* att = detail::provider()->attachDatabase(
        d->status.get(), file.constData(), dpb.length(), dpb.buffer());
    if (d->status.failed())
        d->status.raise(QStringLiteral("attach %1").arg(path));
    d->handle = att;
    d->path = path;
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

bool Connection::ping()
{
    if (!d->handle)
        return false;
    d->handle->ping(d->status.get());
    return !d->status.failed();
}

void Connection::executeImmediate(Transaction& transaction, const QString& sql)
{
    if (!d->handle)
        throw Error(QStringLiteral("execute: not attached"));
    if (!transaction.d || transaction.d->att != d)
        throw Error(QStringLiteral("execute: the transaction belongs to another connection"));
    if (!transaction.isActive())
        transaction.start();
    const QByteArray text = sql.toUtf8();
    d->handle->execute(d->status.get(), transaction.handle(), unsigned(text.size()),
                       text.constData(), SQL_DIALECT_V6, nullptr, nullptr, nullptr, nullptr);
    d->status.check("execute");
}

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

Firebird::IAttachment* Connection::handle() const
{
    return d ? d->handle : nullptr;
}

} // namespace fb
