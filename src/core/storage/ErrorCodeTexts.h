#pragma once

#include <QElapsedTimer>
#include <QHash>
#include <QMutex>
#include <QString>

namespace fb { class Connection; class Transaction; }

// The descriptions of the device codes (ERR_CODES) in every language the
// table has, read once per database, the whole table in one statement, and
// kept. A channel whose device is silent says its code's text with every
// reading; a statement for each would hold the GUI thread a round trip per
// reading across a slow link. The table is read at the network's load, and
// again only after Forget() (the codes were edited) or for another database.
class ErrorCodeTexts
{
public:
    // The program's one cache.
    static ErrorCodeTexts &Shared();

    // Reads the table on connection (transaction started and ended here
    // when it is not active), replacing what is kept. Throws fb::Error.
    void Load(fb::Connection &connection, fb::Transaction &transaction);
    // The description of code in the language of suffix ("_RU", "_UA",
    // "_EN"; a table without language columns has one text), trimmed; empty
    // when the table has no row for it. Reads the table first when nothing
    // is kept for this connection's database; after a read that failed, not
    // again for RetryAfterMs (the texts are empty meanwhile), so a table that
    // cannot be read costs one statement a while, not one a reading. Throws
    // fb::Error.
    QString Text(fb::Connection &connection, fb::Transaction &transaction, int code, const QString &suffix);
    // The table was edited: the next Text() reads it again.
    void Forget();

    // Reads of the table since the program started, failed ones too (tests).
    int Loads() const;

    static constexpr int RetryAfterMs = 60000;

private:
    struct Texts
    {
        QString Plain;
        QHash<QString, QString> ByLanguage;
    };
    mutable QMutex m_mutex;
    QString m_path;      // the database the texts are of; empty: nothing kept
    QString m_failedPath; // the database whose table could not be read
    QElapsedTimer m_failedAt;
    bool m_languages = false;
    QHash<int, Texts> m_texts;
    int m_loads = 0;
};
