/*
 * Lets the operator read and edit the ERR_CODES table of error codes and their descriptions as a
 * two-column Qt table model, and asks in the background whether error events still use a code.
 * Open reads the table in code order, and the description column it shows depends on the table's
 * width and the chosen language. Every edit, insertion and deletion is written in its own
 * transaction before the model changes, and ErrorCodeTexts is then told to forget its texts. A new
 * row lives only in memory as the pending last row until PostPending stores it or CancelPending
 * drops it, and there is only one pending row at a time.
 */
#include "ErrorCodesModel.h"

#include "AppLog.h"
#include "client/StoredReadJob.h"
#include "storage/ErrorCodeTexts.h"
#include "fb/Connection.h"
#include "fb/Error.h"
#include "fb/Statement.h"
#include "fb/Transaction.h"

#include <algorithm>
#include <limits>
#include <memory>

namespace {

// The transaction words handed to every transaction this model starts.
const QStringList kWords = {QStringLiteral("concurrency"), QStringLiteral("wait")};

// After a failed statement: the transaction ends whether or not the server
// still answers.
void rollbackQuietly(fb::Transaction &tx)
{
    try {
        tx.rollback();
    } catch (const fb::Error &) {
        // Ended all the same.
    }
}

} // namespace

// m_scan is the background read that AskInUse runs, and it is owned through the Qt parent. Both
// titles start as the column names until SetTitles replaces them.
ErrorCodesModel::ErrorCodesModel(QObject *parent)
    : QAbstractTableModel(parent), m_scan(new StoredReadJob(QStringLiteral("ErrorCodeInUse"), this))
{
    m_titles[0] = QStringLiteral("ERR_CODE");
    m_titles[1] = QStringLiteral("DESCRIPTION");
}

// A table of two columns has only DESCRIPTION, so there is no suffix; a wider one has a column per
// language. For example, five columns and "Русский" give "_RU", so DESCRIPTION_RU is read, and any
// language not listed falls back to "_EN".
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

// Close runs first, so a failed read leaves the model empty and without a connection. The model
// state changes only after the commit, in one reset.
bool ErrorCodesModel::Open(fb::Connection &connection, const QString &language, QString *error)
{
    Close();
    QVector<Row> rows;
    QString suffix;
    bool plainToo = false;
    try {
        fb::Transaction tx(connection, kWords);
        tx.start();
        // The probe learns the table's shape: how many columns it has and whether a plain
        // DESCRIPTION exists beside the language columns.
        fb::Statement probe(connection, tx, QStringLiteral("SELECT * FROM ERR_CODES WHERE ERR_CODE=0"));
        suffix = Suffix(probe.columnCount(), language);
        // plainToo makes PostPending fill DESCRIPTION too, because the error report reads that
        // column.
        plainToo = !suffix.isEmpty() && probe.columnIndex(QStringLiteral("DESCRIPTION")) >= 0;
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
    m_plainToo = plainToo;
    m_rows = rows;
    m_pending = false;
    endResetModel();
    return true;
}

// This cancels any in-use question and clears the connection, so flags and setData refuse every
// edit until the next Open.
void ErrorCodesModel::Close()
{
    m_scan->Cancel();
    beginResetModel();
    m_connection = nullptr;
    m_rows.clear();
    m_pending = false;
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

// Column 0 gives the code and every other column gives the description, for display and editing
// alike.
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
    // A stored code is the key error events refer to: only a new row's code
    // is typed.
    if (index.isValid() && m_connection && (index.column() == 1 || index.row() == PendingRow()))
        f |= Qt::ItemIsEditable;
    return f;
}

// An edit of the pending row only changes memory, and the database sees it at PostPending. A
// stored row takes only a description, written first and kept in memory only after the commit. A
// failure emits Failed and leaves the row as it was.
bool ErrorCodesModel::setData(const QModelIndex &index, const QVariant &value, int role)
{
    if (!m_connection || role != Qt::EditRole || !index.isValid() || index.row() >= m_rows.size())
        return false;
    Row &row = m_rows[index.row()];
    if (index.row() == PendingRow()) {
        if (index.column() == 0) {
            bool ok = false;
            // A code that does not parse as a whole number, such as "12a", is refused and the old
            // code stays.
            const int code = value.toString().trimmed().toInt(&ok);
            if (!ok)
                return false;
            row.Code = code;
        } else {
            row.Description = value.toString();
        }
        emit dataChanged(index, index);
        return true;
    }
    if (index.column() != 1)
        return false;
    const QString text = value.toString();
    // An unchanged text reports success without touching the database.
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
            // This must run before the update below, since its condition compares DESCRIPTION with
            // the language column's old value.
            mirror.execute(tx, {text, row.Code});
        }
        fb::Statement update(*m_connection, tx,
                             QStringLiteral("UPDATE ERR_CODES SET DESCRIPTION%1 = ? WHERE ERR_CODE = ?").arg(m_suffix));
        update.execute(tx, {text, row.Code});
        tx.commit();
        ErrorCodeTexts::Shared().Forget(); // the readings' texts follow the table
    } catch (const fb::Error &e) {
        rollbackQuietly(tx);
        AppLog::Write(QStringLiteral("Storing error code %1 failed: %2").arg(row.Code).arg(e.message()));
        emit Failed(e.message());
        return false;
    }
    row.Description = text;
    emit dataChanged(index, index);
    emit Edited();
    return true;
}

