// bench_rtulate: what a slave that answers late costs its serial line.
//
// Three socat pseudo-terminal lines (COM1..COM3, 9 600 baud 8N1), each with
// tests/peers/faulty_slave.py serving its tracing units 16 and 17, whose
// registers tell which read of the unit they answer, and a turnaround of
// --turnaround-ms before each reply. In the same run, taking turns in short
// slices so that a change in the machine's load hits all alike:
//   healthy   COM1: both units answer every read in time;
//   late      COM2: unit 16 answers every third read --late-ms late, unit 17
//             every read in time;
//   bare      COM3 (healthy): one thread reading unit 17 with plain
//             libmodbus, the context kept open: the line's pace without the
//             poll road.
// On COM1 and COM2 a device per unit (whole device, two one-register
// channels, hidden) is served by TModBusRTU_Thread and handed back to this
// (the GUI) thread, the slots keeping their ports open without delays, in
// two ways:
//   busy        queued into RtuRing, each hand-back queuing its device again:
//               what the line can carry;
//   each second the devices' own countdowns, a period of 1 s and a retry
//               after 1 s: a plant's pace.
// Printed per method: requests per second on the line (counted by the
// slave), good values per minute (values carrying the registers of the read
// their own request was), values of another read (must be none), failed
// requests; and healthy / bare.

#include "BenchDatabases.h"
#include "ComMapping.h"
#include "CommandLine.h"
#include "IntOptions.h"
#include "LoadAverage.h"
#include "ModbusPeer.h"
#include "PtyPair.h"
#include "RegisterChannels.h"

#include "AppSettings.h"
#include "Globals.h"
#include "model/RunContext.h"
#include "model/TLDevice.h"
#include "model/TLDomain.h"
#include "model/lCP.h"
#include "poll/TModBusRTU_Thread.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QHash>

#include <modbus.h>

#include <atomic>
#include <cstdio>
#include <memory>
#include <thread>
#include <vector>

namespace {

constexpr int TracedUnit = 16; // the one that answers late on COM2
constexpr int InTimeUnit = 17;
constexpr int WaitMs = 500;    // the devices' answer wait
// A tracing unit's read number, as its registers carry it (n * 16 + a % 16,
// in 16 bits).
constexpr int ReadNumbers = 4096;

struct Options
{
    int seconds = 60;
    int rounds = 6;
    int lateMs = 1600;
    int turnaroundMs = 20;
};

// What came back from one line's devices.
struct Tally
{
    long good = 0;     // values of their own read
    long wrong = 0;    // values of another read
    long failed = 0;   // requests that failed
    long requests = 0; // requests the slave received
    double ms = 0;     // time the line was kept busy
};

// The devices of one line kept busy: each hand-back checks its values and
// queues its device again.
class Line
{
public:
    // sent: reads sent per unit of a line (port * 256 + unit), whichever
    // devices asked: the slave counts a unit's reads so.
    Line(lCP *slot, TLDomain *domain, int firstId, QHash<int, int> &sent) : m_sent(sent)
    {
        for (int unit : {TracedUnit, InTimeUnit}) {
            auto d = std::make_unique<TLDevice>(firstId++, 1000, quint16(unit),
                                                QStringLiteral("COM%1").arg(slot->GetNumber()), domain);
            bench::InstallRegisterChannels(*d, 1000, 2);
            d->Slot = slot;
            d->WaitInterval = WaitMs;
            d->PERIOD_REQUEST = 3600;
            m_devices.push_back(std::move(d));
        }
    }

    bool Owns(const TLDevice *d) const
    {
        for (const auto &own : m_devices)
            if (own.get() == d)
                return true;
        return false;
    }

    // A hand-back of one of this line's devices.
    void Take(const PollOutcome &o)
    {
        TLDevice *d = o.request.device;
        // Kept busy, only this loop asks: no retry of the device's own.
        if (!m_periodic)
            d->DisablePollTimer();
        // Each request is one read: the k-th read sent to a unit is its k-th.
        if (o.ok() || (o.result == PollOutcome::NoAnswer && !o.detail.contains(QStringLiteral("was not sent"))))
            ++m_sent[key(d)];
        if (!o.ok()) {
            ++m_tally.failed;
        } else {
            const int asked = m_sent.value(key(d)) % ReadNumbers;
            for (const PollOutcome::ChannelValue &v : o.values) {
                const int word = v.words[0];
                const bool own = (word >> 4) == asked && (word & 15) == v.channel->RegisterAddress % 16;
                ++(own ? m_tally.good : m_tally.wrong);
            }
        }
        if (m_running && !m_periodic)
            d->QueueRtuRequest();
    }

