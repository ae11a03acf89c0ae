#include "TModBusWorker.h"

#include "GuiCall.h"

#include "ModbusReadPlan.h"
#include "model/DDevice.h"
#include "model/Register.h"
#include "model/RunContext.h"
#include "model/TLChannel.h"
#include "model/TLDevice.h"
#include "model/TreeNode.h"

#include "AppLog.h"
#include "Globals.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QSemaphore>
#include <QTimer>

#include <modbus.h>

#include <cerrno>
#include <exception>
#include <memory>

namespace {

// The alarm code of a request that got no answer.
constexpr int NoAnswerAlarmCode = 32765;

QString describe(const PollRequest &request)
{
    QString text = QStringLiteral("kind %1").arg(request.kind);
    // Ids only: the worker thread must not read texts the GUI thread owns.
    if (request.device)
        text += QStringLiteral(", device %1").arg(request.device->DEVICE_IDX);
    if (request.channel && request.kind == PollRequest::OneChannel)
        text += QStringLiteral(", channel %1").arg(request.channel->CHANNEL_ID);
    return text;
}

// The channels' own words out of the filled buffer.
void fillValues(PollOutcome &outcome, const std::vector<TLChannel *> &channels, const ModbusReadPlan &plan,
                const std::vector<quint16> &buffer)
{
    outcome.values.resize(channels.size());
    for (std::size_t i = 0; i < channels.size(); ++i) {
        outcome.values[i].channel = channels[i];
        plan.wordsFor(int(i), buffer.data(), outcome.values[i].words);
    }
}

// Every read of the plan into buffer; stops at the first that fails.
ModbusExchange::Result readPlan(ModbusExchange &exchange, const ModbusReadPlan &plan, std::vector<quint16> &buffer,
                                int timeMs, int &reads)
{
    buffer.assign(std::size_t(plan.bufferSize()), 0);
    ModbusExchange::Result r;
    r.status = ModbusExchange::Status::Ok;
    for (const ModbusReadPlan::Read &read : plan.reads()) {
        ++reads;
        r = exchange.ReadHoldingRegisters(read.start, read.count, buffer.data() + read.offset, timeMs);
        if (!r.ok()) {
            r.detail = QStringLiteral("registers %1..%2: %3").arg(read.start).arg(read.start + read.count - 1).arg(r.detail);
            break;
        }
    }
    return r;
}

QString deviceName(const TLDevice *device)
{
    return QStringLiteral("device %1 \"%2\"").arg(device->DEVICE_IDX).arg(device->NAME_SHORT);
}

} // namespace

TModBusWorker::TModBusWorker(RunContext &run, ModbusPollRing &ring, std::atomic<quint8> TLDevice::*pending,
                             const QString &section, QObject *parent)
    : QThread(parent), Run(run), Ring(ring), Pending(pending), Section(section)
{
}

TModBusWorker::~TModBusWorker()
{
    // The final classes stop the thread in their own destructors, while
    // their Serve() still exists; this is only the last guard.
    if (isRunning())
        stopAndWait();
}

void TModBusWorker::requestStop()
{
    requestInterruption();
}

bool TModBusWorker::stopAndWait(int timeoutMs)
{
    requestStop();
    if (InHandback) {
        // The worker waits for the very call we are in: it cannot finish
        // before we return.
        AppLog::WriteAlways(QStringLiteral("%1: stop asked from inside its own hand-back").arg(Section));
        return isFinished() || !isRunning();
    }
    // Serves the hand-back the worker may be blocked in.
    return WaitServingEvents(*this, timeoutMs);
}

void TModBusWorker::SetHandbackObserver(std::function<void(const PollOutcome &)> observer)
{
    Observer = std::move(observer);
}

QString TModBusWorker::FailureText(PollOutcome::Result result) const
{
    return FailureText(Section, result);
}

