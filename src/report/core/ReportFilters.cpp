#include "ReportFilters.h"

#include "LocalClock.h"

#include <QStringList>

QString ReportChannel::Text() const
{
    return QString::number(DEV_CHANNEL) + QStringLiteral(" - ") + NAME;
}

QString ReportFilters::IsoText(const QDateTime &time)
{
    // The clock time as given, also one of the hour summer time skips.
    return LocalClock::Wall(time).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

void ReportFilters::BuildFilters(const QList<ReportChannel> &channels, const QDateTime &from,
                                 const QDateTime &to)
{
    QStringList entries;
    CheckedChannelPositions.clear();
    CheckedChannelIds.clear();
    for (int i = 0; i < channels.size(); ++i) {
        if (!channels[i].Checked)
            continue;
        entries << QStringLiteral("CHANNEL_IDX=") + QString::number(channels[i].CHANNEL_IDX);
        CheckedChannelPositions << i;
        CheckedChannelIds << channels[i].CHANNEL_IDX;
    }
    ChannelIdList = entries.join(QLatin1Char('|'));
    // No channel: a condition that no row meets, so a report never shows
    // channels the operator did not pick.
    ChannelFilter = entries.isEmpty() ? QStringLiteral(" AND (1=0)")
                                      : QStringLiteral(" AND (") + entries.join(QStringLiteral(" OR ")) + QLatin1Char(')');

    From = from;
    To = to;
    const QString f = IsoText(from), t = IsoText(to);
    LogPeriodFilter = QStringLiteral(" AND (LOG_TIME >= '%1' AND LOG_TIME <= '%2')").arg(f, t);
    // Alarm episodes that overlap the period: begun by its end and ended at
    // its start or later, or still open. One begun after the period is not
    // of it, open or not.
    ErrorPeriodFilter = QStringLiteral(" AND (ERR_START <= '%1' AND (ERR_END >= '%2' OR ERR_END IS NULL))").arg(t, f);
}

QString ReportFilters::CheckedPositionsText() const
{
    QStringList parts;
    for (int p : CheckedChannelPositions)
        parts << QString::number(p);
    return parts.join(QLatin1Char('|'));
}

QString ReportFilters::BoundChannelCondition(const QString &column) const
{
    if (CheckedChannelIds.isEmpty())
        return QStringLiteral("1=0");
    QStringList parts;
    for (qsizetype i = 0; i < CheckedChannelIds.size(); ++i)
        parts << column + QStringLiteral("=?");
    return QLatin1Char('(') + parts.join(QStringLiteral(" OR ")) + QLatin1Char(')');
}
