/*
 * Makes and checks the user's own folders with lstat, mkdir and chmod, and resolves a write
 * through symbolic links only while every link is owned by the effective user. Make closes a
 * folder to 0700, and runs sweep over it when group or others could write in it. Every finding
 * goes through say, which writes to the log once it is open and otherwise queues the line under
 * g_mutex until LogPending writes it out. g_named keeps a path from being named by more than one
 * sweep in a run.
 */
#include "OwnFolders.h"

#include "AppLog.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QSet>
#include <QStringList>

#include <cerrno>
#include <climits>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QMutex g_mutex;
QStringList g_pending;      // lines found before the log was open
QSet<QString> g_named;      // what a sweep has named already

// Entries a sweep looks at, and lines it writes, at most: a folder that
// someone filled on purpose does not hold the start.
constexpr int kSweepEntries = 100000;
constexpr int kSweepLines = 20;

// Lines wait in g_pending only while the log is closed; once it is open they go straight to it.
void say(const QString &line)
{
    if (AppLog::IsOpen()) {
        AppLog::WriteAlways(line);
        return;
    }
    QMutexLocker lock(&g_mutex);
    g_pending << line;
}

QByteArray local(const QString &path)
{
    return QFile::encodeName(path);
}

QString reason(int code)
{
    return qt_error_string(code);
}

QString linkText(const QByteArray &path)
{
    // readlink writes no terminating NUL, so the text is built from its returned length n; a
    // failed read shows as "?".
    char buffer[PATH_MAX];
    const ssize_t n = ::readlink(path.constData(), buffer, sizeof buffer);
    return n < 0 ? QStringLiteral("?") : QFile::decodeName(QByteArray(buffer, int(n)));
}

QString modeText(mode_t mode)
{
    // Only the permission bits, as four octal digits: a mode of 040755 gives "0755".
    return QStringLiteral("%1").arg(mode & 07777, 4, 8, QLatin1Char('0'));
}

// Whatever another user left in a folder while it was open to them: their
// links are taken out, their files named.
void sweep(const QString &folder)
{
    const uid_t me = ::geteuid();
    int looked = 0, said = 0, more = 0;
    QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    // The walk stops after kSweepEntries entries, counting those in subfolders; without
    // FollowSymlinks a link to a folder is not entered, and lstat judges each link itself.
    while (it.hasNext() && looked < kSweepEntries) {
        const QString path = it.next();
        ++looked;
        struct stat st{};
        const QByteArray name = local(path);
        if (::lstat(name.constData(), &st) != 0 || st.st_uid == me)
            continue;
        {
            QMutexLocker lock(&g_mutex);
            // A path named by an earlier sweep is skipped, so a later Make in the same run does
            // not name it again.
            if (g_named.contains(path))
                continue;
            g_named.insert(path);
        }
        QString line;
        if (S_ISLNK(st.st_mode)) {
            // The target is read before unlink, so the line can still say where the link pointed.
            const QString to = linkText(name);
            line = ::unlink(name.constData()) == 0
                ? QStringLiteral("%1 was a link to %2 made by user %3 while the folder was open to others; it is "
                                 "taken out, %2 is left as it is")
                      .arg(path, to)
                      .arg(st.st_uid)
                : QStringLiteral("%1 is a link to %2 made by user %3 while the folder was open to others, and it "
                                 "cannot be taken out: %4")
                      .arg(path, to)
                      .arg(st.st_uid)
                      .arg(reason(errno));
        } else {
            line = QStringLiteral("%1 belongs to user %2: it was made or replaced while the folder was open to "
                                  "others; it is left for a person to look at")
                       .arg(path)
                       .arg(st.st_uid);
        }
        // Only the first kSweepLines findings get a line each; the rest are counted. For example,
        // 25 findings give 20 lines and then one "5 more entries" line. Links past the limit are
        // still taken out.
        if (said < kSweepLines) {
            say(line);
            ++said;
        } else {
            ++more;
        }
    }
    if (more > 0)
        say(QStringLiteral("%1: %2 more entries of other users").arg(folder).arg(more));
}

} // namespace

