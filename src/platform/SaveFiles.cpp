#include "SaveFiles.h"

#include "AppLog.h"
#include "Globals.h"
#include "OwnFolders.h"

#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QRandomGenerator>
#include <QSet>

#include <algorithm>
#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace SaveFiles {

namespace {

// Writes are gathered up to this much before they go out.
constexpr qsizetype kBlock = 64 * 1024;

QByteArray local(const QString &path)
{
    return QFile::encodeName(path);
}

mode_t modeOf(QFileDevice::Permissions p)
{
    mode_t m = 0;
    if (p & (QFileDevice::ReadOwner | QFileDevice::ReadUser))
        m |= S_IRUSR;
    if (p & (QFileDevice::WriteOwner | QFileDevice::WriteUser))
        m |= S_IWUSR;
    if (p & (QFileDevice::ExeOwner | QFileDevice::ExeUser))
        m |= S_IXUSR;
    if (p & QFileDevice::ReadGroup)
        m |= S_IRGRP;
    if (p & QFileDevice::WriteGroup)
        m |= S_IWGRP;
    if (p & QFileDevice::ExeGroup)
        m |= S_IXGRP;
    if (p & QFileDevice::ReadOther)
        m |= S_IROTH;
    if (p & QFileDevice::WriteOther)
        m |= S_IWOTH;
    if (p & QFileDevice::ExeOther)
        m |= S_IXOTH;
    return m;
}

// This process's parts from the moment their name is chosen until they take
// the file's name or go, by absolute path: the lock on a part comes only
// right after its creation.
QMutex g_partsMutex;
QSet<QString> g_liveParts;

void keepLive(const QString &part, bool live)
{
    const QString path = QFileInfo(part).absoluteFilePath();
    QMutexLocker lock(&g_partsMutex);
    if (live)
        g_liveParts.insert(path);
    else
        g_liveParts.remove(path);
}

bool isLive(const QString &path)
{
    QMutexLocker lock(&g_partsMutex);
    return g_liveParts.contains(path);
}

// "<name>.<8 hex>.part" of this very name, as File makes them.
bool isPartOf(const QByteArray &entry, const QByteArray &name)
{
    constexpr int hex = 8;
    const qsizetype length = name.size() + 1 + hex + 5;
    if (entry.size() != length || !entry.startsWith(name) || entry[name.size()] != '.' || !entry.endsWith(".part"))
        return false;
    for (qsizetype i = name.size() + 1; i < name.size() + 1 + hex; ++i) {
        const char c = entry[i];
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return false;
    }
    return true;
}

// Parts of target that a run killed before their rename left behind. Only
// names of target's own part pattern go, only regular files of the user's,
// and only parts nobody writes: a writer holds a lock on its part from its
// creation until it takes the name or goes (the system drops it with the
// process), and this process's parts are known by name before that.
void clearStaleParts(const QString &target)
{
    const QFileInfo info(target);
    const QString folder = info.absolutePath();
    const QByteArray name = local(info.fileName());
    DIR *dir = ::opendir(local(folder).constData());
    if (!dir)
        return;
    while (const dirent *entry = ::readdir(dir)) {
        const QByteArray entryName(entry->d_name);
        if (!isPartOf(entryName, name))
            continue;
        const QString path = folder + QLatin1Char('/') + QFile::decodeName(entryName);
        if (isLive(path))
            continue;
        const QByteArray part = local(path);
        const int fd = ::open(part.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        if (fd < 0)
            continue;
        struct stat st{};
        if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid()
            && ::flock(fd, LOCK_EX | LOCK_NB) == 0)
            ::unlink(part.constData());
        ::close(fd);
    }
    ::closedir(dir);
}

// Writes all of data to fd: 0, or the errno of the write that failed. A
// write the system takes only in part is followed by one for the rest,
// which tells why it does not go (a full disk gives no error for a part).
int writeAll(int fd, const char *data, qint64 len)
{
    while (len > 0) {
        const ssize_t n = ::write(fd, data, size_t(std::min<qint64>(len, 1 << 30)));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return errno ? errno : EIO;
        }
        if (n == 0)
            return EIO;
        data += n;
        len -= n;
    }
    return 0;
}

} // namespace

QString SystemReason(int code)
{
    return qt_error_string(code);
}

