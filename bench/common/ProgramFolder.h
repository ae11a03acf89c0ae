#pragma once

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QString>

namespace bench {

// A program folder under dir as an installation has it (dir/prog/ with
// Data/ and the build's languages) and settings of its own (dir/home,
// dir/config through the XDG variables). Returns the program folder.
inline QString PrepareProgramFolder(const QString &dir)
{
    const QString prog = dir + QStringLiteral("prog/");
    QDir().mkpath(prog + QStringLiteral("Data"));
    QDir().mkpath(dir + QStringLiteral("home"));
    QDir().mkpath(dir + QStringLiteral("config"));
    qputenv("XDG_DATA_HOME", QFile::encodeName(dir + QStringLiteral("home")));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(dir + QStringLiteral("config")));
    // The languages of the build, so the window has its texts.
    const QDir lang(QCoreApplication::applicationDirPath() + QStringLiteral("/../bin/Data/Lang"));
    QDir().mkpath(prog + QStringLiteral("Data/Lang"));
    for (const QString &l : lang.entryList({QStringLiteral("*.lng")}, QDir::Files))
        QFile::copy(lang.filePath(l), prog + QStringLiteral("Data/Lang/") + l);
    return prog;
}

} // namespace bench
