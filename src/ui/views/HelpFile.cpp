/*
 * Maps a language file name to a help file path by plain string matching and file existence
 * checks, keeping no state between calls.
 */
#include "HelpFile.h"

#include <QFileInfo>
#include <QStringList>

namespace HelpFile {

QString Resolve(const QString &helpDir, const QString &languageFileName)
{
    QString language = languageFileName;
    // Only the extension is matched case-insensitively; the language name must match exactly, so
    // "english.lng" picks no own base.
    if (language.endsWith(QLatin1String(".lng"), Qt::CaseInsensitive))
        language.chop(4);
    QString own;
    if (language == QLatin1String("English"))
        own = QStringLiteral("zav_en");
    else if (language == QStringLiteral("Русский"))
        own = QStringLiteral("zav_ru");
    else if (language == QStringLiteral("Український"))
        own = QStringLiteral("zav_ua");

    static const char *const kinds[] = {".html", ".pdf", ".chm", ".hlp"};
    for (const QString &base : {own, QStringLiteral("ZAV")}) {
        if (base.isEmpty())
            continue;
        for (const char *kind : kinds) {
            // helpDir is joined without a separator, so it must already end with one.
            const QString path = helpDir + base + QLatin1String(kind);
            if (QFileInfo(path).isFile())
                return path;
        }
    }
    return QString();
}

} // namespace HelpFile
