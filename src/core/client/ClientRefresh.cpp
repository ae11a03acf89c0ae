#include "ClientRefresh.h"

#include "ChannelQueries.h"
#include "ChannelStatus.h"
#include "MonitorText.h"
#include "ShownChannels.h"

#include "Globals.h"
#include "JobThread.h"
#include "model/RunContext.h"
#include "model/TLChannel.h"
#include "model/TLDevice.h"
#include "model/TreeNode.h"
#include "model/ViewInterfaces.h"
#include "storage/Database.h"

#include <QSet>
#include <QTimer>

#include <algorithm>

namespace {

constexpr int DefaultIntervalMs = 10000;
// Channels applied per turn of the event loop: a network's worth of tiles
// and labels never holds the window in one piece.
constexpr qsizetype kChannelsPerTurn = 32;

// What the tree label of a channel says in client mode after its name: what
// the database says of it.
QString clientState(const TLChannel &channel, const ChannelStatus::Result &status, double rowCount)
{
    QString state;
    if (status.Code != 0) {
        state = status.TileText;
        if (!status.Hint.isEmpty())
            state += QStringLiteral(": ") + status.Hint;
    } else {
        state = status.ValueText;
        const QString unit = channel.GetUnit().trimmed();
        if (rowCount > 0 && !MonitorText::IsStateQuantity(channel.GetQuantity()) && !unit.isEmpty())
            state += QLatin1Char(' ') + unit;
    }
    return state;
}

QString channelOffText()
{
    return LangText(QStringLiteral("ZavTlac"), QStringLiteral("MsgChannelOff"), QStringLiteral("Выключен"));
}

// The same reading decided again in the interface language of now, from
// the descriptions the read brought along.
ChannelStatus::Result decideAgain(ChannelStatus::Input in, const ErrorTexts &texts)
{
    in.ChannelOffText = channelOffText();
    in.ErrorText = in.Code != 0 ? texts.Pick(TLChannel::ErrorTextSuffix()) : QString();
    return ChannelStatus::Decide(in);
}

} // namespace

ClientRefresh::ClientRefresh(RunContext &run, QTimer *timer, QObject *parent)
    : QObject(parent), m_run(run), m_timer(timer), m_job(new ClientReadJob(this))
{
    if (!m_timer) {
        m_timer = new QTimer(this);
        m_timer->setInterval(DefaultIntervalMs);
    }
    m_timer->stop();
    connect(m_timer, &QTimer::timeout, this, &ClientRefresh::TimerRefreshSeriesTimer);
    connect(m_job, &ClientReadJob::Finished, this, &ClientRefresh::readFinished);
}

ClientRefresh::~ClientRefresh()
{
    if (m_timer)
        m_timer->stop();
    // m_job goes with its parent: a read under way is stopped, not waited for.
}

void ClientRefresh::RefreshMonitorChannel(int level, TLChannel *channel, const ClientViewState &view)
{
    if (channel)
        refresh(level, {channel}, view);
}

void ClientRefresh::RefreshShownChannels(TreeNode *selected, const ClientViewState &view)
{
    if (!selected)
        return;
    QList<TLChannel *> channels;
    for (TLChannel *channel : ShownChannels::ForRefresh(selected, &m_run, view.MonitorShown, view.ChartShown))
        if (channel)
            channels.append(channel);
    refresh(selected->Level(), channels, view);
}

