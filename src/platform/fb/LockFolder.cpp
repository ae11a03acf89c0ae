#include "fb/LockFolder.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QRegularExpression>
#include <QStringList>

#include <firebird/Interface.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fb {

namespace {

QMutex g_mutex;
QString g_note;

// The firebird.conf the client library reads: $FIREBIRD's, else the one of
// its root beside the library (Debian: <libdir>/firebird/3.0; an install of
// its own: the folder above lib/). Found without asking the library, which
// would take the lock folder at once.
QString configurationFile()
{
    const QByteArray root = qgetenv("FIREBIRD");
    if (!root.isEmpty())
        return QFile::decodeName(root) + QStringLiteral("/firebird.conf");
    Dl_info info{};
    if (::dladdr(reinterpret_cast<void *>(&Firebird::fb_get_master_interface), &info) == 0 || !info.dli_fname)
        return QString();
    const QString libDir = QFileInfo(QFile::decodeName(info.dli_fname)).canonicalPath();
    for (const QString &candidate : {libDir + QStringLiteral("/firebird/3.0/firebird.conf"),
                                     libDir + QStringLiteral("/../firebird.conf")})
        if (QFileInfo(candidate).isFile())
            return QFileInfo(candidate).canonicalFilePath();
    return QString();
}

// ServerMode of the configuration: empty when it says nothing (Super), the
// value otherwise; false when the file cannot be read or may take its value
// from elsewhere (an include).
bool serverMode(const QString &file, QString *mode, QString *why)
{
    QFile f(file);
    if (file.isEmpty() || !f.open(QIODevice::ReadOnly)) {
        *why = file.isEmpty() ? QStringLiteral("firebird.conf not found") : file + QStringLiteral(" cannot be read");
        return false;
    }
    static const QRegularExpression setting(QStringLiteral("^\\s*ServerMode\\s*=\\s*(\\S+)"),
                                            QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression include(QStringLiteral("^\\s*include\\s"), QRegularExpression::CaseInsensitiveOption);
    mode->clear();
    // A configuration is a few hundred lines; a bound all the same.
    for (const QByteArray &raw : f.read(1 << 20).split('\n')) {
        const QString line = QString::fromUtf8(raw).section(QLatin1Char('#'), 0, 0);
        if (include.match(line).hasMatch()) {
            *why = file + QStringLiteral(" includes other files");
            return false;
        }
        if (const QRegularExpressionMatch m = setting.match(line); m.hasMatch())
            *mode = m.captured(1);
    }
    return true;
}

// folder exists (made now, 0700), is a folder and not a link, and is ours;
// private: nobody else may enter it, else nobody else may change its entries.
bool ownFolder(const QString &folder, bool isPrivate, QString *why)
{
    const QByteArray path = QFile::encodeName(folder);
    if (isPrivate && ::mkdir(path.constData(), 0700) != 0 && errno != EEXIST) {
        *why = QStringLiteral("%1: %2").arg(folder, QString::fromLocal8Bit(std::strerror(errno)));
        return false;
    }
    struct stat st{};
    if (::lstat(path.constData(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) {
        *why = folder + QStringLiteral(" is not a folder of this user's own");
        return false;
    }
    if ((st.st_mode & (isPrivate ? 077 : 022)) != 0 && (!isPrivate || ::chmod(path.constData(), 0700) != 0)) {
        *why = folder + QStringLiteral(" is open to others");
        return false;
    }
    return true;
}

} // namespace

LockFolder UseOwnLockFolder(const QString &settingsFolder)
{
    LockFolder out;
    const QByteArray given = qgetenv("FIREBIRD_LOCK");
    if (!given.isEmpty()) {
        out.Chosen = LockFolder::Given;
        out.Folder = QFile::decodeName(given);
        out.Note = QStringLiteral("The embedded database engine keeps its locks in %1 (FIREBIRD_LOCK as given).")
                       .arg(out.Folder);
    } else {
        QString why;
        QString mode;
        const QString conf = configurationFile();
        const bool read = serverMode(conf, &mode, &why);
        const bool exclusive = mode.isEmpty() || mode.compare(QLatin1String("Super"), Qt::CaseInsensitive) == 0 ||
                               mode.compare(QLatin1String("ThreadedShared"), Qt::CaseInsensitive) == 0;
        if (read && !exclusive)
            why = QStringLiteral("%1 sets ServerMode = %2, whose engines share a database file through the lock "
                                 "folder alone")
                      .arg(conf, mode);
        if (read && exclusive) {
            QStringList candidates;
            const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
            if (!runtime.isEmpty() && QFileInfo(QFile::decodeName(runtime)).isAbsolute())
                candidates << QFile::decodeName(runtime) + QStringLiteral("/zav-firebird");
            if (!settingsFolder.isEmpty())
                candidates << QFileInfo(settingsFolder + QStringLiteral("/FirebirdLock")).absoluteFilePath();
            for (const QString &folder : candidates) {
                // Nobody else may put anything in its place: the folder
                // above is ours too (a runtime folder is 0700; the settings
                // folder is made here on a first start).
                const QString above = QFileInfo(folder).absolutePath();
                QDir().mkpath(above);
                QString refused;
                if (!ownFolder(above, false, &refused) || !ownFolder(folder, true, &refused)) {
                    why = refused;
                    continue;
                }
                ::setenv("FIREBIRD_LOCK", QFile::encodeName(folder).constData(), 1);
                out.Chosen = LockFolder::Own;
                out.Folder = folder;
                out.Note = QStringLiteral("The embedded database engine keeps its locks in %1, this user's own.")
                               .arg(folder);
                break;
            }
        }
        if (out.Chosen == LockFolder::Shared)
            out.Note = QStringLiteral("The embedded database engine keeps its locks in the folder every Firebird "
                                      "process here shares (/tmp/firebird unless the installation says otherwise): %1.")
                           .arg(why);
    }
    const QMutexLocker lock(&g_mutex);
    g_note = out.Note;
    return out;
}

QString LockFolderNote()
{
    const QMutexLocker lock(&g_mutex);
    return g_note;
}

} // namespace fb
