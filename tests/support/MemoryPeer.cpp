/*
 * Runs the device memory script on a serial device with a JSON script written into this object's
 * temporary folder, and reads back the requests the script logs. start writes the script, launches
 * Python, waits for the READY line and stops the process if READY does not come.
 */
#include "MemoryPeer.h"

#include "PeerProcess.h"

#include <QFile>
#include <QJsonDocument>

MemoryPeer::~MemoryPeer()
{
    stop();
}

bool MemoryPeer::start(const QJsonObject &script, const QString &device)
{
    // An earlier run is stopped first, and its request log is removed so that requests() reports
    // only this run.
    stop();
    m_error.clear();
    const QString scriptPath = m_dir.filePath(QStringLiteral("script.json"));
    const QString logPath = m_dir.filePath(QStringLiteral("requests.log"));
    QFile::remove(logPath);
    QFile file(scriptPath);
    // The script is written with Truncate, so any script left from an earlier start is replaced.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
        file.write(QJsonDocument(script).toJson()) < 0) {
        m_error = QStringLiteral("cannot write %1").arg(scriptPath);
        return false;
    }
    file.close();
    const QStringList args{PeerProcess::sourceDir() + QStringLiteral("/tests/peers/device_memory.py"),
                           QStringLiteral("--rtu"), device, QStringLiteral("--script"), scriptPath,
                           QStringLiteral("--log"), logPath, QStringLiteral("--max-seconds"),
                           QString::number(maxSeconds)};
    PeerProcess::bindLifetime(m_process);
    m_process.start(PeerProcess::python(), args);
    // Both waits are bounded at 10 seconds; start returns false with the reason in errorString.
    if (!m_process.waitForStarted(10000)) {
        m_error = QStringLiteral("cannot start %1: %2").arg(PeerProcess::python(), m_process.errorString());
        return false;
    }
    if (PeerProcess::waitForLine(m_process, QStringLiteral("READY"), QDeadlineTimer(10000), &m_error).isEmpty()) {
        stop();
        return false;
    }
    return true;
}

void MemoryPeer::stop()
{
    PeerProcess::stop(m_process);
}

QList<MemoryPeer::Request> MemoryPeer::requests() const
{
    QList<Request> out;
    QFile file(m_dir.filePath(QStringLiteral("requests.log")));
    if (!file.open(QIODevice::ReadOnly))
        return out;
    while (!file.atEnd()) {
        const QByteArray line = file.readLine();
        // A last line without a newline is one the peer is still writing, so reading stops there
        // rather than parsing half a request.
        if (!line.endsWith('\n'))
            break;
        const QList<QByteArray> f = line.simplified().split(' ');
        // Only lines of exactly four numbers count as requests; any other line is skipped.
        if (f.size() == 4)
            out.append({f[0].toInt(), f[1].toInt(), f[2].toInt(), f[3].toInt()});
    }
    return out;
}
