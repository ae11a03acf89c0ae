#pragma once

#include <QByteArray>

#include <algorithm>
#include <initializer_list>
#include <vector>

namespace bench {

// One "--name N" option of a benchmark: where N goes and what it may be.
struct IntOption
{
    const char *name;
    int *value;
    int min;
    int max;
};

// Reads "--name N" pairs into the options; false for an unknown name, a
// missing or non-numeric N, or one out of its range.
inline bool ParseIntOptions(int argc, char **argv, std::initializer_list<IntOption> options)
{
    for (int i = 1; i < argc; i += 2) {
        if (i + 1 >= argc)
            return false;
        const QByteArray arg = argv[i];
        bool ok = false;
        const int value = QByteArray(argv[i + 1]).toInt(&ok);
        const auto it = std::find_if(options.begin(), options.end(), [&](const IntOption &o) { return arg == o.name; });
        if (!ok || it == options.end() || value < it->min || value > it->max)
            return false;
        *it->value = value;
    }
    return true;
}

// The median of rates measured in rounds (0 for none).
inline double Median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

} // namespace bench
