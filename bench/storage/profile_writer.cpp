// Instruction profile of storing values, for callgrind: the writer's road
// (Database::AddLogValue on this thread, the writer thread committing) or
// the bare OO API insert, over the same rows into the same database shape.
//
//   valgrind --tool=callgrind --instr-atstart=no build/bench/profile_writer writer|bare [channels] [rows] [folder]
//                                                                            [alarms]
//
// Only the storing itself is counted (creating the database and the network
// is not). channels (default 50000) channels of 16 a device; rows (default
// 100000) values, every channel in turn, as a poll of every device each
// second gives them: the 16 values of a device share their time, the devices'
// times are spread over the second. With "alarms" (writer only), half the
// channels are beyond their upper edge, as the value pipeline then asks for
// an episode with every value (AddError after AddLogValue).

#include "BareLogInsert.h"
#include "CommandLine.h"
#include "DbCreate.h"
#include "DemoNetwork.h"
#include "Globals.h"
#include "LocalClock.h"
#include "fb/Connection.h"
#include "storage/Database.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <cstdio>
#include <cstring>
#include <vector>

// valgrind's header marks the counted part; without it (valgrind-dev not
// installed) the tool still times its runs, and callgrind counts them whole.
#if __has_include(<valgrind/callgrind.h>)
#include <valgrind/callgrind.h>
#else
#define CALLGRIND_START_INSTRUMENTATION
#define CALLGRIND_STOP_INSTRUMENTATION
#endif

int main(int argc, char **argv)
{
    LocalClock::PinSystemZone();
    QCoreApplication app(argc, argv);
    static const char usage[] =
        "usage: profile_writer writer|bare [channels] [rows] [folder] [alarms]\n"
        "       valgrind --tool=callgrind --instr-atstart=no build/bench/profile_writer writer|bare ...\n"
        "\n"
        "Stores rows values once, over channels channels of 16 a device (a value of every channel in turn,\n"
        "as a poll of every device each second gives them), through the program's writer (writer) or a\n"
        "bare Firebird OO API insert loop, one transaction per 200 ms of values (bare), into a fresh\n"
        "database in a new folder under folder; prints how long it took. Under callgrind only the storing\n"
        "is counted. With alarms (writer only) half the channels are beyond their upper edge and ask for\n"
        "their episode with every value. Defaults: 50000 channels, 100000 rows, /dev/shm.\n"
        "Runs for seconds (minutes under callgrind); exit code 0 done, 1 not all committed, 2 usage.\n";
    if (bench::HelpAsked(argc, argv))
        return bench::PrintUsage(usage);
    if (argc < 2 || argc > 6 || (std::strcmp(argv[1], "writer") != 0 && std::strcmp(argv[1], "bare") != 0)
        || (argc == 6 && std::strcmp(argv[5], "alarms") != 0))
        return bench::WrongUsage(usage, "profile_writer: writer or bare first, then at most channels, rows, folder "
                                        "and alarms");
    const bool writer = std::strcmp(argv[1], "writer") == 0;
    const int channels = argc > 2 ? std::max(16, std::atoi(argv[2])) : 50000;
    const int rows = argc > 3 ? std::max(1, std::atoi(argv[3])) : 100000;
    const bool alarms = argc > 5 && std::strcmp(argv[5], "alarms") == 0;
    QTemporaryDir dir(QString::fromLocal8Bit(argc > 4 ? argv[4] : "/dev/shm") + QStringLiteral("/profile-XXXXXX"));
    QTemporaryDir settings;
    Globals::SettingsDir = settings.path() + QLatin1Char('/');
    Globals::SettingsFile = Globals::SettingsDir + QStringLiteral("Settings.ini");
    Globals::LogEventsFlag = 0;
    DbCreate::createPair(dir.path(), DbCreate::Kind::Demo);
    const QString db = QDir(dir.path()).filePath(DbCreate::measurementFileName());
    bench::AddWideType(QDir(dir.path()).filePath(DbCreate::descriptorsFileName()), 16);
    bench::BuildDemoNetwork(db, channels, true, 16, 0);

    const QDateTime start = QDateTime::currentDateTime();
    const int devices = (channels + 15) / 16;
    // Made before counting: the program's times come from the poll road.
    std::vector<QDateTime> times;
    times.reserve(size_t(rows));
    for (int i = 0; i < rows; ++i)
        times.push_back(start.addMSecs(qint64(i / channels) * 1000 + qint64((i % channels) / 16) * 1000 / devices));
    QElapsedTimer t;
    if (writer) {
        if (DB().Open(db, DbCreate::defaultUser(), DbCreate::defaultPassword(),
                      QDir(dir.path()).filePath(DbCreate::descriptorsFileName())) != 1) {
            std::fprintf(stderr, "the database did not open\n");
            return 2;
        }
        DB().Flush(10000);
        t.start();
        CALLGRIND_START_INSTRUMENTATION;
        for (int i = 0; i < rows; ++i) {
            const int channel = 1 + i % channels;
            DB().AddLogValue(channel, times[size_t(i)], double(i % 1000));
            if (alarms && (channel - 1) % 4 < 2)
                DB().AddError(channel, 32764, times[size_t(i)], 80.0f);
        }
        const bool ok = DB().Flush(3600000);
        CALLGRIND_STOP_INSTRUMENTATION;
        std::printf("writer: %d rows in %.1f s%s\n", rows, t.elapsed() / 1000.0, ok ? "" : " (NOT all committed)");
        DB().Close();
        return ok ? 0 : 1;
    }
    fb::Connection c;
    c.attach(db, DbCreate::defaultUser(), DbCreate::defaultPassword());
    bench::BareLogInsert bare(c.handle());
    t.start();
    CALLGRIND_START_INSTRUMENTATION;
    // One transaction per 200 ms of values at one value per channel a second.
    const int perCommit = std::max(1, channels / 5);
    for (int i = 0; i < rows; ++i) {
        bare.insert(1 + i % channels, double(i % 1000), times[size_t(i)]);
        if (i % perCommit == perCommit - 1)
            bare.commit();
    }
    bare.commit();
    CALLGRIND_STOP_INSTRUMENTATION;
    std::printf("bare: %d rows in %.1f s\n", rows, t.elapsed() / 1000.0);
    return 0;
}
