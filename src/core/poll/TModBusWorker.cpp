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
#include <QTimer>

#include <cerrno>
#include <exception>
#include <chrono>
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
    Pool.setMaxThreadCount(MaxInFlight);
    // Threads are made as the lanes need them and kept a while: a plant
    // polls every second or so.
    Pool.setExpiryTimeout(60000);
}

TModBusWorker::~TModBusWorker()
{
    // The final classes stop the thread in their own destructors, while
    // their Serve() still exists; this is only the last guard.
    if (isRunning())
        stopAndWait();
    Pool.waitForDone();
    DeliverBatch();
}

void TModBusWorker::requestStop()
{
    StopAsked.store(true, std::memory_order_release);
    requestInterruption();
    LaneDone.notify_all();
}

bool TModBusWorker::stopAndWait(int timeoutMs)
{
    requestStop();
    if (InHandback) {
        // Called from a result being handed back: the rest of the batch
        // comes after us.
        AppLog::WriteAlways(QStringLiteral("%1: stop asked from inside its own hand-back").arg(Section));
        return isFinished() || !isRunning();
    }
    const bool stopped = WaitServingEvents(*this, timeoutMs);
    if (stopped)
        DeliverBatch(); // what the last exchanges brought
    return stopped;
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
    while (!Stopping()) {
        {
            // Woken early when an exchange ends: its lane may have more.
            std::unique_lock<std::mutex> lock(LanesLock);
            LaneDone.wait_for(lock, std::chrono::milliseconds(LookIntervalMs));
        }
        try {
            Look();
        } catch (const std::exception &e) {
            AppLog::WriteAlways(QStringLiteral("%1: error in the poll loop: %2").arg(Section, QString::fromLocal8Bit(e.what())));
        } catch (...) {
            AppLog::WriteAlways(QStringLiteral("%1: unknown error in the poll loop").arg(Section));
        }
    }
    // The exchanges under way see the stop and end.
    Pool.waitForDone();
    ReleaseWaiting(false);
    PauseSeat.Leave();
}

// One look: every queued request is taken before the dispatcher sleeps
// again, unless a flag, the stop or the bound on exchanges says otherwise.
void TModBusWorker::Look()
{
    for (;;) {
        if (Stopping())
            return;
        if (Globals::PollPauseFlag.load() == 1) {
            // The device tools may go ahead once nothing is under way and
            // every result has been handed back.
            bool idle = false;
            {
                std::lock_guard<std::mutex> lock(LanesLock);
                idle = InFlight == 0;
            }
            if (idle) {
                std::lock_guard<std::mutex> lock(BatchLock);
                idle = Batch.empty() && !DeliveryPosted;
            }
            if (idle)
                PauseSeat.Acknowledge();
            return;
        }
        BeforeRequest();
        if (Globals::PollStopFlag.load() == 1) {
            Ring.clear();
            // Nothing runs while the flag is up; what waits is dropped as
            // the ring's entries are.
            std::lock_guard<std::mutex> lock(LanesLock);
            if (InFlight == 0)
                ReleaseWaiting(true);
            return;
        }
        ResumeHalted();
        {
            std::lock_guard<std::mutex> lock(LanesLock);
            if (InFlight >= MaxInFlight)
                return;
        }
        PollRequest request;
        if (!Ring.pop(request))
            return;
        // Counted before the ring lets the entry go, so that a device
        // leaving the network is never freed while a request of it is here.
        if (request.device)
            request.device->PollsInHand.fetch_add(1, std::memory_order_acq_rel);
        Ring.release();
        Take(request);
    }
}

void TModBusWorker::Take(const PollRequest &request)
{
    const void *key = LaneOf(request);
    {
        std::lock_guard<std::mutex> lock(LanesLock);
        Lane &lane = Lanes[key];
        if (lane.running || !lane.waiting.empty()) {
            lane.waiting.push_back(request);
            return;
        }
        lane.running = true;
        ++InFlight;
    }
    Pool.start([this, key, request] { ServeLane(key, request); });
}

void TModBusWorker::ServeLane(const void *key, PollRequest request)
{
    for (;;) {
        Queue(ServeSafely(request));
        std::lock_guard<std::mutex> lock(LanesLock);
        auto it = Lanes.find(key);
        Lane &lane = it->second;
        if (lane.waiting.empty()) {
            Lanes.erase(it);
            --InFlight;
            LaneDone.notify_all();
            return;
        }
        if (Stopping() || Globals::PollPauseFlag.load() == 1 || Globals::PollStopFlag.load() == 1) {
            // Picked up again by the dispatcher (or released at the end).
            lane.running = false;
            Halted.push_back(key);
            --InFlight;
            LaneDone.notify_all();
            return;
        }
        request = lane.waiting.front();
        lane.waiting.pop_front();
    }
}

// Under LanesLock is not needed by the caller: taken here.
void TModBusWorker::ResumeHalted()
{
    std::vector<std::pair<const void *, PollRequest>> starts;
    {
        std::lock_guard<std::mutex> lock(LanesLock);
        for (const void *key : Halted) {
            auto it = Lanes.find(key);
            if (it == Lanes.end() || it->second.running || it->second.waiting.empty())
                continue;
            it->second.running = true;
            ++InFlight;
            starts.emplace_back(key, it->second.waiting.front());
            it->second.waiting.pop_front();
        }
        Halted.clear();
    }
    for (const auto &[key, request] : starts)
        Pool.start([this, key = key, request = request] { ServeLane(key, request); });
}

