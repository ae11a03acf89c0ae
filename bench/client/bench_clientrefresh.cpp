// Does a client station across a slow link keep answering? The main window
// (offscreen) in client mode shows 4 devices x 16 channels stored on the
// tests' Firebird server, reached through a relay of the bench's own
// (tests/peers/delay_proxy.py on 127.0.0.1) that holds every packet MS ms
// each way; a device is selected, so its 16 tiles, tree labels and chart are
// refreshed from the database every RefreshDB seconds.
//
//   bench_clientrefresh [--delay-ms MS] [--seconds S] [--baseline S] [--refresh-db S] [--folder DIR]
//
// Printed, each with the load average of the machine (shared: other builds
// run on it):
//   - the GUI thread's answers: a 100 ms timer runs all along; a ping's wait
//     is how much later than due it came (event-loop latency). First for the
//     baseline seconds with the same window, link and selection but the
//     refresh stopped, then for S seconds of client mode with the refresh
//     running: pings, worst wait, pings that waited more than 200 ms and
//     more than 1 s. Goal: worst wait at most 200 ms with the refresh on.
//   - the timer's ticks and the refreshes done in the window, and how long
//     one took from its start to its result applied (that time is spent off
//     the GUI thread);
//   - a close of the window started while a refresh is under way: from the
//     close to the window gone. Goal: within 1 s, whatever the refresh's
//     own time.
// Each goal line ends in MET or NOT MET. A step that fails (no server, the
// relay, a database, a refresh that never shows the stored values) stops the
// bench with a FAILED line and exit status 1: no goal is judged after it.

#include "BenchSteps.h"
#include "CommandLine.h"
#include "DbCreate.h"
#include "DemoNetwork.h"
#include "FbServer.h"
#include "LoadAverage.h"
#include "PeerProcess.h"
#include "ProgramFolder.h"

#include "AppSettings.h"
#include "DatabaseSettings.h"
#include "Globals.h"
#include "IniFile.h"
#include "LocalClock.h"
#include "TZAV_MAIN.h"
#include "chart/ChartCommands.h"
#include "chart/MainChart.h"
#include "client/ClientRefresh.h"
#include "fb/Connection.h"
#include "fb/Statement.h"
#include "fb/Transaction.h"
#include "model/RunContext.h"
#include "model/TLChannel.h"
#include "model/TLDevice.h"
#include "model/TLDispatcher.h"
#include "storage/Database.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <functional>

