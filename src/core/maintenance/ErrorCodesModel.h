#pragma once

#include <QAbstractTableModel>
#include <QString>
#include <QVector>

#include "storage/AttachParams.h"

#include <functional>

namespace fb {
class Connection;
}
class StoredReadJob;

// The table ERR_CODES of the measurement database as a two-column model:
// the code and its description in the interface language (the column
// DESCRIPTION_RU, _UA or _EN of a three-language table, else DESCRIPTION).
// Each edit of a description is written and committed in a transaction of
// its own ("concurrency", "wait") when it is posted; a failed write is
// rolled back, the old text stays and Failed says why. In a three-language
// table DESCRIPTION follows the edit of the language column it copies (or
// takes the text when it is empty), so readers of DESCRIPTION see it too.
//
// A new row is held in the model (both columns editable) until it is posted
// or cancelled; a code already in the table is refused. Deleting a code
// that stored error events use is the caller's question to ask (AskInUse).
//
// GUI thread, on the program's shared measurement connection (ERR_CODES is
// a short table); the scan of ERRORS_LOG runs off it.
class ErrorCodesModel : public QAbstractTableModel
{
    Q_OBJECT
public:
    explicit ErrorCodesModel(QObject *parent = nullptr);

    // The column suffix for a table of columnCount columns and the
    // interface language (a language file's base name): "_RU" for
    // "Русский", "_UA" for "Український", "_EN" for any other; "" for a
    // table of two columns or fewer.
    static QString Suffix(int columnCount, const QString &language);

    // Reads the table; false (and an empty model) with error set when the
    // connection cannot read it.
    bool Open(fb::Connection &connection, const QString &language, QString *error = nullptr);
    void Close();
    bool IsOpen() const { return m_connection != nullptr; }
    QString DescriptionColumn() const { return QStringLiteral("DESCRIPTION") + m_suffix; }

    void SetTitles(const QString &code, const QString &description);

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;
    // The post of an edit: written and committed, or rolled back. On the new
    // row nothing is written until Post.
    bool setData(const QModelIndex &index, const QVariant &value, int role = Qt::EditRole) override;

    // A new row at the end, its code one above the largest; -1 when closed
    // or a new row is already there (its row then stays).
    int Insert();
    bool HasPending() const { return m_pending; }
    int PendingRow() const { return m_pending ? int(m_rows.size()) - 1 : -1; }
    enum class Post { Stored, Duplicate, Failed, Nothing };
    // Stores the new row (the rows stay ordered by code); Duplicate leaves it
    // pending for another code; Failed says why in error.
    Post PostPending(QString *error = nullptr);
    void CancelPending();
    int CodeAt(int row) const { return row >= 0 && row < m_rows.size() ? m_rows.at(row).Code : 0; }
    int RowOfCode(int code) const;
    // The attachment the check below reads on (the database the table was
    // read from).
    void SetScanSource(const AttachParams &source) { m_scanSource = source; }
    // Asks whether stored error events carry code: a scan of ERRORS_LOG, as
    // long as its rows on a big one, so it runs off the GUI thread on an
    // attachment of its own and is never cut for taking long. answer runs on
    // this thread once it is over: ok false (error says why) when the
    // database could not say. A new ask replaces one under way, whose answer
    // never comes; the model's end drops it too.
    using InUseAnswer = std::function<void(bool ok, bool used, const QString &error)>;
    void AskInUse(int code, InUseAnswer answer);
    bool IsAskingInUse() const;
    void CancelInUse();
    // Deletes the row's code (the new row is only dropped); false with error
    // set when the database refused.
    bool Remove(int row, QString *error = nullptr);

signals:
    void Edited();                       // an edit was committed
    void Failed(const QString &message); // an edit could not be stored

private:
    struct Row
    {
        int Code = 0;
        QString Description;
    };
    fb::Connection *m_connection = nullptr;
    AttachParams m_scanSource;
    StoredReadJob *m_scan;
    QString m_suffix;
    bool m_plainToo = false; // a language column is shown and DESCRIPTION exists too
    QVector<Row> m_rows;
    bool m_pending = false; // the last row is new, not yet stored
    QString m_titles[2];
};
