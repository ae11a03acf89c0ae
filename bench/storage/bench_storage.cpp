// How fast measurements reach the database through Database::AddLogValue
// (queued for the writer thread, committed in groups, here followed by
// Database::Flush until the last one is committed), against the same
// prepared INSERT run in a bare loop on the Firebird OO API that commits
// every 200 ms, as the writer's default group delay does; both on one
// embedded database in one run.
//
//   bench_storage [N] [folder]
//
// N rows per loop and round (default 20000). The database lies in a new
// temporary folder under folder (default the system's temporary folder); on
// a tmpfs such as /dev/shm the commits cost no disk flush, which shows the
// cost of the layers themselves.

#include "BareLogInsert.h"
#include "CommandLine.h"
#include "DbCreate.h"
#include "fb/Connection.h"
#include "storage/Database.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

const int kChannels = 12; // the demo network's channels 1..12
const int kCommitMs = 200; // the bare loop's transaction length

double rate(int n, qint64 ns)
{
    return ns > 0 ? n * 1e9 / double(ns) : 0.0;
}

const char kUsage[] =
    "usage: bench_storage [N] [FOLDER]\n"
    "\n"
    "Measurements stored through Database::AddLogValue and the writer thread,\n"
    "until committed, against the same prepared INSERT in a bare Firebird OO API\n"
    "loop committing every 200 ms: 3 rounds of N rows per road (1..10000000,\n"
    "default 20000; seconds per round on a tmpfs, longer on a disk), on one\n"
    "embedded database in a new temporary folder under FOLDER (default the\n"
    "system's temporary folder; /dev/shm shows the layers' own cost). Prints each\n"
    "round's rates and the ratio; there is no goal.\n"
    "Exit status: 0 measured, 1 a step failed, 2 wrong arguments.\n";

} // namespace

int main(int argc, char** argv)
{
    if (bench::HelpAsked(argc, argv))
        return bench::PrintUsage(kUsage);
    qint64 count = 20000;
    QByteArray folder;
    if (const int exitCode = bench::ReadCountAndFolder(argc, argv, kUsage, 1, 10000000, &count, &folder); exitCode >= 0)
        return exitCode;
    QCoreApplication app(argc, argv);
    std::setvbuf(stdout, nullptr, _IOLBF, 0); // each round's line as it comes
    const int n = int(count);
    const int rounds = 3;

    QTemporaryDir dir = !folder.isEmpty() ? QTemporaryDir(QString::fromLocal8Bit(folder) + QStringLiteral("/bench_storage-XXXXXX"))
                                          : QTemporaryDir();
    if (!dir.isValid()) {
        std::fprintf(stderr, "FAILED: cannot create a temporary folder\n");
        return 1;
    }
    try {
        DbCreate::createPair(dir.path(), DbCreate::Kind::Demo);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "FAILED: cannot create the databases: %s\n", e.what());
        return 1;
    }
    Database db;
    if (db.Open(QDir(dir.path()).filePath(DbCreate::measurementFileName()), DbCreate::defaultUser(),
                DbCreate::defaultPassword(), QDir(dir.path()).filePath(DbCreate::descriptorsFileName()))
        != 1) {
        std::fprintf(stderr, "FAILED: cannot open the database\n");
        return 1;
    }
    bench::BareLogInsert bare(db.MainConnection().handle());

    QDateTime t = QDateTime(QDate(2024, 1, 1), QTime(0, 0));
    auto runDatabase = [&](int count) {
        QElapsedTimer timer;
        timer.start();
        for (int i = 0; i < count; ++i) {
            t = t.addMSecs(10);
            if (db.AddLogValue(1 + i % kChannels, t, i * 0.5) != 1) {
                std::fprintf(stderr, "FAILED: AddLogValue failed\n");
                std::exit(1);
            }
        }
        if (!db.Flush(600000) || db.FailedLogValues() != 0) {
            std::fprintf(stderr, "FAILED: the writer did not store everything\n");
            std::exit(1);
        }
        return timer.nsecsElapsed();
    };
    auto runBare = [&](int count) {
        QElapsedTimer timer;
        timer.start();
        QElapsedTimer tx;
        tx.start();
        for (int i = 0; i < count; ++i) {
            t = t.addMSecs(10);
            bare.insert(1 + i % kChannels, i * 0.5, t);
            if (tx.elapsed() >= kCommitMs) {
                bare.commit();
                tx.restart();
            }
        }
        bare.commit();
        return timer.nsecsElapsed();
    };

    // Warm both roads up, then interleave them in blocks, so that both meet
    // the same state of the file and of the disk (commits wait for flushes,
    // whose time drifts with whatever else the machine writes).
    runDatabase(std::min(n, 1000));
    runBare(std::min(n, 1000));
    const int block = std::min(n, 5000);
    std::vector<double> ratios;
    double dbTotal = 0, bareTotal = 0;
    for (int r = 0; r < rounds; ++r) {
        qint64 dbNs = 0, bareNs = 0;
        for (int done = 0; done < n; done += block) {
            const int count = std::min(block, n - done);
            // Alternate which road goes first in a block pair.
            if ((done / block) % 2 == 0) {
                dbNs += runDatabase(count);
                bareNs += runBare(count);
            } else {
                bareNs += runBare(count);
                dbNs += runDatabase(count);
            }
        }
        const double a = rate(n, dbNs);
        const double b = rate(n, bareNs);
        dbTotal += double(dbNs);
        bareTotal += double(bareNs);
        ratios.push_back(a / b);
        std::printf("round %d: Database::AddLogValue + writer %.0f rows/s, bare OO API %.0f rows/s, ratio %.3f\n",
                    r + 1, a, b, a / b);
    }
    std::sort(ratios.begin(), ratios.end());
    std::printf("%d rounds of %d rows per road: Database %.0f rows/s, bare %.0f rows/s, "
                "overall ratio %.3f (median of rounds %.3f)\n",
                rounds, n, rounds * n * 1e9 / dbTotal, rounds * n * 1e9 / bareTotal,
                bareTotal / dbTotal, ratios[rounds / 2]);
    return 0;
}
