#include "SaveFiles.h"

#include "Globals.h"

#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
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

// A name that is a symbolic link: the file it points at, however many
// links lead there (a dangling one: where it points).
QString targetOf(const QString &name)
{
    const QFileInfo info(name);
    if (!info.isSymLink())
        return name;
    const QString canonical = info.canonicalFilePath();
    return canonical.isEmpty() ? info.symLinkTarget() : canonical;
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
    m_target = targetOf(m_name);
    m_reason.clear();
    m_buffer.clear();
    struct stat st{};
    const bool exists = ::stat(local(m_target).constData(), &st) == 0;
    if (exists && S_ISDIR(st.st_mode)) {
        // Said before anything is written: a set of files fails whole.
        fail(EISDIR);
        return false;
    }
    const bool replaces = exists && S_ISREG(st.st_mode);
    for (int attempt = 0; attempt < 10 && m_fd < 0; ++attempt) {
        m_part = QStringLiteral("%1.%2.part").arg(m_target).arg(QRandomGenerator::global()->generate(), 8, 16,
                                                                 QLatin1Char('0'));
        // Owner-only until it has the old file's bits: nothing is written yet.
        m_fd = ::open(local(m_part).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, replaces ? 0600 : 0666);
        if (m_fd < 0 && errno != EEXIST)
            break;
    }
    if (m_fd < 0) {
        fail(errno);
        m_part.clear();
        return false;
    }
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
            m_part.clear();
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
    const int fd = ::open(local(path).constData(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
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