void ClientRefresh::refresh(int level, const QList<TLChannel *> &channels, const ClientViewState &view)
{
    const QDateTime from = ChannelQueries::WindowStart(QDateTime::currentDateTime(), view.ViewSpan);
    Asked asked;
    asked.Level = level;
    asked.View = view;
    QList<int> ids;
    QSet<int> seen;
    QList<TLChannel *> charted;
    for (TLChannel *channel : channels) {
        // The monitor's part reads the newest value and the open episode; in
        // client mode the channel's tree label shows the same.
        if (view.MonitorShown && ShownChannels::MonitorFlag(*channel, level)) {
            const ChannelQuery query = ChannelQueries::Measurements(channel->CHANNEL_ID, from);
            query.ApplyTo(channel);
            asked.Channels.append(channel);
            asked.Readings.append(channel->LastRequestTime);
            // A channel without a query (a device not in the database) is
            // shown as one with nothing stored.
            if (!channel->GetQueryText().isEmpty() && !seen.contains(channel->CHANNEL_ID)) {
                seen.insert(channel->CHANNEL_ID);
                ids.append(channel->CHANNEL_ID);
            }
        }
        // The chart is read even with the monitor hidden: in client mode it
        // would otherwise never move.
        if (view.ChartShown && m_chart && (level == 3 || ShownChannels::ChartFlag(*channel, level)) &&
            m_chart->HasSeries(channel))
            charted.append(channel);
    }
    // One fill for all of them: their rows arrive one channel after another.
    if (!charted.isEmpty())
        m_chart->FillStoredRows(charted, view.ViewSpan);

    // Whatever was read or applied for an earlier selection is not shown.
    m_applying.reset();
    if (asked.Channels.isEmpty()) {
        m_job->Cancel();
        m_asked.reset();
        return;
    }
    asked.Ticket = m_job->Start(m_source ? *m_source : DB().Attachment(), ids, from);
    m_asked = std::move(asked);
}

void ClientRefresh::readFinished(const ClientReadResult &result)
{
    if (!m_asked || m_asked->Ticket != result.Ticket)
        return;
    Applying a;
    a.What = std::move(*m_asked);
    m_asked.reset();
    a.Result = result;
    for (const ChannelReading &r : result.Channels)
        a.ById.insert(r.ChannelId, r);
    a.LanguageSuffix = TLChannel::ErrorTextSuffix();
    m_applying = std::move(a);
    // A reader notices a lost server only by asking; the storage then
    // re-attaches on its own and the next cycles read again.
    if (!result.Ok)
        DB().CheckConnection();
    applySlice(result.Ticket);
}

void ClientRefresh::applySlice(quint64 ticket)
{
    if (!m_applying || m_applying->What.Ticket != ticket)
        return;
    Applying &a = *m_applying;
    const QSet<TLChannel *> &alive = TLChannel::LiveChannels();
    for (qsizetype n = 0; n < kChannelsPerTurn && a.Next < a.What.Channels.size(); ++n) {
        const qsizetype at = a.Next++;
        TLChannel *channel = a.What.Channels.at(at);
        // A channel deleted while its status was read is not there to show it.
        if (alive.contains(channel))
            applyChannel(a, channel, a.What.Readings.at(at));
    }
    if (a.Next < a.What.Channels.size()) {
        QTimer::singleShot(0, this, [this, ticket] { applySlice(ticket); });
        return;
    }
    m_applying.reset();
    emit Refreshed();
}

