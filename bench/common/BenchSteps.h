#pragma once

// What the benchmarks of the poll road on a disk share: a step that fails
// ends the run and says so, LOG counted on a connection of its own, a folder
// that must be on a real disk, and "--name value" options read by a table.

#include "DbCreate.h"
#include "fb/Connection.h"
#include "fb/Statement.h"
#include "fb/Transaction.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QList>
#include <QString>
#include <QStringList>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <initializer_list>

#include <linux/magic.h>
#include <sys/vfs.h>

namespace bench {

// A step failed: no figure of the run counts, and the exit code is 1.
[[noreturn]] inline void FailStep(const QString &step, const QString &why)
{
    std::fflush(stdout);
    std::printf("FAILED: %s: %s\n", qPrintable(step), qPrintable(why));
    std::printf("goal: FAILED (%s); no figure of this run counts\n", qPrintable(step));
    std::fflush(stdout);
    std::_Exit(1);
}

inline quint64 CountLogRows(const QString &path)
{
    fb::Connection c;
    c.attach(path, DbCreate::defaultUser(), DbCreate::defaultPassword());
    fb::Transaction tx(c, {QStringLiteral("read_committed"), QStringLiteral("read")});
    fb::Statement s(c, tx, QStringLiteral("SELECT COUNT(*) FROM LOG"));
    s.execute(tx);
    s.next();
    return s.value(0).toULongLong();
}

// The filesystem type of folder, or 0 when it is a tmpfs, a ramfs or cannot
// be read: figures of a disk need a disk.
inline unsigned long DiskType(const QString &folder)
{
    struct statfs fs{};
    if (statfs(QFile::encodeName(folder).constData(), &fs) != 0 || fs.f_type == TMPFS_MAGIC
        || fs.f_type == RAMFS_MAGIC)
        return 0;
    return (unsigned long)fs.f_type;
}

// Makes folder and returns its filesystem type; 0, said on stderr, when it
// is not on a disk (the run then ends with the usage error's status, 2).
inline unsigned long MakeFolderOnDisk(const QString &folder)
{
    QDir().mkpath(folder);
    const unsigned long type = DiskType(folder);
    if (type == 0)
        std::fprintf(stderr, "%s is not on a disk (tmpfs or unreadable): choose --folder on a real disk\n",
                     qPrintable(folder));
    return type;
}

// One "--name value" option: read stores the value and says whether it was good.
struct Option
{
    const char *name;
    std::function<bool(const QString &value)> read;
};

// A whole number within lo..hi into out.
inline std::function<bool(const QString &)> IntInto(int &out, int lo, int hi)
{
    return [&out, lo, hi](const QString &value) {
        bool ok = false;
        const int v = value.toInt(&ok);
        if (!ok || v < lo || v > hi)
            return false;
        out = v;
        return true;
    };
}

// A list "N,N,..." of whole numbers within lo..hi into out.
inline std::function<bool(const QString &)> IntsInto(QList<int> &out, int lo, int hi)
{
    return [&out, lo, hi](const QString &value) {
        QList<int> read;
        for (const QString &n : value.split(QLatin1Char(','))) {
            bool ok = false;
            const int v = n.toInt(&ok);
            if (!ok || v < lo || v > hi)
                return false;
            read << v;
        }
        out = read;
        return !out.isEmpty();
    };
}

// "--folder DIR" into out, as an absolute path.
inline std::function<bool(const QString &)> FolderInto(QString &out)
{
    return [&out](const QString &value) {
        out = QDir(value).absolutePath();
        return !value.isEmpty();
    };
}

// Reads argv as "--name value" pairs; the first pair it cannot take, or an
// empty string when all were good.
inline QByteArray ReadOptions(int argc, char **argv, std::initializer_list<Option> options)
{
    for (int i = 1; i < argc; i += 2) {
        const QByteArray name = argv[i];
        const QByteArray pair = i + 1 < argc ? name + ' ' + argv[i + 1] : name;
        if (i + 1 >= argc)
            return pair;
        bool ok = false;
        for (const Option &o : options)
            if (name == o.name)
                ok = o.read(QString::fromLocal8Bit(argv[i + 1]));
        if (!ok)
            return pair;
    }
    return {};
}

} // namespace bench