QString TModBusWorker::FailureText(const QString &section, PollOutcome::Result result)
{
    switch (result) {
    case PollOutcome::Reply:
        return QString();
    case PollOutcome::PortError:
        return LangText(section, QStringLiteral("MsgPortComError"), QStringLiteral("Ошибка порта"));
    case PollOutcome::SocketError:
        return LangText(section, QStringLiteral("MsgSocketError"), QStringLiteral("Ошибка сокета"));
    case PollOutcome::NoAnswer:
        return LangText(section, QStringLiteral("MsgNoAnswer"), QStringLiteral("Нет ответа"));
    case PollOutcome::AddressError:
        return LangText(section, QStringLiteral("MsgAddressError"), QStringLiteral("Ошибка адреса устройства"));
    case PollOutcome::DescriptionError:
        return LangText(section, QStringLiteral("MsgDescriptionError"),
                        QStringLiteral("Ошибка описания устройства"));
    case PollOutcome::InternalError:
    case PollOutcome::Cancelled:
        break;
    }
    return LangText(section, QStringLiteral("MsgPollError"), QStringLiteral("Ошибка опроса"));
}

void TModBusWorker::run()
{
    PauseSeat.Enter();
    while (!isInterruptionRequested()) {
        QThread::msleep(LookIntervalMs);
        try {
            Look();
        } catch (const std::exception &e) {
            AppLog::WriteAlways(QStringLiteral("%1: error in the poll loop: %2").arg(Section, QString::fromLocal8Bit(e.what())));
        } catch (...) {
            AppLog::WriteAlways(QStringLiteral("%1: unknown error in the poll loop").arg(Section));
        }
    }
    PauseSeat.Leave();
}

// One look: every queued request is served before the worker sleeps again,
// unless a flag or the stop says otherwise.
void TModBusWorker::Look()
{
    for (;;) {
        if (isInterruptionRequested())
            return;
        if (Globals::PollPauseFlag.load() == 1) {
            PauseSeat.Acknowledge();
            return;
        }
        BeforeRequest();
        if (Globals::PollStopFlag.load() == 1) {
            Ring.clear();
            return;
        }
        PollRequest request;
        if (!Ring.pop(request))
            return;
        ServeOne(request);
        // Served and handed back: the device may be freed from now on.
        Ring.release();
    }
}

void TModBusWorker::ServeOne(const PollRequest &request)
{
    PollOutcome outcome;
    try {
        outcome = Serve(request);
    } catch (const std::exception &e) {
        LogRequest(request, QStringLiteral("error: %1").arg(QString::fromLocal8Bit(e.what())));
        outcome = PollOutcome();
        outcome.result = PollOutcome::InternalError;
    } catch (...) {
        LogRequest(request, QStringLiteral("unknown error"));
        outcome = PollOutcome();
        outcome.result = PollOutcome::InternalError;
    }
    outcome.request = request;
    HandBack(outcome);
    Served.fetch_add(1, std::memory_order_relaxed);
}

// A blocking queued call, as Qt::BlockingQueuedConnection makes it, with the
// wait split from the posting: the worker tidies up the request (closes its
// TCP connection) while the GUI thread wakes up, and only then waits. The
// call's functor owns the release, so the worker is let go when the call has
// run, and also when Qt drops it unrun (receiver gone, application ending).
void TModBusWorker::HandBack(const PollOutcome &outcome)
{
    Q_ASSERT(QThread::currentThread() != thread());
    QSemaphore done;
    auto release = std::make_shared<GuiCallRelease>(done);
    const bool posted = QMetaObject::invokeMethod(
        this, [this, &outcome, release] { Deliver(outcome); }, Qt::QueuedConnection);
    release.reset(); // from now on only the posted call holds it
    WhileHandingBack();
    done.acquire();
    if (!posted)
        AppLog::WriteAlways(QStringLiteral("%1: hand-back not delivered (%2)").arg(Section, describe(outcome.request)));
}

