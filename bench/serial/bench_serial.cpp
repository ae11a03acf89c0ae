// bench_serial: do serial lines add up?
//
// N lines, each a socat pseudo-terminal pair (COM1..COMN) with its own RTU
// slave (tests/peers/modbus_slave.py on Debian's pymodbus) at 9 600 baud,
// 8N1, D devices on each (units 1..D, K holding registers each). In the same
// run, taking turns in short slices so that a change in the machine's load
// hits all alike:
//   worker 1   the devices of line 1 queued into RtuRing, served by
//              TModBusRTU_Thread and handed back to this (the GUI) thread,
//              where each hand-back queues its device again;
//   worker N   the same with the devices of all N lines;
//   bare 1     one thread doing per request what the worker does on a line
//              (open the port, the slot's delay before, read K, the delay
//              after, close) on line 1;
//   bare N     N such threads, one per line.
// Printed: reads (whole-device requests) per second of each, the ratio
// N lines / 1 line for the worker and for the bare loops, and the worker
// over the bare loop. The devices' channels are hidden: the hand-back does
// its whole part but stores nothing (that is the storage's cost).
//
// A pseudo-terminal carries bytes at memory speed; the line's pace comes
// from the slot's delays, the exchange's character times at the baud rate
// and the slave's own frame timing.

#include "BenchDatabases.h"
#include "CommandLine.h"
#include "ModbusMap.h"
#include "ModbusPeer.h"
#include "PtyPair.h"

#include "Globals.h"
#include "IniFile.h"
#include "IntOptions.h"
#include "KeptBusy.h"
#include "LoadAverage.h"
#include "RegisterChannels.h"
#include "model/RunContext.h"
#include "model/TLDevice.h"
#include "model/TLDomain.h"
#include "model/lCP.h"
#include "poll/TModBusRTU_Thread.h"
#include "storage/Database.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QThread>

#include <modbus.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <memory>
#include <thread>
#include <vector>

namespace {

struct Options
{
    int lines = 8;
    int devices = 4;
    int registers = 16;
    int seconds = 24;
    int rounds = 4;
};

// A device on a COM port whose description is K contiguous one-register
// channels at 0..K-1, all hidden.
std::unique_ptr<TLDevice> makeDevice(int id, int unit, int line, int registers, lCP *slot, TLDomain *domain)
{
    auto device = std::make_unique<TLDevice>(id, 1000, quint16(unit), QStringLiteral("COM%1").arg(line), domain);
    bench::InstallRegisterChannels(*device, 1000, registers);
    device->Slot = slot;
    device->WaitInterval = 1000;
    device->PERIOD_REQUEST = 3600;
    return device;
}

// What the RTU worker does on a line per request, with plain libmodbus:
// open, the slot's delay before, one read of K registers, the delay after,
// close; units 1..devices in turn. Requests per second until stop.
void bareLine(const QString &path, const lCP &slot, int devices, int registers, const std::atomic<bool> &stop,
              std::atomic<long> &done, std::atomic<long> &failed)
{
    const QByteArray device = path.toLocal8Bit();
    uint16_t words[MODBUS_MAX_READ_REGISTERS];
    for (int n = 0; !stop.load(std::memory_order_relaxed); ++n) {
        modbus_t *ctx = modbus_new_rtu(device.constData(), slot.Port.BaudRateValue(), slot.Port.ParityLetter(),
                                       slot.Port.DataBitsValue(), slot.Port.StopBitsValue());
        if (!ctx) {
            ++failed;
            QThread::msleep(10);
            continue;
        }
        modbus_set_slave(ctx, 1 + n % devices);
        modbus_set_response_timeout(ctx, 1, 0);
        bool ok = false;
        if (modbus_connect(ctx) == 0) {
            QThread::msleep(unsigned(slot.BSDelay));
            ok = modbus_read_registers(ctx, 0, registers, words) == registers;
            if (ok)
                QThread::msleep(unsigned(slot.ASDelay));
            modbus_close(ctx);
        }
        modbus_free(ctx);
        ++(ok ? done : failed);
    }
}

double bareRate(const QStringList &paths, const std::vector<lCP *> &ports, int lines, int devices, int registers,
                int ms, long *failures)
{
    std::atomic<bool> stop{false};
    std::atomic<long> done{0}, failed{0};
    std::vector<std::thread> threads;
    QElapsedTimer t;
    t.start();
    for (int l = 0; l < lines; ++l)
        threads.emplace_back(bareLine, paths[l], std::cref(*ports[std::size_t(l)]), devices, registers,
                             std::cref(stop), std::ref(done), std::ref(failed));
    QThread::msleep(unsigned(ms));
    const long counted = done.load();
    const double elapsed = double(t.elapsed());
    stop = true;
    for (std::thread &th : threads)
        th.join();
    *failures += failed.load();
    return double(counted) * 1000.0 / elapsed;
}

} // namespace

