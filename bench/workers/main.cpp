// bench_workers: how close the poll road comes to a bare libmodbus loop.
//
// One zav-modbus-slave on 127.0.0.1. Three phases of S seconds each, in the
// same run, all reading the same K holding registers per request:
//   bare      one thread: new TCP context, connect, read K, close, free;
//             exactly the libmodbus calls the TCP worker makes per request;
//   worker    N devices queued into EthRing, served by TModBusETH_Thread and
//             handed back to this (the GUI) thread's event loop, where each
//             hand-back queues its device again, so the ring never runs dry;
//   kept      for reference: one connection kept open, read K in a loop.
// Prints the rates and worker / bare. The worker's channels are hidden, so
// the hand-back does its whole part (states, retry counter, timers, labels)
// but no value goes to the database: that is the storage's cost, not the
// road's.

#include "ZavModbusSlave.h"
#include "CommandLine.h"
#include "BenchDatabases.h"
#include "IntOptions.h"
#include "KeptBusy.h"
#include "RegisterChannels.h"

#include "Globals.h"
#include "model/DDevice.h"
#include "model/Register.h"
#include "model/RegistrySet.h"
#include "model/RunContext.h"
#include "model/TLChannel.h"
#include "model/TLDevice.h"
#include "model/TLDomain.h"
#include "poll/TModBusETH_Thread.h"
#include "storage/Database.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>

#include <modbus.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

namespace {

struct Options
{
    int registers = 8;
    int seconds = 3;
    int devices = 4;
    int rounds = 6;
};

// One request the way the TCP worker makes it.
bool bareRequest(int port, int registers, uint16_t *buffer)
{
    modbus_t *ctx = modbus_new_tcp("127.0.0.1", port);
    if (!ctx)
        return false;
    modbus_set_response_timeout(ctx, 1, 0);
    modbus_set_slave(ctx, 1);
    if (modbus_connect(ctx) == -1) {
        modbus_free(ctx);
        return false;
    }
    const bool ok = modbus_read_registers(ctx, 0, registers, buffer) == registers;
    modbus_close(ctx);
    modbus_free(ctx);
    return ok;
}

double bareRate(int port, int registers, int ms, long *failures)
{
    uint16_t buffer[MODBUS_MAX_READ_REGISTERS];
    QElapsedTimer t;
    t.start();
    long done = 0;
    while (t.elapsed() < ms) {
        if (bareRequest(port, registers, buffer))
            ++done;
        else
            ++*failures;
    }
    return double(done) * 1000.0 / double(t.elapsed());
}

double keptRate(int port, int registers, int ms, long *failures)
{
    uint16_t buffer[MODBUS_MAX_READ_REGISTERS];
    modbus_t *ctx = modbus_new_tcp("127.0.0.1", port);
    if (!ctx || modbus_connect(ctx) == -1) {
        if (ctx)
            modbus_free(ctx);
        return 0;
    }
    modbus_set_response_timeout(ctx, 1, 0);
    modbus_set_slave(ctx, 1);
    QElapsedTimer t;
    t.start();
    long done = 0;
    while (t.elapsed() < ms) {
        if (modbus_read_registers(ctx, 0, registers, buffer) == registers)
            ++done;
        else
            ++*failures;
    }
    const double rate = double(done) * 1000.0 / double(t.elapsed());
    modbus_close(ctx);
    modbus_free(ctx);
    return rate;
}

// A device of the demo type whose description is replaced by K contiguous
// one-register channels at 0..K-1, all hidden.
std::unique_ptr<TLDevice> makeDevice(int id, int registers, int port, TLDomain *domain)
{
    auto device = std::make_unique<TLDevice>(id, 1000, quint16(1), QStringLiteral("ETHERNET"), domain);
    bench::InstallRegisterChannels(*device, 1000, registers);
    device->ETH_IP = QStringLiteral("127.0.0.1");
    device->ETH_Port = QString::number(port);
    device->WaitInterval = 1000;
    device->PERIOD_REQUEST = 3600;
    return device;
}

} // namespace

