/*
 * Gives each test a fresh temporary root. The constructor points the process-wide XDG data and
 * config variables into it and copies the built language files into its program folder. binDir and
 * sourceDir add a trailing slash to PeerProcess's folders.
 */
#include "TestEnv.h"

#include "PeerProcess.h"

#include <QDir>
#include <QFile>

TestEnv::TestEnv()
{
    m_dir.setAutoRemove(true);
    QDir().mkpath(dataHome());
    QDir().mkpath(root() + QStringLiteral("config"));
    qputenv("XDG_DATA_HOME", QFile::encodeName(dataHome()));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(root() + QStringLiteral("config")));
    const QString lang = programFolder() + QStringLiteral("Data/Lang/");
    QDir().mkpath(lang);
    const QDir src(binDir() + QStringLiteral("Data/Lang"));
    for (const QString &f : src.entryList({QStringLiteral("*.lng")}, QDir::Files))
        QFile::copy(src.filePath(f), lang + f);
}

namespace {
QString withSlash(QString d)
{
    // "a/b" becomes "a/b/"; "a/b/" stays as it is.
    if (!d.endsWith(QLatin1Char('/')))
        d += QLatin1Char('/');
    return d;
}
}

QString TestEnv::binDir()
{
    return withSlash(PeerProcess::binDir());
}

QString TestEnv::sourceDir()
{
    return withSlash(PeerProcess::sourceDir());
}
