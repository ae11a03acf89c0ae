/*
 * Builds the SQL text and bound values for the channel views: stored values since a start time,
 * their paging, open error episodes, a batched status query for many channels, and error
 * descriptions. Page wraps any of these queries with a row range, and ReadPage runs a paged
 * Measurements query and converts its rows. WindowStart turns a span of days into the start time
 * that Measurements and Statuses take.
 */
#include "ChannelQueries.h"

#include "model/TLChannel.h"

#include "LocalClock.h"
#include "fb/Statement.h"
#include "fb/Transaction.h"

#include <algorithm>
#include <cmath>

void ChannelQuery::ApplyTo(TLChannel *channel) const
{
    if (channel)
        channel->SetQueryText(Text, Params);
}

namespace ChannelQueries {

ChannelQuery Measurements(int channelId, const QDateTime &from)
{
    return {QStringLiteral("SELECT LOG_TIME, LOG_VALUE FROM LOG WHERE CHANNEL_ID=? AND LOG_TIME>=?"
                           " ORDER BY LOG_TIME DESC"),
            {channelId, from}};
}

ChannelQuery MeasurementsOfPeriod(const TLChannel &channel, const QDateTime &now)
{
    return Measurements(channel.CHANNEL_ID, WindowStart(now, channel.PeriodDays()));
}

ChannelQuery Page(const ChannelQuery &query, int first, int count)
{
    ChannelQuery page = query;
    // The row range is 1-based and inclusive, so first 20 with count 10 gives ROWS 21 TO 30; a
    // negative first counts as 0 and a count below 1 as 1, so first -3 with count 0 gives ROWS 1
    // TO 1.
    page.Text += QStringLiteral(" ROWS ? TO ?");
    page.Params << std::max(first, 0) + 1 << std::max(first, 0) + std::max(count, 1);
    return page;
}

QVector<StoredValue> ReadPage(fb::Connection &connection, fb::Transaction &tx, const ChannelQuery &query, int first,
                              int count)
{
    const ChannelQuery page = Page(query, first, count);
    fb::Statement statement(connection, tx, page.Text);
    statement.execute(tx, page.Params);
    QVector<StoredValue> rows;
    while (statement.next())
        rows.push_back({LocalClock::ViewTime(statement.value(0).toDateTime()), statement.value(1).toDouble()});
    return rows;
}

ChannelQuery OpenErrors(int channelId)
{
    return {QStringLiteral("SELECT ERR_CODE_ID FROM ERRORS_LOG WHERE CHANNEL_ID=? AND ERR_END IS NULL"
                           " ORDER BY ERR_START DESC"),
            {channelId}};
}

ChannelQuery Statuses(const QList<int> &channelIds, const QDateTime &from)
{
    ChannelQuery query;
    // An empty list leaves both the text and the parameters empty.
    for (int id : channelIds) {
        if (!query.Text.isEmpty())
            query.Text += QStringLiteral(" UNION ALL ");
        query.Text += QStringLiteral(
            "SELECT CAST(? AS INTEGER) AS CHANNEL_ID,"
            " (SELECT FIRST 1 E.ERR_CODE_ID FROM ERRORS_LOG E WHERE E.CHANNEL_ID=? AND E.ERR_END IS NULL"
            " ORDER BY E.ERR_START DESC) AS ERR_CODE_ID,"
            " L.LOG_TIME, L.LOG_VALUE"
            " FROM RDB$DATABASE LEFT JOIN (SELECT FIRST 1 LOG_TIME, LOG_VALUE FROM LOG"
            " WHERE CHANNEL_ID=? AND LOG_TIME>=? ORDER BY LOG_TIME DESC) L ON 1=1");
        // Four values per channel, in marker order: the selected id, the episode id, the value id,
        // then the start time.
        query.Params << id << id << id << from;
    }
    return query;
}

ChannelQuery ErrorDescriptions(const QList<int> &codes)
{
    ChannelQuery query{QStringLiteral("SELECT * FROM ERR_CODES WHERE ERR_CODE IN ("), {}};
    for (qsizetype i = 0; i < codes.size(); ++i) {
        query.Text += i == 0 ? QStringLiteral("?") : QStringLiteral(",?");
        query.Params << codes.at(i);
    }
    query.Text += QLatin1Char(')');
    return query;
}

QDateTime WindowStart(const QDateTime &now, double spanDays)
{
    // A negative or non-finite span counts as 0, so the window starts at now itself.
    if (!std::isfinite(spanDays) || spanDays < 0)
        spanDays = 0;
    // A span beyond any stored data must not overflow the arithmetic.
    spanDays = std::min(spanDays, 1e6);
    // Whole milliseconds: the database keeps a tenth of a millisecond at best.
    return now.addMSecs(-qint64(std::llround(spanDays * 86400000.0)));
}

} // namespace ChannelQueries
