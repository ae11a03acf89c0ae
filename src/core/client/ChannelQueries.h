#pragma once

#include <QDateTime>
#include <QList>
#include <QString>
#include <QVariantList>
#include <QVector>

class TLChannel;
namespace fb { class Connection; class Transaction; }

// The views' queries of one channel, for TLChannel::SetQueryText: the SQL
// text with '?' markers and the values bound to them, never values written
// into the text.
struct ChannelQuery
{
    QString Text;
    QVariantList Params;

    // Sets the query on the channel (TLChannel::SetQueryText).
    void ApplyTo(TLChannel *channel) const;
};

namespace ChannelQueries {

// The stored values of the channel from `from` on, newest first; the columns
// are LOG_TIME and LOG_VALUE. The channel frame's data page and the status
// refresh run it.
ChannelQuery Measurements(int channelId, const QDateTime &from);

// The same for the channel's own view period: from now - PeriodDays() on.
ChannelQuery MeasurementsOfPeriod(const TLChannel &channel, const QDateTime &now = QDateTime::currentDateTime());

// Rows first .. first + count - 1 (counted from 0) of query, in its order:
// the data page fetches the stored values a page at a time.
ChannelQuery Page(const ChannelQuery &query, int first, int count);

// One stored value as Measurements gives it.
struct StoredValue
{
    QDateTime Time;  // as the views show a stored time (LocalClock::ViewTime)
    double Value = 0;
};

// Rows first .. first + count - 1 of a Measurements query, read on
// connection in transaction (a view's read off the GUI thread: on a big
// database the server may sort a long period first). Errors of the database
// are not caught (fb::Error).
QVector<StoredValue> ReadPage(fb::Connection &connection, fb::Transaction &transaction, const ChannelQuery &query,
                              int first, int count);

// The channel's open error episodes, newest first; the column is
// ERR_CODE_ID. An open episode is the channel's present state whenever it
// began, before the view window or inside it.
ChannelQuery OpenErrors(int channelId);

// The status of each of channelIds in one statement, a row per channel in
// no particular order: CHANNEL_ID, ERR_CODE_ID of its newest open episode
// (NULL when none), LOG_TIME and LOG_VALUE of its newest stored value from
// `from` on (NULL when none). Each channel's part is the single-channel
// query's first row, so it takes the newest-first indexes as they do.
ChannelQuery Statuses(const QList<int> &channelIds, const QDateTime &from);

// The ERR_CODES rows of the codes (every column: the table has one
// description, or one per language).
ChannelQuery ErrorDescriptions(const QList<int> &codes);

// The start of a view window of span days that ends at now.
QDateTime WindowStart(const QDateTime &now, double spanDays);

} // namespace ChannelQueries