// GUI thread.
void TModBusWorker::Deliver(const PollOutcome &outcome)
{
    InHandback = true;
    try {
        if (Observer)
            Observer(outcome);
        if (!outcome.note.isEmpty() && outcome.request.device && !outcome.request.device->IsRetired())
            AppLog::WriteAlways(
                QStringLiteral("%1: %2: %3").arg(Section, deviceName(outcome.request.device), outcome.note));
        if (outcome.ok())
            OnReply(outcome);
        else
            OnFailure(outcome);
    } catch (const std::exception &e) {
        AppLog::WriteAlways(QStringLiteral("%1: error in the hand-back (%2): %3")
                                .arg(Section, describe(outcome.request), QString::fromLocal8Bit(e.what())));
    } catch (...) {
        AppLog::WriteAlways(
            QStringLiteral("%1: unknown error in the hand-back (%2)").arg(Section, describe(outcome.request)));
    }
    InHandback = false;
}

// GUI thread. A whole-device request was the device's one request in this
// ring; channel requests may still be queued behind a channel's.
void TModBusWorker::ClearPending(const PollOutcome &outcome)
{
    if (outcome.request.kind == PollRequest::WholeDevice)
        outcome.request.device->*Pending = 0;
}

// GUI thread. The status suffix of the request's object goes before the new
// result is shown; only the GUI thread changes texts the tree reads.
void TModBusWorker::ClearLabelSuffix(const PollOutcome &outcome)
{
    const PollRequest &r = outcome.request;
    if (r.kind == PollRequest::WholeDevice)
        r.device->SetLabelSuffix(QString());
    else if (r.channel)
        r.channel->SetStatus(QString());
}

void TModBusWorker::OnReply(const PollOutcome &outcome)
{
    const PollRequest &r = outcome.request;
    TLDevice *device = r.device;
    if (!device || device->IsRetired())
        return;
    ClearPending(outcome);
    ClearLabelSuffix(outcome);
    Refusals.erase(device);
    const QString reading =
        LabelSeparator() + LangText(Section, QStringLiteral("MsgReadingData"), QStringLiteral("Чтение данных"));
    const bool polling = Run.IsPollingOn();

    if (r.kind == PollRequest::WholeDevice) {
        device->SetLabel(device->NAME_SHORT + reading);
        for (const PollOutcome::ChannelValue &v : outcome.values) {
            if (!v.channel || v.channel->GetHide())
                continue;
            v.channel->SetState(TLChannel::StateOk);
            v.channel->ProcessValue(v.words, true, outcome.answerTime);
        }
        device->Retries = 0;
        device->SetState(TLDevice::StateOk);
        // A reply that comes in after polling stopped keeps its value but
        // does not set the countdown going again; the next start does.
        if (polling)
            device->EnablePollTimer();
    } else if (r.kind == PollRequest::OneChannel && r.channel) {
        TLChannel *channel = r.channel;
        channel->SetLabel(channel->NAME_SHORT + reading);
        if (!channel->GetHide() && !outcome.values.empty()) {
            channel->SetState(TLChannel::StateOk);
            channel->ProcessValue(outcome.values.front().words, true, outcome.answerTime);
        }
        channel->Retries = 0;
        if (polling)
            channel->EnableRequestTimer();
    }
}

