#include "ListedDataFile.h"

#include <QStringList>

#include <algorithm>

namespace {

// One level of a path: no separator, no control character, not "." or "..".
bool isPlain(const QString &part)
{
    if (part.isEmpty() || part == QLatin1String(".") || part == QLatin1String(".."))
        return false;
    return std::none_of(part.begin(), part.end(), [](QChar c) {
        return c == QLatin1Char('/') || c == QLatin1Char('\\') || c.unicode() < 0x20 || c.unicode() == 0x7F;
    });
}

} // namespace

QString ListedDataFile::BaseName(const QString &factoryNumb)
{
    return factoryNumb.trimmed() + QStringLiteral(".txt");
}

QString ListedDataFile::Specifier(const QString &factoryNumb, const QString &ftpPath)
{
    return QStringLiteral("//") + ftpPath + QStringLiteral("//") + BaseName(factoryNumb);
}

QString ListedDataFile::LocalPath(const QString &settingsDir) const
{
    return settingsDir + (Folder.isEmpty() ? QString() : Folder + QLatin1Char('/')) + Base;
}

ListedDataFile ListedDataFile::Resolve(const QString &listed, const QString &factoryNumb, const QString &ftpPath)
{
    ListedDataFile f;
    const QString base = BaseName(factoryNumb);
    if (!isPlain(base))
        return f;
    QString name = listed;
    if (name.startsWith(QLatin1Char('/')))
        name.remove(0, 1);
    const QStringList parts = name.split(QLatin1Char('/'));
    if (parts.size() > 2 || parts.last() != base || !std::all_of(parts.begin(), parts.end(), isPlain))
        return f;
    f.Valid = true;
    f.Base = base;
    if (parts.size() == 2) {
        f.Folder = parts.first();
        f.Remote = listed;
    } else {
        // Servers that list base names: the file lies in the folder asked for.
        f.Remote = ftpPath.isEmpty() ? base : ftpPath + QLatin1Char('/') + base;
    }
    return f;
}