QString ShownReason(const QString &systemReason)
{
    struct Known
    {
        int code;
        const char *key, *def;
    };
    static const Known known[] = {
        {ENOSPC, "MsgNoSpace", "на диске нет места"},
        {EDQUOT, "MsgDiskQuota", "превышена дисковая квота"},
        {EACCES, "MsgNoAccess", "нет доступа"},
        {EPERM, "MsgNotPermitted", "действие не разрешено"},
        {EROFS, "MsgReadOnlyDisk", "диск доступен только для чтения"},
        {ENOENT, "MsgNoSuchFolder", "нет такой папки"},
        {ENOTDIR, "MsgNoSuchFolder", "нет такой папки"},
        {EISDIR, "MsgIsFolder", "это папка"},
        {ENAMETOOLONG, "MsgNameTooLong", "слишком длинное имя"},
        {EFBIG, "MsgFileTooLarge", "файл слишком велик"},
        {EIO, "MsgIoError", "ошибка ввода-вывода"},
    };
    if (systemReason.isEmpty())
        return systemReason;
    for (const Known &k : known) {
        if (systemReason.contains(SystemReason(k.code), Qt::CaseInsensitive))
            return LangText(QStringLiteral("Files"), QString::fromLatin1(k.key), QString::fromUtf8(k.def));
    }
    return systemReason;
}

File::File(const QString &name) : m_name(name)
{
}

File::~File()
{
    if (!m_committed)
        Cancel();
}

bool File::open(OpenMode mode)
{
    if (m_fd >= 0 || m_finished || m_committed || (mode & ReadOnly) || !(mode & WriteOnly)
        || (mode & (Append | NewOnly | ExistingOnly))) {
        setErrorString(QStringLiteral("a file is written through a part once, for writing only"));
        return false;
    }
    m_planted.clear();
    m_target = OwnFolders::OwnLinkTarget(m_name, &m_planted);
    m_reason.clear();
    m_buffer.clear();
    struct stat st{};
    const bool exists = ::lstat(local(m_target).constData(), &st) == 0;
    if (exists && S_ISDIR(st.st_mode)) {
        // Said before anything is written: a set of files fails whole.
        fail(EISDIR);
        return false;
    }
    // Another user's file, or their link, lends the new file no rights.
    const bool replaces = exists && S_ISREG(st.st_mode) && st.st_uid == ::geteuid();
    clearStaleParts(m_target);
    int code = 0;
    for (int attempt = 0; attempt < 10 && m_fd < 0; ++attempt) {
        m_part = QStringLiteral("%1.%2.part").arg(m_target).arg(QRandomGenerator::global()->generate(), 8, 16,
                                                                 QLatin1Char('0'));
        keepLive(m_part, true);
        // Owner-only until it has the old file's bits: nothing is written yet.
        m_fd = ::open(local(m_part).constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                      replaces ? 0600 : 0666);
        code = errno;
        if (m_fd < 0)
            keepLive(m_part, false);
        if (m_fd < 0 && code != EEXIST)
            break;
    }
    if (m_fd < 0) {
        fail(code);
        m_part.clear();
        return false;
    }
    // Held until the part takes the name or goes, also past Finish's close:
    // the next save's clearing knows a live part by it.
    ::flock(m_fd, LOCK_EX | LOCK_NB);
    m_lockFd = ::fcntl(m_fd, F_DUPFD_CLOEXEC, 0);
    if (replaces)
        ::fchmod(m_fd, st.st_mode & 07777);
    return QIODevice::open(WriteOnly | Unbuffered);
}

bool File::setPermissions(QFileDevice::Permissions permissions)
{
    if (m_fd < 0)
        return false;
    return ::fchmod(m_fd, modeOf(permissions)) == 0 || fail(errno);
}

bool File::fail(int code)
{
    if (m_reason.isEmpty()) {
        m_reason = SystemReason(code ? code : EIO);
        setErrorString(m_reason);
    }
    return false;
}

bool File::put(const char *data, qint64 len)
{
    const int code = writeAll(m_fd, data, len);
    return code == 0 || fail(code);
}

bool File::drain()
{
    if (m_buffer.isEmpty())
        return true;
    const bool ok = put(m_buffer.constData(), m_buffer.size());
    m_buffer.clear();
    return ok;
}

