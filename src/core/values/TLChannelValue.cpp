// One reading of a channel: decoding, state and texts, LOG rows, error and
// edge-alarm episodes, the starting of the notifiers and the live views.

#include "AlarmCodes.h"
#include "ValueDecoder.h"
#include "ValueTexts.h"

#include "AppLog.h"
#include "client/MonitorText.h"
#include "LocalClock.h"
#include "Globals.h"
#include "model/DDevice.h"
#include "model/Register.h"
#include "model/RunContext.h"
#include "model/TLChannel.h"
#include "model/TLDevice.h"
#include "model/ViewInterfaces.h"
#include "storage/Database.h"

#include <exception>

using ValueTexts::FloatToStr;

namespace {

const QString kZavTlac = QStringLiteral("ZavTlac");

RunContext *context()
{
    return RunContext::current();
}

IMonitorView *monitorOf(const TLChannel &ch)
{
    RunContext *ctx = context();
    if (!ctx || !ctx->Monitor || !ch.GetNode() || !ch.IsOnMonitor())
        return nullptr;
    return ctx->Monitor;
}

// The description of a device code. The lookup reads the database; a failure
// there must not break off the reading (the caller is the reply hand-back,
// which restarts the device's polling after it), so it falls back to the
// short text.
QString errorText(const TLChannel &ch, int code)
{
    try {
        return ch.GetErrorText(code);
    } catch (const std::exception &e) {
        AppLog::Write(QStringLiteral("An exception occured during reading the text of error %1: %2")
                          .arg(code)
                          .arg(QString::fromUtf8(e.what())));
    } catch (...) {
        AppLog::Write(QStringLiteral("An exception occured during reading the text of error %1.").arg(code));
    }
    return AlarmCodes::ShortText(code);
}

QString valueText(const TLChannel &ch)
{
    if (MonitorText::IsStateQuantity(ch.MEASURE_UNIT_DSCR)) {
        const QString word = MonitorText::StateWord(ch.Value, ch.ACCURACY, ch.DIGITIZATION);
        if (!word.isEmpty())
            return word;
    }
    return FloatToStr(ch.Value);
}

QString edgeStatus(const TLChannel &ch, int code, double value)
{
    const QString text = code == AlarmCodes::HighEdge
        ? LangText(kZavTlac, QStringLiteral("MsgHiEdgeAlarm"), QStringLiteral("Выход за верхнюю границу"))
        : LangText(kZavTlac, QStringLiteral("MsgLoEdgeAlarm"), QStringLiteral("Выход за нижнюю границу"));
    // A channel without a unit ("State") closes the bracket at its number.
    const QString unit = ch.MEASURE_UNIT.isEmpty() ? QString() : QLatin1Char(' ') + ch.MEASURE_UNIT;
    return QLatin1Char(' ') + text + QStringLiteral(" (") + FloatToStr(value) + unit + QLatin1Char(')');
}

// A device code in place of the value.
void processCode(TLChannel &ch, int code, bool live, const QDateTime &eventTime, TLChannel::ValueSource source)
{
    const auto addError = [&] {
        if (source == TLChannel::FromRecord)
            DB().AddErrorAt(ch.CHANNEL_ID, quint16(code), eventTime, 0);
        else
            DB().AddError(ch.CHANNEL_ID, quint16(code), eventTime, 0);
    };
    const QString shortText = AlarmCodes::ShortText(code);

    if (live) {
        if (ch.AlarmNotificationSound && AlarmCodes::IsDeviceError(code))
            ch.StartSoundAlarm(AlarmCodes::LastDeviceError);

        const QString description = errorText(ch, code);
        ch.SetStatus(QStringLiteral(": ") + description,
                     [&ch, code] { return QStringLiteral(": ") + errorText(ch, code); });
        if (ch.GetNode()) {
            if (IMonitorView *monitor = monitorOf(ch)) {
                monitor->ShowValue(ch.MonitorTile, shortText, ViewColours::Maroon, eventTime,
                                   description);
                ch.SetTileSpoken(shortText, description, [&ch, code] {
                    return std::make_pair(AlarmCodes::ShortText(code), errorText(ch, code));
                });
            }
            ch.SetLabel(ch.NAME + ch.StatusText);
        }

        // The device no longer delivers values: an edge alarm in progress
        // ends here, its episode with it; the code's own notices follow.
        if (ch.EdgeAlarm != 0) {
            DB().CloseError(ch.CHANNEL_ID, quint16(ch.EdgeAlarm), eventTime);
            ch.EdgeAlarm = 0;
        }
    }

    if (ch.ActiveCodes.isEmpty()) {
        if (live) {
            if (ch.AlarmNotificationEmail)
                ch.StartEmailAlarm(code);
            if (ch.AlarmNotificationSMS)
                ch.StartSmsAlarm(code);
        }
        ch.ActiveCodes << QString::number(code);
        addError();
    } else if (code != ch.ActiveCodes.last().toInt()) {
        addError();
    }
}

// A live value outside an edge.
void enterEdgeAlarm(TLChannel &ch, int code, int edge, const QDateTime &eventTime)
{
    ch.SetState(TLChannel::StateAlarm);
    // Said again with this value, in the language then in use.
    ch.SetStatus(edgeStatus(ch, code, ch.Value), [&ch, code, value = ch.Value] { return edgeStatus(ch, code, value); });
    if (IMonitorView *monitor = monitorOf(ch))
        monitor->ShowValue(ch.MonitorTile, FloatToStr(ch.Value), ViewColours::Red, eventTime,
                           FloatToStr(ch.Value));

    if (ch.EdgeAlarm != code) {
        // Straight from one edge across to the other: the first episode ends.
        if (ch.EdgeAlarm != 0)
            DB().CloseError(ch.CHANNEL_ID, quint16(ch.EdgeAlarm), eventTime);
        if (ch.AlarmNotificationEmail)
            ch.StartEmailAlarm(code);
        if (ch.AlarmNotificationSMS)
            ch.StartSmsAlarm(code);
        ch.EdgeAlarm = code;
    }
    if (ch.AlarmNotificationSound)
        ch.StartSoundAlarm(code);
    if (ch.SaveToDB)
        DB().AddError(ch.CHANNEL_ID, quint16(code), eventTime, float(edge));
}

// A live value within its edges.
void inRange(TLChannel &ch, const QDateTime &eventTime)
{
    if (AlarmCodes::IsEdgeAlarm(ch.EdgeAlarm)) {
        if (ch.AlarmNotificationEmail)
            ch.StartEmailAlarm(0);
        if (ch.AlarmNotificationSMS)
            ch.StartSmsAlarm(0);
        DB().CloseError(ch.CHANNEL_ID, quint16(ch.EdgeAlarm), eventTime);
        ch.EdgeAlarm = 0;
    }
    ch.SetState(TLChannel::StateOk);
    const QString text = valueText(ch);
    if (IMonitorView *monitor = monitorOf(ch))
        monitor->ShowValue(ch.MonitorTile, text, monitor->ValueColor(), eventTime, text);
    ch.SetStatus(ch.ValueStatus(text));
}

void refreshViews(TLChannel &ch)
{
    RunContext *ctx = context();
    if (ctx && ctx->Charts) {
        ctx->Charts->AddPoint(&ch, ch.LastRequestTime, ch.Value);
        ctx->Charts->RefreshMainChartWindow(&ch);
    }
    if (!ch.GetNode())
        return;
    const TLDevice *device = ch.GetDevice();
    if (device && device->GetKind() == TLDevice::Kind::Demo) {
        const QString extra = device->MassRequest
            ? QString()
            : ValueTexts::LabelSeparator() + QString::number(ch.RequestInterval) + ValueTexts::LabelSeparator();
        ch.SetLabel(ch.NAME + extra + ch.StatusText);
    } else {
        ch.SetLabel(ch.NAME + ValueTexts::LabelSeparator() + ch.StatusText);
    }
}

// A measured value.
void processValue(TLChannel &ch, bool live, const QDateTime &eventTime, TLChannel::ValueSource source)
{
    if (!ch.ActiveCodes.isEmpty()) {
        if (live) {
            if (ch.AlarmNotificationEmail)
                ch.StartEmailAlarm(0);
            if (ch.AlarmNotificationSMS)
                ch.StartSmsAlarm(0);
        }
        DB().CloseErrorsBefore(ch.CHANNEL_ID, eventTime);
        ch.ActiveCodes.clear();
    }

    RunContext *ctx = context();
    IChannelFrameView *frame = live && ctx ? ctx->ChannelFrame : nullptr;
    const IChannelFrameView::Page page = frame ? frame->ShownPage(&ch) : IChannelFrameView::OtherPage;
    if (page == IChannelFrameView::ParamsPage)
        frame->SetLastRequest(ch.LastRequestTime);

    // The value counts as stored, and the frame shows it so, once the writer
    // has committed it (TLChannel::ApplyStored).
    if (ch.SaveToDB) {
        if (source == TLChannel::FromRecord)
            DB().AddLogValueOnce(ch.CHANNEL_ID, ch.LastRequestTime, ch.Value);
        else
            DB().AddLogValue(ch.CHANNEL_ID, ch.LastRequestTime, ch.Value);
    }

    if (!live)
        return;

    // Strict comparisons: a value on the edge, or not a number, is in range.
    if (ch.Value > double(ch.WORKING_RANGE_HI))
        enterEdgeAlarm(ch, AlarmCodes::HighEdge, ch.WORKING_RANGE_HI, eventTime);
    else if (ch.Value < double(ch.WORKING_RANGE_LO))
        enterEdgeAlarm(ch, AlarmCodes::LowEdge, ch.WORKING_RANGE_LO, eventTime);
    else
        inRange(ch, eventTime);

    refreshViews(ch);
}

} // namespace