// The caller holds LanesLock, or no exchange can be under way any more.
void TModBusWorker::ReleaseWaiting(bool drop)
{
    std::unique_lock<std::mutex> lock(LanesLock, std::defer_lock);
    if (!drop)
        lock.lock();
    for (auto it = Lanes.begin(); it != Lanes.end();) {
        Lane &lane = it->second;
        for (const PollRequest &request : lane.waiting) {
            if (drop) {
                if (request.device)
                    request.device->PollsInHand.fetch_sub(1, std::memory_order_acq_rel);
                continue;
            }
            PollOutcome outcome;
            outcome.request = request;
            outcome.result = PollOutcome::Cancelled;
            Queue(std::move(outcome));
        }
        lane.waiting.clear();
        if (lane.running)
            ++it;
        else
            it = Lanes.erase(it);
    }
    Halted.clear();
}

PollOutcome TModBusWorker::ServeSafely(const PollRequest &request)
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
    return outcome;
}

// One delivery is posted for the first result of a batch; the results that
// come in before the GUI thread takes it up ride along. A busy GUI thread
// thus gets fewer, larger batches and the exchanges never wait for it.
void TModBusWorker::Queue(PollOutcome &&outcome)
{
    bool post = false;
    {
        std::lock_guard<std::mutex> lock(BatchLock);
        Batch.push_back(std::move(outcome));
        post = !DeliveryPosted;
        DeliveryPosted = true;
    }
    if (post)
        QMetaObject::invokeMethod(this, [this] { DeliverBatch(); }, Qt::QueuedConnection);
}

// GUI thread.
void TModBusWorker::DeliverBatch()
{
    std::vector<PollOutcome> batch;
    {
        std::lock_guard<std::mutex> lock(BatchLock);
        batch.swap(Batch);
        DeliveryPosted = false;
    }
    for (const PollOutcome &outcome : batch) {
        Deliver(outcome);
        // Handed back: the device may be freed from now on.
        if (TLDevice *device = outcome.request.device)
            device->PollsInHand.fetch_sub(1, std::memory_order_acq_rel);
        Served.fetch_add(1, std::memory_order_release);
    }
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
    const bool polling = Run.DevicesPolled();

    if (r.kind == PollRequest::WholeDevice) {
        device->SetLabel(device->NAME_SHORT + reading);
        for (const PollOutcome::ChannelValue &v : outcome.values) {
            if (v.channel)
                v.channel->Answered();
            if (!v.channel || v.channel->GetHide())
                continue;
            v.channel->SetState(TLChannel::StateOk);
            v.channel->ProcessValue(v.words, true, outcome.answerTime);
        }
        device->Retries = 0;
        device->SetState(TLDevice::StateOk);
        device->EndNoAnswerAlarm();
        // A reply that comes in after polling stopped (or the station became
        // a client) keeps its value but does not set the countdown going
        // again; the next start does.
        if (polling)
            device->ResumePollTimer();
    } else if (r.kind == PollRequest::OneChannel && r.channel) {
        TLChannel *channel = r.channel;
        channel->SetLabel(channel->NAME_SHORT + reading);
        if (!channel->GetHide() && !outcome.values.empty()) {
            channel->SetState(TLChannel::StateOk);
            channel->ProcessValue(outcome.values.front().words, true, outcome.answerTime);
        }
        channel->Retries = 0;
        channel->Answered();
        // The device answers: an episode of not answering is over.
        device->EndNoAnswerAlarm();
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
    // While polling is stopped (or the station is a client) a failure is
    // neither shown nor counted; the object's timer stays off until polling
    // starts again.
    if (!Run.DevicesPolled())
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
        // Past its retries the device is not answering: its e-mail and SMS
        // alarm, once for the episode.
        if (device->State == TLDevice::StateError)
            device->RaiseNoAnswerAlarm();
        device->ResumePollTimer();
    } else {
        TLChannel *channel = r.channel;
        channel->SetState(TLChannel::StateError);
        channel->SetStatus(status, sayStatus);
        if (channel->AlarmNotificationSound) {
            channel->AlarmCode = NoAnswerAlarmCode;
            channel->SoundTimer.start();
        }
        channel->CountFailure();
        // A device none of whose polled channels answers past its retries is
        // a device not answering, as polled whole.
        if (device->NoPolledChannelAnswers())
            device->RaiseNoAnswerAlarm();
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
        {
            std::lock_guard<std::mutex> lock(ByRunsLock);
            ByRuns[request.device] = DeviceMark{request.device->DEVICE_IDX, Run.PollingStarts(), QString()};
        }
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
    std::lock_guard<std::mutex> lock(ByRunsLock);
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

void TModBusWorker::LogRequest(const PollRequest &request, const QString &what) const
{
    AppLog::Write(QStringLiteral("%1: %2: %3").arg(Section, describe(request), what));
}

void TModBusWorker::PostToGui(std::function<void()> f)
{
    QMetaObject::invokeMethod(this, std::move(f), Qt::QueuedConnection);
}
