/*
 * Keeps registry-style values in Registry.ini of the settings folder through IniFile, with each
 * key path turned into a section. Every call opens the file anew. Auto-start is an XDG desktop
 * entry written whole through SaveFiles.
 */
#include "RegistryStore.h"

#include "AppLog.h"
#include "Globals.h"
#include "IniFile.h"
#include "OwnFolders.h"
#include "SaveFiles.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>

#include <sys/stat.h>

namespace {
QString section(QString keyPath)
{
    // For example, "Software\TOLVAN\ZAV\Admin" becomes "Software/TOLVAN/ZAV/Admin", so either
    // spelling reaches the same section.
    return keyPath.replace(QLatin1Char('\\'), QLatin1Char('/'));
}
}

QString RegistryStore::fileName()
{
    return Globals::SettingsFolder() + QStringLiteral("Registry.ini");
}

QString RegistryStore::readString(const QString &keyPath, const QString &valueName, const QString &def)
{
    return IniFile(fileName()).readString(section(keyPath), valueName, def);
}

bool RegistryStore::valueExists(const QString &keyPath, const QString &valueName)
{
    return IniFile(fileName()).valueExists(section(keyPath), valueName);
}

bool RegistryStore::writeString(const QString &keyPath, const QString &valueName, const QString &value)
{
    // Makes the folder, or closes it to 0700, before the write; its result is ignored, and the
    // value returned is flush's.
    OwnFolders::Make(Globals::SettingsFolder());
    IniFile ini(fileName());
    ini.writeString(section(keyPath), valueName, value);
    return ini.flush();
}

bool RegistryStore::deleteValue(const QString &keyPath, const QString &valueName)
{
    IniFile ini(fileName());
    ini.deleteKey(section(keyPath), valueName);
    return ini.flush();
}

bool RegistryStore::restrictToOwner()
{
    const QString file = fileName();
    QFile f(file);
    // Rights are never changed through a link: where it points is not the
    // program's file (a link of the user's own keeps what the user gave it,
    // another user's is not written through at all).
    struct stat st{};
    // A missing file counts as restricted, and so does a link, which is left as it is.
    if (::lstat(QFile::encodeName(file).constData(), &st) != 0 || S_ISLNK(st.st_mode))
        return true;
    const QFileDevice::Permissions owner = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
    const QFileDevice::Permissions now = f.permissions();
    const QFileDevice::Permissions others = QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ExeGroup
        | QFileDevice::ReadOther | QFileDevice::WriteOther | QFileDevice::ExeOther;
    // Nothing changes when no group or other bit is set, even if owner bits are missing.
    if (!(now & others))
        return true;
    // Sets owner read and write only: 0644 becomes 0600, and 0755 becomes 0600 with the execute
    // bit gone.
    if (!f.setPermissions(owner)) {
        AppLog::WriteAlways(QStringLiteral("%1 is readable by other users and its permissions cannot be changed: %2")
                                .arg(file, f.errorString()));
        return false;
    }
    AppLog::WriteAlways(QStringLiteral("%1 was readable by other users; it is readable by its owner only now").arg(file));
    return true;
}

QString RegistryStore::autoStartFile()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation)
        + QStringLiteral("/autostart/zav.desktop");
}

bool RegistryStore::autoStart()
{
    return QFile::exists(autoStartFile());
}

bool RegistryStore::setAutoStart(bool on, const QString &executable)
{
    const QString file = autoStartFile();
    if (!on)
        return !QFile::exists(file) || QFile::remove(file);
    // The mkpath result is not checked; a folder that cannot be made shows up as SaveFiles::Write
    // failing.
    QDir().mkpath(QFileInfo(file).absolutePath());
    // Exec= takes a quoted path; quotes and backslashes inside it are escaped.
    QString exec = executable;
    // Backslashes are escaped first, so the ones added before quotes are not doubled again: a"b
    // becomes a\"b, where the reverse order would give a\\"b.
    exec.replace(QLatin1Char('\\'), QStringLiteral("\\\\")).replace(QLatin1Char('"'), QStringLiteral("\\\""));
    const QString text = QStringLiteral("[Desktop Entry]\nType=Application\nName=ZAV\nExec=\"%1\"\n"
                                        "X-GNOME-Autostart-enabled=true\n").arg(exec);
    // Write puts the whole entry in place or none of it, and fills why when it fails.
    if (QString why; !SaveFiles::Write(file, text.toUtf8(), &why)) {
        AppLog::WriteAlways(QStringLiteral("Auto-start cannot be set in %1: %2").arg(file, why));
        return false;
    }
    return true;
}
