// Sustained storing on the real poll road. For each size, a network of DEMO
// devices (or, with --tcp 1, Modbus TCP devices served by one
// zav-modbus-slave on 127.0.0.1) is polled every second by the main window
// (offscreen), with the measurement database on disk and forced writes on,
// for a measured window after a warm-up. The figures, each over that window:
// values read and stored per second, the backlog every 10 s (values waiting
// in memory, in the journal and under way; how far behind the writer is; the
// age of LOG's newest row) and its trend, the share of the values read in
// the window that were committed within 2 s of being read, the largest
// enqueue-to-commit delay of those values (counted until they are committed,
// after the window too), and the GUI thread's busy share. Then polling stops,
// everything is committed and counted against LOG.
//
// The baseline, in the same run on the same disk and database shape: a bare
// loop on the Firebird OO API (one prepared INSERT, one message buffer) asked
// for as many rows a second as the live channels give, one transaction per
// 200 ms, for half the window before the program (on a copy of its fresh
// database) and half after it (on the program's database), so that the two
// bracket the disk's pace. The ratio is stored/s over the bare loop's mean.
//
// A limit is named only for a goal not met, and only from a measurement of
// this run that shows it: the same loop unpaced for half the window on the
// program's grown LOG, with where its thread's time went (on a CPU, waiting
// for one, blocked) and what the process wrote a commit. Its thread on a CPU
// most of the time is the engine's CPU per row on one attachment with LOG's
// index set; blocked most of the time while writing pages, the disk; waiting
// for a CPU, other work on the machine. Else the limit was not identified.
//
// A step that fails (the slave, the databases, forced writes, the program's
// database, the final flush, a value missing or refused) stops the bench
// with "FAILED: <step>: <why>" and exit code 1; it never prints a goal met.

#include "AppSettings.h"
#include "BareLogInsert.h"
#include "BenchSteps.h"
#include "CommandLine.h"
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
#include "fb/Error.h"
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
#include <atomic>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <thread>
#include <vector>

#include <modbus.h>


