#pragma once

#include <QByteArray>

#include <cstdio>
#include <cstring>

namespace bench {

// The command line of a benchmark, read before anything is made: "--help"
// or "-h" prints the usage on stdout and ends with 0; whatever the
// benchmark does not take prints the fault and the usage on stderr and ends
// with 2. Either way no folder, database or window is made.

inline bool HelpAsked(int argc, char **argv)
{
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0)
            return true;
    return false;
}

inline int PrintUsage(const char *usage)
{
    std::fputs(usage, stdout);
    return 0;
}

inline int WrongUsage(const char *usage, const QByteArray &why)
{
    std::fprintf(stderr, "%s\n%s", why.constData(), usage);
    return 2;
}

// A count given on the command line: digits only, within min..max.
inline bool ReadCount(const char *text, qint64 min, qint64 max, qint64 *out)
{
    bool ok = false;
    const qint64 v = QByteArray(text).toLongLong(&ok);
    if (!ok || v < min || v > max || text[0] == '+' || text[0] == ' ')
        return false;
    *out = v;
    return true;
}

// The positional arguments "[count] [folder]" of the simpler benchmarks: an
// argument that starts with "-" is an option they do not take.
inline int ReadCountAndFolder(int argc, char **argv, const char *usage, qint64 min, qint64 max, qint64 *count,
                              QByteArray *folder)
{
    if (argc > 3)
        return WrongUsage(usage, "too many arguments");
    for (int i = 1; i < argc; ++i)
        if (argv[i][0] == '-')
            return WrongUsage(usage, QByteArray("unknown option \"") + argv[i] + '"');
    if (argc > 1 && !ReadCount(argv[1], min, max, count))
        return WrongUsage(usage, QByteArray("not a count in ") + QByteArray::number(min) + ".." +
                                     QByteArray::number(max) + ": \"" + argv[1] + '"');
    if (argc > 2)
        *folder = argv[2];
    return -1;
}

// How a goal line ends.
inline const char *Verdict(bool met)
{
    return met ? "MET" : "NOT MET";
}

} // namespace bench