QString ValueTexts::EdgeStatus(const TLChannel &channel, bool lower, double value)
{
    return edgeStatus(channel, lower ? AlarmCodes::LowEdge : AlarmCodes::HighEdge, value);
}

QString TLChannel::ValueStatus(const QString &valueText) const
{
    if (MEASURE_UNIT_DSCR.isEmpty())
        return QStringLiteral(": ") + valueText + QLatin1Char(' ') + MEASURE_UNIT;
    return QLatin1Char(' ') + MEASURE_UNIT_DSCR + QStringLiteral(": ") + valueText + QLatin1Char(' ') + MEASURE_UNIT;
}

void TLChannel::ApplyStored(const QHash<int, QDateTime> &latest)
{
    RunContext *ctx = context();
    IChannelFrameView *frame = ctx ? ctx->ChannelFrame : nullptr;
    for (TLChannel *ch : LiveChannels()) {
        const auto it = latest.constFind(ch->CHANNEL_ID);
        if (it == latest.cend() || !ch->SaveToDB)
            continue;
        if (!ch->LastSaveToDB.isValid() || ch->LastSaveToDB < it.value())
            ch->LastSaveToDB = it.value();
        const IChannelFrameView::Page page = frame ? frame->ShownPage(ch) : IChannelFrameView::OtherPage;
        if (page == IChannelFrameView::DataPage)
            frame->RefreshData(ch);
        else if (page == IChannelFrameView::ParamsPage)
            frame->SetLastSaveToDB(ch->LastSaveToDB);
    }
}