void TModBusWorker::OnFailure(const PollOutcome &outcome)
{
    const PollRequest &r = outcome.request;
    TLDevice *device = r.device;
    if (!device || device->IsRetired()) {
        LogRequest(r, QStringLiteral("failed, nothing to mark: %1").arg(int(outcome.result)));
        return;
    }
    if (r.kind != PollRequest::WholeDevice && (r.kind != PollRequest::OneChannel || !r.channel)) {
        LogRequest(r, QStringLiteral("failed, nothing to mark: %1").arg(int(outcome.result)));
        return;
    }
    ClearPending(outcome);
    ClearLabelSuffix(outcome);
    NoteRefusal(outcome);
    // While polling is stopped a failure is neither shown nor counted; the
    // object's timer stays off until polling starts again.
    if (!Run.IsPollingOn())
        return;
    if (outcome.result == PollOutcome::Cancelled) {
        // Cut short by the stop, not by the instrument: nothing to show or
        // count; the next tick asks again.
        if (r.kind == PollRequest::WholeDevice)
            device->EnablePollTimer();
        else
            r.channel->EnableRequestTimer();
        return;
    }
    // Said again in the new language when the operator switches.
    const std::function<QString()> sayStatus = [section = Section, result = outcome.result] {
        return LabelSeparator() + FailureText(section, result);
    };
    const QString status = sayStatus();

    if (r.kind == PollRequest::WholeDevice) {
        for (int i = 0; i < device->GetChannelCount(); ++i)
            if (TLChannel *channel = device->GetChannel(i); channel && !channel->GetHide())
                channel->SetState(TLChannel::StateError);
        device->SetLabelSuffix(status, sayStatus);
        if (device->AlarmNotificationSound && device->SoundAlarmTimer) {
            device->AlarmCode = NoAnswerAlarmCode;
            device->SoundAlarmTimer->start();
        }
        device->CountFailure();
        device->EnablePollTimer();
    } else {
        TLChannel *channel = r.channel;
        channel->SetState(TLChannel::StateError);
        channel->SetStatus(status, sayStatus);
        if (channel->AlarmNotificationSound) {
            channel->AlarmCode = NoAnswerAlarmCode;
            channel->SoundTimer.start();
        }
        channel->CountFailure();
        channel->EnableRequestTimer();
    }
}

PollOutcome::Result TModBusWorker::Prepare(const PollRequest &request, std::vector<TLChannel *> &channels,
                                           std::vector<ModbusReadPlan::Channel> &layout, QString &detail) const
{
    channels.clear();
    layout.clear();
    // Ids only here: the worker thread must not read texts the GUI thread owns.
    const auto lacks = [&detail](const QString &what) {
        detail = what;
        return PollOutcome::DescriptionError;
    };
    TLDevice *device = request.device;
    if (!device)
        return lacks(QStringLiteral("no device"));
    const DDevice *description = device->GetDescriptionModel();
    if (!description)
        return lacks(QStringLiteral("no description"));

    if (request.kind == PollRequest::WholeDevice) {
        if (!request.channel)
            return lacks(QStringLiteral("no channel"));
        // A description that broke off while the channels were made leaves
        // fewer channels than it has sets: those are read.
        const int count = std::min(int(request.valueCount), device->GetChannelCount());
        if (count <= 0)
            return lacks(QStringLiteral("no channel"));
        for (int i = 0; i < count; ++i) {
            TLChannel *channel = device->GetChannel(i);
            if (!channel)
                return lacks(QStringLiteral("no channel %1").arg(i + 1));
            channels.push_back(channel);
        }
    } else if (request.kind == PollRequest::OneChannel) {
        if (!request.channel || request.channel->GetDevice() != device)
            return lacks(QStringLiteral("a channel request without its channel"));
        channels.push_back(request.channel);
    } else {
        return lacks(QStringLiteral("unknown request kind %1").arg(request.kind));
    }

    layout.reserve(channels.size());
    for (TLChannel *channel : channels) {
        const Register *reg = description->FindRegisterByRegId(channel->RegisterAddress);
        if (!reg)
            return lacks(QStringLiteral("register %1 is not in the description").arg(channel->RegisterAddress));
        layout.push_back({channel->RegisterAddress, reg->IsTwoRegister() ? 2 : 1});
    }
    if (!ModbusReadPlan(layout).isValid())
        return lacks(QStringLiteral("registers outside 0..65535"));

    if (!UnitInRange(device->RS_ADDRESS)) {
        detail = QStringLiteral("slave address %1 cannot be asked over %2")
                     .arg(device->RS_ADDRESS)
                     .arg(device->GetKind() == TLDevice::Kind::Ethernet ? QStringLiteral("Modbus TCP (0..255)")
                                                                        : QStringLiteral("a serial line (1..247)"));
        return PollOutcome::AddressError;
    }
    return PollOutcome::Reply;
}

