// Sustained storing on the real poll road. For each size, a network of DEMO
// devices (four channels each, polled every second) runs in the main window
// (offscreen) for S seconds after a warm-up, with the measurement database
// on disk and forced writes on. With --tcp the devices are Modbus TCP
// devices of the same type, all served by one zav-modbus-slave on 127.0.0.1
// through the TCP poll worker. Printed: values read and stored per second,
// their ratio, the share of the values read in the window that were
// committed within 2 s after it, the largest enqueue-to-commit delay, the GUI thread's busy
// share (its CPU time over the wall time), and whether every value read was
// stored once polling stopped. Baseline in the same run: a bare loop on the
// Firebird OO API inserting the same number of rows per second into the same
// database, one transaction per 200 ms, run for S/2 seconds before and S/2
// after the program (the disk's pace drifts on a shared machine, so the two
// bracket it); the ratio is stored/s over the bare loop's mean rows/s. The
// load average is printed with each size.
//
//   bench_sustain [--seconds S] [--folder DIR] [--sizes 1000,5000,10000] [--group-size G] [--tcp 1]
//                 [--history H] [--per-device K] [--silent N]
//
// With --per-device 16 each device has 16 channels (a device type of 16
// one-register channels at 100..115 is added to the description database);
// the default is the demo type's 4. With --tcp 1 the run also prints the
// polls made over those due (every device once a second) and, as the bare
// baseline of the poll road, a loop in one thread doing the same requests
// (new libmodbus context, connect, read the device's registers, close) to
// the same slave as fast as it can, for S/2 seconds; the ratio is the
// program's polls per second over min(due, bare). With --silent N the last
// N devices are silent (units the slave never answers, WaitInterval 500 ms)
// and the polls are counted for the answering devices alone.
//
// With --history H, LOG starts with H seconds of values of every channel (one
// a second, ending now), as after H seconds of polling: a plant's database
// holds hours of them, and each channel's index entries then fill leaf pages
// of their own, so a commit changes a page per channel and index.
//
// DIR (default ./sustain-run) must not be on a tmpfs: the point is the disk.

#include "AppSettings.h"
#include "BareLogInsert.h"
#include "DemoNetwork.h"
#include "ProgramFolder.h"
#include "ZavModbusSlave.h"
#include "DbCreate.h"
#include "Globals.h"
#include "IniFile.h"
#include "LoadAverage.h"
#include "LocalClock.h"
#include "TZAV_MAIN.h"
#include "fb/Connection.h"
#include "fb/Statement.h"
#include "fb/Transaction.h"
#include "storage/Database.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QProcess>
#include <QRegularExpression>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <ctime>

#include <modbus.h>

#include <linux/magic.h>
#include <sys/vfs.h>

