/*
 * Shared helpers for test peer child processes. Paths come from environment variables with
 * compile-time macro defaults. bindLifetime() must precede QProcess::start(); waitForLine() polls
 * in short slices until a prefixed line, exit or deadline; stop() escalates from closing stdin to
 * kill. readLogLines() reads files peers are still appending to.
 */
#include "PeerProcess.h"

#include <QFile>

#include <algorithm>

#include <csignal>
#include <sys/prctl.h>
#include <unistd.h>

namespace PeerProcess {

QString sourceDir()
{
    return qEnvironmentVariable("ZAV_SOURCE_DIR", QStringLiteral(ZAV_DEFAULT_SOURCE_DIR));
}

QString binDir()
{
    return qEnvironmentVariable("ZAV_BIN_DIR", QStringLiteral(ZAV_DEFAULT_BIN_DIR));
}

QString python()
{
    return qEnvironmentVariable("ZAV_PYTHON", QStringLiteral("/usr/bin/python3"));
}

void bindLifetime(QProcess &process)
{
    const pid_t parent = getpid();
    process.setChildProcessModifier([parent] {
        // Runs in the child between fork and exec.
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        // Checks whether the parent died before prctl took effect, which the death signal would no
        // longer cover.
        if (getppid() != parent)
            _exit(1); // the parent is already gone
    });
}

void stop(QProcess &process, int timeoutMs)
{
    if (process.state() == QProcess::NotRunning)
        return;
    // Closing stdin lets a peer that watches it end by itself before SIGTERM.
    process.closeWriteChannel();
    process.terminate();
    // Worst case waits about twice timeoutMs: once after SIGTERM, once after the kill.
    if (!process.waitForFinished(timeoutMs)) {
        process.kill();
        process.waitForFinished(timeoutMs);
    }
}

QString waitForLine(QProcess &process, const QString &prefix, QDeadlineTimer deadline,
                    QString *error)
{
    for (;;) {
        // All buffered whole lines are read; those without the prefix are dropped.
        while (process.canReadLine()) {
            const QString line = QString::fromUtf8(process.readLine()).trimmed();
            if (line.startsWith(prefix))
                return line.mid(prefix.size()).trimmed();
        }
        // Checked after draining, so a line written just before exit is still found.
        if (process.state() == QProcess::NotRunning) {
            *error = QStringLiteral("%1 ended before it was ready (exit code %2): %3")
                         .arg(process.program())
                         .arg(process.exitCode())
                         .arg(QString::fromUtf8(process.readAllStandardError()).trimmed());
            return {};
        }
        if (deadline.hasExpired()) {
            *error = QStringLiteral("%1 was not ready in time: %2")
                         .arg(process.program(),
                              QString::fromUtf8(process.readAllStandardError()).trimmed());
            return {};
        }
        const qint64 left = deadline.remainingTime();
        // Each wait lasts 1 to 200 ms, e.g. 950 ms left gives 200; a deadline that never expires
        // reports -1 and so waits 1 ms.
        process.waitForReadyRead(int(std::clamp<qint64>(left, 1, 200)));
    }
}

quint16 startPython(QProcess &process, const QString &script, const QStringList &args, int readyTimeoutMs,
                    QString *error)
{
    bindLifetime(process);
    process.start(python(), QStringList{sourceDir() + QStringLiteral("/tests/peers/") + script} + args);
    if (!process.waitForStarted(readyTimeoutMs)) {
        *error = QStringLiteral("cannot start %1: %2").arg(python(), process.errorString());
        return 0;
    }
    const QString where = waitForLine(process, QStringLiteral("READY"), QDeadlineTimer(readyTimeoutMs), error);
    bool ok = false;
    const quint16 port = where.toUShort(&ok);
    if (!ok || port == 0) {
        // An error already set by waitForLine is kept.
        if (error->isEmpty())
            *error = QStringLiteral("%1 announced no port: %2").arg(script, where);
        stop(process);
        return 0;
    }
    return port;
}

QStringList readLogLines(const QString &path)
{
    QStringList out;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return out;
    while (!file.atEnd()) {
        const QByteArray line = file.readLine();
        // A last line without its newline is partial and is left for a later read.
        if (!line.endsWith('\n'))
            break; // being written right now
        out << QString::fromUtf8(line).trimmed();
    }
    return out;
}

} // namespace PeerProcess
