// Does a station whose measurement database is across a link keep up? The
// measurement writer stores a station's offered load on the tests' Firebird
// server reached through a relay of the bench's own
// (tests/peers/delay_proxy.py on 127.0.0.1) that delays every packet MS ms
// each way without holding the ones behind it; then it is closed as the
// program closes it. The load is a plant's (tests/support/PlantValues.h):
// one reading a second for each of N channels (N = --rate) in every
// register format the program reads, decoded as the program decodes them,
// about one float reading in 14 NaN (of several payloads and signs), an
// infinity or -0, so a group holds several of them in about ten bit
// patterns; and the edge episode each infinity opens and the
// next reading closes, as the channels hand them to the writer. With
// --nan-patterns P, P of each second's readings are instead NaN of a bit
// pattern never seen before (payloads of both signs, as float registers
// whose NaN carry a changing payload give): the same run, values that must
// each be carried with their bits.
//
//   bench_linkstore [--delays MS,MS,...] [--seconds S] [--rate N] [--close-ms C] [--folder DIR]
//                   [--nan-patterns P] [--bare 0|1]
//
// For each delay, on a fresh database each, over the same relay:
//   - the writer, offered N values a second for S seconds: rows committed
//     a second over the window, the backlog (operations waiting: in memory,
//     in the journal, under way) every 10 s and its trend, then the close
//     (BeginStop and Stop with CloseFlushMs C) and what it left in the
//     journal; LOG must hold exactly the committed rows, committed +
//     journaled operations must be every one offered ("nothing lost") and,
//     with nothing left in the journal, ERRORS_LOG every episode, else FAILED;
//   - the bare loop, one row per execute (the Firebird OO API with message
//     buffers, a commit every 200 ms), unpaced, S seconds;
//   - the bare loop storing the same way as the writer (its statement, many
//     rows per execute from long texts), unpaced, S seconds.
// With --bare 0 the bare loops are left out (the writer's figures alone,
// judged against the offered load).
// Goal per delay: a window of 60 s or more; the writer stores at least 0.9
// x the lesser of the offered load and the bare batched loop's rows/s; the
// backlog does not grow; the close within C + 1 s. Each goal line ends in
// MET or NOT MET; exit status 0 all met, 3 one not, 1 a step failed (a
// FAILED line naming the step and why: no goal is judged after it), 2 a
// usage error.

#include "BareLogBlock.h"
#include "BareLogInsert.h"
#include "BenchSteps.h"
#include "CommandLine.h"
#include "DbCreate.h"
#include "DemoNetwork.h"
#include "FbServer.h"
#include "LoadAverage.h"
#include "PeerProcess.h"
#include "PlantValues.h"

#include "AppLog.h"
#include "Globals.h"
#include "fb/Connection.h"
#include "fb/Statement.h"
#include "fb/Transaction.h"
#include "storage/MeasurementWriter.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QThread>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

const char kUsage[] =
    "usage: bench_linkstore [--delays MS,MS,...] [--seconds S] [--rate N] [--close-ms C] [--folder DIR]\n"
    "  The measurement writer storing N values a second (--rate, default 10000: a plant's, one a\n"
    "  second for each of N channels in every register format, one float reading in 14 NaN,\n"
    "  infinite or -0, with the edge episodes the infinities open and close) on the tests' Firebird\n"
    "  server through a relay on 127.0.0.1 that delays every packet MS ms each way (--delays,\n"
    "  default 0,10,25), for S seconds (--seconds, default 60; the goal needs 60 or more), then closed with\n"
    "  CloseFlushMs C (--close-ms, default 5000); beside two bare OO API loops over the same relay,\n"
    "  unpaced for S seconds each: one row per execute, and many rows per execute as the writer\n"
    "  stores them. About 3 x S + 40 s a delay.\n"
    "  Goals per delay: stored at least 0.9 x min(offered, bare batched); the backlog not growing;\n"
    "  the close within C + 1 s. DIR (default ./linkstore-run) holds the journals.\n"
    "  --nan-patterns P: P readings a second are NaN, each of a bit pattern of its own (default 0).\n"
    "  --bare 0: the bare loops are left out (default 1).\n";

constexpr int kCommitMs = 200;

struct Figures
{
    int delayMs = 0;
    qint64 roundTripMs = -1;
    double writer = 0, bareOne = 0, bareBlock = 0;
    quint64 waitingFirst = 0, waitingLast = 0;
    bool grows = false;
    qint64 closeMs = 0;
    quint64 journaled = 0;
    bool met = false;
};