void TLChannel::ProcessValue(const quint16 *raw, bool live, const QDateTime &time, ValueSource source)
{
    LastRequestTime = time;
    if (!raw)
        return;

    const DDevice *description = Device ? Device->GetDescriptionModel() : nullptr;
    const Register *reg = description ? description->FindRegisterByRegId(RegisterAddress) : nullptr;
    if (!reg) {
        // Without its register the reading cannot be told from a code, nor
        // scaled: store nothing rather than a wrong value.
        AppLog::Write(QStringLiteral("Channel %1: register %2 is not in the device description; reading skipped.")
                          .arg(CHANNEL_ID)
                          .arg(RegisterAddress));
        return;
    }
    const DecodedValue decoded = ValueDecoder::Decode(raw, *reg);

    Retries = 0;

    // Live events happen now; a record from the past keeps its own time.
    const QDateTime eventTime = live ? LocalClock::Now() : time;

    // "Err.10" episodes last one reading each: every further one is new.
    if (!ActiveCodes.isEmpty() && ActiveCodes.last().toInt() == AlarmCodes::LastDeviceError) {
        DB().CloseError(CHANNEL_ID, quint16(AlarmCodes::LastDeviceError), eventTime);
        ActiveCodes.removeLast();
    }

    if (decoded.IsCode) {
        SetState(StateError);
        processCode(*this, decoded.Code, live, eventTime, source);
        return;
    }
    Value = decoded.Value;
    processValue(*this, live, eventTime, source);
}