    // Keeps the devices busy for ms; returns once every request out is back.
    void Run(ModbusPeer &slave, int ms)
    {
        const qsizetype before = slave.requests().size();
        QElapsedTimer t;
        m_running = true;
        t.start();
        for (const auto &d : m_devices)
            d->QueueRtuRequest();
        while (t.elapsed() < ms)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
        m_running = false;
        m_tally.ms += double(t.elapsed());
        QElapsedTimer drain;
        drain.start();
        while (!Drained() && drain.elapsed() < 20000)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
        m_tally.requests += slave.requests().size() - before;
    }

    // The same with the devices polled by their own countdowns.
    void Poll(ModbusPeer &slave, int ms)
    {
        const qsizetype before = slave.requests().size();
        m_periodic = true;
        QElapsedTimer t;
        t.start();
        for (const auto &d : m_devices) {
            d->PERIOD_REQUEST = 1;
            d->Countdown = 1;
            d->Start();
        }
        while (t.elapsed() < ms)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
        for (const auto &d : m_devices)
            d->Stop();
        m_tally.ms += double(t.elapsed());
        QElapsedTimer drain;
        drain.start();
        while (!Drained() && drain.elapsed() < 20000)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
        m_periodic = false;
        for (const auto &d : m_devices)
            d->PERIOD_REQUEST = 3600;
        m_tally.requests += slave.requests().size() - before;
    }

    const Tally &Result() const { return m_tally; }
    bool Drained() const
    {
        for (const auto &d : m_devices)
            if (d->PollsInHand.load() != 0)
                return false;
        return true;
    }

private:
    static int key(const TLDevice *d) { return d->Slot->GetNumber() * 256 + d->RS_ADDRESS; }

    std::vector<std::unique_ptr<TLDevice>> m_devices;
    QHash<int, int> &m_sent;
    Tally m_tally;
    bool m_running = false;
    bool m_periodic = false;
};

// Plain libmodbus on its own line: reads of unit 17's two registers, the
// context kept open, until stop. Each read's registers are checked the same.
void bareLoop(const QString &path, const std::atomic<bool> &stop, std::atomic<long> &good, std::atomic<long> &wrong,
              std::atomic<long> &failed, int &sent)
{
    modbus_t *ctx = modbus_new_rtu(path.toLocal8Bit().constData(), 9600, 'N', 8, 1);
    if (!ctx || modbus_connect(ctx) != 0) {
        if (ctx)
            modbus_free(ctx);
        ++failed;
        return;
    }
    modbus_set_slave(ctx, InTimeUnit);
    modbus_set_response_timeout(ctx, 0, WaitMs * 1000);
    uint16_t words[2];
    while (!stop.load(std::memory_order_relaxed)) {
        ++sent;
        if (modbus_read_registers(ctx, 0, 2, words) != 2) {
            ++failed;
            modbus_flush(ctx);
            continue;
        }
        for (int a = 0; a < 2; ++a) {
            const bool own = (words[a] >> 4) == sent % ReadNumbers && (words[a] & 15) == a;
            ++(own ? good : wrong);
        }
    }
    modbus_close(ctx);
    modbus_free(ctx);
}

void printTally(const char *name, const Tally &t)
{
    const double minutes = t.ms / 60000.0;
    std::printf("%-21s %6.1f requests/s on the line, %7.0f good values/min, %ld values of another read, %ld failed "
                "requests (%.0f s)\n",
                name, t.ms > 0 ? double(t.requests) * 1000.0 / t.ms : 0.0, minutes > 0 ? double(t.good) / minutes : 0.0,
                t.wrong, t.failed, t.ms / 1000.0);
}

} // namespace

