/*
 * Mounts a tmpfs of the requested size over a temporary folder and unmounts it on destruction.
 * fillUpTo grows a hidden filler file until only the requested room is left, makeRoom deletes that
 * file, and files() lists everything else. Free space is read again with statvfs each time rather
 * than kept track of.
 */
#include "SmallDisk.h"

#include <QDir>
#include <QFile>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <unistd.h>

SmallDisk::SmallDisk(qint64 bytes)
{
    if (!m_dir.isValid()) {
        m_error = QStringLiteral("no temporary folder");
        return;
    }
    const QByteArray options = "size=" + QByteArray::number(bytes) + ",mode=0700";
    if (::mount("tmpfs", QFile::encodeName(m_dir.path()).constData(), "tmpfs", MS_NOSUID | MS_NODEV,
                options.constData())
        != 0) {
        m_error = QStringLiteral("cannot mount a small file system (%1)").arg(QString::fromLocal8Bit(std::strerror(errno)));
        return;
    }
    m_mounted = true;
}

SmallDisk::~SmallDisk()
{
    // A lazy detach, so files still held open do not keep the mount in place.
    if (m_mounted)
        ::umount2(QFile::encodeName(m_dir.path()).constData(), MNT_DETACH);
}

qint64 SmallDisk::freeBytes() const
{
    struct statvfs st{};
    if (::statvfs(QFile::encodeName(m_dir.path()).constData(), &st) != 0)
        return -1;
    return qint64(st.f_bavail) * qint64(st.f_frsize);
}

bool SmallDisk::fillUpTo(qint64 keep)
{
    const int fd = ::open(QFile::encodeName(filler()).constData(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    static const QByteArray block(64 * 1024, 'x');
    // Free space is measured again after every write: with 131072 free and keep 4096 it writes
    // 65536 bytes, then 61440. A short write ends the loop.
    for (qint64 free = freeBytes(); free > keep; free = freeBytes()) {
        const qint64 n = std::min<qint64>(block.size(), free - keep);
        if (::write(fd, block.constData(), size_t(n)) != n)
            break;
    }
    ::close(fd);
    // This can only come out exact when keep is a whole number of pages.
    return freeBytes() == keep;
}

bool SmallDisk::makeRoom()
{
    return QFile::remove(filler());
}

QStringList SmallDisk::files() const
{
    QStringList list = QDir(path()).entryList(QDir::Files | QDir::Hidden | QDir::System);
    list.removeAll(QStringLiteral(".filler"));
    return list;
}
