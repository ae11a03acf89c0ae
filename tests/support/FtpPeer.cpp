#include "FtpPeer.h"

#include "PeerProcess.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>

FtpPeer::FtpPeer() = default;

FtpPeer::~FtpPeer()
{
    stop();
}

bool FtpPeer::start(const Options &options)
{
    stop();
    m_port = 0;
    m_error.clear();
    if (!m_dir.isValid() || !QDir().mkpath(root())) {
        m_error = QStringLiteral("no temporary folder: %1").arg(m_dir.errorString());
        return false;
    }
    QFile::remove(logPath());
    QStringList args{PeerProcess::sourceDir() + QStringLiteral("/tests/peers/ftp_server.py"),
                     QStringLiteral("--root"), root(),
                     QStringLiteral("--user"), user(),
                     QStringLiteral("--password"), password(),
                     QStringLiteral("--log"), logPath(),
                     QStringLiteral("--max-seconds"), QString::number(maxSeconds)};
    if (options.fixedNames)
        args << QStringLiteral("--names")
             << QString::fromUtf8(QJsonDocument(QJsonArray::fromStringList(options.names)).toJson(QJsonDocument::Compact));
    if (options.refuseDelete)
        args << QStringLiteral("--refuse-delete");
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
            m_error = QStringLiteral("the server announced no port: %1").arg(where);
        stop();
        return false;
    }
    return true;
}

void FtpPeer::stop()
{
    PeerProcess::stop(m_process);
}

QStringList FtpPeer::log() const
{
    return PeerProcess::readLogLines(logPath());
}

void FtpPeer::clearLog()
{
    QFile::resize(logPath(), 0);
}
