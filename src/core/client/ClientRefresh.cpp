#include "ClientRefresh.h"

#include "ChannelQueries.h"
#include "ChannelStatus.h"
#include "MonitorText.h"
#include "ShownChannels.h"

#include "Globals.h"
#include "fb/Error.h"
#include "fb/Statement.h"
#include "fb/Transaction.h"
#include "model/ReadScope.h"
#include "model/RunContext.h"
#include "model/TLChannel.h"
#include "model/TLDevice.h"
#include "model/TreeNode.h"
#include "model/ViewInterfaces.h"
#include "storage/Database.h"

#include <QTimer>

#include <algorithm>

namespace {

constexpr int DefaultIntervalMs = 10000;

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

QString errorTextOf(const TLChannel &channel, int code)
{
    if (code == 0)
        return QString();
    try {
        return channel.GetErrorText(code).trimmed();
    } catch (const fb::Error &) {
        return QString(); // no description to show; the code's tile text still tells
    }
}

// The same reading decided again in the interface language of now.
ChannelStatus::Result decideAgain(const TLChannel &channel, ChannelStatus::Input in)
{
    in.ChannelOffText = channelOffText();
    in.ErrorText = errorTextOf(channel, in.Code);
    return ChannelStatus::Decide(in);
}

} // namespace

ClientRefresh::ClientRefresh(RunContext &run, QTimer *timer, QObject *parent)
    : QObject(parent), m_run(run), m_timer(timer)
{
    if (!m_timer) {
        m_timer = new QTimer(this);
        m_timer->setInterval(DefaultIntervalMs);
    }
    m_timer->stop();
    connect(m_timer, &QTimer::timeout, this, &ClientRefresh::TimerRefreshSeriesTimer);
}

ClientRefresh::~ClientRefresh()
{
    if (m_timer)
        m_timer->stop();
}

void ClientRefresh::RefreshMonitorChannel(int level, TLChannel *channel, const ClientViewState &view)
{
    if (refreshChannel(level, channel, view))
        m_chart->FillStoredRows({channel}, view.ViewSpan);
}

bool ClientRefresh::refreshChannel(int level, TLChannel *channel, const ClientViewState &view)
{
    if (!channel)
        return false;
    const bool clientMode = m_run.ClientMode;
    const QDateTime now = QDateTime::currentDateTime();

    // The monitor's part reads the newest value and the open episode; in
    // client mode the channel's tree label shows the same.
    if (view.MonitorShown && ShownChannels::MonitorFlag(*channel, level)) {
        // A query that fails must not leave the previous read's episode behind.
        channel->LastErrorCode = 0;
        channel->LastErrorRows = 0;
        ChannelQueries::OpenErrors(channel->CHANNEL_ID).ApplyTo(channel);
        channel->LoadLastErrorCode();

        ChannelStatus::Input in;
        in.Code = ChannelStatus::TranslateCode(channel->LastErrorCode);
        in.ErrorText = errorTextOf(*channel, in.Code);

        ChannelQueries::Measurements(channel->CHANNEL_ID, ChannelQueries::WindowStart(now, view.ViewSpan))
            .ApplyTo(channel);
        channel->LoadLastDbValue();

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

        if (view.MonitorShown && m_run.Monitor && !channel->Hide && channel->MonitorTile >= 0 &&
            ShownChannels::MonitorFlag(*channel, level)) {
            m_run.Monitor->ShowValue(channel->MonitorTile, status.ShownText(), status.Colour,
                                     status.ShownTime(now, channel->LastTimeDB), status.ShownHint());
            channel->SetTileSpoken(status.ShownText(), status.ShownHint(), [channel, in] {
                const ChannelStatus::Result again = decideAgain(*channel, in);
                return std::make_pair(again.ShownText(), again.ShownHint());
            });
        }
        if (clientMode) {
            const QString state = clientState(*channel, status, in.RowCount);
            channel->SetLabel(channel->GetName() + LabelSeparator() + state);
            channel->SetClientState(state, [channel, in] {
                return clientState(*channel, decideAgain(*channel, in), in.RowCount);
            });
        }
    }

    // The chart is read even with the monitor hidden: in client mode it
    // would otherwise never move.
    return view.ChartShown && m_chart && (level == 3 || ShownChannels::ChartFlag(*channel, level)) &&
           m_chart->HasSeries(channel);
}

void ClientRefresh::RefreshShownChannels(TreeNode *selected, const ClientViewState &view)
{
    if (!selected)
        return;
    const int level = selected->Level();
    QList<TLChannel *> charted;
    for (TLChannel *channel : ShownChannels::ForRefresh(selected, &m_run, view.MonitorShown, view.ChartShown))
        if (refreshChannel(level, channel, view))
            charted.append(channel);
    // One fill for all of them: their rows arrive one channel after another.
    if (!charted.isEmpty())
        m_chart->FillStoredRows(charted, view.ViewSpan);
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
    TreeNode *node = m_host->SelectedNode();
    if (!node)
        node = m_host->SelectFirstVisibleNode();
    if (!node)
        return;

    const bool wasActive = m_timer->isActive();
    m_inTick = true;
    m_timer->stop();
    // A reader notices a lost server only by asking; the storage then
    // re-attaches on its own and the next cycles read again.
    DB().CheckConnection();
    m_host->DevicesListChange(node);
    m_inTick = false;
    if (m_run.ClientMode)
        m_timer->start();
    if (m_timer->isActive() != wasActive)
        emit RefreshActiveChanged(m_timer->isActive());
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
