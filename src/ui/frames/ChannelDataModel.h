#pragma once

#include "client/ChannelQueries.h"

#include <QAbstractTableModel>
#include <QDateTime>
#include <QVector>

// The stored values of one channel over its view period, newest first, for
// the channel frame's data page: two columns (LOG_TIME, LOG_VALUE), fetched
// from the measurement database a page at a time as the grid scrolls, so a
// long period never loads at once. Closed, it holds nothing.
class ChannelDataModel : public QAbstractTableModel
{
    Q_OBJECT
public:
    static constexpr int PageRows = 500;

    explicit ChannelDataModel(QObject *parent = nullptr);

    // Runs query (its first page); Close drops every row.
    void Open(const ChannelQuery &query);
    void Close();
    bool IsOpen() const { return m_open; }
    // The same query again from its first page (new values came in).
    void Reload();

    void SetTitles(const QString &time, const QString &value);

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    bool canFetchMore(const QModelIndex &parent) const override;
    void fetchMore(const QModelIndex &parent) override;

private:
    using Row = ChannelQueries::StoredValue;
    // Reads one page from first on; false when the read failed.
    bool readPage(int first, QVector<Row> &out) const;

    ChannelQuery m_query;
    QVector<Row> m_rows;
    bool m_open = false;
    bool m_atEnd = true;
    QString m_timeTitle;
    QString m_valueTitle;
};