// A fresh database on the server with N channels (devices of 16).
QString freshDatabase(FbServer &server, const QString &name, int channels)
{
    const QString direct = server.remotePath(server.dataDir() + QLatin1Char('/') + name);
    try {
        DbCreate::createMeasurement(direct, DbCreate::Kind::Demo, server.user(), server.password());
        bench::BuildDemoNetwork(direct, channels, false, 16);
    } catch (const std::exception &e) {
        bench::FailStep(QStringLiteral("a database on the server"), QString::fromLocal8Bit(e.what()));
    }
    return direct;
}

quint64 logRows(const QString &direct)
{
    try {
        return bench::CountLogRows(direct);
    } catch (const std::exception &e) {
        bench::FailStep(QStringLiteral("counting LOG"), QString::fromLocal8Bit(e.what()));
    }
}

quint64 episodeRows(const QString &direct)
{
    try {
        fb::Connection c;
        c.attach(direct, DbCreate::defaultUser(), DbCreate::defaultPassword());
        fb::Transaction tx(c, {QStringLiteral("read_committed"), QStringLiteral("read")});
        fb::Statement s(c, tx, QStringLiteral("SELECT COUNT(*) FROM ERRORS_LOG"));
        s.execute(tx);
        s.next();
        return s.value(0).toULongLong();
    } catch (const std::exception &e) {
        bench::FailStep(QStringLiteral("counting ERRORS_LOG"), QString::fromLocal8Bit(e.what()));
    }
}

// `count` readings of a round, spread over it, become NaN each of a bit
// pattern not given before (pattern counts them): quiet and signalling,
// both signs, payloads in a float register's bits and below them.
void newPatterns(std::vector<MeasurementOp> &round, int count, quint64 &pattern)
{
    size_t logs = 0;
    for (const MeasurementOp &op : round)
        logs += op.kind == MeasurementOp::Log ? 1 : 0;
    if (count <= 0 || logs == 0)
        return;
    const size_t every = std::max<size_t>(1, logs / size_t(count));
    size_t k = 0;
    int done = 0;
    for (MeasurementOp &op : round) {
        if (op.kind != MeasurementOp::Log || k++ % every != 0 || done == count)
            continue;
        ++pattern;
        const quint64 bits = (pattern % 2 ? 0x7FF0000000000000ull : 0xFFF0000000000000ull)
                             | ((pattern % 3 == 0 ? pattern << 29 : pattern) & 0x000FFFFFFFFFFFFFull);
        std::memcpy(&op.value, &bits, sizeof bits);
        ++done;
    }
}

