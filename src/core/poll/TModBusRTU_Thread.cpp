#include "TModBusRTU_Thread.h"

#include "ISchemeLiveUpdate.h"
#include "ModbusReadPlan.h"
#include "model/RunContext.h"
#include "model/TLDevice.h"
#include "model/ViewInterfaces.h"
#include "model/lCP.h"

#include "Globals.h"

#include <modbus.h>

#include <algorithm>
#include <cerrno>
#include <exception>
#include <mutex>

namespace {

void portDelay(int ms)
{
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
    if (Globals::SchemeCommandFlag.exchange(0) == 0)
        return;
    ISchemeLiveUpdate *scheme = Scheme.load();
    if (!scheme)
        return;
    try {
        scheme->UpdateActivePage();
    } catch (const std::exception &e) {
        LogRequest(PollRequest(), QStringLiteral("scheme update: %1").arg(QString::fromLocal8Bit(e.what())));
    } catch (...) {
        LogRequest(PollRequest(), QStringLiteral("scheme update: unknown error"));
    }
}

PollOutcome TModBusRTU_Thread::Serve(const PollRequest &request)
{
    PollOutcome outcome;
    std::vector<TLChannel *> channels;
    ModbusReadPlan plan;
    outcome.result = Prepare(request, channels, plan);
    if (outcome.result != PollOutcome::Reply)
        return outcome;
    TLDevice *device = request.device;
    lCP *slot = device->Slot;
    if (!slot || slot->GetNumber() < 1) {
        LogRequest(request, QStringLiteral("no port slot"));
        outcome.result = PollOutcome::PortError;
        return outcome;
    }

    std::vector<quint16> buffer;
    int error = 0;
    bool ok = false;
    {
        // Only the holder of the lock opens, uses or closes the context.
        std::lock_guard<std::mutex> guard(slot->Lock);
        if (!slot->Opened || !slot->Context) {
            QString why;
            const QString path = slot->DevicePath(Globals::SettingsFile);
            if (path.isEmpty() ||
                slot->OpenContext(path, device->RS_ADDRESS, device->WaitInterval, &why) != lCP::OpenOk) {
                slot->CloseContext();
                LogRequest(request, QStringLiteral("port %1 (%2) not opened: %3").arg(slot->GetPortName(), path, why));
                outcome.result = PollOutcome::PortError;
                return outcome;
            }
            slot->Opened = 1;
        }
        portDelay(slot->BSDelay);
        modbus_t *context = slot->Context;
        SetResponseTimeout(context, device->WaitInterval);
        modbus_set_slave(context, device->RS_ADDRESS);
        PostToGui([this] {
            if (ILampView *lamps = Run.Lamps)
                lamps->TxLamp();
        });
        ok = ReadAll(context, plan, buffer, &error, &outcome.reads);
        if (!ok) {
            // A late answer must not pass for the next request's.
            slot->CloseContext();
        } else {
            outcome.answerTime = QDateTime::currentDateTime();
            if (!slot->KeepPortOpen)
                slot->CloseContext();
            PostToGui([this] {
                if (ILampView *lamps = Run.Lamps)
                    lamps->RxLamp();
            });
            portDelay(slot->ASDelay);
        }
    }

    if (!ok) {
        LogRequest(request, QStringLiteral("read: %1").arg(QString::fromLocal8Bit(modbus_strerror(error))));
        outcome.result = PollOutcome::NoAnswer;
        return outcome;
    }
    FillValues(outcome, channels, plan, buffer);
    outcome.result = PollOutcome::Reply;
    return outcome;
}