namespace {

const char kUsage[] =
    "usage: bench_clientrefresh [--delay-ms MS] [--seconds S] [--baseline S] [--refresh-db S] [--folder DIR]\n"
    "  A client-mode window on 4 devices x 16 channels of the tests' Firebird server, reached\n"
    "  through a relay on 127.0.0.1 that holds every packet MS ms each way (default 25: a 50 ms\n"
    "  round trip); a device selected, the refresh every S seconds (--refresh-db, default 10).\n"
    "  Measures the GUI thread's waits with a 100 ms timer for --baseline seconds (default 20)\n"
    "  with the refresh stopped, then --seconds (default 60) with it running, and a close of the\n"
    "  window during a refresh. Goals: worst wait at most 200 ms; the close within 1 s.\n"
    "  DIR (default ./clientrefresh-run) holds the program folder.\n";

constexpr int kDevices = 4;
constexpr int kPerDevice = 16;
constexpr int kPingMs = 100;

void runEvents(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

bool runUntil(const std::function<bool()> &done, int timeoutMs)
{
    QElapsedTimer t;
    t.start();
    while (!done() && t.elapsed() < timeoutMs)
        runEvents(20);
    return done();
}

[[noreturn]] void fail(const QString &why)
{
    std::printf("FAILED: %s; the bench stops, no goal is judged\n", qPrintable(why));
    std::fflush(stdout);
    std::_Exit(1);
}

// The network on the server: devices 1..4 of the 16-channel type, each
// channel with a stored value a minute for the last two hours, and an open
// error episode on two channels.
void buildNetwork(const QString &path, const QString &user, const QString &password)
{
    fb::Connection c;
    c.attach(path, user, password);
    fb::Transaction tx(c);
    for (const char *sql : {"DELETE FROM LOG", "DELETE FROM ERRORS_LOG", "DELETE FROM CHANNELS", "DELETE FROM DEVICE"})
        c.executeImmediate(tx, QString::fromLatin1(sql));
    fb::Statement dev(c, tx, QStringLiteral(
        "INSERT INTO DEVICE (DEVICE_IDX, DOMAIN_ID, NAME, NAME_SHORT, DESCRIPTION, FACTORY_NUMB, FACTORY_ID,"
        " RS_ADDRESS, LAST_ACTIVE, COM_DOMAIN, LAST_SESSION, PERIOD_REQUEST, NUMB_CHANNEL, TREE_ORDER)"
        " VALUES (?, 1, 'Прибор', ?, '', ?, ?, ?, LOCALTIMESTAMP, 'DEMO', 1, 1, ?, ?)"));
    fb::Statement ch(c, tx, QStringLiteral(
        "INSERT INTO CHANNELS (CHANNEL_IDX, DEVICE_ID, NAME, NAME_SHORT, FACTORY_NUMB, DEV_CHANNEL, QUERY_PERIOD,"
        " ACCURACY, DIGITIZATION, MEASURE_TYPE, MEASURE_UNIT_ID, MEASURE_UNIT, MEASURE_UNIT_DSCR,"
        " WORKING_RANGE_HI, WORKING_RANGE_LO, DESCRIPTION, TREE_ORDER)"
        " VALUES (?, ?, ?, ' ', ?, ?, 5, 0.5, 12, ' ', 1, '°С', 'Температура', 500, -50, '', ?)"));
    fb::Statement log(c, tx, QStringLiteral("INSERT INTO LOG (CHANNEL_ID, LOG_TIME, LOG_VALUE) VALUES (?, ?, ?)"));
    fb::Statement err(c, tx, QStringLiteral(
        "INSERT INTO ERRORS_LOG (CHANNEL_ID, ERR_START, ERR_END, ERR_CODE_ID) VALUES (?, ?, NULL, ?)"));
    const QDateTime now = QDateTime::currentDateTime();
    int id = 0;
    for (int d = 1; d <= kDevices; ++d) {
        const QString number = QStringLiteral("CL-%1").arg(d, 5, 10, QLatin1Char('0'));
        dev.execute(tx, {d, QStringLiteral("Прибор %1").arg(d), number, bench::kWideType, d, kPerDevice, d - 1});
        for (int k = 0; k < kPerDevice; ++k) {
            ++id;
            ch.execute(tx, {id, d, QStringLiteral("Канал %1").arg(k + 1), number + QLatin1Char('-') + QString::number(k + 1),
                            k + 1, k});
            for (int m = 120; m >= 1; --m)
                log.execute(tx, {id, now.addSecs(-60 * m), 20.0 + id + m / 100.0});
        }
    }
    err.execute(tx, {2, now.addSecs(-600), 32760});
    err.execute(tx, {3, now.addDays(-2), 32764});
    tx.commit();
}

// The GUI thread's waits: a timer due every kPingMs; each tick's lateness.
struct Pings
{
    QTimer Timer;
    QElapsedTimer Clock;
    qint64 Due = 0;
    qint64 Count = 0, Worst = 0, Over200 = 0, Over1000 = 0;

    Pings()
    {
        Timer.setTimerType(Qt::PreciseTimer);
        Timer.setSingleShot(true);
        QObject::connect(&Timer, &QTimer::timeout, [this] { tick(); });
    }
    void start()
    {
        Count = Worst = Over200 = Over1000 = 0;
        Clock.start();
        Due = kPingMs;
        Timer.start(kPingMs);
    }
    void tick()
    {
        const qint64 now = Clock.elapsed();
        const qint64 wait = std::max<qint64>(0, now - Due);
        ++Count;
        Worst = std::max(Worst, wait);
        Over200 += wait > 200;
        Over1000 += wait > 1000;
        Due = now + kPingMs;
        Timer.start(kPingMs);
    }
    void stop() { Timer.stop(); }
    void print(const char *what) const
    {
        std::printf("%s: %lld pings, worst wait %lld ms, %lld waited > 200 ms, %lld > 1 s; load average %s\n", what,
                    Count, Worst, Over200, Over1000, qPrintable(bench::LoadAverage()));
    }
};

} // namespace

int main(int argc, char **argv)
{
    if (bench::HelpAsked(argc, argv))
        return bench::PrintUsage(kUsage);
    int delayMs = 25, seconds = 60, baseline = 20, refreshDb = 10;
    QString folder = QDir::currentPath() + QStringLiteral("/clientrefresh-run");
    const QByteArray wrong = bench::ReadOptions(argc, argv,
        {{"--delay-ms", bench::IntInto(delayMs, 0, 5000)},
         {"--seconds", bench::IntInto(seconds, 1, 3600)},
         {"--baseline", bench::IntInto(baseline, 1, 3600)},
         {"--refresh-db", bench::IntInto(refreshDb, 1, 3600)},
         {"--folder", bench::FolderInto(folder)}});
    if (!wrong.isEmpty())
        return bench::WrongUsage(kUsage, "bench_clientrefresh: bad or unknown option " + wrong);
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    LocalClock::PinSystemZone();
    QApplication app(argc, argv);
    std::setvbuf(stdout, nullptr, _IOLBF, 0);

    // The server, its database, and the relay in front of it.
    FbServer server;
    if (!server.start())
        fail(QStringLiteral("the Firebird server: ") + server.skipReason());
    const QString fdb = server.dataDir() + QStringLiteral("/TLDBase.fdb");
    const QString direct = server.remotePath(fdb);
    const QString dir = folder + QStringLiteral("/");
    QDir(dir + QStringLiteral("prog")).removeRecursively();
    const QString prog = bench::PrepareProgramFolder(dir);
    try {
        DbCreate::createMeasurement(direct, DbCreate::Kind::Demo, server.user(), server.password());
        DbCreate::createDescriptors(prog + QStringLiteral("Data/") + DbCreate::descriptorsFileName(), DbCreate::Kind::Demo);
        bench::AddWideType(prog + QStringLiteral("Data/") + DbCreate::descriptorsFileName(), kPerDevice);
        buildNetwork(direct, server.user(), server.password());
    } catch (const std::exception &e) {
        fail(QStringLiteral("set-up of the databases: ") + QString::fromLocal8Bit(e.what()));
    }
    QProcess proxy;
    QString error;
    const quint16 port = PeerProcess::startPython(
        proxy, QStringLiteral("delay_proxy.py"),
        {QStringLiteral("--target-port"), QString::number(server.port()), QStringLiteral("--delay-ms"), QString::number(delayMs),
         QStringLiteral("--max-seconds"), QString::number(seconds + baseline + 600)},
        10000, &error);
    if (port == 0)
        fail(QStringLiteral("the delaying relay: ") + error);
    const QString slow = QStringLiteral("127.0.0.1/%1:%2").arg(port).arg(fdb);
    // The relay's round trip as a connection sees it.
    qint64 roundTripMs = -1;
    try {
        fb::Connection c;
        c.attach(slow, server.user(), server.password());
        QElapsedTimer t;
        t.start();
        if (!c.ping())
            fail(QStringLiteral("the server does not answer through the relay"));
        roundTripMs = t.elapsed();
    } catch (const std::exception &e) {
        fail(QStringLiteral("an attachment through the relay: ") + QString::fromLocal8Bit(e.what()));
    }

    Globals::SetupPaths(prog);
    if (!DatabaseSettings::Save({slow, server.user(), server.password()}))
        fail(QStringLiteral("cannot write the database settings"));
    {
        IniFile ini(Globals::SettingsFile);
        ini.writeBool(QStringLiteral("Monitor"), QStringLiteral("AutoRefresh"), true);
        ini.writeInteger(QStringLiteral("Monitor"), QStringLiteral("RefreshDB"), int(refreshDb));
        if (!ini.flush())
            fail(QStringLiteral("cannot write ") + Globals::SettingsFile);
    }
    Globals::AdminFlag = 0;
    Globals::SafeModeFlag = 0;
    Globals::ClosingFlag = 0;
    Globals::LogEventsFlag = 0;
    GlobalOptions = AppSettings();

    std::printf("client mode on %d devices x %d channels across a relay holding packets %lld ms each way "
                "(a round trip measured %lld ms), RefreshDB %lld s; load average %s\n",
                kDevices, kPerDevice, qint64(delayMs), roundTripMs, qint64(refreshDb), qPrintable(bench::LoadAverage()));
    QElapsedTimer startUp;
    startUp.start();
    auto *w = new TZAV_MAIN(nullptr);
    w->show();
    runEvents(100);
    std::printf("the window started in %lld ms\n", startUp.elapsed());
    RunContext *run = w->Run();
    if (!DB().IsConnected())
        fail(QStringLiteral("the window's database did not open"));
    if (!run || !run->ClientMode)
        fail(QStringLiteral("the window is not in client mode"));
    TLDevice *device = run->PollDispatcher ? run->PollDispatcher->FindDevice(1) : nullptr;
    if (!device || !device->GetNode() || device->GetChannelCount() != kPerDevice)
        fail(QStringLiteral("device 1 with its %1 channels is not in the tree").arg(kPerDevice));
    TLChannel *first = device->GetChannel(0);
    ClientRefresh *refresh = w->ClientRefresher;
    // A refresh's time: from the moment one is under way to its result
    // applied, sampled every 10 ms (the time is spent off the GUI thread).
    qint64 refreshes = 0, refreshMsSum = 0, refreshMsWorst = 0, ticks = 0;
    QElapsedTimer refreshClock;
    bool wasBusy = false;
    QTimer sampler;
    QObject::connect(&sampler, &QTimer::timeout, [&] {
        const bool busy = refresh->IsBusy();
        if (busy && !wasBusy)
            refreshClock.start();
        if (!busy && wasBusy) {
            const qint64 ms = refreshClock.elapsed();
            ++refreshes;
            refreshMsSum += ms;
            refreshMsWorst = std::max(refreshMsWorst, ms);
        }
        wasBusy = busy;
    });
    sampler.start(10);
    QObject::connect(w->TimerRefreshSeries, &QTimer::timeout, [&] { ++ticks; });

    // The selection reads once; the baseline runs without the refresh.
    w->SelectNode(device->GetNode());
    if (!runUntil([&] { return !refresh->IsBusy(); }, 60000))
        fail(QStringLiteral("the selection's refresh did not end within 60 s"));
    // The chart's fill, when it comes, counts the window's rows there.
    // One tick's road, to its result: the first channel's label tells its
    // stored value with its unit.
    refresh->TimerRefreshSeriesTimer();
    if (!runUntil([&] { return !refresh->IsBusy() && refreshes > 0; }, 60000))
        fail(QStringLiteral("the first refresh did not end within 60 s"));
    if (first->LastValueDB < 20 || !first->GetNode()->Text().contains(QStringLiteral("°С")))
        fail(QStringLiteral("the selected device's first channel does not show its stored value: ") +
             first->GetNode()->Text());
    std::printf("the first refresh took %lld ms\n", refreshMsWorst);
    refreshes = refreshMsSum = refreshMsWorst = ticks = 0;

    Pings pings;
    pings.start();
    runEvents(int(baseline) * 1000);
    pings.stop();
    const qint64 baseWorst = pings.Worst;
    pings.print("baseline, the refresh stopped");

    w->StartPolling();
    if (!refresh->IsRefreshActive())
        fail(QStringLiteral("the client refresh did not start"));
    pings.start();
    runEvents(int(seconds) * 1000);
    pings.stop();
    pings.print("client mode, the refresh running");
    if (refreshes == 0)
        fail(QStringLiteral("no refresh ended within the window"));
    if (first->LastRowCount < 1 || first->LastValueDB < 20)
        fail(QStringLiteral("the refresh lost the stored values"));
    std::printf("%lld timer ticks; %lld refreshes (the start's included), each from its start to its result "
                "applied: mean %lld ms, worst %lld ms\n",
                ticks, refreshes, refreshMsSum / refreshes, refreshMsWorst);
    const bool answerMet = pings.Worst <= 200;
    std::printf("goal: worst wait of the GUI thread at most 200 ms with the refresh on (baseline %lld ms): %lld ms, "
                "%s\n",
                baseWorst, pings.Worst, bench::Verdict(answerMet));

    // A close during a refresh.
    if (!runUntil([&] { return !refresh->IsBusy(); }, 60000))
        fail(QStringLiteral("a refresh did not end within 60 s"));
    refresh->StopRefresh();
    refresh->TimerRefreshSeriesTimer();
    if (!refresh->IsBusy())
        fail(QStringLiteral("no refresh under way to close during"));
    const bool chartFilling = w->Charts->Chart()->FillJob().IsBusy();
    QElapsedTimer closing;
    closing.start();
    w->close();
    const qint64 closedMs = closing.elapsed();
    delete w;
    const qint64 closeMs = closing.elapsed();
    std::printf("the close: %lld ms to the close's end, %lld ms to the window gone (the chart fill %s)\n", closedMs,
                closeMs, chartFilling ? "under way" : "idle");
    DB().Close();
    const bool closeMet = closeMs <= 1000;
    std::printf("goal: a close during a refresh within 1 s (a refresh took up to %lld ms): %lld ms, %s\n",
                refreshMsWorst, closeMs, bench::Verdict(closeMet));
    PeerProcess::stop(proxy);
    return answerMet && closeMet ? 0 : 3;
}
