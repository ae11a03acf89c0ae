/*
 * Starts a Python FTP peer through PeerProcess: ftp_hostile.py with a mode when options.misbehave
 * is set, otherwise ftp_server.py serving root() with a login, optional fixed names and optional
 * refused deletes. Both write a log file in the temporary folder, which log() reads and clearLog()
 * empties.
 */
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
    // root() is made inside the temporary folder before either script runs; an invalid folder or a
    // failed mkpath fails start().
    if (!m_dir.isValid() || !QDir().mkpath(root())) {
        m_error = QStringLiteral("no temporary folder: %1").arg(m_dir.errorString());
        return false;
    }
    QFile::remove(logPath());
    if (options.misbehave != Behaves) {
        // Indexed by the misbehave value; the empty first entry sits at the index of Behaves,
        // which never reaches this branch.
        static const char *const modes[] = {"",           "endless-file",   "trickle-file", "endless-listing",
                                            "trickle-listing", "no-connect-back"};
        const QStringList args{QStringLiteral("--mode"), QString::fromLatin1(modes[options.misbehave]),
                               QStringLiteral("--interval-ms"), QString::number(options.intervalMs),
                               QStringLiteral("--log"), logPath(),
                               QStringLiteral("--max-seconds"), QString::number(maxSeconds)};
        m_port = PeerProcess::startPython(m_process, QStringLiteral("ftp_hostile.py"), args, readyTimeoutMs, &m_error);
        return m_port != 0;
    }
    QStringList args{QStringLiteral("--root"), root(),
                     QStringLiteral("--user"), user(),
                     QStringLiteral("--password"), password(),
                     QStringLiteral("--log"), logPath(),
                     QStringLiteral("--max-seconds"), QString::number(maxSeconds)};
    // The names go as one compact JSON array argument, such as ["a","b"].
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
    // Empties the file in place; log() then returns only lines written after this.
    QFile::resize(logPath(), 0);
}
