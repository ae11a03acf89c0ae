#pragma once

// The program's globals as most tests want them: settings in the test's own
// settings folder, no language file (every text its built-in one), the log
// open; and the databases of a fixture as the program's own.

class DbFixture;
class TestEnv;

namespace ProgramSetup {

// False when the settings folder cannot be made or the log not opened.
bool settingsWithBuiltInTexts(const TestEnv &env);

// The database path and account (DatabaseSettings, written to the settings
// file) and Globals::DescriptorsPath.
void useDatabases(const DbFixture &db);

} // namespace ProgramSetup
