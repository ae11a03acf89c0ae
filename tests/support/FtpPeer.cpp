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
    QStringList args{QStringLiteral("--root"), root(),
                     QStringLiteral("--user"), user(),
                     QStringLiteral("--password"), password(),
                     QStringLiteral("--log"), logPath(),
                     QStringLiteral("--max-seconds"), QString::number(maxSeconds)};
    if (options.fixedNames)
        args << QStringLiteral("--names")
             << QString::fromUtf8(QJsonDocument(QJsonArray::fromStringList(options.names)).toJson(QJsonDocument::Compact));
    if (options.refuseDelete)
        args << QStringLiteral("--refuse-delete");
    m_port = PeerProcess::startPython(m_process, QStringLiteral("ftp_server.py"), args, readyTimeoutMs, &m_error);
    return m_port != 0;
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