const char kUsage[] =
    "usage: bench_workers [--registers K] [--seconds S] [--devices N] [--rounds R]\n"
    "\n"
    "Modbus TCP against one zav-modbus-slave on 127.0.0.1: the poll road (N\n"
    "devices in the ring, the TCP worker, the hand-back to the event loop)\n"
    "against a bare libmodbus loop that connects per request, taking turns in R\n"
    "rounds, S seconds per method in all (a run takes about 2 S), then S / R\n"
    "seconds of one kept connection for reference. Prints the rates and\n"
    "worker / bare against the goal (at least 0.80, MET or NOT MET).\n"
    "\n"
    "  --registers K   holding registers per request, 1..125 (default 8)\n"
    "  --seconds S     1..600 (default 3)\n"
    "  --devices N     1..512 (default 4)\n"
    "  --rounds R      1..100 (default 6)\n"
    "  -h, --help      print this text and exit\n"
    "Exit status: 0 goal met, 3 goal not met, 1 a step failed, 2 wrong arguments.\n";

int main(int argc, char **argv)
{
    if (bench::HelpAsked(argc, argv))
        return bench::PrintUsage(kUsage);
    Options o;
    if (!bench::ParseIntOptions(argc, argv,
                                {{"--registers", &o.registers, 1, 125},
                                 {"--seconds", &o.seconds, 1, 600},
                                 {"--devices", &o.devices, 1, 512},
                                 {"--rounds", &o.rounds, 1, 100}}))
        return bench::WrongUsage(kUsage, "an unknown option, a missing value or one out of its range");
    QCoreApplication app(argc, argv);

    bench::BenchDatabases databases;
    if (!databases.error().isEmpty()) {
        std::fprintf(stderr, "%s\n", qPrintable(databases.error()));
        return 1;
    }
    bench::ZavModbusSlave slave;
    if (!slave.start(o.registers, 900)) {
        std::fprintf(stderr, "zav-modbus-slave did not start (%s)\n", ZAV_MODBUS_SLAVE);
        return 1;
    }

    std::printf("%d registers per request, %d devices in the ring, %d rounds of %d ms per method\n", o.registers,
                o.devices, o.rounds, o.seconds * 1000 / o.rounds);

    RunContext run;
    run.SetPollingOn(true);
    TLDomain domain(1, QStringLiteral("bench"), QString(), 0);
    std::vector<std::unique_ptr<TLDevice>> devices;
    for (int i = 0; i < o.devices; ++i)
        devices.push_back(makeDevice(9001 + i, o.registers, slave.port(), &domain));

    TModBusETH_Thread thread(run);
    bench::KeptBusy busy(thread, &TLDevice::QueueEthRequest);
    thread.start();

    // The methods take turns in short slices, so that a change in the load
    // of the machine hits both alike.
    const int sliceMs = o.seconds * 1000 / o.rounds;
    std::vector<double> bareRates, workerRates;
    long bareFailures = 0;
    for (int round = 0; round < o.rounds; ++round) {
        bareRates.push_back(bareRate(slave.port(), o.registers, sliceMs, &bareFailures));

        workerRates.push_back(busy.Rate(bench::Raw(devices), sliceMs));
    }
    thread.requestStop();
    if (!thread.stopAndWait(10000)) {
        std::fprintf(stderr, "the worker did not stop\n");
        return 1;
    }
    run.EthRing.clear();

    long keptFailures = 0;
    const double kept = keptRate(slave.port(), o.registers, sliceMs, &keptFailures);

    auto list = [](const std::vector<double> &v) {
        QString s;
        for (double r : v)
            s += QStringLiteral(" %1").arg(r, 7, 'f', 0);
        return s;
    };
    const double bare = bench::Median(bareRates);
    const double worker = bench::Median(workerRates);
    std::printf("bare libmodbus loop (connect per request): median %7.0f requests/s; rounds:%s (%ld failed)\n", bare,
                qPrintable(list(bareRates)), bareFailures);
    std::printf("ring + TCP worker + hand-back:             median %7.0f requests/s; rounds:%s (%ld failed)\n",
                worker, qPrintable(list(workerRates)), busy.Failures());
    std::printf("for reference, one connection kept open:          %7.0f requests/s (%ld failed)\n", kept,
                keptFailures);
    if (bare <= 0 || worker <= 0) {
        std::printf("FAILED: a method served no request (bare %.0f/s, worker %.0f/s); no ratio\n", bare, worker);
        return 1;
    }
    const double ratio = worker / bare;
    std::printf("worker / bare, median of %d rounds of %d ms: %.2f (goal: at least 0.80: %s)\n", o.rounds, sliceMs,
                ratio, bench::Verdict(ratio >= 0.8));
    return ratio >= 0.8 ? 0 : 3;
}