void ClientRefresh::applyChannel(const Applying &a, TLChannel *channel, const QDateTime &readingWhenAsked)
{
    const int level = a.What.Level;
    const ClientViewState &view = a.What.View;
    const QDateTime now = QDateTime::currentDateTime();
    // A failed read leaves nothing of an earlier one behind: no stale
    // episode, no stale value.
    const ChannelReading reading = a.ById.value(channel->CHANNEL_ID);
    channel->LastErrorCode = reading.ErrorCode;
    channel->LastErrorRows = reading.ErrorCode != 0 ? 1 : 0;
    channel->LastRowCount = reading.HasValue ? 1 : 0;
    channel->LastValueDB = reading.HasValue ? reading.LastValue : 0;
    channel->LastTimeDB = reading.HasValue ? reading.LastTime : QDateTime();

    ChannelStatus::Input in;
    in.Code = ChannelStatus::TranslateCode(channel->LastErrorCode);
    const ErrorTexts texts = a.Result.Texts.value(in.Code);
    in.ErrorText = in.Code != 0 ? texts.Pick(a.LanguageSuffix) : QString();
    in.RowCount = channel->LastRowCount;
    in.LastValue = channel->LastValueDB;
    in.LastTime = channel->LastTimeDB;
    in.Quantity = channel->GetQuantity();
    in.OnLevel = channel->ACCURACY;
    in.OffLevel = channel->DIGITIZATION;
    const TLDevice *device = channel->GetDevice();
    in.Stopped = !m_run.IsPollingOn() || (device && !device->DoRequest);
    in.ChannelOffText = channelOffText();
    in.Now = now;
    const ChannelStatus::Result status = ChannelStatus::Decide(in);

    // Polling may have shown a reading on the tile while the database was
    // read: the tile keeps the fresher one.
    const bool readSince = channel->LastRequestTime != readingWhenAsked;
    if (view.MonitorShown && m_run.Monitor && !channel->Hide && channel->MonitorTile >= 0 &&
        ShownChannels::MonitorFlag(*channel, level) && !readSince) {
        m_run.Monitor->ShowValue(channel->MonitorTile, status.ShownText(), status.Colour,
                                 status.ShownTime(now, channel->LastTimeDB), status.ShownHint());
        channel->SetTileSpoken(status.ShownText(), status.ShownHint(), [in, texts] {
            const ChannelStatus::Result again = decideAgain(in, texts);
            return std::make_pair(again.ShownText(), again.ShownHint());
        });
    }
    if (m_run.ClientMode) {
        const QString state = clientState(*channel, status, in.RowCount);
        channel->SetLabel(channel->GetName() + LabelSeparator() + state);
        channel->SetClientState(state, [channel, in, texts] {
            return clientState(*channel, decideAgain(in, texts), in.RowCount);
        });
    }
}

bool ClientRefresh::IsBusy() const
{
    return m_applying.has_value() || (m_asked.has_value() && m_job->IsBusy());
}

bool ClientRefresh::Wait(int timeoutMs)
{
    return JobThread::ServeWhile([this] { return IsBusy(); }, timeoutMs);
}

bool ClientRefresh::IsClientMode() const
{
    return m_run.ClientMode;
}

void ClientRefresh::SetClientMode(bool on)
{
    setClientMode(on);
}

void ClientRefresh::SetInterval(int seconds)
{
    if (m_timer)
        m_timer->setInterval(std::max(seconds, 1) * 1000);
}

int ClientRefresh::Interval() const
{
    return m_timer ? m_timer->interval() / 1000 : 0;
}

void ClientRefresh::StartRefresh()
{
    TimerRefreshSeriesTimer();
    setActive(true);
}

void ClientRefresh::StopRefresh()
{
    setActive(false);
}

bool ClientRefresh::NOffLineClick()
{
    const bool active = !IsRefreshActive();
    setActive(active);
    setClientMode(active);
    return active;
}

bool ClientRefresh::IsRefreshActive() const
{
    return m_timer && m_timer->isActive();
}

void ClientRefresh::TimerRefreshSeriesTimer()
{
    if (m_inTick || !m_host || !m_timer)
        return;
    // The refresh before is still being read: this tick is skipped rather
    // than queue another behind a slow server.
    if (IsBusy())
        return;
    TreeNode *node = m_host->SelectedNode();
    if (!node)
        node = m_host->SelectFirstVisibleNode();
    if (!node)
        return;

    m_inTick = true;
    m_host->DevicesListChange(node);
    m_inTick = false;
    // Client mode switched off meanwhile: this was the last cycle.
    if (!m_run.ClientMode && m_timer->isActive()) {
        m_timer->stop();
        emit RefreshActiveChanged(false);
    }
}

void ClientRefresh::setActive(bool active)
{
    if (!m_timer || m_timer->isActive() == active)
        return;
    if (active)
        m_timer->start();
    else
        m_timer->stop();
    emit RefreshActiveChanged(active);
}

void ClientRefresh::setClientMode(bool on)
{
    if (m_run.ClientMode == on)
        return;
    m_run.ClientMode = on;
    emit ClientModeChanged(on);
}