bool OwnFolders::Make(const QString &folder)
{
    // cleanPath drops a trailing slash, so lstat looks at the name itself instead of resolving a
    // link through "folder/".
    QString path = QDir::cleanPath(folder);
    const QByteArray name = local(path);
    const uid_t me = ::geteuid();
    struct stat st{};
    // lstat, not stat: a link standing in the folder's place is judged as a link before anything
    // follows it.
    if (::lstat(name.constData(), &st) != 0) {
        if (errno != ENOENT) {
            say(QStringLiteral("Folder %1 cannot be looked at: %2").arg(path, reason(errno)));
            return false;
        }
        // Parents are not the program's: they keep what the umask gives.
        QDir().mkpath(QFileInfo(path).absolutePath());
        // Never wider than 0700, not even for a moment.
        if (::mkdir(name.constData(), 0700) != 0 && errno != EEXIST) {
            say(QStringLiteral("Folder %1 cannot be made: %2").arg(path, reason(errno)));
            return false;
        }
        // Fills st for the checks below, whether this call made the folder or another process made
        // it first (EEXIST).
        if (::lstat(name.constData(), &st) != 0)
            return false;
    }
    if (S_ISLNK(st.st_mode) && st.st_uid != me) {
        // Someone else's link in place of the folder would lead every file
        // of it to them.
        const QString to = linkText(name);
        // The owner is kept apart because the lstat in the condition below overwrites st.
        const uid_t owner = st.st_uid;
        if (::unlink(name.constData()) != 0 || ::mkdir(name.constData(), 0700) != 0
            || ::lstat(name.constData(), &st) != 0) {
            say(QStringLiteral("Folder %1 is a link to %2 made by user %3 and cannot be replaced: %4")
                    .arg(path, to)
                    .arg(owner)
                    .arg(reason(errno)));
            return false;
        }
        say(QStringLiteral("Folder %1 was a link to %2 made by user %3; a folder of the user's own takes its "
                           "place, %2 is left as it is")
                .arg(path, to)
                .arg(owner));
    } else if (S_ISLNK(st.st_mode) && ::stat(name.constData(), &st) != 0) {
        // The user's own link leads nowhere: stat on its target failed.
        say(QStringLiteral("Folder %1 is a link to %2, which cannot be reached: %3")
                .arg(path, linkText(name), reason(errno)));
        return false;
    }
    // From here st describes the folder itself or, for the user's own link, what it leads to; a
    // regular file or any other non-folder fails.
    if (!S_ISDIR(st.st_mode)) {
        say(QStringLiteral("%1 is not a folder").arg(path));
        return false;
    }
    if (st.st_uid != me) {
        // Not ours to change; only worth a word when others may write in it.
        if (st.st_mode & 022)
            say(QStringLiteral("Folder %1 belongs to user %2 and others may write in it (mode %3); it is left as it is")
                    .arg(path)
                    .arg(st.st_uid)
                    .arg(modeText(st.st_mode)));
        // Another user's folder is never changed, and the result is false whether or not a line
        // was written.
        return false;
    }
    // Any mode besides exactly 0700 is set to 0700, so both 0750 and 0500 change.
    if ((st.st_mode & 07777) != 0700) {
        if (::chmod(name.constData(), 0700) != 0) {
            say(QStringLiteral("Folder %1 is open to other users (mode %2) and cannot be closed: %3")
                    .arg(path, modeText(st.st_mode), reason(errno)));
            return false;
        }
        // Logged only when group or other bits were set; a folder that only lacked owner bits,
        // such as 0500, is fixed without a line.
        if (st.st_mode & 077)
            say(QStringLiteral("Folder %1 was open to other users (mode %2); it is the user's alone now (0700)")
                    .arg(path, modeText(st.st_mode)));
        // Swept only when group or others could write: 0755 is closed without a sweep, while 0775
        // or 0777 is swept.
        if (st.st_mode & 022)
            sweep(path);
    }
    return true;
}

void OwnFolders::LogPending()
{
    QStringList lines;
    {
        QMutexLocker lock(&g_mutex);
        lines.swap(g_pending);
    }
    for (const QString &line : lines)
        AppLog::WriteAlways(line);
}

QString OwnFolders::OwnLinkTarget(const QString &name, QString *planted)
{
    const uid_t me = ::geteuid();
    QString at = name;
    // Follows the chain one hop at a time with lstat, so each link's owner is checked before the
    // link is followed.
    for (int hop = 0; hop < 40; ++hop) {
        struct stat st{};
        const QByteArray path = local(at);
        // A missing name or a name that is no link ends the walk: that path is where the write
        // goes.
        if (::lstat(path.constData(), &st) != 0 || !S_ISLNK(st.st_mode))
            return at;
        if (st.st_uid != me) {
            if (planted && at == name)
                *planted = QStringLiteral("%1 is a link to %2 made by user %3").arg(name, linkText(path)).arg(st.st_uid);
            else if (planted)
                *planted = QStringLiteral("%1 leads through %2, a link to %3 made by user %4")
                               .arg(name, at, linkText(path))
                               .arg(st.st_uid);
            // Returns the name that was asked for, not the link reached, so the write replaces the
            // first link of the chain.
            return name;
        }
        const QString next = linkText(path);
        // A relative target is taken against the link's own folder: a link /a/b/x that points to
        // ../y gives /a/b/../y.
        at = QDir::isRelativePath(next) ? QFileInfo(at).absolutePath() + QLatin1Char('/') + next : next;
    }
    if (planted)
        *planted = QStringLiteral("%1 is a chain of links that does not end").arg(name);
    return name;
}
