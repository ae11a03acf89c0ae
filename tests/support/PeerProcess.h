#pragma once

#include <QDeadlineTimer>
#include <QProcess>
#include <QString>
#include <QStringList>

// Common ground of the peer programs the tests start (Modbus slaves, socat).
namespace PeerProcess {

// Where the peers live: $ZAV_SOURCE_DIR / $ZAV_BIN_DIR as CTest sets them,
// else the folders of the build this library came from.
QString sourceDir();
QString binDir();
// Debian's Python: $ZAV_PYTHON, else /usr/bin/python3.
QString python();

// Makes the child die with the thread that started it, so a crashed test
// never leaves a peer behind. Call before QProcess::start().
void bindLifetime(QProcess &process);

// Asks the process to stop (end of stdin, SIGTERM), kills it after
// timeoutMs and reaps it. Safe on a process that is not running.
void stop(QProcess &process, int timeoutMs = 3000);

// Waits for one whole line on stdout beginning with prefix; returns the rest
// of the line, trimmed. Empty with *error set on time-out or exit.
QString waitForLine(QProcess &process, const QString &prefix, QDeadlineTimer deadline,
                    QString *error);

// Starts tests/peers/<script> under python() with args, bound to this
// thread's life, and waits for its "READY <port>" line; the port, or 0 with
// *error set (the process then stopped).
quint16 startPython(QProcess &process, const QString &script, const QStringList &args, int readyTimeoutMs,
                    QString *error);

// The whole lines of a peer's log file, trimmed; a line still being written
// is left for the next read.
QStringList readLogLines(const QString &path);

} // namespace PeerProcess
