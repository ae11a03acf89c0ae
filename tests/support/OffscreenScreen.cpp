/*
 * Writes a one-screen description into dir and points QT_QPA_PLATFORM at it through the offscreen
 * platform's configfile option.
 */
#include "OffscreenScreen.h"

#include <QFile>
#include <QTemporaryDir>

bool UseOffscreenScreen(const QTemporaryDir &dir, const QSize &size)
{
    const QString config = dir.filePath(QStringLiteral("screen.json"));
    QFile file(config);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    file.write(QStringLiteral("{\"screens\": [{\"name\": \"Screen\", \"x\": 0, \"y\": 0, \"width\": %1, "
                              "\"height\": %2, \"logicalDpi\": 96, \"logicalBaseDpi\": 96, \"dpr\": 1}]}")
                   .arg(size.width())
                   .arg(size.height())
                   .toUtf8());
    // A failed flush returns false before the environment is changed.
    if (!file.flush())
        return false;
    file.close();
    qputenv("QT_QPA_PLATFORM", QByteArrayLiteral("offscreen:configfile=") + config.toLocal8Bit());
    return true;
}