const char kUsage[] =
    "usage: bench_rtulate [--seconds S] [--rounds R] [--late-ms L] [--turnaround-ms T]\n"
    "\n"
    "What a Modbus RTU slave that answers late costs its line: the RTU worker\n"
    "on a healthy line and on a line where one of two units answers every\n"
    "third read L ms late, kept busy and polled each second, and a bare\n"
    "libmodbus loop on a healthy line, each S seconds, taking turns in R rounds\n"
    "(a run takes 5 S seconds and the start of the slaves). The slaves are\n"
    "tests/peers/faulty_slave.py on socat pseudo-terminals, answering T ms\n"
    "after each request.\n"
    "Prints requests per second on each line, good values per minute, values\n"
    "of another read (goal: none, MET or NOT MET) and healthy / bare.\n"
    "\n"
    "  --seconds S        per method, 6..3600 (default 60)\n"
    "  --rounds R         1..100 (default 6)\n"
    "  --late-ms L        1..15000 (default 1600)\n"
    "  --turnaround-ms T  0..200 (default 20)\n"
    "  -h, --help         print this text and exit\n"
    "Exit status: 0 goal met, 3 goal not met, 1 a step failed, 2 wrong arguments.\n";

int main(int argc, char **argv)
{
    if (bench::HelpAsked(argc, argv))
        return bench::PrintUsage(kUsage);
    Options o;
    if (!bench::ParseIntOptions(argc, argv,
                                {{"--seconds", &o.seconds, 6, 3600},
                                 {"--rounds", &o.rounds, 1, 100},
                                 {"--late-ms", &o.lateMs, 1, 15000},
                                 {"--turnaround-ms", &o.turnaroundMs, 0, 200}}))
        return bench::WrongUsage(kUsage, "an unknown option, a missing value or one out of its range");
    QCoreApplication app(argc, argv);
    std::setvbuf(stdout, nullptr, _IOLBF, 0);

    bench::BenchDatabases databases;
    if (!databases.error().isEmpty()) {
        std::fprintf(stderr, "%s\n", qPrintable(databases.error()));
        return 1;
    }

    const QString turnaround = QString::number(o.turnaroundMs);
    std::vector<std::unique_ptr<PtyPair>> ptys;
    std::vector<std::unique_ptr<ModbusPeer>> slaves;
    for (int l = 1; l <= 3; ++l) {
        auto pty = std::make_unique<PtyPair>();
        if (!pty->start()) {
            std::fprintf(stderr, "FAILED: socat: %s\n", qPrintable(pty->errorString()));
            return 1;
        }
        QStringList options{QStringLiteral("--turnaround-ms"), turnaround};
        if (l == 2)
            options << QStringLiteral("--late") << QStringLiteral("%1:every3").arg(TracedUnit)
                    << QStringLiteral("--late-ms") << QString::number(o.lateMs);
        auto slave = std::make_unique<ModbusPeer>();
        slave->maxSeconds = o.seconds * 6 + 120; // five methods and the drains
        if (!slave->startFaultyRtu(pty->linkB(), options)) {
            std::fprintf(stderr, "FAILED: the slave on COM%d: %s\n", l, qPrintable(slave->errorString()));
            return 1;
        }
        if (!MapComPort(Globals::SettingsFile, l, pty->linkA())) {
            std::fprintf(stderr, "FAILED: settings not written\n");
            return 1;
        }
        ptys.push_back(std::move(pty));
        slaves.push_back(std::move(slave));
    }

    RunContext run;
    run.SetPollingOn(true);
    TLDomain domain(1, QStringLiteral("bench"), QString(), 0);
    std::vector<lCP *> ports;
    for (int l = 1; l <= 2; ++l) {
        lCP *slot = run.PortSlot(l);
        slot->LoadSettings(Globals::SettingsFile);
        slot->KeepPortOpen = 1;
        slot->BSDelay = 0;
        slot->ASDelay = 0;
        ports.push_back(slot);
    }
    QHash<int, int> sent;
    Line healthy(ports[0], &domain, 9001, sent);
    Line late(ports[1], &domain, 9101, sent);
    Line healthyPolled(ports[0], &domain, 9201, sent);
    Line latePolled(ports[1], &domain, 9301, sent);
    GlobalOptions.IntervalReplyAnswer = 1;

    TModBusRTU_Thread thread(run);
    thread.SetHandbackObserver([&](const PollOutcome &outcome) {
        for (Line *line : {&healthy, &late, &healthyPolled, &latePolled})
            if (line->Owns(outcome.request.device))
                line->Take(outcome);
    });
    thread.start();

    const int sliceMs = o.seconds * 1000 / o.rounds;
    std::printf("3 lines at 9600 baud 8N1, units %d and %d on each, 2 registers per read, answer wait %d ms, the "
                "slaves' turnaround %d ms; on the late line every third read of unit %d %d ms late; %d rounds of %d "
                "ms per method; load average %s\n",
                TracedUnit, InTimeUnit, WaitMs, o.turnaroundMs, TracedUnit, o.lateMs, o.rounds, sliceMs,
                qPrintable(bench::LoadAverage()));

    Tally bare;
    std::atomic<long> bareGood{0}, bareWrong{0}, bareFailed{0};
    int bareSent = 0;
    for (int round = 0; round < o.rounds; ++round) {
        healthy.Run(*slaves[0], sliceMs);
        late.Run(*slaves[1], sliceMs);
        healthyPolled.Poll(*slaves[0], sliceMs);
        latePolled.Poll(*slaves[1], sliceMs);
        const qsizetype before = slaves[2]->requests().size();
        std::atomic<bool> stop{false};
        QElapsedTimer t;
        t.start();
        std::thread loop(bareLoop, ptys[2]->linkA(), std::cref(stop), std::ref(bareGood), std::ref(bareWrong),
                         std::ref(bareFailed), std::ref(bareSent));
        QThread::msleep(unsigned(sliceMs));
        stop = true;
        loop.join();
        bare.ms += double(t.elapsed());
        bare.requests += slaves[2]->requests().size() - before;
    }
    bare.good = bareGood;
    bare.wrong = bareWrong;
    bare.failed = bareFailed;
    thread.requestStop();
    const bool stopped = thread.stopAndWait(20000);
    run.RtuRing.clear();
    for (lCP *slot : ports) {
        std::lock_guard<std::mutex> guard(slot->Lock);
        slot->CloseContext();
    }
    if (!stopped || !healthy.Drained() || !late.Drained() || !healthyPolled.Drained() || !latePolled.Drained()) {
        std::printf("FAILED: the worker did not hand back every request\n");
        return 1;
    }

    printTally("busy, healthy", healthy.Result());
    printTally("busy, late", late.Result());
    printTally("bare", bare);
    printTally("each second, healthy", healthyPolled.Result());
    printTally("each second, late", latePolled.Result());
    const Tally &h = healthy.Result();
    if (h.requests == 0 || late.Result().requests == 0 || bare.requests == 0 || h.good == 0 || bare.good == 0 ||
        healthyPolled.Result().good == 0) {
        std::printf("FAILED: a method served no read; no ratio\n");
        return 1;
    }
    const double healthyRate = double(h.requests) * 1000.0 / h.ms;
    const double bareRate = double(bare.requests) * 1000.0 / bare.ms;
    const long wrong =
        h.wrong + late.Result().wrong + bare.wrong + healthyPolled.Result().wrong + latePolled.Result().wrong;
    const auto ratio = [](const Tally &a, const Tally &b, long Tally::*what) {
        return double(a.*what) / a.ms / (double(b.*what) / b.ms);
    };
    std::printf("busy: healthy / bare, requests per second: %.2f; late / healthy: requests %.2f, good values %.2f\n",
                healthyRate / bareRate, ratio(late.Result(), h, &Tally::requests), ratio(late.Result(), h, &Tally::good));
    std::printf("each second: late / healthy: requests %.2f, good values %.2f\n",
                ratio(latePolled.Result(), healthyPolled.Result(), &Tally::requests),
                ratio(latePolled.Result(), healthyPolled.Result(), &Tally::good));
    std::printf("values of another read: %ld (goal: none: %s); load average %s\n", wrong, bench::Verdict(wrong == 0),
                qPrintable(bench::LoadAverage()));
    return wrong == 0 ? 0 : 3;
}
