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
    stop();
    m_port = 0;
    m_error.clear();
    if (!m_dir.isValid()) {
        m_error = QStringLiteral("no temporary folder: %1").arg(m_dir.errorString());
        return false;
    }
    QFile::remove(logPath());
    const QStringList args{PeerProcess::sourceDir() + QStringLiteral("/tests/peers/ftp_proxy.py"),
                           QStringLiteral("--scheme"), options.scheme,
                           QStringLiteral("--server-port"), QString::number(options.serverPort),
                           QStringLiteral("--server-user"), options.serverUser,
                           QStringLiteral("--server-password"), options.serverPassword,
                           QStringLiteral("--proxy-user"), options.proxyUser,
                           QStringLiteral("--proxy-password"), options.proxyPassword,
                           QStringLiteral("--log"), logPath(),
                           QStringLiteral("--max-seconds"), QString::number(maxSeconds)};
    PeerProcess::bindLifetime(m_process);
    m_process.start(PeerProcess::python(), args);
    if (!m_process.waitForStarted(readyTimeoutMs)) {
        m_error = QStringLiteral("cannot start %1: %2").arg(PeerProcess::python(), m_process.errorString());
        return false;
    }
    const QString where = PeerProcess::waitForLine(m_process, QStringLiteral("READY"), QDeadlineTimer(readyTimeoutMs), &m_error);
    bool ok = false;
    m_port = where.toUShort(&ok);
    if (!ok || m_port == 0) {
        if (m_error.isEmpty())
            m_error = QStringLiteral("the proxy announced no port: %1").arg(where);
        stop();
        return false;
    }
    return true;
}

void FtpProxyPeer::stop()
{
    PeerProcess::stop(m_process);
}

QStringList FtpProxyPeer::log() const
{
    return PeerProcess::readLogLines(logPath());
}
