/*
 * Holds the database path, user and password for the run in one mutex-guarded copy, together with
 * the settings file they came from. Load reads the file outside the lock and then replaces both
 * under it. Save compares against what the file yields, writes only the keys that differ, flushes,
 * and changes the in-memory copy only after the flush succeeds.
 */
#include "DatabaseSettings.h"

#include "Globals.h"
#include "IniFile.h"

#include <QMutex>

namespace {
const QString kSection = QStringLiteral("SysVAR");
const QString kPath = QStringLiteral("DBFilePath");
const QString kUser = QStringLiteral("DBUserName");
const QString kPassword = QStringLiteral("DBUserPwd");

// Guards g_values and g_file together, so a reader never sees values from one file paired with
// another file's name.
QMutex g_mutex;
DatabaseSettings::Values g_values;
QString g_file;

DatabaseSettings::Values read(const IniFile &ini)
{
    // Each missing key is given its Defaults() value.
    const DatabaseSettings::Values def = DatabaseSettings::Defaults();
    return {ini.readString(kSection, kPath, def.Path), ini.readString(kSection, kUser, def.User),
            ini.readString(kSection, kPassword, def.Password)};
}
} // namespace

DatabaseSettings::Values DatabaseSettings::Defaults()
{
    return {Globals::DataDir + QStringLiteral("TLDBase.fdb"), QStringLiteral("SYSDBA"), Globals::DefaultDatabasePassword};
}

void DatabaseSettings::Load(const QString &settingsFile)
{
    // The file is read before the lock is taken, keeping file access out of the critical section.
    const Values values = read(IniFile(settingsFile));
    QMutexLocker lock(&g_mutex);
    g_file = settingsFile;
    g_values = values;
}

DatabaseSettings::Values DatabaseSettings::Current()
{
    QMutexLocker lock(&g_mutex);
    return g_values;
}

QString DatabaseSettings::Path()
{
    return Current().Path;
}

QString DatabaseSettings::User()
{
    return Current().User;
}

QString DatabaseSettings::Password()
{
    return Current().Password;
}

bool DatabaseSettings::Save(const Values &values, QString *error)
{
    QString file;
    {
        QMutexLocker lock(&g_mutex);
        // Before any Load, g_file is empty and saves go to Globals::SettingsFile.
        file = g_file.isEmpty() ? Globals::SettingsFile : g_file;
    }
    IniFile ini(file);
    // Comparing with what reading gives, defaults included, leaves a key absent when the new value
    // equals its default.
    const Values stored = read(ini);
    if (stored.Path != values.Path)
        ini.writeString(kSection, kPath, values.Path);
    if (stored.User != values.User)
        ini.writeString(kSection, kUser, values.User);
    if (stored.Password != values.Password)
        ini.writeString(kSection, kPassword, values.Password);
    // On a failed flush, g_file and g_values stay as they were.
    if (!ini.flush()) {
        if (error)
            *error = ini.lastError();
        return false;
    }
    QMutexLocker lock(&g_mutex);
    g_file = file;
    g_values = values;
    return true;
}

bool DatabaseSettings::SavePath(const QString &path, QString *error)
{
    // Starts from the current copy, so the user and password are written back unchanged and
    // therefore are not rewritten in the file.
    Values values = Current();
    values.Path = path;
    return Save(values, error);
}
