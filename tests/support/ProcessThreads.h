#pragma once

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QString>

// Threads of this process that carry the name: QThread names the system's
// thread after its object name, so a test sees whether a job's thread is
// still there after its owner went.
inline int ThreadsNamed(const QString &name)
{
    int n = 0;
    QDirIterator tasks(QStringLiteral("/proc/self/task"), QDir::Dirs | QDir::NoDotAndDotDot);
    while (tasks.hasNext()) {
        QFile comm(tasks.next() + QStringLiteral("/comm"));
        if (comm.open(QIODevice::ReadOnly) && QString::fromUtf8(comm.readAll()).trimmed() == name)
            ++n;
    }
    return n;
}