// This is a linear search that skips the pending row, so a new code never matches itself. It
// returns -1 when no stored row has the code.
int ErrorCodesModel::RowOfCode(int code) const
{
    for (int r = 0; r < m_rows.size(); ++r)
        if (m_rows.at(r).Code == code && r != PendingRow())
            return r;
    return -1;
}

// It returns -1 when closed or when a row is already pending. The proposed code is one above the
// highest code and at least 1, and a code equal to INT_MAX is skipped so the +1 cannot overflow.
// For example, codes 3 and 7 give 8, codes 5 and INT_MAX give 6, and an empty table gives 1.
int ErrorCodesModel::Insert()
{
    if (!m_connection || m_pending)
        return -1;
    int code = 1;
    for (const Row &row : m_rows)
        if (row.Code < std::numeric_limits<int>::max())
            code = std::max(code, row.Code + 1);
    const int at = int(m_rows.size());
    beginInsertRows(QModelIndex(), at, at);
    m_rows.append({code, QString()});
    m_pending = true;
    endInsertRows();
    return at;
}

// The pending row is always the last one, so removeLast drops it.
void ErrorCodesModel::CancelPending()
{
    if (!m_pending)
        return;
    const int at = PendingRow();
    beginRemoveRows(QModelIndex(), at, at);
    m_rows.removeLast();
    m_pending = false;
    endRemoveRows();
}

