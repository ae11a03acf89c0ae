#pragma once

#include <QByteArray>
#include <QFile>
#include <QList>
#include <QtGlobal>

// This process's resident memory now, in KiB (0 where /proc cannot tell):
// a test samples it while work runs to see that the work's memory stays
// within a bound.
inline qint64 ResidentKiB()
{
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : f.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toLongLong();
    return 0;
}
