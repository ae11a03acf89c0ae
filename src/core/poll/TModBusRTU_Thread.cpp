/*
 * Serves Modbus RTU poll requests through the device's port slot. The slot's lock is held across
 * opening the port if needed, the before-send delay, the read and the after-send delay, so
 * PortSession users interleave with whole requests. Each request gets a fresh ModbusExchange,
 * while what the line owes persists in slot->Line. A failed read always closes the port so the
 * next request reopens it. BeforeRequest serves a pending scheme command before requests, and
 * LaneOf serialises requests per slot.
 */
#include "TModBusRTU_Thread.h"

#include "ISchemeLiveUpdate.h"
#include "ModbusReadPlan.h"
#include "model/RunContext.h"
#include "model/TLDevice.h"
#include "model/ViewInterfaces.h"
#include "model/lCP.h"

#include "Globals.h"

#include <algorithm>
#include <cerrno>
#include <exception>
#include <mutex>

namespace {

void portDelay(int ms)
{
    // Clamped to MaxPortDelayMs; zero or negative delays are skipped.
    if (ms > 0)
        QThread::msleep(unsigned(std::min(ms, TModBusRTU_Thread::MaxPortDelayMs)));
}

} // namespace

TModBusRTU_Thread::TModBusRTU_Thread(RunContext &run, QObject *parent)
    : TModBusWorker(run, run.RtuRing, &TLDevice::RtuRequestPending, QStringLiteral("ModBusRTU"), parent)
{
}

TModBusRTU_Thread::~TModBusRTU_Thread()
{
    stopAndWait();
}

void TModBusRTU_Thread::BeforeRequest()
{
    // exchange(0) reads and clears the flag in one step, so a command raised once is served once.
    if (Globals::SchemeCommandFlag.exchange(0) == 0)
        return;
    ISchemeLiveUpdate *scheme = Scheme.load();
    if (!scheme)
        return;
    // Errors of the scheme update are logged against an empty request and do not stop the request
    // that follows.
    try {
        scheme->UpdateActivePage();
    } catch (const std::exception &e) {
        LogRequest(PollRequest(), QStringLiteral("scheme update: %1").arg(QString::fromLocal8Bit(e.what())));
    } catch (...) {
        LogRequest(PollRequest(), QStringLiteral("scheme update: unknown error"));
    }
}

const void *TModBusRTU_Thread::LaneOf(const PollRequest &request) const
{
    // One exchange at a time per line; a device without a slot fails at once.
    if (request.device && request.device->Slot)
        return request.device->Slot;
    return request.device;
}

PollOutcome TModBusRTU_Thread::Serve(const PollRequest &request)
{
    PollOutcome outcome;
    std::vector<TLChannel *> channels;
    std::vector<ModbusReadPlan::Channel> layout;
    outcome.result = Prepare(request, channels, layout, outcome.detail);
    if (outcome.result != PollOutcome::Reply)
        return outcome;
    TLDevice *device = request.device;
    lCP *slot = device->Slot;
    // A slot numbered below 1 counts as no slot.
    if (!slot || slot->GetNumber() < 1) {
        outcome.result = PollOutcome::PortError;
        outcome.detail = QStringLiteral("no port slot for \"%1\"").arg(device->PortName);
        return outcome;
    }

    {
        // Only the holder of the lock opens, uses or closes the context.
        std::lock_guard<std::mutex> guard(slot->Lock);
        // From here to the block's end, nothing else opens, uses or closes the context; logging
        // waits until after the lock is released.
        const int waitMs = WaitMs(device);
        // Open only when needed; an empty path takes its reason from NoPathReason, otherwise
        // OpenContext may give one.
        if (!slot->Opened || !slot->Context) {
            QString why;
            const QString path = slot->DevicePath(Globals::SettingsFile);
            if (path.isEmpty())
                why = ComPorts::NoPathReason(slot->GetNumber(), Globals::SettingsFile);
            if (path.isEmpty() || slot->OpenContext(path, &why) != lCP::OpenOk) {
                // Closed again so the next request retries the open from the start.
                slot->CloseContext();
                outcome.result = PollOutcome::PortError;
                outcome.detail = QStringLiteral("port %1 (%2) not opened: %3").arg(slot->GetPortName(), path, why);
                return outcome;
            }
            slot->Opened = 1;
        }
        // The before-send delay is taken under the lock, so no other exchange slips in between it
        // and the request.
        portDelay(slot->BSDelay);
        // The lamp is lit on the GUI thread; no lamp view means nothing happens.
        PostToGui([this] {
            if (ILampView *lamps = Run.Lamps)
                lamps->TxLamp();
        });
        // Fresh per request; what the line owes lives in slot->Line, shared with PortSession.
        ModbusExchange exchange(slot->Context, ModbusExchange::Framing::Rtu, device->RS_ADDRESS);
        exchange.SetStopCheck([this] { return Stopping(); });
        exchange.SetCharTime(slot->Port.CharTimeUs());
        exchange.SetLine(&slot->Line);
        exchange.SetPeerName(QStringLiteral("%1 unit %2").arg(slot->GetPortName()).arg(device->RS_ADDRESS));
        ReadChannels(exchange, request, channels, layout, waitMs, outcome);
        if (!outcome.ok()) {
            // The line remembers what it owes (slot->Line); the port is
            // opened afresh for the next request.
            slot->CloseContext();
        } else {
            // After a good read: with ASDelay 40 and 15 ms listened, 25 ms more pass, still under
            // the lock, before the line is free again.
            if (!slot->KeepPortOpen)
                slot->CloseContext();
            PostToGui([this] {
                if (ILampView *lamps = Run.Lamps)
                    lamps->RxLamp();
            });
            // The exchange listened for the line's quiet after the reply:
            // that much of the wait after an answer has passed.
            portDelay(slot->ASDelay - exchange.ListenedAfterMs());
        }
    }
    // Logged after the lock is released, so the log does not hold up the line.
    if (!outcome.ok())
        LogRequest(request, QStringLiteral("read: %1").arg(outcome.detail));
    return outcome;
}
