#include "ChannelDataModel.h"

#include "DisplayFormat.h"
#include "LanguageApply.h"

#include "fb/Error.h"

#include <QFont>

ChannelDataModel::ChannelDataModel(QObject *parent) : QAbstractTableModel(parent) {}

void ChannelDataModel::SetTitles(const QString &time, const QString &value)
{
    m_timeTitle = time;
    m_valueTitle = value;
    emit headerDataChanged(Qt::Horizontal, 0, 1);
}

void ChannelDataModel::Open(const ChannelQuery &query)
{
    beginResetModel();
    m_query = query;
    m_open = true;
    m_rows.clear();
    QVector<Row> page;
    const bool read = readPage(0, page);
    m_rows = page;
    m_atEnd = !read || page.size() < PageRows;
    endResetModel();
}

void ChannelDataModel::Reload()
{
    if (m_open)
        Open(m_query);
}

void ChannelDataModel::Close()
{
    beginResetModel();
    m_open = false;
    m_atEnd = true;
    m_rows.clear();
    m_rows.squeeze();
    endResetModel();
}

bool ChannelDataModel::readPage(int first, QVector<Row> &out) const
{
    out.clear();
    if (m_query.Text.isEmpty())
        return false;
    try {
        out = ChannelQueries::ReadPage(m_query, first, PageRows);
        return true;
    } catch (const fb::Error &) {
        // Nothing to show from a database that cannot be read.
        return false;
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
    if (!canFetchMore(parent))
        return;
    QVector<Row> page;
    if (!readPage(int(m_rows.size()), page) || page.isEmpty()) {
        m_atEnd = true;
        return;
    }
    m_atEnd = page.size() < PageRows;
    beginInsertRows(QModelIndex(), int(m_rows.size()), int(m_rows.size() + page.size()) - 1);
    m_rows += page;
    endInsertRows();
}
