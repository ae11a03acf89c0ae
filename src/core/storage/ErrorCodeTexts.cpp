/*
 * Keeps one database's ERR_CODES texts behind a mutex. Text() looks up the kept path and calls
 * Load() when it differs, unless a read of that same path failed less than RetryAfterMs ago.
 * Load() reads the whole table into a local hash outside the lock and swaps it in only on success.
 * A failure records only the path and time, and leaves the texts already kept as they were.
 */
#include "ErrorCodeTexts.h"

#include "fb/Connection.h"
#include "fb/Error.h"
#include "fb/Statement.h"
#include "fb/Transaction.h"

#include <QMutexLocker>

ErrorCodeTexts &ErrorCodeTexts::Shared()
{
    static ErrorCodeTexts texts;
    return texts;
}

void ErrorCodeTexts::Load(fb::Connection &connection, fb::Transaction &transaction)
{
    // A transaction the caller already runs is neither started nor ended here; only one started
    // here is committed or rolled back.
    const bool own = !transaction.isActive();
    if (own)
        transaction.start();
    QHash<int, Texts> texts;
    bool languages = false;
    try {
        fb::Statement s(connection, transaction, QStringLiteral("SELECT * FROM ERR_CODES"));
        s.execute(transaction);
        const int code = s.columnIndex(QStringLiteral("ERR_CODE"));
        const int plain = s.columnIndex(QStringLiteral("DESCRIPTION"));
        static const QString suffixes[] = {QStringLiteral("_RU"), QStringLiteral("_UA"), QStringLiteral("_EN")};
        // A column the table lacks has a negative index and is skipped below, so a table with only
        // DESCRIPTION fills Plain alone.
        int column[3];
        for (int i = 0; i < 3; ++i)
            column[i] = s.columnIndex(QStringLiteral("DESCRIPTION") + suffixes[i]);
        // As the lookup always did: a table of more than two columns has
        // its texts in the language columns.
        languages = s.columnCount() > 2;
        while (s.next()) {
            Texts &t = texts[s.value(code).toInt()];
            if (plain >= 0)
                t.Plain = s.value(plain).toString().trimmed();
            for (int i = 0; i < 3; ++i)
                if (column[i] >= 0)
                    t.ByLanguage.insert(suffixes[i], s.value(column[i]).toString().trimmed());
        }
        s.close();
        if (own)
            transaction.commit();
    } catch (const fb::Error &) {
        if (own) {
            try {
                transaction.rollback();
            } catch (const fb::Error &) {
            }
        }
        // The failed path and time are what make Text() hold off rereading; m_path is untouched,
        // so an earlier database's texts stay kept.
        QMutexLocker lock(&m_mutex);
        m_failedPath = connection.path();
        m_failedAt.start();
        ++m_loads;
        throw;
    }
    QMutexLocker lock(&m_mutex);
    m_texts = std::move(texts);
    m_languages = languages;
    m_path = connection.path();
    m_failedPath.clear();
    ++m_loads;
}

QString ErrorCodeTexts::Text(fb::Connection &connection, fb::Transaction &transaction, int code,
                             const QString &suffix)
{
    bool kept = false;
    {
        QMutexLocker lock(&m_mutex);
        kept = !m_path.isEmpty() && m_path == connection.path();
        // Example: a read of the same path fails at 0 s, so Text() at 30 s returns empty with no
        // statement, and at 61 s reads again.
        if (!kept && m_failedPath == connection.path() && !m_failedAt.hasExpired(RetryAfterMs))
            return QString();
    }
    if (!kept)
        Load(connection, transaction);
    QMutexLocker lock(&m_mutex);
    const auto it = m_texts.constFind(code);
    if (it == m_texts.cend())
        return QString();
    // In language mode a suffix the table has no column for yields an empty string, not Plain.
    return m_languages ? it->ByLanguage.value(suffix) : it->Plain;
}

void ErrorCodeTexts::Forget()
{
    QMutexLocker lock(&m_mutex);
    m_path.clear();
    m_failedPath.clear();
    m_texts.clear();
}

int ErrorCodeTexts::Loads() const
{
    QMutexLocker lock(&m_mutex);
    return m_loads;
}
