#pragma once

#include <QString>

// [SysVAR] DBFilePath, DBUserName and DBUserPwd of Settings.ini: the
// measurement database the program opens and the account it opens it with.
// This is their one owner: read once at start-up (Globals::SetupPaths) and
// written only here; every other part asks. A change goes to the settings
// file first and is taken for the run only once the file holds it, so a
// changed path is never half applied (in use, yet lost at the next start).
// Any thread may ask; changes come from the GUI thread.
namespace DatabaseSettings {

struct Values
{
    QString Path;
    QString User;
    QString Password;
    bool operator==(const Values &) const = default;
};

// The built-in defaults: Globals::DataDir + "TLDBase.fdb", "SYSDBA" and the
// server's factory password.
Values Defaults();

// Reads the three keys of settingsFile (a missing key gives its default) and
// takes them for the run; later saves go to the same file.
void Load(const QString &settingsFile);

Values Current();
QString Path();
QString User();
QString Password();

// Writes values to the settings file, each key only where it differs from
// what reading the file gives (so the factory password never lands in the
// file by itself), then takes them for the run. False, with nothing taken
// and error set, when the file cannot be written.
bool Save(const Values &values, QString *error = nullptr);
// Save with only the path changed.
bool SavePath(const QString &path, QString *error = nullptr);

} // namespace DatabaseSettings
