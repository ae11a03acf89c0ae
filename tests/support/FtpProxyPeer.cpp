/*
 * Starts the proxy script as a child process with the scheme, the server's port and both logins on
 * its command line, and reads back its log. The proxy's log sits in this object's temporary folder
 * and lasts as long as the object.
 */
#include "FtpProxyPeer.h"

#include "PeerProcess.h"

#include <QFile>

FtpProxyPeer::FtpProxyPeer() = default;

FtpProxyPeer::~FtpProxyPeer()
{
    stop();
}

bool FtpProxyPeer::start(const Options &options)
{
    // Any earlier run is stopped first, so calling start twice leaves one proxy, not two.
    stop();
    m_port = 0;
    m_error.clear();
    if (!m_dir.isValid()) {
        m_error = QStringLiteral("no temporary folder: %1").arg(m_dir.errorString());
        return false;
    }
    // The log of an earlier run is deleted, so log() reports only this run.
    QFile::remove(logPath());
    const QStringList args{QStringLiteral("--scheme"), options.scheme,
                           QStringLiteral("--server-port"), QString::number(options.serverPort),
                           QStringLiteral("--server-user"), options.serverUser,
                           QStringLiteral("--server-password"), options.serverPassword,
                           QStringLiteral("--proxy-user"), options.proxyUser,
                           QStringLiteral("--proxy-password"), options.proxyPassword,
                           QStringLiteral("--log"), logPath(),
                           QStringLiteral("--max-seconds"), QString::number(maxSeconds)};
    // startPython returns 0 on failure, with the reason in m_error, so port() stays 0 and start
    // returns false.
    m_port = PeerProcess::startPython(m_process, QStringLiteral("ftp_proxy.py"), args, readyTimeoutMs, &m_error);
    return m_port != 0;
}

void FtpProxyPeer::stop()
{
    PeerProcess::stop(m_process);
}

QStringList FtpProxyPeer::log() const
{
    return PeerProcess::readLogLines(logPath());
}