qint64 File::readData(char *, qint64)
{
    return -1;
}

qint64 File::writeData(const char *data, qint64 len)
{
    if (m_fd < 0 || !m_reason.isEmpty())
        return -1;
    if (m_buffer.size() + len > kBlock && !drain())
        return -1;
    if (len >= kBlock)
        return put(data, len) ? len : -1;
    m_buffer.append(data, qsizetype(len));
    return len;
}

bool File::Finish(QString *reason)
{
    if (!m_finished) {
        if (m_fd < 0 && m_reason.isEmpty())
            fail(EBADF);
        if (m_fd >= 0 && m_reason.isEmpty() && drain() && ::fsync(m_fd) != 0)
            fail(errno);
        if (m_fd >= 0 && ::close(m_fd) != 0 && errno != EINTR)
            fail(errno);
        m_fd = -1;
        m_buffer.clear();
        QIODevice::close();
        m_finished = true;
        if (!m_reason.isEmpty())
            dropPart();
    }
    if (reason)
        *reason = m_reason;
    return m_reason.isEmpty();
}

bool File::Commit(QString *reason)
{
    if (!m_committed) {
        if (m_part.isEmpty() && m_reason.isEmpty())
            fail(ECANCELED); // cancelled, or never opened
        if (Finish() && ::rename(local(m_part).constData(), local(m_target).constData()) != 0) {
            fail(errno);
            dropPart();
        }
        if (m_reason.isEmpty()) {
            m_committed = true;
            releasePart();
            if (!m_planted.isEmpty())
                AppLog::WriteAlways(m_planted + QStringLiteral(": not followed; %1 itself is replaced by the file, "
                                                               "where it pointed is left as it is")
                                                    .arg(m_name));
            // The new name on the disk as well, for a power cut right after.
            const int dir = ::open(local(QFileInfo(m_target).absolutePath()).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            if (dir >= 0) {
                ::fsync(dir);
                ::close(dir);
            }
        }
    }
    if (reason)
        *reason = m_reason;
    return m_committed;
}

void File::dropPart()
{
    if (!m_part.isEmpty())
        ::unlink(local(m_part).constData());
    releasePart();
}

void File::releasePart()
{
    if (m_lockFd >= 0)
        ::close(m_lockFd);
    m_lockFd = -1;
    if (!m_part.isEmpty())
        keepLive(m_part, false);
    m_part.clear();
}

void File::Cancel()
{
    if (m_committed)
        return;
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
    m_buffer.clear();
    m_finished = true;
    dropPart();
    QIODevice::close();
}

void File::close()
{
    Cancel();
}

bool Write(const QString &path, const QByteArray &bytes, QString *reason, QFileDevice::Permissions permissions)
{
    File file(path);
    if (!file.open(QIODevice::WriteOnly) || (permissions && !file.setPermissions(permissions))) {
        if (reason)
            *reason = file.Reason();
        return false;
    }
    file.write(bytes);
    return file.Commit(reason);
}

bool Append(const QString &path, const QByteArray &bytes, qint64 *offset, QString *reason)
{
    const auto failed = [reason](int code) {
        if (reason)
            *reason = SystemReason(code);
        return false;
    };
    // A link another user made goes, and the records begin anew in its place.
    QString planted;
    const QString target = OwnFolders::OwnLinkTarget(path, &planted);
    if (!planted.isEmpty()) {
        if (::unlink(local(path).constData()) != 0)
            return failed(errno);
        AppLog::WriteAlways(planted + QStringLiteral(": not followed; the link is taken out and %1 begins anew, where "
                                                     "it pointed is left as it is")
                                          .arg(path));
    }
    const int fd = ::open(local(target).constData(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0)
        return failed(errno);
    const off_t end = ::lseek(fd, 0, SEEK_END);
    int code = end < 0 ? errno : writeAll(fd, bytes.constData(), bytes.size());
    if (code != 0 && end >= 0)
        (void)::ftruncate(fd, end);
    if (::close(fd) != 0 && code == 0 && errno != EINTR)
        code = errno;
    if (code != 0)
        return failed(code);
    if (offset)
        *offset = qint64(end);
    return true;
}

} // namespace SaveFiles
