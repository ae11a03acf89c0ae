#pragma once

#include "client/ChannelQueries.h"

#include <QAbstractTableModel>
#include <QDateTime>
#include <QVector>

class StoredReadJob;

// The stored values of one channel over its view period, newest first, for
// the channel frame's data page: two columns (LOG_TIME, LOG_VALUE), fetched
// from the measurement database a page at a time as the grid scrolls, so a
// long period never loads at once. Closed, it holds nothing.
//
// The pages are read off the GUI thread (StoredReadJob): on a big database
// the server may sort a channel's whole period before its first row, and the
// window stays live meanwhile. A page arrives when it is read; the rows
// shown stay until the page that replaces them has come. A reload asked
// while the first page is being read (new values were stored) is run once
// that read is over, so a read longer than the stores' pace is never
// started again before it ends. When the main connection comes back after a
// loss, the page is read again. A read that waits for the server for a few
// seconds is said (ServerWait), a wait for a link that no longer answers
// too: another channel's page is read on an attachment of its own then.
class ChannelDataModel : public QAbstractTableModel
{
    Q_OBJECT
public:
    static constexpr int PageRows = 500;

    explicit ChannelDataModel(QObject *parent = nullptr);
    ~ChannelDataModel() override;

    // Runs query (its first page); Close drops every row.
    void Open(const ChannelQuery &query);
    void Close();
    bool IsOpen() const { return m_open; }
    // The same query again from its first page (new values came in, or the
    // database is back).
    void Reload();
    // A page is being read.
    bool IsReading() const;
    // Serves events until no page is being read or timeoutMs passed (tests).
    bool WaitRead(int timeoutMs);
    // The page being read has waited for the server a few seconds.
    bool IsWaitingForServer() const;

    void SetTitles(const QString &time, const QString &value);

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    bool canFetchMore(const QModelIndex &parent) const override;
    void fetchMore(const QModelIndex &parent) override;

signals:
    // A page read came in (ok false: it failed and the rows stay as they were).
    void PageRead(bool ok);
    // The page being read waits for the server (true), or no longer.
    void ServerWait(bool waiting);

private:
    using Row = ChannelQueries::StoredValue;
    // Asks for the page from first on.
    void readPage(int first);
    void pageRead(int first, const QVector<Row> &page, bool ok);

    StoredReadJob *m_job;
    ChannelQuery m_query;
    QVector<Row> m_rows;
    bool m_open = false;
    bool m_atEnd = true;
    int m_reading = -1;          // first row of the page being read; -1: none
    bool m_reloadWanted = false; // a reload waits for the first page's read
    QString m_timeTitle;
    QString m_valueTitle;
};
