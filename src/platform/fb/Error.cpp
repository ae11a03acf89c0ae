#include "fb/Error.h"

#include "fb/Private.h"

#include <iberror.h>

namespace fb {

namespace {

std::string joinMessage(const QString& operation, const QString& serverText)
{
    if (serverText.isEmpty())
        return operation.toStdString();
    return (operation + QStringLiteral(": ") + serverText).toStdString();
}

QString formatStatus(const Firebird::IStatus* status)
{
    char buffer[2048];
    const unsigned n = detail::util()->formatStatus(buffer, sizeof buffer,
                                                    const_cast<Firebird::IStatus*>(status));
    return QString::fromUtf8(buffer, int(qMin<unsigned>(n, sizeof buffer))).trimmed();
}

} // namespace

Error::Error(const QString& message)
    : std::runtime_error(message.toStdString())
{
}

Error Error::unreachable(const QString& message)
{
    Error e(message);
    e.m_unreachable = true;
    return e;
}

Error Error::shutDown(const QString& message)
{
    Error e(message);
    e.m_shutDown = true;
    return e;
}

Error::Error(const QString& operation, const QString& serverText, int)
    : std::runtime_error(joinMessage(operation, serverText))
    , m_serverText(serverText)
{
}

Error::Error(const QString& operation, const Firebird::IStatus* status)
    : Error(operation, formatStatus(status), 0)
{
    const intptr_t* v = const_cast<Firebird::IStatus*>(status)->getErrors();
    if (!v)
        return;
    m_sqlCode = int(isc_sqlcode(v));
    char state[FB_SQLSTATE_SIZE] = {};
    fb_sqlstate(state, v);
    m_sqlState = QString::fromLatin1(state);
    // Walk the status vector: each cluster is a tag and one value, except a
    // counted string, which carries a length and a pointer.
    for (int i = 0; v[i] != isc_arg_end && i < ISC_STATUS_LENGTH * 4;) {
        const intptr_t tag = v[i];
        if (tag == isc_arg_gds || tag == isc_arg_warning)
            m_gdsCodes.push_back(long(v[i + 1]));
        i += (tag == isc_arg_cstring) ? 3 : 2;
    }
}

bool Error::hasGdsCode(long code) const
{
    for (long c : m_gdsCodes)
        if (c == code)
            return true;
    return false;
}

bool Error::isConnectionLost() const
{
    static const long lost[] = {isc_network_error, isc_net_read_err, isc_net_write_err,
                                isc_conn_lost, isc_lost_db_connection, isc_shutdown,
                                isc_att_shutdown};
    for (long c : lost)
        if (hasGdsCode(c))
            return true;
    return false;
}

bool Error::isServerUnreachable() const
{
    if (m_unreachable)
        return true;
    // What names the database, the account or the file decides: such a
    // failure does not mend itself, whatever the network said besides.
    static const long definite[] = {isc_io_error, isc_io_open_err, isc_login, isc_login_error,
                                    isc_bad_db_format, isc_no_priv, isc_wirecrypt_incompatible,
                                    isc_miss_wirecrypt, isc_wirecrypt_key, isc_wirecrypt_plugin};
    for (long c : definite)
        if (hasGdsCode(c))
            return false;
    static const long away[] = {isc_network_error, isc_net_connect_err, isc_net_connect_listen_err,
                                isc_net_lookup_err, isc_net_read_err, isc_net_write_err,
                                isc_conn_lost, isc_lost_db_connection, isc_net_server_shutdown,
                                // An attachment ended by someone (a fence, a
                                // server stopping); not the database's state.
                                isc_att_shutdown,
                                // A server that takes the connection and then does not
                                // answer in time is reported as a rejection; one that
                                // stops in the middle of an exchange as a lost
                                // synchronization.
                                isc_connect_reject, isc_req_sync, isc_net_event_connect_err,
                                isc_net_event_listen_err};
    if (isDatabaseShutDown())
        return false;
    for (long c : away)
        if (hasGdsCode(c))
            return true;
    return false;
}

bool Error::isDatabaseShutDown() const
{
    return m_shutDown || hasGdsCode(isc_shutdown) || hasGdsCode(isc_shutinprog);
}

} // namespace fb
