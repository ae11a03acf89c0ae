#include "ChannelDataModel.h"

#include "DisplayFormat.h"
#include "LanguageApply.h"

#include "client/StoredReadJob.h"
#include "storage/ReadWaitNote.h"
#include "storage/Database.h"

#include <QFont>

ChannelDataModel::ChannelDataModel(QObject *parent)
    : QAbstractTableModel(parent), m_job(new StoredReadJob(QStringLiteral("ChannelDataPage"), this))
{
    // A page the database could not give while it was away is read again.
    connect(&DB().Connections(), &ConnectionEvents::Restored, this, &ChannelDataModel::Reload);
    connect(m_job->WaitNote(), &ReadWaitNote::Changed, this, &ChannelDataModel::ServerWait);
}

// The job goes with its parent: a read under way is stopped, not waited for.
ChannelDataModel::~ChannelDataModel() = default;

void ChannelDataModel::SetTitles(const QString &time, const QString &value)
{
    m_timeTitle = time;
    m_valueTitle = value;
    emit headerDataChanged(Qt::Horizontal, 0, 1);
}

void ChannelDataModel::Open(const ChannelQuery &query)
{
    // The same channel again (new values came in; the start of its period
    // may have moved on with the clock): the rows shown stay until the new
    // page comes.
    const bool same = m_open && query.Text == m_query.Text && !query.Params.isEmpty() &&
                      !m_query.Params.isEmpty() && query.Params.first() == m_query.Params.first();
    m_query = query;
    if (same && m_reading == 0) {
        // The first page is being read: once more after it.
        m_reloadWanted = true;
        return;
    }
    if (!same) {
        // Another channel: nothing of the last one stays shown.
        beginResetModel();
        m_rows.clear();
        endResetModel();
    }
    m_open = true;
    m_reloadWanted = false;
    readPage(0);
}

void ChannelDataModel::Reload()
{
    if (m_open)
        Open(m_query);
}

void ChannelDataModel::Close()
{
    m_job->Cancel();
    m_reading = -1;
    m_reloadWanted = false;
    beginResetModel();
    m_open = false;
    m_atEnd = true;
    m_rows.clear();
    m_rows.squeeze();
    endResetModel();
}

bool ChannelDataModel::IsReading() const
{
    return m_reading >= 0;
}

bool ChannelDataModel::WaitRead(int timeoutMs)
{
    return m_job->Wait(timeoutMs);
}

bool ChannelDataModel::IsWaitingForServer() const
{
    return m_job->WaitNote()->IsWaiting();
}

void ChannelDataModel::readPage(int first)
{
    const AttachParams source = DB().Attachment();
    if (m_query.Text.isEmpty() || source.Path.isEmpty()) {
        m_job->Cancel();
        m_reading = -1;
        pageRead(first, {}, false);
        return;
    }
    m_reading = first;
    auto page = std::make_shared<QVector<Row>>();
    const ChannelQuery query = m_query;
    m_job->Start(
        source,
        [page, query, first](fb::Connection &connection, fb::Transaction &transaction) {
            *page = ChannelQueries::ReadPage(connection, transaction, query, first, PageRows);
        },
        [this, page, first](const StoredReadOutcome &outcome) {
            m_reading = -1;
            pageRead(first, *page, outcome.Ok);
            // A reader notices a lost server only by asking; the storage then
            // attaches again on its own and tells the views when it is back.
            if (!outcome.Ok)
                DB().CheckConnection();
        });
}

void ChannelDataModel::pageRead(int first, const QVector<Row> &page, bool ok)
{
    if (!m_open)
        return;
    if (first == 0) {
        if (ok) {
            beginResetModel();
            m_rows = page;
            m_atEnd = page.size() < PageRows;
            endResetModel();
        } else {
            // Nothing more is asked of a database that cannot be read; the
            // rows shown stay.
            m_atEnd = true;
        }
    } else if (ok && !page.isEmpty() && first == m_rows.size()) {
        m_atEnd = page.size() < PageRows;
        beginInsertRows(QModelIndex(), int(m_rows.size()), int(m_rows.size() + page.size()) - 1);
        m_rows += page;
        endInsertRows();
    } else {
        m_atEnd = true;
    }
    emit PageRead(ok);
    if (m_reloadWanted && m_open) {
        m_reloadWanted = false;
        readPage(0);
    }
}

int ChannelDataModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_rows.size());
}

int ChannelDataModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : 2;
}

QVariant ChannelDataModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= m_rows.size())
        return {};
    const Row &row = m_rows.at(index.row());
    switch (role) {
    case Qt::DisplayRole:
        return index.column() == 0 ? QVariant(DisplayFormat::DateTime(row.Time, InterfaceLocale()))
                                   : QVariant(DisplayFormat::Plain(InterfaceLocale()).toString(row.Value, 'g', 10));
    case Qt::EditRole:
        return index.column() == 0 ? QVariant(row.Time) : QVariant(row.Value);
    case Qt::TextAlignmentRole:
        return index.column() == 0 ? int(Qt::AlignCenter) : int(Qt::AlignRight | Qt::AlignVCenter);
    case Qt::FontRole: {
        QFont bold;
        bold.setBold(true);
        return bold;
    }
    default:
        return {};
    }
}

QVariant ChannelDataModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return QAbstractTableModel::headerData(section, orientation, role);
    return section == 0 ? m_timeTitle : m_valueTitle;
}

bool ChannelDataModel::canFetchMore(const QModelIndex &parent) const
{
    return !parent.isValid() && m_open && !m_atEnd;
}

void ChannelDataModel::fetchMore(const QModelIndex &parent)
{
    // The grid asks again as it scrolls; one page at a time.
    if (!canFetchMore(parent) || IsReading())
        return;
    readPage(int(m_rows.size()));
}
