/*
 * Starts tests/peers/ftp_hostile.py through PeerProcess in the chosen mode, with a log file in a
 * temporary folder, and reads that log back line by line.
 */
#include "FtpHostilePeer.h"

#include "PeerProcess.h"

#include <QFile>

FtpHostilePeer::FtpHostilePeer() = default;

FtpHostilePeer::~FtpHostilePeer()
{
    stop();
}

bool FtpHostilePeer::start(Mode mode, int intervalMs)
{
    // A running peer is stopped and the port and error reset, so each start() begins fresh.
    stop();
    m_port = 0;
    m_error.clear();
    if (!m_dir.isValid()) {
        m_error = QStringLiteral("no temporary folder: %1").arg(m_dir.errorString());
        return false;
    }
    // The old log goes first, so log() shows only this run.
    QFile::remove(logPath());
    // Indexed by Mode, so the order must follow the enum's.
    static const char *const modes[] = {"endless-file", "trickle-file", "endless-listing", "trickle-listing"};
    const QStringList args{QStringLiteral("--mode"), QString::fromLatin1(modes[mode]),
                           QStringLiteral("--interval-ms"), QString::number(intervalMs),
                           QStringLiteral("--log"), logPath(),
                           QStringLiteral("--max-seconds"), QString::number(maxSeconds)};
    m_port = PeerProcess::startPython(m_process, QStringLiteral("ftp_hostile.py"), args, readyTimeoutMs, &m_error);
    return m_port != 0;
}

void FtpHostilePeer::stop()
{
    PeerProcess::stop(m_process);
}

QStringList FtpHostilePeer::log() const
{
    return PeerProcess::readLogLines(logPath());
}