namespace {

const char kUsage[] =
    "usage: bench_sustain [--seconds S] [--warmup W] [--sizes N,N,...] [--tcp 0|1] [--per-device K]\n"
    "                     [--silent N] [--history H] [--group-size G] [--folder DIR] [--help]\n"
    "\n"
    "Polls a network of N channels every second through the main window (offscreen) and stores\n"
    "the values on disk with forced writes, for each size in turn. Per size it runs:\n"
    "  - a bare OO API insert loop for S/2 s on a copy of the fresh database;\n"
    "  - the program: start-up, W s of warm-up, then the measured window of S s, 2 s of grace,\n"
    "    stop, and the commit of everything read (as long as it takes while values are\n"
    "    committed: where storing falls behind, the backlog of the window drains for minutes);\n"
    "  - with --tcp 1, a bare libmodbus request loop for S/2 s;\n"
    "  - the bare insert loop for S/2 s on the program's database; where the goal is not met,\n"
    "    the same loop unpaced for S/2 s more, with its thread's CPU time, to name the limit.\n"
    "So a size takes about 2 S + W + 20 s plus start-up (2.5 S + W + 20 s for a goal not met).\n"
    "\n"
    "  --seconds S     the measured window (default 60; the storing goal needs 60 or more)\n"
    "  --warmup W      polling before the window starts (default 5)\n"
    "  --sizes LIST    channel counts (default 1000,5000,10000)\n"
    "  --tcp 1         Modbus TCP devices against zav-modbus-slave instead of DEMO devices\n"
    "  --per-device K  channels a device (default 4, the demo type; else a type of K registers)\n"
    "  --silent N      with --tcp 1: the last N devices never answer (WaitInterval 500 ms);\n"
    "                  the figures and the bare loop count the answering devices' channels\n"
    "  --history H     LOG starts with H seconds of values of every channel\n"
    "  --group-size G  [Storage] GroupSize of the program (default: the program's own)\n"
    "  --folder DIR    where the databases go (default ./sustain-run); not a tmpfs\n"
    "\n"
    "Goal per size: over a window of at least 60 s the program stores at least 0.9 of the bare\n"
    "loop's rows/s and its backlog does not grow (behind by no more at the window's end than\n"
    "1 s beyond where it was at its start, the journal not growing).\n"
    "A goal not met names its limit only from the unpaced loop: its thread on a CPU most of the\n"
    "time is the engine's CPU per row; blocked most of the time while writing pages, the disk;\n"
    "waiting for a CPU, the machine's other work; else \"the limit was not identified\".\n"
    "Exit code: 0 every goal met, 3 a goal not met, 1 a step failed, 2 a usage error.\n";

// The final commit gives up once no value was committed for this long.
constexpr qint64 kStillMs = 60000;

double threadCpuSeconds()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

qint64 steadyMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void runEvents(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

QString run(const QString &program, const QStringList &args, int *exitCode = nullptr)
{
    QProcess p;
    p.start(program, args);
    p.waitForFinished(120000);
    if (exitCode)
        *exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    return QString::fromLocal8Bit(p.readAllStandardOutput() + p.readAllStandardError());
}

// H seconds of history for every channel, one value a second, ending a
// minute ago; written with forced writes still off, as fast as the engine
// takes them.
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

// Where the calling thread's time went: on a CPU and waiting for one
// (/proc/thread-self/schedstat, in ns), and the bytes the process sent to
// storage (/proc/self/io). -1 where the kernel does not say.
struct ThreadTimes
{
    qint64 wallNs = 0, cpuNs = 0, runqueueNs = -1, processCpuNs = 0, writeBytes = -1;

    static ThreadTimes now()
    {
        ThreadTimes t;
        t.wallNs = std::chrono::duration_cast<std::chrono::nanoseconds>(
                       std::chrono::steady_clock::now().time_since_epoch())
                       .count();
        timespec ts{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
        t.cpuNs = qint64(ts.tv_sec) * 1000000000 + ts.tv_nsec;
        clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
        t.processCpuNs = qint64(ts.tv_sec) * 1000000000 + ts.tv_nsec;
        if (FILE *f = std::fopen("/proc/thread-self/schedstat", "r")) {
            long long run = 0, wait = 0;
            if (std::fscanf(f, "%lld %lld", &run, &wait) == 2)
                t.runqueueNs = wait;
            std::fclose(f);
        }
        QFile io(QStringLiteral("/proc/self/io"));
        if (io.open(QIODevice::ReadOnly))
            for (const QByteArray &line : io.readAll().split('\n'))
                if (line.startsWith("write_bytes:"))
                    t.writeBytes = line.mid(12).trimmed().toLongLong();
        return t;
    }
};

// What an unpaced bare loop's thread did with its time.
struct LoopUsage
{
    quint64 commits = 0;
    ThreadTimes from, to;

    double seconds() const { return double(to.wallNs - from.wallNs) / 1e9; }
    double share(qint64 ns) const { return double(ns) / double(std::max<qint64>(to.wallNs - from.wallNs, 1)); }
    double cpuShare() const { return share(to.cpuNs - from.cpuNs); }
    // -1 when not known.
    double runqueueShare() const
    {
        return from.runqueueNs < 0 || to.runqueueNs < 0 ? -1.0 : share(to.runqueueNs - from.runqueueNs);
    }
    // Neither on a CPU nor waiting for one: blocked (the disk, a lock).
    double blockedShare() const { return std::max(0.0, 1.0 - cpuShare() - std::max(0.0, runqueueShare())); }
    double processCpuShare() const { return share(to.processCpuNs - from.processCpuNs); }
    qint64 writeBytes() const { return from.writeBytes < 0 || to.writeBytes < 0 ? -1 : to.writeBytes - from.writeBytes; }
};

// The bare loop: rowsPerS rows a second over channels 1..channels for
// seconds, one transaction per 200 ms (paced when it keeps up); rows/s
// achieved. With rowsPerS 0 it inserts as fast as it can. With usage, what
// its thread did over the loop (attach and prepare left out). Each loop
// writes times of a week of its own, so no two loops store the same keys.
double bareLoop(const QString &path, int channels, int rowsPerS, double seconds, LoopUsage *usage = nullptr)
{
    static int loops = 0;
    fb::Connection c;
    c.attach(path, DbCreate::defaultUser(), DbCreate::defaultPassword());
    bench::BareLogInsert bare(c.handle());
    const QDateTime base = QDateTime(QDate(2030, 1, 1), QTime(0, 0)).addDays(7 * loops++);
    const int perTick = rowsPerS / 5;
    if (usage)
        usage->from = ThreadTimes::now();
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
    const double perS = double(n) * 1000.0 / double(t.elapsed());
    if (usage) {
        usage->to = ThreadTimes::now();
        usage->commits = quint64(tick);
    }
    return perS;
}

// The limit a goal not met ran into, from the unpaced loop: rows/s it made
// against the rate read, and its thread's time.
QString limitShown(double unpacedPerS, int live, const LoopUsage &u, int pageSize)
{
    if (unpacedPerS >= live)
        return QStringLiteral("the limit was not identified (the bare loop unpaced made %1 rows/s, not fewer than the "
                              "%2 values/s read)")
            .arg(unpacedPerS, 0, 'f', 0)
            .arg(live);
    const double cpu = u.cpuShare(), queue = u.runqueueShare(), blocked = u.blockedShare();
    if (cpu >= 0.75)
        return QStringLiteral("the engine's CPU per row on one attachment with LOG's index set (the bare loop unpaced "
                              "made %1 rows/s of the %2 read, its thread on a CPU %3 % of the time)")
            .arg(unpacedPerS, 0, 'f', 0)
            .arg(live)
            .arg(100.0 * cpu, 0, 'f', 0);
    if (queue >= 0.25)
        return QStringLiteral("the machine's other work (the bare loop unpaced made %1 rows/s of the %2 read, its "
                              "thread waiting for a CPU %3 % of the time, on one %4 %)")
            .arg(unpacedPerS, 0, 'f', 0)
            .arg(live)
            .arg(100.0 * queue, 0, 'f', 0)
            .arg(100.0 * cpu, 0, 'f', 0);
    if (queue >= 0 && blocked >= 0.5 && u.writeBytes() > 0 && u.commits > 0 && pageSize > 0)
        return QStringLiteral("the disk (the bare loop unpaced made %1 rows/s of the %2 read, its thread blocked off "
                              "a CPU %3 % of the time while the engine wrote %4 pages a commit)")
            .arg(unpacedPerS, 0, 'f', 0)
            .arg(live)
            .arg(100.0 * blocked, 0, 'f', 0)
            .arg(double(u.writeBytes()) / pageSize / double(u.commits), 0, 'f', 0);
    return QStringLiteral("the limit was not identified (the bare loop unpaced made %1 rows/s of the %2 read, its "
                          "thread on a CPU %3 % of the time, blocked %4 %)")
        .arg(unpacedPerS, 0, 'f', 0)
        .arg(live)
        .arg(100.0 * cpu, 0, 'f', 0)
        .arg(100.0 * blocked, 0, 'f', 0);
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
        bench::FailStep(QStringLiteral("bare request loop"),
             QStringLiteral("%1 of %2 requests to zav-modbus-slave failed").arg(failed).arg(n));
    return double(n) * 1000.0 / double(t.elapsed());
}

// What the writer's counters say, every kSampleMs, from a thread of its own
// (the GUI thread's busy share stays the program's), and every
// kTrendMs also the age of LOG's newest row, read on a connection of its own.
class Sampler
{
public:
    static constexpr int kSampleMs = 50;
    static constexpr int kTrendMs = 10000;

    struct Sample
    {
        qint64 ms = 0; // steady clock
        quint64 enqueued = 0, committed = 0, memory = 0, journal = 0, waiting = 0;
    };
    struct Trend
    {
        qint64 ms = 0;
        Sample at;
        qint64 newestRowAgeMs = -1; // -1: LOG has no row of the channels asked
    };

    Sampler(MeasurementWriter &writer, const QString &db, int channels) : m_writer(writer), m_db(db)
    {
        // Every channel of a spread: values commit in the order they were
        // read, so the newest row of these is the newest within a poll.
        const int step = std::max(1, channels / 500);
        for (int ch = 1; ch <= channels; ch += step)
            m_channels.push_back(ch);
        m_channels.push_back(channels);
    }
    ~Sampler() { stop(); }

    void start()
    {
        m_thread = std::thread([this] { loop(); });
    }
    // From now on a trend line every kTrendMs, the first one at once.
    void trendFrom(qint64 ms) { m_trendFrom = ms; }
    void trendUntil(qint64 ms) { m_trendUntil = ms; }
    void stop()
    {
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
    }
    QString error() const { return m_error; }
    std::vector<Sample> samples() const
    {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_samples;
    }
    std::vector<Trend> trends() const
    {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_trends;
    }

private:
    Sample take() const
    {
        Sample s;
        s.ms = steadyMs();
        // Committed first: a value counted committed is then always counted read.
        s.committed = m_writer.CommittedLogValues();
        s.memory = m_writer.InMemory();
        s.journal = m_writer.InJournal();
        s.waiting = m_writer.Waiting();
        s.enqueued = m_writer.EnqueuedLogValues();
        return s;
    }

    qint64 newestRowAgeMs(fb::Connection &c, fb::Statement &q, fb::Transaction &tx)
    {
        QDateTime newest;
        tx.start();
        for (int ch : m_channels) {
            q.execute(tx, {ch});
            if (q.next()) {
                const QDateTime t = q.value(0).toDateTime();
                if (!newest.isValid() || t > newest)
                    newest = t;
            }
            q.close();
        }
        tx.commit();
        (void)c;
        return newest.isValid() ? newest.msecsTo(LocalClock::Now()) : -1;
    }

    void loop()
    {
        try {
            fb::Connection c;
            c.attach(m_db, DbCreate::defaultUser(), DbCreate::defaultPassword());
            fb::Transaction tx(c, {QStringLiteral("read_committed"), QStringLiteral("read")});
            fb::Statement q(c, tx, QStringLiteral("SELECT FIRST 1 LOG_TIME FROM LOG WHERE CHANNEL_ID=? "
                                                  "ORDER BY CHANNEL_ID DESC, LOG_TIME DESC"));
            tx.commit();
            qint64 nextTrend = 0;
            while (!m_stop) {
                const Sample s = take();
                {
                    std::lock_guard<std::mutex> lock(m_lock);
                    m_samples.push_back(s);
                }
                const qint64 from = m_trendFrom.load();
                if (from > 0 && s.ms >= from && s.ms <= m_trendUntil.load() + kSampleMs
                    && s.ms >= from + nextTrend) {
                    Trend t;
                    t.ms = s.ms;
                    t.at = s;
                    t.newestRowAgeMs = newestRowAgeMs(c, q, tx);
                    std::lock_guard<std::mutex> lock(m_lock);
                    m_trends.push_back(t);
                    nextTrend += kTrendMs;
                }
                std::this_thread::sleep_until(std::chrono::steady_clock::time_point(
                    std::chrono::milliseconds(s.ms + kSampleMs)));
            }
        } catch (const fb::Error &e) {
            m_error = e.message();
        }
    }

    MeasurementWriter &m_writer;
    QString m_db;
    std::vector<int> m_channels;
    std::thread m_thread;
    std::atomic<bool> m_stop{false};
    std::atomic<qint64> m_trendFrom{0};
    std::atomic<qint64> m_trendUntil{std::numeric_limits<qint64>::max()};
    mutable std::mutex m_lock;
    std::vector<Sample> m_samples;
    std::vector<Trend> m_trends;
    QString m_error;
};

// When the value at position pos (1-based, in enqueue order) was read and
// committed, by the samples: read after readAfter (the last sample before it
// was counted read) and committed by committedBy (the first sample that
// counted it committed; -1 if none did).
struct Timing
{
    qint64 readAfter = 0;
    qint64 committedBy = -1;
};

// Upper bounds of enqueue-to-commit delays, per interval between samples:
// the values read in (s[i-1], s[i]] were committed by the first sample that
// counts all of them committed. A value never committed counts as its age at
// the last sample (then "at least").
struct Delays
{
    qint64 maxMs = 0;
    bool maxIsLowerBound = false; // some value of the window was never committed
    quint64 within2s = 0;         // values whose delay was at most 2 s
};

Delays delaysOf(const std::vector<Sampler::Sample> &s, quint64 fromPos, quint64 toPos)
{
    Delays d;
    size_t j = 0;
    for (size_t i = 1; i < s.size(); ++i) {
        const quint64 lo = std::max(s[i - 1].enqueued, fromPos);
        const quint64 hi = std::min(s[i].enqueued, toPos);
        if (hi <= lo)
            continue;
        while (j < s.size() && s[j].committed < hi)
            ++j;
        qint64 delay;
        if (j < s.size()) {
            delay = s[j].ms - s[i - 1].ms;
        } else {
            delay = s.back().ms - s[i - 1].ms;
            d.maxIsLowerBound = true;
        }
        d.maxMs = std::max(d.maxMs, delay);
        if (j < s.size() && delay <= 2000)
            d.within2s += hi - lo;
    }
    return d;
}

// How far behind the writer is at sample k: the age of the oldest value read
// and not yet committed (0 when none waits), an upper bound by the samples.
qint64 behindMs(const std::vector<Sampler::Sample> &s, size_t k)
{
    const quint64 oldest = s[k].committed + 1;
    if (s[k].enqueued < oldest)
        return 0;
    // The first sample that counted it read; it was read after the one before.
    size_t i = 0;
    while (i < k && s[i].enqueued < oldest)
        ++i;
    return s[k].ms - (i > 0 ? s[i - 1].ms : s[i].ms);
}

size_t sampleAt(const std::vector<Sampler::Sample> &s, qint64 ms)
{
    size_t k = 0;
    while (k + 1 < s.size() && s[k + 1].ms <= ms)
        ++k;
    return k;
}

struct Figures
{
    int channels = 0, live = 0;
    double windowS = 0;
    double pollsPerS = 0, duePerS = 0, bareRequestsPerS = 0;
    double readPerS = 0, storedPerS = 0, guiBusy = 0, barePerS = 0, bareMaxPerS = -1; // -1: not run
    double bareBefore = 0, bareAfter = 0;
    Delays delays;
    quint64 read = 0, stored = 0;
    double behindStartS = 0, behindEndS = 0;
    quint64 journalStart = 0, journalEnd = 0;
    bool goalMet = false;
    QString verdict;
    QString limit; // a goal not met: what held it back, or that it was not identified
};

Figures runSize(const QString &folder, int channels, int seconds, int warmup, int groupSize, bool tcp, int history,
                int perDevice, int silent)
{
    // Whole devices: the program makes every channel of a device's type, so
    // a last device with fewer channel rows would poll channels it cannot store.
    const int devices = (channels + perDevice - 1) / perDevice;
    channels = devices * perDevice;
    Figures f;
    f.channels = channels;
    f.live = tcp ? std::min(channels, (devices - silent) * perDevice) : channels;
    const QString size = QStringLiteral("%1 channels").arg(channels);
    bench::ZavModbusSlave slave; // registers up to 130, as the demo type reads
    if (tcp && !slave.start(131, 4 * seconds + warmup + 900, bench::kSilentFrom))
        bench::FailStep(size + QStringLiteral(": zav-modbus-slave"), QStringLiteral("did not start (%1)").arg(ZAV_MODBUS_SLAVE));
    const QString dir = folder + QStringLiteral("/sustain-%1/").arg(channels);
    QDir(dir).removeRecursively();
    const QString prog = bench::PrepareProgramFolder(dir);

    const QString db = prog + QStringLiteral("Data/") + DbCreate::measurementFileName();
    try {
        DbCreate::createPair(prog + QStringLiteral("Data"), DbCreate::Kind::Demo);
        if (perDevice != 4)
            bench::AddWideType(prog + QStringLiteral("Data/") + DbCreate::descriptorsFileName(), perDevice);
        bench::BuildDemoNetwork(db, channels, tcp, perDevice, silent);
        fillHistory(db, channels, history);
    } catch (const std::exception &e) {
        bench::FailStep(size + QStringLiteral(": databases"), QString::fromLocal8Bit(e.what()));
    }
    const quint64 rowsBefore = bench::CountLogRows(db);
    int code = 0;
    const QString gfix = run(QStringLiteral("gfix"), {QStringLiteral("-write"), QStringLiteral("sync"),
                                                      QStringLiteral("-user"), DbCreate::defaultUser(),
                                                      QStringLiteral("-password"), DbCreate::defaultPassword(), db},
                             &code);
    const QString header = run(QStringLiteral("fbstat"), {QStringLiteral("-h"), QStringLiteral("-user"),
                                                         DbCreate::defaultUser(), QStringLiteral("-password"),
                                                         DbCreate::defaultPassword(), db});
    const bool forced = header.contains(QStringLiteral("force write"), Qt::CaseInsensitive);
    const QString pageSize = QRegularExpression(QStringLiteral("Page size\\s+(\\d+)")).match(header).captured(1);
    std::printf("%d channels (%d devices, %s, %d answering channels): database %s, page size %s, forced writes %s; "
                "load average %s\n",
                channels, devices, tcp ? "Modbus TCP" : "DEMO", f.live, qPrintable(db), qPrintable(pageSize),
                forced ? "on" : "OFF", qPrintable(bench::LoadAverage()));
    if (!forced)
        bench::FailStep(size + QStringLiteral(": forced writes"), QStringLiteral("gfix -write sync did not set them (%1)")
                                                           .arg(gfix.simplified()));
    {
        // Before: on a copy of the database as the program gets it, so that
        // it starts with the same LOG as the program.
        const QString copy = db + QStringLiteral(".bare.fdb");
        QFile::remove(copy);
        if (!QFile::copy(db, copy))
            bench::FailStep(size + QStringLiteral(": bare loop"), QStringLiteral("cannot copy the database to %1").arg(copy));
        f.bareBefore = bareLoop(copy, f.live, f.live, seconds / 2.0);
        QFile::remove(copy);
    }
    std::printf("  bare loop before, %d rows/s asked over %.0f s: %.0f rows/s\n", f.live, seconds / 2.0, f.bareBefore);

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
    if (!writer)
        bench::FailStep(size + QStringLiteral(": the program's database"), QStringLiteral("did not open"));
    Sampler sampler(*writer, db, channels);
    sampler.start();
    w->StartPolling();
    runEvents(warmup * 1000);

    const qint64 w0 = steadyMs();
    sampler.trendFrom(w0);
    sampler.trendUntil(w0 + qint64(seconds) * 1000);
    const quint64 read0 = writer->EnqueuedLogValues();
    const quint64 stored0 = writer->CommittedLogValues();
    const double cpu0 = threadCpuSeconds();
    QElapsedTimer wall;
    wall.start();
    runEvents(seconds * 1000);
    const double cpu1 = threadCpuSeconds();
    const quint64 read1 = writer->EnqueuedLogValues();
    const quint64 stored1 = writer->CommittedLogValues();
    f.windowS = wall.elapsed() / 1000.0;
    const qint64 w1 = w0 + wall.elapsed();
    runEvents(2000); // the last values of the window get their 2 s
    w->StopPolling();
    runEvents(200);
    // Everything read must be committed before LOG is counted. Where storing
    // falls behind, the window leaves a backlog that takes minutes: the
    // bench waits as long as values keep being committed.
    QElapsedTimer drain;
    drain.start();
    QElapsedTimer still;
    still.start();
    quint64 lastCommitted = writer->CommittedLogValues();
    bool flushed = false;
    while (!(flushed = DB().Flush(5000))) {
        runEvents(10);
        const quint64 c = writer->CommittedLogValues();
        if (c > lastCommitted) {
            lastCommitted = c;
            still.restart();
        } else if (still.elapsed() > kStillMs) {
            break;
        }
    }
    const double drainS = drain.elapsed() / 1000.0;
    runEvents(2 * Sampler::kSampleMs);
    sampler.stop();
    const quint64 allRead = writer->EnqueuedLogValues();
    const quint64 allStored = writer->CommittedLogValues();
    const quint64 refused = DB().FailedLogValues() + DB().FailedErrorEvents();
    w->close();
    delete w;
    DB().Close();
    if (!sampler.error().isEmpty())
        bench::FailStep(size + QStringLiteral(": sampling"), sampler.error());
    const quint64 rows = bench::CountLogRows(db) - rowsBefore; // the rows the program added

    f.read = read1 - read0;
    f.stored = stored1 - stored0;
    f.readPerS = double(f.read) / f.windowS;
    f.storedPerS = double(f.stored) / f.windowS;
    f.guiBusy = (cpu1 - cpu0) / f.windowS;
    f.pollsPerS = f.readPerS / perDevice;
    f.duePerS = double(devices - (tcp ? silent : 0));
    const std::vector<Sampler::Sample> s = sampler.samples();
    f.delays = delaysOf(s, read0, read1);

    std::printf("  over the %.1f s window (after %d s of polling): read %.0f values/s, stored %.0f/s (%.2f %% of "
                "those read), GUI thread %.1f %% busy\n",
                f.windowS, warmup, f.readPerS, f.storedPerS, f.readPerS > 0 ? 100.0 * f.storedPerS / f.readPerS : 0.0,
                100.0 * f.guiBusy);
    std::printf("  of the %llu values read in the window, %.2f %% were committed within 2 s of being read; the "
                "largest enqueue-to-commit delay was %s%.1f s (counted until commit, after the window too; "
                "sampled every %d ms)\n",
                (unsigned long long)f.read, f.read > 0 ? 100.0 * double(f.delays.within2s) / double(f.read) : 0.0,
                f.delays.maxIsLowerBound ? "at least " : "at most ", f.delays.maxMs / 1000.0, Sampler::kSampleMs);

    // The backlog every 10 s of the window.
    std::printf("  backlog over the window: waiting = in memory + in the journal + under way; behind = age of the "
                "oldest value waiting; LOG's newest row = its age (sampled over %s channels)\n",
                channels > 500 ? "every nth of the" : "all");
    for (const Sampler::Trend &t : sampler.trends()) {
        const size_t k = sampleAt(s, t.ms);
        std::printf("    %5.0f s: %9llu waiting (memory %llu, journal %llu), behind %.1f s, LOG's newest row %s\n",
                    (t.ms - w0) / 1000.0, (unsigned long long)t.at.waiting, (unsigned long long)t.at.memory,
                    (unsigned long long)t.at.journal, behindMs(s, k) / 1000.0,
                    t.newestRowAgeMs < 0 ? "none"
                                         : qPrintable(QStringLiteral("%1 s old").arg(t.newestRowAgeMs / 1000.0, 0, 'f', 1)));
    }
    // The trend: how far behind over the first and the last 10 s of the window.
    auto meanBehind = [&](qint64 from, qint64 to) {
        double sum = 0;
        int n = 0;
        for (size_t k = 0; k < s.size(); ++k)
            if (s[k].ms >= from && s[k].ms <= to) {
                sum += double(behindMs(s, k));
                ++n;
            }
        return n > 0 ? sum / n / 1000.0 : 0.0;
    };
    const qint64 span = std::min<qint64>(10000, (w1 - w0) / 2);
    f.behindStartS = meanBehind(w0, w0 + span);
    f.behindEndS = meanBehind(w1 - span, w1);
    f.journalStart = s[sampleAt(s, w0)].journal;
    f.journalEnd = s[sampleAt(s, w1)].journal;
    const bool growing = f.behindEndS > f.behindStartS + 1.0 || f.journalEnd > f.journalStart;
    std::printf("  trend: behind %.1f s over the window's first %.0f s, %.1f s over its last; journal %llu then "
                "%llu values: %s\n",
                f.behindStartS, span / 1000.0, f.behindEndS, (unsigned long long)f.journalStart,
                (unsigned long long)f.journalEnd, growing ? "the backlog GROWS" : "the backlog does not grow");

    if (!flushed)
        bench::FailStep(size + QStringLiteral(": final commit"),
             QStringLiteral("no value committed for %1 s, %2 s after polling stopped (%3 read, %4 committed); the count "
                            "against LOG cannot be made")
                 .arg(kStillMs / 1000)
                 .arg(drainS, 0, 'f', 0)
                 .arg(allRead)
                 .arg(allStored));
    if (refused > 0)
        bench::FailStep(size + QStringLiteral(": storing"), QStringLiteral("the database refused %1 row(s)").arg(refused));
    if (allRead != allStored || allStored != rows)
        bench::FailStep(size + QStringLiteral(": nothing lost"),
             QStringLiteral("%1 values read in all, %2 committed, %3 LOG rows added").arg(allRead).arg(allStored).arg(rows));
    std::printf("  after stopping: %llu values read in all, %llu committed (the last %.1f s after polling stopped), "
                "%llu LOG rows added: nothing lost\n",
                (unsigned long long)allRead, (unsigned long long)allStored, drainS, (unsigned long long)rows);

    if (tcp) {
        f.bareRequestsPerS = bareRequests(slave.port(), perDevice, seconds / 2.0);
        const double reference = std::min(f.duePerS, f.bareRequestsPerS);
        std::printf("  polls over the window %.0f/s of %.0f/s due (%.2f %%); bare request loop over %.0f s %.0f "
                    "requests/s; ratio polls/min(due, bare) %.3f\n",
                    f.pollsPerS, f.duePerS, f.duePerS > 0 ? 100.0 * f.pollsPerS / f.duePerS : 0.0, seconds / 2.0,
                    f.bareRequestsPerS, reference > 0 ? f.pollsPerS / reference : 0.0);
    }
    f.bareAfter = bareLoop(db, f.live, f.live, seconds / 2.0);
    f.barePerS = (f.bareBefore + f.bareAfter) / 2.0;
    std::printf("  bare loop, %d rows/s asked, one transaction per 200 ms: %.0f rows/s before (%.0f s), %.0f after "
                "(%.0f s), mean %.0f\n",
                f.live, f.bareBefore, seconds / 2.0, f.bareAfter, seconds / 2.0, f.barePerS);
    const double ratio = f.barePerS > 0 ? f.storedPerS / f.barePerS : 0.0;
    std::printf("  ratio stored/bare over the window %.3f; load average %s\n", ratio, qPrintable(bench::LoadAverage()));

    QStringList misses;
    if (seconds < 60)
        misses << QStringLiteral("window %1 s < 60 s").arg(seconds);
    if (ratio < 0.9)
        misses << QStringLiteral("ratio %1 < 0.9").arg(ratio, 0, 'f', 3);
    if (growing)
        misses << QStringLiteral("backlog grows (behind %1 s -> %2 s, journal %3 -> %4)")
                      .arg(f.behindStartS, 0, 'f', 1)
                      .arg(f.behindEndS, 0, 'f', 1)
                      .arg(f.journalStart)
                      .arg(f.journalEnd);
    f.goalMet = misses.isEmpty();
    if (!f.goalMet) {
        // What held it back, measured now on the same grown LOG.
        LoopUsage u;
        f.bareMaxPerS = bareLoop(db, f.live, 0, seconds / 2.0, &u);
        const qint64 written = u.writeBytes();
        std::printf("  bare loop unpaced over %.1f s on the program's database: %.0f rows/s in %llu commits; its "
                    "thread on a CPU %.1f %% of the time, waiting for one %s, blocked %.1f %%; the process used "
                    "%.2f CPUs and wrote %s; load average %s\n",
                    u.seconds(), f.bareMaxPerS, (unsigned long long)u.commits, 100.0 * u.cpuShare(),
                    u.runqueueShare() < 0 ? "(not known)"
                                          : qPrintable(QStringLiteral("%1 %").arg(100.0 * u.runqueueShare(), 0, 'f', 1)),
                    100.0 * u.blockedShare(), u.processCpuShare(),
                    written < 0 ? "(not known)"
                                : qPrintable(QStringLiteral("%1 MB (%2 pages of %3 bytes a commit)")
                                                 .arg(double(written) / 1e6, 0, 'f', 1)
                                                 .arg(u.commits > 0 && pageSize.toInt() > 0
                                                          ? double(written) / pageSize.toInt() / double(u.commits)
                                                          : 0.0,
                                                      0, 'f', 0)
                                                 .arg(pageSize)),
                    qPrintable(bench::LoadAverage()));
        f.limit = limitShown(f.bareMaxPerS, f.live, u, pageSize.toInt());
        std::printf("  limit: %s\n", qPrintable(f.limit));
        misses << QStringLiteral("limit: ") + f.limit;
    }
    f.verdict = f.goalMet ? QStringLiteral("MET (ratio %1, behind %2 s -> %3 s over %4 s)")
                                .arg(ratio, 0, 'f', 3)
                                .arg(f.behindStartS, 0, 'f', 1)
                                .arg(f.behindEndS, 0, 'f', 1)
                                .arg(f.windowS, 0, 'f', 1)
                          : QStringLiteral("NOT MET: ") + misses.join(QStringLiteral("; "));
    std::printf("  goal (stored >= 0.9 of the bare loop over >= 60 s, backlog not growing): %s\n",
                qPrintable(f.verdict));
    std::fflush(stdout);
    return f;
}

} // namespace

int main(int argc, char **argv)
{
    // Before the application: --help and a wrong option do nothing else.
    if (bench::HelpAsked(argc, argv))
        return bench::PrintUsage(kUsage);
    int seconds = 60;
    int warmup = 5;
    QString folder = QDir::currentPath() + QStringLiteral("/sustain-run");
    QList<int> sizes{1000, 5000, 10000};
    int groupSize = 0; // the writer's default
    int tcp = 0;
    int history = 0;
    int perDevice = 4;
    int silent = 0;
    const QByteArray wrong = bench::ReadOptions(argc, argv,
        {{"--seconds", bench::IntInto(seconds, 1, 86400)},
         {"--warmup", bench::IntInto(warmup, 0, 3600)},
         {"--tcp", bench::IntInto(tcp, 0, 1)},
         {"--per-device", bench::IntInto(perDevice, 1, 100)},
         {"--silent", bench::IntInto(silent, 0, 255 - bench::kSilentFrom + 1)},
         {"--history", bench::IntInto(history, 0, 86400)},
         {"--group-size", bench::IntInto(groupSize, 1, 1000000)},
         {"--sizes", bench::IntsInto(sizes, 4, 200000)},
         {"--folder", bench::FolderInto(folder)}});
    if (!wrong.isEmpty())
        return bench::WrongUsage(kUsage, "bench_sustain: bad or unknown option " + wrong);
    if (silent > 0 && !tcp)
        return bench::WrongUsage(kUsage, "bench_sustain: --silent needs --tcp 1");
    for (int n : sizes)
        if (silent >= (n + perDevice - 1) / perDevice) {
            std::fprintf(stderr, "bench_sustain: --silent %d leaves no answering device at %d channels\n", silent, n);
            return 2;
        }

    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // As the program does at its start.
    LocalClock::PinSystemZone();
    QApplication app(argc, argv);
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    const unsigned long fsType = bench::MakeFolderOnDisk(folder);
    if (fsType == 0)
        return 2;
    std::printf("folder %s (filesystem type 0x%lx); per size: %d s warm-up, then a %d s window\n",
                qPrintable(folder), fsType, warmup, seconds);
    QList<Figures> all;
    for (int n : sizes)
        all << runSize(folder, n, seconds, warmup, groupSize, tcp != 0, history, perDevice, silent);
    std::printf("\nover %d s windows (bare-max/s: unpaced, run for a goal not met only): channels  read/s  "
                "stored/s  <=2s%%  max-delay-s  GUI-busy%%  bare/s  bare-max/s  ratio  behind-s(start->end)  polls%%  goal\n",
                seconds);
    bool met = true;
    for (const Figures &f : all) {
        met = met && f.goalMet;
        std::printf("%27d %7.0f %9.0f %6.2f %s%11.1f %10.1f %7.0f %11s %6.3f %9.1f -> %-8.1f %7.2f  %s\n",
                    f.channels, f.readPerS, f.storedPerS,
                    f.read > 0 ? 100.0 * double(f.delays.within2s) / double(f.read) : 0.0,
                    f.delays.maxIsLowerBound ? ">" : " ", f.delays.maxMs / 1000.0, 100.0 * f.guiBusy, f.barePerS,
                    qPrintable(f.bareMaxPerS < 0 ? QStringLiteral("-") : QString::number(f.bareMaxPerS, 'f', 0)),
                    f.barePerS > 0 ? f.storedPerS / f.barePerS : 0.0, f.behindStartS, f.behindEndS,
                    f.duePerS > 0 ? 100.0 * f.pollsPerS / f.duePerS : 0.0, f.goalMet ? "MET" : "NOT MET");
    }
    std::printf("load average at the end %s\n", qPrintable(bench::LoadAverage()));
    return met ? 0 : 3;
}
