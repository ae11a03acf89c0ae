/*
 * Runs socat to join two pseudo-terminals, reached through links a and b in a temporary folder;
 * start() returns once both links exist or fails with socat's output. deviceA() and deviceB()
 * resolve the links to the terminals themselves.
 */
#include "PtyPair.h"

#include "PeerProcess.h"

#include <QDeadlineTimer>
#include <QFileInfo>
#include <QThread>

PtyPair::PtyPair() = default;

PtyPair::~PtyPair()
{
    stop();
}

QString PtyPair::linkA() const
{
    return m_dir.filePath(QStringLiteral("a"));
}

QString PtyPair::linkB() const
{
    return m_dir.filePath(QStringLiteral("b"));
}

QString PtyPair::deviceA() const
{
    return QFileInfo(linkA()).symLinkTarget();
}

QString PtyPair::deviceB() const
{
    return QFileInfo(linkB()).symLinkTarget();
}

bool PtyPair::start(int timeoutMs)
{
    stop();
    m_error.clear();
    if (!m_dir.isValid()) {
        m_error = QStringLiteral("no temporary folder: %1").arg(m_dir.errorString());
        return false;
    }
    const QString endA = QStringLiteral("pty,raw,echo=0,link=") + linkA();
    const QString endB = QStringLiteral("pty,raw,echo=0,link=") + linkB();
    PeerProcess::bindLifetime(m_process);
    // Merged channels let socat's diagnostics, raised by -d -d, be read from one stream for the
    // error.
    m_process.setProcessChannelMode(QProcess::MergedChannels);
    m_process.start(QStringLiteral("socat"), {QStringLiteral("-d"), QStringLiteral("-d"), endA, endB});
    // One deadline covers both the process start and the wait for the links.
    const QDeadlineTimer deadline(timeoutMs);
    if (!m_process.waitForStarted(timeoutMs)) {
        m_error = QStringLiteral("cannot start socat: %1").arg(m_process.errorString());
        return false;
    }
    // socat creates the links before it starts relaying; both must point at
    // an existing terminal.
    while (!(QFileInfo::exists(linkA()) && QFileInfo::exists(linkB()))) {
        if (m_process.state() == QProcess::NotRunning || deadline.hasExpired()) {
            // A short wait collects socat's last output for the message.
            m_process.waitForReadyRead(50);
            m_error = QStringLiteral("socat made no terminals: %1")
                          .arg(QString::fromUtf8(m_process.readAll()).trimmed());
            stop();
            return false;
        }
        // Polls about every 25 ms while the links are missing.
        m_process.waitForReadyRead(20);
        QThread::msleep(5);
    }
    return true;
}

void PtyPair::stop()
{
    PeerProcess::stop(m_process);
}

bool PtyPair::isRunning() const
{
    return m_process.state() == QProcess::Running;
}
