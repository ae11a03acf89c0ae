#pragma once

#include <QString>

// What the old program kept in the user's registry (administrator password,
// auto-start), kept here in an ini-style file of the settings folder,
// readable by its owner only. A key path such as "Software/TOLVAN/ZAV/Admin"
// is a section; a value name is a key.
class RegistryStore
{
public:
    static QString fileName();  // settings folder + "Registry.ini"

    static QString readString(const QString &keyPath, const QString &valueName, const QString &def = QString());
    static bool valueExists(const QString &keyPath, const QString &valueName);
    static bool writeString(const QString &keyPath, const QString &valueName, const QString &value);
    static bool deleteValue(const QString &keyPath, const QString &valueName);

    // Makes the file readable and writable by its owner alone: one written by
    // an older version was readable by everyone. True when it is (or there
    // is no file); the change is logged.
    static bool restrictToOwner();

    // Start the program at log-in: an XDG autostart entry for the executable.
    static bool setAutoStart(bool on, const QString &executable);
    static bool autoStart();
    static QString autoStartFile();
};