// The writer offered `rate` values a second for `seconds`, then closed.
void writerRoad(Figures &f, FbServer &server, const QString &folder, quint16 port, int rate, int seconds,
                int closeMs, int nanPatterns)
{
    const QString name = QStringLiteral("writer-%1.fdb").arg(f.delayMs);
    const QString direct = freshDatabase(server, name, rate);
    const QString slow = QStringLiteral("127.0.0.1/%1:%2/%3").arg(port).arg(server.dataDir(), name);
    const QString journal = MeasurementWriter::JournalPathFor(folder, slow);
    QFile::remove(journal);
    MeasurementWriter::Options o;
    o.CloseFlushMs = closeMs;
    MeasurementWriter w(slow, server.user(), server.password(), journal, o);
    w.Start();
    QElapsedTimer t;
    t.start();
    while (!w.IsReachable() && t.elapsed() < 30000)
        QThread::msleep(20);
    if (!w.IsReachable())
        bench::FailStep(QStringLiteral("the writer's attachment through the relay"), QStringLiteral("not within 30 s"));

    // A round of the plant a second, handed over in ten ticks of a tenth of
    // the channels each (their values and episodes), each at the round's
    // time.
    PlantStream plant(rate);
    quint64 offered = 0;   // values
    quint64 offeredOps = 0; // values and episode operations
    std::vector<quint64> waiting; // a sample a second
    const quint64 committedBefore = w.CommittedLogValues();
    std::vector<MeasurementOp> round;
    quint64 pattern = 0;
    size_t next = 0;
    qint64 tick = 0;
    t.start();
    while (t.elapsed() < qint64(seconds) * 1000) {
        if (tick % 10 == 0) {
            round = plant.round(QDateTime::currentDateTime());
            next = 0;
            newPatterns(round, nanPatterns, pattern);
        }
        const size_t until = tick % 10 == 9 ? round.size() : round.size() * size_t(tick % 10 + 1) / 10;
        for (; next < until; ++next) {
            if (round[next].kind == MeasurementOp::Log)
                ++offered;
            ++offeredOps;
            w.Enqueue(round[next]);
        }
        ++tick;
        if (tick % 10 == 0) {
            waiting.push_back(w.Waiting());
            if (waiting.size() % 10 == 0)
                std::printf("  %3zu s: committed %llu, waiting %llu (journal %llu)\n", waiting.size(),
                            (unsigned long long)(w.CommittedLogValues() - committedBefore),
                            (unsigned long long)w.Waiting(), (unsigned long long)w.InJournal());
            QCoreApplication::processEvents();
        }
        const qint64 due = tick * 100;
        const qint64 left = due - t.elapsed();
        if (left > 0)
            QThread::msleep(quint64(left));
    }
    const double window = double(t.elapsed()) / 1000.0;
    f.writer = double(w.CommittedLogValues() - committedBefore) / window;
    auto mean = [&](size_t from, size_t to) {
        quint64 sum = 0;
        for (size_t i = from; i < to; ++i)
            sum += waiting[i];
        return to > from ? sum / (to - from) : 0;
    };
    const size_t n = waiting.size();
    const size_t span = std::min<size_t>(10, n);
    f.waitingFirst = mean(0, span);
    f.waitingLast = mean(n - span, n);
    // Grows: the last 10 s hold a second's offered values more than the first.
    f.grows = f.waitingLast > f.waitingFirst + quint64(rate);

    QElapsedTimer close;
    close.start();
    w.BeginStop(closeMs);
    w.Stop(closeMs);
    f.closeMs = close.elapsed();
    f.journaled = w.InJournal();
    const quint64 committed = w.CommittedLogValues();
    const quint64 committedOps = w.Committed();
    const quint64 rows = logRows(direct);
    const quint64 episodes = episodeRows(direct);
    std::printf("  closed in %lld ms: %llu values offered (%llu operations with the episodes), %llu committed "
                "(%llu operations), %llu operations in the journal; LOG holds %llu, ERRORS_LOG %llu of %zu episodes\n",
                f.closeMs, (unsigned long long)offered, (unsigned long long)offeredOps, (unsigned long long)committed,
                (unsigned long long)committedOps, (unsigned long long)f.journaled, (unsigned long long)rows,
                (unsigned long long)episodes, plant.episodes().size());
    if (w.EnqueuedLogValues() != offered)
        bench::FailStep(QStringLiteral("the offered load"), QStringLiteral("%1 values offered, the writer took %2")
                                                                .arg(offered).arg(w.EnqueuedLogValues()));
    if (rows != committed)
        bench::FailStep(QStringLiteral("LOG against the writer"),
                        QStringLiteral("LOG holds %1 rows, the writer committed %2").arg(rows).arg(committed));
    if (committedOps + f.journaled != offeredOps)
        bench::FailStep(QStringLiteral("nothing lost"), QStringLiteral("%1 operations offered, %2 committed, %3 journaled")
                                                            .arg(offeredOps).arg(committedOps).arg(f.journaled));
    if (f.journaled == 0 && episodes != quint64(plant.episodes().size()))
        bench::FailStep(QStringLiteral("ERRORS_LOG against the episodes"),
                        QStringLiteral("ERRORS_LOG holds %1 episodes, the channels made %2")
                            .arg(episodes)
                            .arg(plant.episodes().size()));
}

// A bare loop unpaced for `seconds` through the relay; rows committed a second.
template <typename Loop>
double bareRoad(FbServer &server, quint16 port, const QString &name, int channels, int seconds, Loop &&make)
{
    const QString direct = freshDatabase(server, name, channels);
    const QString slow = QStringLiteral("127.0.0.1/%1:%2/%3").arg(port).arg(server.dataDir(), name);
    fb::Connection c;
    try {
        c.attach(slow, server.user(), server.password());
    } catch (const std::exception &e) {
        bench::FailStep(QStringLiteral("a bare attachment through the relay"), QString::fromLocal8Bit(e.what()));
    }
    quint64 committed = 0;
    double window = 0;
    {
        auto loop = make(c.handle());
        QElapsedTimer t, sinceCommit;
        t.start();
        sinceCommit.start();
        int channel = 0;
        qint64 i = 0;
        QDateTime now = QDateTime::currentDateTime();
        while (t.elapsed() < qint64(seconds) * 1000) {
            if (i % 1000 == 0)
                now = QDateTime::currentDateTime();
            loop.row(channel + 1, i, now.addMSecs(i % 1000));
            channel = (channel + 1) % channels;
            ++i;
            if (sinceCommit.elapsed() >= kCommitMs) {
                loop.commit();
                sinceCommit.start();
            }
        }
        loop.commit();
        window = double(t.elapsed()) / 1000.0;
        committed = loop.committed();
    }
    c.detach();
    const quint64 rows = logRows(direct);
    if (rows != committed)
        bench::FailStep(QStringLiteral("LOG against a bare loop"),
                        QStringLiteral("LOG holds %1 rows, the loop committed %2").arg(rows).arg(committed));
    return double(committed) / window;
}