const char kUsage[] =
    "usage: bench_serial [--lines N] [--devices D] [--registers K] [--seconds S] [--rounds R]\n"
    "\n"
    "Modbus RTU over N socat pseudo-terminal lines at 9600 baud, each with its\n"
    "own pymodbus slave of D devices: the RTU worker on 1 line and on N lines, and\n"
    "bare loops on 1 and N lines, taking turns in R rounds over S seconds in all\n"
    "(a run takes S seconds and the start of the slaves).\n"
    "Prints reads per second and the worker's N lines / 1 line against the goal\n"
    "(at least 0.75 N, MET or NOT MET). Needs socat and python3-pymodbus.\n"
    "\n"
    "  --lines N       1..32 (default 8)\n"
    "  --devices D     devices per line, 1..247 (default 4)\n"
    "  --registers K   holding registers per read, 1..125 (default 16)\n"
    "  --seconds S     4..600 (default 24)\n"
    "  --rounds R      1..100 (default 4)\n"
    "  -h, --help      print this text and exit\n"
    "Exit status: 0 goal met, 3 goal not met, 1 a step failed, 2 wrong arguments.\n";

int main(int argc, char **argv)
{
    if (bench::HelpAsked(argc, argv))
        return bench::PrintUsage(kUsage);
    Options o;
    if (!bench::ParseIntOptions(argc, argv,
                                {{"--lines", &o.lines, 1, 32},
                                 {"--devices", &o.devices, 1, 247},
                                 {"--registers", &o.registers, 1, 125},
                                 {"--seconds", &o.seconds, 4, 600},
                                 {"--rounds", &o.rounds, 1, 100}}))
        return bench::WrongUsage(kUsage, "an unknown option, a missing value or one out of its range");
    QCoreApplication app(argc, argv);
    std::setvbuf(stdout, nullptr, _IOLBF, 0);

    bench::BenchDatabases databases;
    if (!databases.error().isEmpty()) {
        std::fprintf(stderr, "%s\n", qPrintable(databases.error()));
        return 1;
    }

    ModbusMap map;
    for (int unit = 1; unit <= o.devices; ++unit)
        map.setFill(unit, quint16(unit));
    std::vector<std::unique_ptr<PtyPair>> ptys;
    std::vector<std::unique_ptr<ModbusPeer>> slaves;
    QStringList programEnds;
    {
        IniFile ini(Globals::SettingsFile);
        for (int l = 1; l <= o.lines; ++l) {
            auto pty = std::make_unique<PtyPair>();
            if (!pty->start()) {
                std::fprintf(stderr, "socat: %s\n", qPrintable(pty->errorString()));
                return 1;
            }
            auto slave = std::make_unique<ModbusPeer>();
            slave->maxSeconds = o.seconds * 4 + 120;
            if (!slave->startRtu(map, pty->linkB(), 9600)) {
                std::fprintf(stderr, "RTU slave on line %d: %s\n", l, qPrintable(slave->errorString()));
                return 1;
            }
            const QString s = QStringLiteral("COM%1").arg(l);
            ini.writeString(s, QStringLiteral("Device"), pty->linkA());
            ini.writeString(s, QStringLiteral("BaudRate"), QStringLiteral("9600"));
            ini.writeString(s, QStringLiteral("StopBits"), QStringLiteral("1"));
            ini.writeString(s, QStringLiteral("DataBits"), QStringLiteral("8"));
            ini.writeString(s, QStringLiteral("Parity"), QStringLiteral("None"));
            programEnds << pty->linkA();
            ptys.push_back(std::move(pty));
            slaves.push_back(std::move(slave));
        }
        if (!ini.flush()) {
            std::fprintf(stderr, "settings not written\n");
            return 1;
        }
    }

    RunContext run;
    run.SetPollingOn(true);
    TLDomain domain(1, QStringLiteral("bench"), QString(), 0);
    std::vector<lCP *> ports;
    std::vector<std::vector<std::unique_ptr<TLDevice>>> devices(std::size_t(o.lines));
    int id = 9001;
    for (int l = 1; l <= o.lines; ++l) {
        lCP *slot = run.PortSlot(l);
        slot->LoadSettings(Globals::SettingsFile);
        ports.push_back(slot);
        for (int unit = 1; unit <= o.devices; ++unit)
            devices[std::size_t(l - 1)].push_back(makeDevice(id++, unit, l, o.registers, slot, &domain));
    }

    std::printf("%d lines at 9600 baud 8N1, %d devices per line, %d registers per read, %d rounds of %d ms per "
                "method; port delays %d ms before, %d ms after; load average %s\n",
                o.lines, o.devices, o.registers, o.rounds, o.seconds * 1000 / (4 * o.rounds), ports[0]->BSDelay,
                ports[0]->ASDelay, qPrintable(bench::LoadAverage()));

    TModBusRTU_Thread thread(run);
    bench::KeptBusy busy(thread, &TLDevice::QueueRtuRequest);
    thread.start();
    auto workerRate = [&](int lines, int ms) {
        std::vector<TLDevice *> kept;
        for (int l = 0; l < lines; ++l)
            for (TLDevice *d : bench::Raw(devices[std::size_t(l)]))
                kept.push_back(d);
        return busy.Rate(kept, ms);
    };

    const int sliceMs = o.seconds * 1000 / (4 * o.rounds);
    std::vector<double> worker1, workerN, bare1, bareN;
    long bareFailures = 0;
    for (int round = 0; round < o.rounds; ++round) {
        worker1.push_back(workerRate(1, sliceMs));
        workerN.push_back(workerRate(o.lines, sliceMs));
        bare1.push_back(bareRate(programEnds, ports, 1, o.devices, o.registers, sliceMs, &bareFailures));
        bareN.push_back(bareRate(programEnds, ports, o.lines, o.devices, o.registers, sliceMs, &bareFailures));
    }
    thread.requestStop();
    if (!thread.stopAndWait(10000)) {
        std::fprintf(stderr, "the worker did not stop\n");
        return 1;
    }
    run.RtuRing.clear();
    for (lCP *slot : ports) {
        std::lock_guard<std::mutex> guard(slot->Lock);
        slot->CloseContext();
    }

    auto list = [](const std::vector<double> &v) {
        QString s;
        for (double r : v)
            s += QStringLiteral(" %1").arg(r, 6, 'f', 1);
        return s;
    };
    const double w1 = bench::Median(worker1), wN = bench::Median(workerN), b1 = bench::Median(bare1), bN = bench::Median(bareN);
    std::printf("worker, 1 line:   median %6.1f reads/s; rounds:%s\n", w1, qPrintable(list(worker1)));
    std::printf("worker, %d lines: median %6.1f reads/s; rounds:%s (%ld failed in all)\n", o.lines, wN,
                qPrintable(list(workerN)), busy.Failures());
    std::printf("bare, 1 line:     median %6.1f reads/s; rounds:%s\n", b1, qPrintable(list(bare1)));
    std::printf("bare, %d lines:   median %6.1f reads/s; rounds:%s (%ld failed in all)\n", o.lines, bN,
                qPrintable(list(bareN)), bareFailures);
    if (w1 <= 0 || wN <= 0 || b1 <= 0 || bN <= 0) {
        std::printf("FAILED: a method served no read; no ratio\n");
        return 1;
    }
    const double scale = wN / w1;
    std::printf("worker %d lines / 1 line, medians of %d rounds: %.2f (goal: at least %.1f: %s); bare %d lines / 1 "
                "line: %.2f\n",
                o.lines, o.rounds, scale, 0.75 * o.lines, bench::Verdict(scale >= 0.75 * o.lines), o.lines, bN / b1);
    std::printf("worker / bare: 1 line %.2f, %d lines %.2f; load average %s\n", b1 > 0 ? w1 / b1 : 0, o.lines,
                bN > 0 ? wN / bN : 0, qPrintable(bench::LoadAverage()));
    return scale >= 0.75 * o.lines ? 0 : 3;
}
