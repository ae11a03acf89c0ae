#pragma once

#include <QString>

// A name the FTP server listed for a device's data file, checked and turned
// into where it is fetched from and where its copy goes. Only the device's
// own base name (FACTORY_NUMB + ".txt") is accepted, bare or under the
// configured folder FTP_Path itself (with or without a leading "/"): a
// name under any other folder ("Data/17.txt", "/etc/17.txt", "../17.txt")
// is refused, so that the server never chooses what is fetched from outside
// that folder nor where the copy goes. The copy's folder, when there is
// one, is named by FTP_Path, never by the server.
struct ListedDataFile
{
    bool Valid = false;
    QString Remote; // what is fetched: a bare name under FTP_Path, else the name as listed
    QString Folder; // folder of the local copy under the settings folder; empty: none
    QString Base;   // the base name, also the file name the application log shows

    // The local copy's path under settingsDir (which ends with "/").
    QString LocalPath(const QString &settingsDir) const;

    static ListedDataFile Resolve(const QString &listed, const QString &factoryNumb, const QString &ftpPath);
    // The NLST specifier that asks for the device's file.
    static QString Specifier(const QString &factoryNumb, const QString &ftpPath);
    static QString BaseName(const QString &factoryNumb);
};