struct OneRow
{
    explicit OneRow(Firebird::IAttachment *att) : bare(att) {}
    void row(int channel, qint64 value, const QDateTime &t)
    {
        bare.insert(channel, double(value), t);
        ++sent;
    }
    void commit()
    {
        bare.commit();
        done = sent;
    }
    quint64 committed() const { return done; }
    bench::BareLogInsert bare;
    quint64 sent = 0, done = 0;
};

struct ManyRows
{
    explicit ManyRows(Firebird::IAttachment *att) : bare(att, MeasurementWriter::LogRowsStatement()) {}
    void row(int channel, qint64 value, const QDateTime &t) { bare.add(channel, value, t); }
    void commit() { bare.commit(); }
    quint64 committed() const { return bare.committedRows(); }
    bench::BareLogBlock bare;
};

int run(const QList<int> &delays, int seconds, int rate, int closeMs, const QString &folder, int nanPatterns,
        bool bare);

} // namespace

int main(int argc, char **argv)
{
    if (bench::HelpAsked(argc, argv))
        return bench::PrintUsage(kUsage);
    QList<int> delays{0, 10, 25};
    int seconds = 60, rate = 10000, closeMs = 5000, nanPatterns = 0, bare = 1;
    QString folder = QDir::currentPath() + QStringLiteral("/linkstore-run");
    const QByteArray wrong = bench::ReadOptions(argc, argv,
        {{"--delays", bench::IntsInto(delays, 0, 1000)},
         {"--seconds", bench::IntInto(seconds, 1, 3600)},
         {"--rate", bench::IntInto(rate, 10, 100000)},
         {"--close-ms", bench::IntInto(closeMs, 0, 600000)},
         {"--nan-patterns", bench::IntInto(nanPatterns, 0, 100000)},
         {"--bare", bench::IntInto(bare, 0, 1)},
         {"--folder", bench::FolderInto(folder)}});
    if (!wrong.isEmpty())
        return bench::WrongUsage(kUsage, "bench_linkstore: bad or unknown option " + wrong);
    QCoreApplication app(argc, argv);
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    try {
        return run(delays, seconds, rate, closeMs, folder, nanPatterns, bare != 0);
    } catch (const std::exception &e) {
        // Whatever step threw, the run ends saying so, never with a figure.
        bench::FailStep(QStringLiteral("the run"), QString::fromLocal8Bit(e.what()));
    }
}

