#pragma once

#include <QDateTime>
#include <QLocale>
#include <QList>
#include <QString>

// One channel of the chosen device as the report form lists it. The item keeps
// its CHANNEL_IDX, so two channels sharing a DEV_CHANNEL both count and the
// item text is never parsed back.
struct ReportChannel
{
    int CHANNEL_IDX = 0;
    int DEV_CHANNEL = 0;
    QString NAME;
    bool Checked = true;

    // "<DEV_CHANNEL> - <NAME>"
    QString Text() const;
};

// The SQL fragments and lists handed to report templates, built from the
// checked channels and the period.
//
// Period bounds are ISO text 'YYYY-MM-DD HH:MM:SS', which Firebird reads
// whatever the desktop's regional format. With no channel checked the channel
// filter matches no row (rather than keeping a filter of another device).
class ReportFilters
{
public:
    void BuildFilters(const QList<ReportChannel> &channels, const QDateTime &from, const QDateTime &to);

    QString ChannelFilter;               // " AND (CHANNEL_IDX=12 OR CHANNEL_IDX=13)"
    QString ChannelIdList;               // "CHANNEL_IDX=12|CHANNEL_IDX=13"
    QList<int> CheckedChannelPositions;  // zero-based positions in the list
    QList<int> CheckedChannelIds;        // their CHANNEL_IDX, in list order
    QString LogPeriodFilter;
    QString ErrorPeriodFilter;
    QDateTime From;
    QDateTime To;
    // The interface language's locale: the period's dates in the report read
    // as the rest of the screen does.
    QLocale DateLocale;

    // The period bound as the fragments carry it.
    static QString IsoText(const QDateTime &time);
    // Positions joined by "|" (the template variable _slC_num).
    QString CheckedPositionsText() const;
    // The channel condition with one '?' per checked channel, for the program's
    // own queries, which bind the ids ("" never: no channel gives "1=0").
    QString BoundChannelCondition(const QString &column) const;
};
