#include "DataFileSource.h"

#include "SaveFiles.h"

#include <QByteArray>
#include <QFile>
#include <QFileInfo>

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

namespace DataFileSource {

namespace {

// What a tail moved to the file's start may weigh at most: more than that
// written during one import is left for the next.
constexpr qint64 MaxMovedBytes = 16 * 1024 * 1024;

QString kindOf(mode_t mode)
{
    if (S_ISFIFO(mode))
        return QStringLiteral("a named pipe (FIFO)");
    if (S_ISCHR(mode))
        return QStringLiteral("a character device");
    if (S_ISBLK(mode))
        return QStringLiteral("a block device");
    if (S_ISDIR(mode))
        return QStringLiteral("a folder");
    if (S_ISSOCK(mode))
        return QStringLiteral("a socket");
    return QStringLiteral("not a regular file");
}

bool inside(const QString &file, const QString &folder)
{
    return !folder.isEmpty() && file.startsWith(folder.endsWith(QLatin1Char('/')) ? folder : folder + QLatin1Char('/'));
}

bool writeAll(int fd, const char *data, qint64 size, qint64 offset)
{
    while (size > 0) {
        const ssize_t n = ::pwrite(fd, data, size_t(size), offset);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data += n;
        size -= n;
        offset += n;
    }
    return true;
}

bool readAll(int fd, char *data, qint64 size, qint64 offset)
{
    while (size > 0) {
        const ssize_t n = ::pread(fd, data, size_t(size), offset);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            if (n == 0)
                errno = EIO;
            return false;
        }
        data += n;
        size -= n;
        offset += n;
    }
    return true;
}

} // namespace

Opened Open(const QString &path)
{
    Opened o;
    if (path.isEmpty()) {
        o.Error = QStringLiteral("no file named");
        return o;
    }
    const QFileInfo name(path);
    o.File = name.absoluteFilePath();
    if (name.isSymLink()) {
        const QString target = name.canonicalFilePath();
        o.LinkTarget = target.isEmpty() ? name.symLinkTarget() : target;
        if (target.isEmpty()) {
            o.Error = QStringLiteral("a link to %1, which does not exist").arg(o.LinkTarget);
            return o;
        }
        const QString folder = QFileInfo(name.absolutePath()).canonicalFilePath();
        if (!inside(target, folder)) {
            o.Error = QStringLiteral("a link to %1, outside its folder %2").arg(target, folder);
            return o;
        }
        o.File = target;
    }
    // Non-blocking: a pipe's open would wait for a writer. The last part of
    // the name is no link (a link put there since is refused).
    const int fd = ::open(QFile::encodeName(o.File).constData(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        o.Error = SaveFiles::SystemReason(errno);
        return o;
    }
    struct stat st{};
    if (::fstat(fd, &st) != 0) {
        o.Error = SaveFiles::SystemReason(errno);
        ::close(fd);
        return o;
    }
    if (!S_ISREG(st.st_mode)) {
        o.Error = kindOf(st.st_mode);
        ::close(fd);
        return o;
    }
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0)
        ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    o.Fd = fd;
    o.Size = qint64(st.st_size);
    o.Device = quint64(st.st_dev);
    o.Inode = quint64(st.st_ino);
    return o;
}

Cut CutRead(const Opened &read, qint64 consumed, QString *reason)
{
    const auto failed = [reason](int code) {
        if (reason)
            *reason = SaveFiles::SystemReason(code);
        return Cut::Failed;
    };
    if (consumed <= 0)
        return Cut::Emptied; // nothing was taken: nothing to cut
    const int fd = ::open(QFile::encodeName(read.File).constData(), O_RDWR | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return errno == ENOENT || errno == ELOOP ? Cut::Changed : failed(errno);
    struct Closer
    {
        int fd;
        bool leased = false;
        ~Closer()
        {
            if (leased)
                ::fcntl(fd, F_SETLEASE, F_UNLCK);
            ::close(fd);
        }
    } closer{fd};
    struct stat st{};
    if (::fstat(fd, &st) != 0)
        return failed(errno);
    if (!S_ISREG(st.st_mode) || quint64(st.st_dev) != read.Device || quint64(st.st_ino) != read.Inode)
        return Cut::Changed;
    // A lease break tells the holder by a signal; SIGIO's default would end
    // the program, SIGURG's does nothing.
    ::fcntl(fd, F_SETSIG, SIGURG);
    if (::fcntl(fd, F_SETLEASE, F_WRLCK) != 0) {
        if (errno == EAGAIN)
            return Cut::InUse;
        // A share's file system: nothing holds a logger off while it is cut.
        if (errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP)
            return Cut::NotHeld;
        return failed(errno);
    }
    closer.leased = true;
    // Nobody else has it open now, and whoever opens it waits until the lease goes.
    if (::fstat(fd, &st) != 0)
        return failed(errno);
    const qint64 size = qint64(st.st_size);
    if (size < consumed)
        return Cut::Changed;
    const qint64 tail = size - consumed;
    // The tail moves over bytes already taken; a tail longer than them
    // would overwrite itself half-way, and a large one waits.
    if (tail > consumed || tail > MaxMovedBytes)
        return Cut::Later;
    if (tail > 0) {
        QByteArray bytes(tail, Qt::Uninitialized);
        if (!readAll(fd, bytes.data(), tail, consumed))
            return failed(errno);
        // A write that fails half-way leaves the tail where it was as well.
        if (!writeAll(fd, bytes.constData(), tail, 0))
            return failed(errno);
    }
    if (::ftruncate(fd, tail) != 0 || ::fsync(fd) != 0)
        return failed(errno);
    return Cut::Emptied;
}

} // namespace DataFileSource