namespace {

int run(const QList<int> &delays, int seconds, int rate, int closeMs, const QString &folder, int nanPatterns,
        bool bare)
{
    if (!QDir().mkpath(folder))
        bench::FailStep(QStringLiteral("the folder"), QStringLiteral("%1 cannot be made").arg(folder));
    Globals::SettingsDir = folder;
    if (!AppLog::Open())
        bench::FailStep(QStringLiteral("the log"), QStringLiteral("Log.txt cannot be opened in %1").arg(folder));

    FbServer server;
    if (!server.start())
        bench::FailStep(QStringLiteral("the Firebird server"), server.skipReason());
    // BuildDemoNetwork and CountLogRows attach with the default account.
    qputenv("ISC_USER", server.user().toUtf8());
    qputenv("ISC_PASSWORD", server.password().toUtf8());

    std::vector<Figures> all;
    bool allMet = true;
    for (const int delay : delays) {
        Figures f;
        f.delayMs = delay;
        QProcess proxy;
        QString error;
        const quint16 port = PeerProcess::startPython(
            proxy, QStringLiteral("delay_proxy.py"),
            {QStringLiteral("--target-port"), QString::number(server.port()), QStringLiteral("--delay-ms"),
             QString::number(delay), QStringLiteral("--max-seconds"), QString::number(4 * seconds + 600)},
            10000, &error);
        if (port == 0)
            bench::FailStep(QStringLiteral("the delaying relay"), error);
        {
            // The relay's round trip as an attachment sees it.
            freshDatabase(server, QStringLiteral("probe-%1.fdb").arg(delay), 16);
            fb::Connection c;
            try {
                c.attach(QStringLiteral("127.0.0.1/%1:%2/probe-%3.fdb").arg(port).arg(server.dataDir()).arg(delay),
                         server.user(), server.password());
            } catch (const std::exception &e) {
                bench::FailStep(QStringLiteral("an attachment through the relay"), QString::fromLocal8Bit(e.what()));
            }
            QElapsedTimer t;
            t.start();
            if (!c.ping())
                bench::FailStep(QStringLiteral("a ping through the relay"), QStringLiteral("no answer"));
            f.roundTripMs = t.elapsed();
        }
        std::printf("delay %d ms each way (a round trip measured %lld ms), %d values/s offered (%d of them NaN of "
                    "a new bit pattern), %d s windows; load average %s\n",
                    delay, f.roundTripMs, rate, nanPatterns, seconds, qPrintable(bench::LoadAverage()));
        writerRoad(f, server, folder, port, rate, seconds, closeMs, nanPatterns);
        std::printf("  writer: %.0f rows/s stored over the window (%.3f of those offered); waiting %llu over its "
                    "first 10 s, %llu over its last: the backlog %s\n",
                    f.writer, f.writer / double(rate), (unsigned long long)f.waitingFirst,
                    (unsigned long long)f.waitingLast, f.grows ? "GROWS" : "does not grow");
        if (bare) {
            f.bareOne = bareRoad(server, port, QStringLiteral("bare1-%1.fdb").arg(delay), rate, seconds,
                                 [](Firebird::IAttachment *a) { return OneRow(a); });
            std::printf("  bare loop, one row per execute: %.0f rows/s; load average %s\n", f.bareOne,
                        qPrintable(bench::LoadAverage()));
            f.bareBlock = bareRoad(server, port, QStringLiteral("bareN-%1.fdb").arg(delay), rate, seconds,
                                   [](Firebird::IAttachment *a) { return ManyRows(a); });
            std::printf("  bare loop, many rows per execute: %.0f rows/s; load average %s\n", f.bareBlock,
                        qPrintable(bench::LoadAverage()));
        }
        const double ceiling = bare ? std::min(double(rate), f.bareBlock) : double(rate);
        QStringList why;
        if (seconds < 60)
            why << QStringLiteral("window under 60 s");
        if (f.writer < 0.9 * ceiling)
            why << QStringLiteral("stored %1 of %2 (min of offered and bare batched)").arg(f.writer / ceiling, 0, 'f', 3)
                       .arg(ceiling, 0, 'f', 0);
        if (f.grows)
            why << QStringLiteral("backlog grows");
        if (f.closeMs > closeMs + 1000)
            why << QStringLiteral("close took %1 ms").arg(f.closeMs);
        f.met = why.isEmpty();
        allMet = allMet && f.met;
        std::printf("  stored / min(offered, bare batched) %.3f; stored / bare one-row %.1f\n", f.writer / ceiling,
                    f.bareOne > 0 ? f.writer / f.bareOne : 0.0);
        std::printf("goal at %d ms: %s\n", delay,
                    f.met ? "MET" : qPrintable(QStringLiteral("NOT MET: ") + why.join(QStringLiteral(", "))));
        all.push_back(f);
        proxy.closeWriteChannel();
        proxy.terminate();
        proxy.waitForFinished(5000);
    }
    std::printf("\n| delay each way | round trip | writer rows/s | bare one row/execute | bare batched | backlog "
                "first/last 10 s | close | journal after close | goal |\n");
    for (const Figures &f : all)
        std::printf("| %d ms | %lld ms | %.0f | %.0f | %.0f | %llu / %llu | %lld ms | %llu | %s |\n", f.delayMs,
                    f.roundTripMs, f.writer, f.bareOne, f.bareBlock, (unsigned long long)f.waitingFirst,
                    (unsigned long long)f.waitingLast, f.closeMs, (unsigned long long)f.journaled,
                    f.met ? "MET" : "NOT MET");
    return allMet ? 0 : 3;
}

} // namespace
