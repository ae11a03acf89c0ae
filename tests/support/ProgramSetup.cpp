/*
 * Points the program's settings, language and log globals at a test environment's folders, and its
 * database settings at a fixture.
 */
#include "ProgramSetup.h"

#include "DbFixture.h"
#include "TestEnv.h"

#include "AppLog.h"
#include "DatabaseSettings.h"
#include "Globals.h"

#include <QDir>

namespace ProgramSetup {

bool settingsWithBuiltInTexts(const TestEnv &env)
{
    Globals::SettingsDir = env.settingsDir();
    Globals::SettingsFile = Globals::SettingsDir + QStringLiteral("Settings.ini");
    Globals::LangDir = env.root();
    Globals::LanguageFileName = QStringLiteral("none.lng");
    Globals::OpenLanguageFile();
    // The log is opened only after the settings folder exists.
    return QDir().mkpath(Globals::SettingsDir) && AppLog::Open();
}

void useDatabases(const DbFixture &db)
{
    Globals::DescriptorsPath = db.descriptorsPath();
    DatabaseSettings::Save({db.measurementPath(), db.user(), db.password()});
}

} // namespace ProgramSetup
