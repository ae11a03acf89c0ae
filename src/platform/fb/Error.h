#pragma once

#include <QString>
#include <stdexcept>
#include <vector>

namespace Firebird { class IStatus; }

namespace fb {

// A failure of the Firebird client or server. what() is the operation that
// failed followed by the server's own formatted text, so a log line names both.
class Error : public std::runtime_error
{
public:
    // A failure detected by this layer itself (no server status).
    explicit Error(const QString& message);
    // A failure of this layer to reach the server at all (its host name does
    // not resolve, or it takes no TCP connection).
    static Error unreachable(const QString& message);
    // The database answered but is shut down for maintenance (found by this
    // layer's callers, e.g. a single-user shutdown that admitted only them).
    static Error shutDown(const QString& message);
    // A failure reported by the client library or the server.
    Error(const QString& operation, const Firebird::IStatus* status);

    QString message() const { return QString::fromUtf8(what()); }
    // The server's formatted text alone (empty for failures of this layer).
    QString serverText() const { return m_serverText; }
    // SQLCODE as the server computes it from the status (0 when unknown).
    int sqlCode() const { return m_sqlCode; }
    // SQLSTATE text, five characters (empty when unknown).
    QString sqlState() const { return m_sqlState; }
    // The first GDS (ISC) code of the status (0 when unknown).
    long gdsCode() const { return m_gdsCodes.empty() ? 0 : m_gdsCodes.front(); }
    bool hasGdsCode(long code) const;
    // True when the status says the connection itself is gone (network error,
    // server or database shut down): the caller should detach and attach again.
    bool isConnectionLost() const;
    // True when the server could not be reached or is not serving (the
    // network, a server that does not run, does not answer in time, is
    // stopping, or drops in the middle of an exchange): the same attach may
    // succeed later. A missing file, a wrong account or password, a file
    // that is not a database, and a database shut down are never this.
    bool isServerUnreachable() const;
    // True when the database itself is shut down (gfix -shut) or being shut
    // down: the server answers, but nobody may attach until someone brings
    // it online, which may happen later.
    bool isDatabaseShutDown() const;

private:
    Error(const QString& operation, const QString& serverText, int);

    QString m_serverText;
    QString m_sqlState;
    int m_sqlCode = 0;
    std::vector<long> m_gdsCodes;
    bool m_unreachable = false;
    bool m_shutDown = false;
};

} // namespace fb
