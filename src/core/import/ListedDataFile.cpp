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
    // Empty levels ("//GSM_LOGGER//17.txt", as the specifier asks) name no
    // folder of their own.
    QStringList parts = listed.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    if (parts.isEmpty() || parts.last() != base || !std::all_of(parts.begin(), parts.end(), isPlain))
        return f;
    parts.removeLast();
    if (!parts.isEmpty()) {
        const QStringList configured = ftpPath.split(QLatin1Char('/'), Qt::SkipEmptyParts);
        if (parts != configured)
            return f;
        f.Folder = configured.join(QLatin1Char('/'));
        f.Remote = listed;
    } else {
        // Servers that list base names: the file lies in the folder asked for.
        f.Remote = ftpPath.isEmpty() ? base : ftpPath + QLatin1Char('/') + base;
    }
    f.Valid = true;
    f.Base = base;
    return f;
}