void TModBusWorker::ReadChannels(ModbusExchange &exchange, const PollRequest &request,
                                 const std::vector<TLChannel *> &channels,
                                 const std::vector<ModbusReadPlan::Channel> &layout, int timeMs, PollOutcome &outcome)
{
    const ModbusReadPlan merged(layout);
    const ModbusReadPlan runs(layout, ModbusReadPlan::Span::Runs);
    const bool gaps = runs.reads().size() > merged.reads().size();
    const ModbusReadPlan *plan = gaps && ReadsByRuns(request.device) ? &runs : &merged;
    std::vector<quint16> buffer;
    ModbusExchange::Result r = readPlan(exchange, *plan, buffer, timeMs, outcome.reads);
    if (r.status == ModbusExchange::Status::Exception && plan == &merged && gaps) {
        // Many slaves answer a read over registers they do not map with
        // "illegal data address", though each channel reads fine.
        ByRuns[request.device] = DeviceMark{request.device->DEVICE_IDX, Run.PollingStarts(), QString()};
        outcome.note = QStringLiteral("the slave refuses a read across the gaps between channels (%1); its channels "
                                      "are read run by run until polling starts again")
                           .arg(r.detail);
        plan = &runs;
        r = readPlan(exchange, runs, buffer, timeMs, outcome.reads);
    }
    if (!r.ok()) {
        outcome.result = r.status == ModbusExchange::Status::Stopped ? PollOutcome::Cancelled : PollOutcome::NoAnswer;
        outcome.detail = r.detail;
        return;
    }
    outcome.answerTime = QDateTime::currentDateTime();
    fillValues(outcome, channels, *plan, buffer);
    outcome.result = PollOutcome::Reply;
}

bool TModBusWorker::ReadsByRuns(const TLDevice *device)
{
    const quint64 start = Run.PollingStarts();
    const auto it = ByRuns.find(device);
    if (it == ByRuns.end())
        return false;
    if (it->second.deviceId == device->DEVICE_IDX && it->second.pollingStart == start)
        return true;
    ByRuns.erase(it);
    return false;
}

// GUI thread. The same refusal of the same device is written once, until
// the device is served or polling starts again.
void TModBusWorker::NoteRefusal(const PollOutcome &outcome)
{
    TLDevice *device = outcome.request.device;
    if (!PollOutcome::IsRefusal(outcome.result)) {
        Refusals.erase(device);
        return;
    }
    const QString text = FailureText(outcome.result) +
                         (outcome.detail.isEmpty() ? QString() : QStringLiteral(": ") + outcome.detail);
    DeviceMark &mark = Refusals[device];
    const DeviceMark now{device->DEVICE_IDX, Run.PollingStarts(), text};
    if (mark.deviceId == now.deviceId && mark.pollingStart == now.pollingStart && mark.text == now.text)
        return;
    mark = now;
    AppLog::WriteAlways(QStringLiteral("%1: %2 not polled: %3").arg(Section, deviceName(device), text));
}

int TModBusWorker::WaitMs(const TLDevice *device)
{
    return device->WaitInterval > 0 ? device->WaitInterval : DefaultWaitMs;
}


void TModBusWorker::SetResponseTimeout(modbus_t *context, int waitMs)
{
    const int ms = waitMs > 0 ? waitMs : DefaultWaitMs;
    modbus_set_response_timeout(context, uint32_t(ms / 1000), uint32_t((ms % 1000) * 1000));
}

void TModBusWorker::LogRequest(const PollRequest &request, const QString &what) const
{
    AppLog::Write(QStringLiteral("%1: %2: %3").arg(Section, describe(request), what));
}

void TModBusWorker::PostToGui(std::function<void()> f)
{
    QMetaObject::invokeMethod(this, std::move(f), Qt::QueuedConnection);
}
