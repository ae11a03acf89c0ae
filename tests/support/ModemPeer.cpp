/*
 * Runs a Python GSM modem script on end B of a PtyPair that this object starts once and keeps, so
 * portPath() stays the same across runs. start() writes the JSON script into a temporary folder,
 * launches the child and waits for its READY line; finish() then waits for it to exit and reports
 * its last output line.
 */
#include "ModemPeer.h"

#include "PeerProcess.h"

#include <QFile>
#include <QJsonDocument>

ModemPeer::ModemPeer() = default;

ModemPeer::~ModemPeer()
{
    stop();
}

bool ModemPeer::start(const QJsonArray &script)
{
    stop();
    m_error.clear();
    // A pair already running is reused.
    if (!m_pty.isRunning() && !m_pty.start()) {
        m_error = m_pty.errorString();
        return false;
    }
    const QString scriptPath = m_dir.filePath(QStringLiteral("script.json"));
    QFile f(scriptPath);
    // write() returns -1 on failure.
    if (!f.open(QIODevice::WriteOnly) || f.write(QJsonDocument(script).toJson()) < 0) {
        m_error = QStringLiteral("cannot write %1").arg(scriptPath);
        return false;
    }
    // Closing flushes the script before the child reads it.
    f.close();
    PeerProcess::bindLifetime(m_process);
    m_process.start(PeerProcess::python(),
                    {PeerProcess::sourceDir() + QStringLiteral("/tests/peers/gsm_modem.py"), QStringLiteral("--device"),
                     m_pty.linkB(), QStringLiteral("--script"), scriptPath, QStringLiteral("--max-seconds"),
                     QString::number(maxSeconds), QStringLiteral("--linger"), QString::number(lingerSeconds)});
    if (!m_process.waitForStarted(10000)) {
        m_error = QStringLiteral("cannot start the modem: %1").arg(m_process.errorString());
        return false;
    }
    if (PeerProcess::waitForLine(m_process, QStringLiteral("READY"), QDeadlineTimer(10000), &m_error).isEmpty()) {
        stop();
        return false;
    }
    return true;
}

bool ModemPeer::finish(int timeoutMs, QString *lastLine)
{
    m_process.waitForFinished(timeoutMs);
    const QStringList lines = QString::fromUtf8(m_process.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    *lastLine = lines.isEmpty() ? QString() : lines.last().trimmed();
    // Still running after the wait: the child is stopped and the line marked.
    if (m_process.state() != QProcess::NotRunning) {
        *lastLine = QStringLiteral("(still running) ") + *lastLine;
        stop();
        return false;
    }
    // With no stdout, stderr stands in, e.g. a Python error.
    if (lastLine->isEmpty())
        *lastLine = QString::fromUtf8(m_process.readAllStandardError()).trimmed();
    return m_process.exitStatus() == QProcess::NormalExit && m_process.exitCode() == 0;
}

void ModemPeer::stop()
{
    PeerProcess::stop(m_process);
}
