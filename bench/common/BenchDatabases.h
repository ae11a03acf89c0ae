#pragma once

#include "DbFixture.h"

#include "Globals.h"
#include "storage/Database.h"

#include <QTemporaryDir>

#include <memory>

namespace bench {

// A settings folder of its own (no language file, no event log) and a pair
// of fresh databases opened through DB(); closed again at the end.
class BenchDatabases
{
public:
    BenchDatabases()
    {
        Globals::SettingsDir = m_settings.path() + QLatin1Char('/');
        Globals::SettingsFile = Globals::SettingsDir + QStringLiteral("Settings.ini");
        Globals::LangDir = Globals::SettingsDir;
        Globals::LanguageFileName = QStringLiteral("none.lng");
        Globals::LogEventsFlag = 0;
        m_db = std::make_unique<DbFixture>();
        if (!m_db->isValid())
            m_error = QStringLiteral("databases: ") + m_db->error();
        else if (DB().Open(m_db->measurementPath(), m_db->user(), m_db->password(), m_db->descriptorsPath()) != 1)
            m_error = QStringLiteral("databases cannot be opened");
    }
    ~BenchDatabases() { DB().Close(); }
    BenchDatabases(const BenchDatabases &) = delete;
    BenchDatabases &operator=(const BenchDatabases &) = delete;

    // Empty when both are open.
    QString error() const { return m_error; }

private:
    QTemporaryDir m_settings;
    std::unique_ptr<DbFixture> m_db;
    QString m_error;
};

} // namespace bench