namespace {

double threadCpuSeconds()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

void runEvents(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

QString run(const QString &program, const QStringList &args)
{
    QProcess p;
    p.start(program, args);
    p.waitForFinished(120000);
    return QString::fromLocal8Bit(p.readAllStandardOutput() + p.readAllStandardError());
}

// H seconds of history for every channel, one value a second, ending now;
// written with forced writes still off, as fast as the engine takes them.
void fillHistory(const QString &path, int channels, int seconds)
{
    if (seconds <= 0)
        return;
    QElapsedTimer t;
    t.start();
    fb::Connection c;
    c.attach(path, DbCreate::defaultUser(), DbCreate::defaultPassword());
    bench::BareLogInsert bare(c.handle());
    const QDateTime start = QDateTime::currentDateTime().addSecs(-seconds - 60);
    quint64 n = 0;
    for (int s = 0; s < seconds; ++s) {
        const QDateTime at = start.addSecs(s);
        for (int ch = 1; ch <= channels; ++ch, ++n) {
            bare.insert(ch, double(n % 1000), at);
            if (n % 100000 == 99999)
                bare.commit();
        }
    }
    bare.commit();
    std::printf("  history: %llu rows (%d s of every channel) in %.0f s\n", (unsigned long long)n, seconds,
                t.elapsed() / 1000.0);
}


constexpr int kGraceMs = 2000;

struct Figures
{
    double pollsPerS = 0, duePerS = 0, bareRequestsPerS = 0;
    double readPerS = 0, storedPerS = 0, maxDelayMs = 0, guiBusy = 0, barePerS = 0, bareMaxPerS = 0;
    double bareBefore = 0, bareAfter = 0;
    quint64 storedInGrace = 0; // values read in the window, committed by its end plus kGraceMs
    quint64 read = 0, stored = 0, rows = 0, refused = 0;
    bool flushed = false;
    bool intact = false; // every value read is a committed LOG row
};

quint64 logRows(const QString &path)
{
    fb::Connection c;
    c.attach(path, DbCreate::defaultUser(), DbCreate::defaultPassword());
    fb::Transaction tx(c, {QStringLiteral("read_committed"), QStringLiteral("read")});
    fb::Statement s(c, tx, QStringLiteral("SELECT COUNT(*) FROM LOG"));
    s.execute(tx);
    s.next();
    return s.value(0).toULongLong();
}

// The bare loop: rowsPerS rows a second for seconds, one transaction per
// 200 ms (paced when it keeps up); rows/s achieved. With rowsPerS 0 it
// inserts as fast as it can.
double bareLoop(const QString &path, int channels, int rowsPerS, double seconds)
{
    fb::Connection c;
    c.attach(path, DbCreate::defaultUser(), DbCreate::defaultPassword());
    bench::BareLogInsert bare(c.handle());
    const QDateTime base(QDate(2030, 1, 1), QTime(0, 0));
    const int perTick = rowsPerS / 5;
    QElapsedTimer t;
    t.start();
    quint64 n = 0;
    int tick = 0;
    while (t.elapsed() < qint64(seconds * 1000)) {
        QElapsedTimer tx;
        tx.start();
        if (perTick > 0) {
            for (int i = 0; i < perTick; ++i, ++n)
                bare.insert(1 + int(n % quint64(channels)), double(n), base.addMSecs(qint64(n)));
        } else {
            while (tx.elapsed() < 200) {
                for (int i = 0; i < 100; ++i, ++n)
                    bare.insert(1 + int(n % quint64(channels)), double(n), base.addMSecs(qint64(n)));
            }
        }
        bare.commit();
        ++tick;
        if (perTick > 0) {
            const qint64 due = qint64(tick) * 200;
            if (t.elapsed() < due)
                QThread::msleep(quint64(due - t.elapsed()));
        }
    }
    return double(n) * 1000.0 / double(t.elapsed());
}

// The bare poll loop: in one thread, for seconds, what the TCP worker does
// per request (new context, connect, read count registers from 100, close,
// free), units 1..200 in turn; requests per second.
double bareRequests(int port, int count, double seconds)
{
    QElapsedTimer t;
    t.start();
    quint64 n = 0, failed = 0;
    uint16_t words[MODBUS_MAX_READ_REGISTERS];
    while (t.elapsed() < qint64(seconds * 1000)) {
        modbus_t *ctx = modbus_new_tcp("127.0.0.1", port);
        modbus_set_response_timeout(ctx, 0, 500000);
        modbus_set_slave(ctx, 1 + int(n % 200));
        if (modbus_connect(ctx) != 0 || modbus_read_registers(ctx, 100, count, words) != count)
            ++failed;
        modbus_close(ctx);
        modbus_free(ctx);
        ++n;
    }
    if (failed)
        std::printf("  bare loop: %llu of %llu requests failed\n", (unsigned long long)failed, (unsigned long long)n);
    return double(n) * 1000.0 / double(t.elapsed());
}

Figures runSize(const QString &folder, int channels, int seconds, int groupSize, bool tcp, int history, int perDevice,
                int silent)
{
    Figures f;
    bench::ZavModbusSlave slave; // registers up to 130, as the demo type reads
    if (tcp && !slave.start(131, seconds * 4 + 600, bench::kSilentFrom)) {
        std::fprintf(stderr, "zav-modbus-slave did not start (%s)\n", ZAV_MODBUS_SLAVE);
        std::exit(2);
    }
    const QString dir = folder + QStringLiteral("/sustain-%1/").arg(channels);
    QDir(dir).removeRecursively();
    const QString prog = bench::PrepareProgramFolder(dir);

    DbCreate::createPair(prog + QStringLiteral("Data"), DbCreate::Kind::Demo);
    const QString db = prog + QStringLiteral("Data/") + DbCreate::measurementFileName();
    if (perDevice != 4)
        bench::AddWideType(prog + QStringLiteral("Data/") + DbCreate::descriptorsFileName(), perDevice);
    bench::BuildDemoNetwork(db, channels, tcp, perDevice, silent);
    const int devices = (channels + perDevice - 1) / perDevice;
    fillHistory(db, channels, history);
    const quint64 rowsBefore = logRows(db);
    run(QStringLiteral("gfix"), {QStringLiteral("-write"), QStringLiteral("sync"), QStringLiteral("-user"),
                                 DbCreate::defaultUser(), QStringLiteral("-password"), DbCreate::defaultPassword(), db});
    const QString header = run(QStringLiteral("fbstat"), {QStringLiteral("-h"), QStringLiteral("-user"),
                                                         DbCreate::defaultUser(), QStringLiteral("-password"),
                                                         DbCreate::defaultPassword(), db});
    const bool forced = header.contains(QStringLiteral("force write"), Qt::CaseInsensitive);
    const QString pageSize = QRegularExpression(QStringLiteral("Page size\\s+(\\d+)")).match(header).captured(1);
    std::printf("%d channels (%s devices): database %s, page size %s, forced writes %s; load average %s\n", channels,
                tcp ? "Modbus TCP" : "DEMO", qPrintable(db), qPrintable(pageSize), forced ? "on" : "OFF",
                qPrintable(bench::LoadAverage()));
    if (!forced)
        std::exit(2);
    {
        // Before: on a copy of the database as the program gets it, so the
        // program starts with an empty LOG too.
        const QString copy = db + QStringLiteral(".bare.fdb");
        QFile::remove(copy);
        QFile::copy(db, copy);
        f.bareBefore = bareLoop(copy, channels, channels, seconds / 2.0);
        QFile::remove(copy);
    }

    Globals::SetupPaths(prog);
    {
        IniFile ini(Globals::SettingsFile);
        if (groupSize > 0)
            ini.writeInteger(QStringLiteral("Storage"), QStringLiteral("GroupSize"), groupSize);
        for (int d = 1; tcp && d <= devices; ++d) {
            const QString section = QStringLiteral("DEVICE_%1").arg(d);
            ini.writeString(section, QStringLiteral("ETH_IP"), QStringLiteral("127.0.0.1"));
            ini.writeString(section, QStringLiteral("ETH_Port"), QString::number(slave.port()));
            ini.writeInteger(section, QStringLiteral("WaitInterval"), 500);
        }
    }
    Globals::AdminFlag = 0;
    Globals::SafeModeFlag = 0;
    Globals::ClosingFlag = 0;
    Globals::LogEventsFlag = 0;
    GlobalOptions = AppSettings();

    QElapsedTimer startUp;
    startUp.start();
    auto *w = new TZAV_MAIN(nullptr);
    w->show();
    runEvents(100);
    std::printf("  start-up %.1f s\n", startUp.elapsed() / 1000.0);
    MeasurementWriter *writer = DB().Writer();
    if (!writer) {
        std::fprintf(stderr, "the database did not open\n");
        std::exit(2);
    }
    w->StartPolling();
    runEvents(5000); // warm-up

    const quint64 read0 = writer->EnqueuedLogValues();
    const quint64 stored0 = writer->CommittedLogValues();
    writer->TakeMaxDelayMs();
    const double cpu0 = threadCpuSeconds();
    QElapsedTimer wall;
    wall.start();
    runEvents(seconds * 1000);
    const double cpu1 = threadCpuSeconds();
    const double s = wall.elapsed() / 1000.0;
    f.read = writer->EnqueuedLogValues() - read0;
    f.stored = writer->CommittedLogValues() - stored0;
    f.readPerS = double(f.read) / s;
    f.storedPerS = double(f.stored) / s;
    f.maxDelayMs = double(writer->TakeMaxDelayMs());
    f.guiBusy = (cpu1 - cpu0) / s;
    // Every answering device's channels are stored once per poll.
    f.pollsPerS = f.readPerS / perDevice;
    f.duePerS = double(devices - (tcp ? silent : 0));
    // Values commit in the order they were read: those read in the window
    // and committed within the grace after it, over those read in it.
    // (stored/s in the window alone swings with the backlog at its two ends.)
    const quint64 read1 = writer->EnqueuedLogValues();
    runEvents(kGraceMs);
    const quint64 committedAfter = writer->CommittedLogValues();
    f.storedInGrace = committedAfter > read0 ? std::min(committedAfter, read1) - read0 : 0;

    w->StopPolling();
    runEvents(200);
    f.flushed = DB().Flush(120000);
    const quint64 allRead = writer->EnqueuedLogValues();
    const quint64 allStored = writer->CommittedLogValues();
    f.refused = DB().FailedLogValues();
    w->close();
    delete w;
    DB().Close();
    f.rows = logRows(db) - rowsBefore; // the rows the program added
    f.intact = f.flushed && allRead == allStored && allStored == f.rows;
    std::printf("  read %.0f values/s, stored %.0f/s (%.2f %%), largest enqueue-to-commit delay %.0f ms, "
                "GUI thread %.1f %% busy\n",
                f.readPerS, f.storedPerS, f.readPerS > 0 ? 100.0 * f.storedPerS / f.readPerS : 0.0, f.maxDelayMs,
                100.0 * f.guiBusy);
    std::printf("  of the values read in the window, %.2f %% were committed by %d ms after it\n",
                f.read > 0 ? 100.0 * double(f.storedInGrace) / double(f.read) : 0.0, kGraceMs);
    std::printf("  after stopping: %llu values read in all, %llu committed, %llu LOG rows added, %llu refused: %s\n",
                (unsigned long long)allRead, (unsigned long long)allStored, (unsigned long long)f.rows,
                (unsigned long long)f.refused,
                f.intact ? "nothing lost" : "VALUES MISSING");

    if (tcp) {
        f.bareRequestsPerS = bareRequests(slave.port(), perDevice, seconds / 2.0);
        const double reference = std::min(f.duePerS, f.bareRequestsPerS);
        std::printf("  polls %.0f/s of %.0f/s due (%.2f %%); bare request loop %.0f requests/s; ratio polls/min(due, "
                    "bare) %.3f\n",
                    f.pollsPerS, f.duePerS, f.duePerS > 0 ? 100.0 * f.pollsPerS / f.duePerS : 0.0, f.bareRequestsPerS,
                    reference > 0 ? f.pollsPerS / reference : 0.0);
    }
    f.bareAfter = bareLoop(db, channels, channels, seconds / 2.0);
    f.barePerS = (f.bareBefore + f.bareAfter) / 2.0;
    f.bareMaxPerS = bareLoop(db, channels, 0, 5);
    std::printf("  bare loop, %d rows/s asked, one transaction per 200 ms: %.0f rows/s before, %.0f after, mean %.0f "
                "(unpaced: %.0f rows/s)\n",
                channels, f.bareBefore, f.bareAfter, f.barePerS, f.bareMaxPerS);
    std::printf("  ratio stored/bare %.3f; load average %s\n", f.barePerS > 0 ? f.storedPerS / f.barePerS : 0.0,
                qPrintable(bench::LoadAverage()));
    std::fflush(stdout);
    return f;
}

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // As the program does at its start.
    LocalClock::PinSystemZone();
    QApplication app(argc, argv);
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    int seconds = 60;
    QString folder = QDir::currentPath() + QStringLiteral("/sustain-run");
    QList<int> sizes{1000, 5000, 10000};
    int groupSize = 0; // the writer's default
    bool tcp = false;
    int history = 0;
    int perDevice = 4;
    int silent = 0;
    const QStringList a = app.arguments();
    for (int i = 1; i + 1 < a.size(); i += 2) {
        if (a[i] == QLatin1String("--seconds"))
            seconds = std::max(1, a[i + 1].toInt());
        else if (a[i] == QLatin1String("--tcp"))
            tcp = a[i + 1].toInt() != 0;
        else if (a[i] == QLatin1String("--per-device"))
            perDevice = std::clamp(a[i + 1].toInt(), 1, 100);
        else if (a[i] == QLatin1String("--silent"))
            silent = std::clamp(a[i + 1].toInt(), 0, 255 - bench::kSilentFrom + 1);
        else if (a[i] == QLatin1String("--history"))
            history = std::max(0, a[i + 1].toInt());
        else if (a[i] == QLatin1String("--group-size"))
            groupSize = a[i + 1].toInt();
        else if (a[i] == QLatin1String("--folder"))
            folder = QDir(a[i + 1]).absolutePath();
        else if (a[i] == QLatin1String("--sizes")) {
            sizes.clear();
            for (const QString &n : a[i + 1].split(QLatin1Char(',')))
                sizes << std::max(4, n.toInt());
        }
    }
    QDir().mkpath(folder);
    struct statfs fs{};
    if (statfs(QFile::encodeName(folder).constData(), &fs) != 0 || fs.f_type == TMPFS_MAGIC
        || fs.f_type == RAMFS_MAGIC) {
        std::fprintf(stderr, "%s is not on a disk (tmpfs or unreadable): choose --folder on a real disk\n",
                     qPrintable(folder));
        return 2;
    }
    std::printf("folder %s (filesystem type 0x%lx), %d s per size\n", qPrintable(folder), (unsigned long)fs.f_type,
                seconds);
    QList<Figures> all;
    for (int n : sizes)
        all << runSize(folder, n, seconds, groupSize, tcp, history, perDevice, silent);
    std::printf("\nchannels  read/s  stored/s  stored%%  +2s%%  max-delay-ms  GUI-busy%%  bare/s  ratio  nothing-lost"
                "  polls%%  poll-ratio\n");
    for (int i = 0; i < sizes.size(); ++i) {
        const Figures &f = all[i];
        const double reference = std::min(f.duePerS, f.bareRequestsPerS);
        std::printf("%8d %7.0f %9.0f %8.2f %6.2f %13.0f %10.1f %7.0f %6.3f  %-12s %7.2f %10.3f\n", sizes[i],
                    f.readPerS, f.storedPerS, f.readPerS > 0 ? 100.0 * f.storedPerS / f.readPerS : 0.0,
                    f.read > 0 ? 100.0 * double(f.storedInGrace) / double(f.read) : 0.0, f.maxDelayMs, 100.0 * f.guiBusy,
                    f.barePerS, f.barePerS > 0 ? f.storedPerS / f.barePerS : 0.0, f.intact ? "yes" : "NO",
                    f.duePerS > 0 ? 100.0 * f.pollsPerS / f.duePerS : 0.0, reference > 0 ? f.pollsPerS / reference : 0.0);
    }
    return 0;
}