// A code already shown in the model, or already stored by someone else, gives Duplicate with
// nothing written. On Failed, the row stays pending so it can be posted again or cancelled.
ErrorCodesModel::Post ErrorCodesModel::PostPending(QString *error)
{
    if (!m_pending || !m_connection)
        return Post::Nothing;
    const Row row = m_rows.last();
    if (RowOfCode(row.Code) >= 0)
        return Post::Duplicate;
    fb::Transaction tx(*m_connection, kWords);
    try {
        tx.start();
        // Another instance may have stored the code since the table was read.
        fb::Statement exists(*m_connection, tx, QStringLiteral("SELECT 1 FROM ERR_CODES WHERE ERR_CODE = ?"));
        exists.execute(tx, {row.Code});
        if (exists.next()) {
            exists.close();
            tx.rollback();
            return Post::Duplicate;
        }
        exists.close();
        // The error report reads DESCRIPTION: a new code of a three-language
        // table that has it too gets its text there as well.
        fb::Statement insert(*m_connection, tx,
                             m_plainToo ? QStringLiteral("INSERT INTO ERR_CODES (ERR_CODE, DESCRIPTION%1, DESCRIPTION) "
                                                         "VALUES (?, ?, ?)")
                                              .arg(m_suffix)
                                        : QStringLiteral("INSERT INTO ERR_CODES (ERR_CODE, DESCRIPTION%1) VALUES (?, ?)")
                                              .arg(m_suffix));
        if (m_plainToo)
            insert.execute(tx, {row.Code, row.Description, row.Description});
        else
            insert.execute(tx, {row.Code, row.Description});
        tx.commit();
        ErrorCodeTexts::Shared().Forget(); // the readings' texts follow the table
    } catch (const fb::Error &e) {
        rollbackQuietly(tx);
        AppLog::Write(QStringLiteral("Adding error code %1 failed: %2").arg(row.Code).arg(e.message()));
        if (error)
            *error = e.message();
        return Post::Failed;
    }
    // Into its place by code, as the table is read.
    const int from = PendingRow();
    // to counts the rows whose code is smaller. For example, with codes 1, 4 and 9 and pending
    // code 5 at row 3, to becomes 2 and the row moves between 4 and 9.
    int to = 0;
    while (to < from && m_rows.at(to).Code < row.Code)
        ++to;
    // This is cleared before the move, because the moved row is stored now and no longer the
    // pending last row.
    m_pending = false;
    if (to != from) {
        beginMoveRows(QModelIndex(), from, from, QModelIndex(), to);
        m_rows.move(from, to);
        endMoveRows();
    }
    emit Edited();
    return Post::Stored;
}

// With no scan source path, any running scan is cancelled and the answer comes at once as not done
// and not used. Otherwise the answer gives whether the read succeeded, whether an event uses the
// code, and the error.
void ErrorCodesModel::AskInUse(int code, InUseAnswer answer)
{
    if (m_scanSource.Path.isEmpty()) {
        m_scan->Cancel();
        answer(false, false, QStringLiteral("the database is not open"));
        return;
    }
    // This flag is shared between the read that sets it and the finish callback that reports it.
    auto used = std::make_shared<bool>(false);
    m_scan->Start(
        m_scanSource,
        [code, used](fb::Connection &connection, fb::Transaction &tx) {
            // The first event is enough: no count over the whole journal.
            fb::Statement st(connection, tx, QStringLiteral("SELECT FIRST 1 1 FROM ERRORS_LOG WHERE ERR_CODE_ID = ?"));
            st.execute(tx, {code});
            *used = st.next();
            st.close();
        },
        [used, answer = std::move(answer)](const StoredReadOutcome &outcome) {
            // A failed read never reports the code as used.
            answer(outcome.Ok, outcome.Ok && *used, outcome.Error);
        });
}

bool ErrorCodesModel::IsAskingInUse() const
{
    return m_scan->IsBusy();
}

void ErrorCodesModel::CancelInUse()
{
    m_scan->Cancel();
}

// The pending row is only dropped, with no database work. A stored row leaves the model only after
// its deletion commits.
bool ErrorCodesModel::Remove(int row, QString *error)
{
    if (!m_connection || row < 0 || row >= m_rows.size())
        return false;
    if (row == PendingRow()) {
        CancelPending();
        return true;
    }
    const int code = m_rows.at(row).Code;
    fb::Transaction tx(*m_connection, kWords);
    try {
        tx.start();
        fb::Statement del(*m_connection, tx, QStringLiteral("DELETE FROM ERR_CODES WHERE ERR_CODE = ?"));
        del.execute(tx, {code});
        tx.commit();
        ErrorCodeTexts::Shared().Forget(); // the readings' texts follow the table
    } catch (const fb::Error &e) {
        rollbackQuietly(tx);
        AppLog::Write(QStringLiteral("Deleting error code %1 failed: %2").arg(code).arg(e.message()));
        if (error)
            *error = e.message();
        return false;
    }
    beginRemoveRows(QModelIndex(), row, row);
    m_rows.removeAt(row);
    endRemoveRows();
    emit Edited();
    return true;
}
