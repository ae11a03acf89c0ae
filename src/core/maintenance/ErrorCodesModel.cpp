#include "ErrorCodesModel.h"

#include "AppLog.h"
#include "fb/Connection.h"
#include "fb/Error.h"
#include "fb/Statement.h"
#include "fb/Transaction.h"

namespace {
const QStringList kWords = {QStringLiteral("concurrency"), QStringLiteral("wait")};
}

ErrorCodesModel::ErrorCodesModel(QObject *parent) : QAbstractTableModel(parent)
{
    m_titles[0] = QStringLiteral("ERR_CODE");
    m_titles[1] = QStringLiteral("DESCRIPTION");
}

QString ErrorCodesModel::Suffix(int columnCount, const QString &language)
{
    if (columnCount <= 2)
        return QString();
    if (language == QStringLiteral("Русский"))
        return QStringLiteral("_RU");
    if (language == QStringLiteral("Український"))
        return QStringLiteral("_UA");
    return QStringLiteral("_EN");
}

bool ErrorCodesModel::Open(fb::Connection &connection, const QString &language, QString *error)
{
    Close();
    QVector<Row> rows;
    QString suffix;
    try {
        fb::Transaction tx(connection, kWords);
        tx.start();
        fb::Statement probe(connection, tx, QStringLiteral("SELECT * FROM ERR_CODES WHERE ERR_CODE=0"));
        suffix = Suffix(probe.columnCount(), language);
        probe.close();
        // The suffix is one of three fixed texts, never outside input.
        fb::Statement read(connection, tx,
                           QStringLiteral("SELECT ERR_CODE, DESCRIPTION%1 FROM ERR_CODES ORDER BY ERR_CODE").arg(suffix));
        read.execute(tx);
        while (read.next())
            rows.append({read.value(0).toInt(), read.isNull(1) ? QString() : read.value(1).toString()});
        tx.commit();
    } catch (const fb::Error &e) {
        if (error)
            *error = e.message();
        AppLog::Write(QStringLiteral("Reading the error codes failed: ") + e.message());
        return false;
    }
    beginResetModel();
    m_connection = &connection;
    m_suffix = suffix;
    m_rows = rows;
    endResetModel();
    return true;
}

void ErrorCodesModel::Close()
{
    beginResetModel();
    m_connection = nullptr;
    m_rows.clear();
    endResetModel();
}

void ErrorCodesModel::SetTitles(const QString &code, const QString &description)
{
    m_titles[0] = code;
    m_titles[1] = description;
    emit headerDataChanged(Qt::Horizontal, 0, 1);
}

int ErrorCodesModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_rows.size());
}

int ErrorCodesModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : 2;
}

QVariant ErrorCodesModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= m_rows.size() || (role != Qt::DisplayRole && role != Qt::EditRole))
        return QVariant();
    const Row &row = m_rows.at(index.row());
    return index.column() == 0 ? QVariant(row.Code) : QVariant(row.Description);
}

QVariant ErrorCodesModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation == Qt::Horizontal && role == Qt::DisplayRole && section >= 0 && section < 2)
        return m_titles[section];
    return QAbstractTableModel::headerData(section, orientation, role);
}

Qt::ItemFlags ErrorCodesModel::flags(const QModelIndex &index) const
{
    Qt::ItemFlags f = QAbstractTableModel::flags(index);
    if (index.isValid() && index.column() == 1 && m_connection)
        f |= Qt::ItemIsEditable;
    return f;
}

bool ErrorCodesModel::setData(const QModelIndex &index, const QVariant &value, int role)
{
    if (!m_connection || role != Qt::EditRole || !index.isValid() || index.column() != 1 || index.row() >= m_rows.size())
        return false;
    Row &row = m_rows[index.row()];
    const QString text = value.toString();
    if (text == row.Description)
        return true;
    fb::Transaction tx(*m_connection, kWords);
    try {
        tx.start();
        if (!m_suffix.isEmpty()) {
            // DESCRIPTION is the one text of a code that readers without a
            // language (the error report) see: it goes on mirroring the
            // language column it was a copy of, and an empty one takes the
            // new text. Compared before that column changes.
            fb::Statement mirror(*m_connection, tx,
                                 QStringLiteral("UPDATE ERR_CODES SET DESCRIPTION = ? WHERE ERR_CODE = ? AND"
                                                " (DESCRIPTION IS NULL OR TRIM(DESCRIPTION) = ''"
                                                " OR DESCRIPTION IS NOT DISTINCT FROM DESCRIPTION%1)")
                                     .arg(m_suffix));
            mirror.execute(tx, {text, row.Code});
        }
        fb::Statement update(*m_connection, tx,
                             QStringLiteral("UPDATE ERR_CODES SET DESCRIPTION%1 = ? WHERE ERR_CODE = ?").arg(m_suffix));
        update.execute(tx, {text, row.Code});
        tx.commit();
    } catch (const fb::Error &e) {
        try {
            tx.rollback();
        } catch (const fb::Error &) {
            // Ended all the same.
        }
        AppLog::Write(QStringLiteral("Storing error code %1 failed: %2").arg(row.Code).arg(e.message()));
        emit Failed(e.message());
        return false;
    }
    row.Description = text;
    emit dataChanged(index, index);
    emit Edited();
    return true;
}
