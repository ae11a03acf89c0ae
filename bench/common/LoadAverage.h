#pragma once

#include <QFile>
#include <QString>

namespace bench {

// The machine's load averages over 1, 5 and 15 minutes, as /proc/loadavg
// says them; "?" where it cannot be read. Printed beside every figure: the
// benchmarks run on shared machines.
inline QString LoadAverage()
{
    QFile f(QStringLiteral("/proc/loadavg"));
    if (!f.open(QIODevice::ReadOnly))
        return QStringLiteral("?");
    return QString::fromLatin1(f.readAll()).section(QLatin1Char(' '), 0, 2);
}

} // namespace bench
