/*
 * Sets the permission bits of files that hold database contents. DataModeOf reads a regular file's
 * read and write bits, CreateNew makes a new file at such a mode and hands its descriptor to a
 * QFile, and SetMode applies a mode to an existing file. Each masks the mode with 0666, dropping
 * execute and special bits.
 */
#include "FileModes.h"

#include <QFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

mode_t FileModes::DataModeOf(const QString &path, mode_t fallback)
{
    struct stat st{};
    // An empty path, a failed stat, or a directory or device gives fallback.
    if (path.isEmpty() || ::stat(QFile::encodeName(path).constData(), &st) != 0 || !S_ISREG(st.st_mode))
        return fallback;
    return st.st_mode & 0666;
}

bool FileModes::CreateNew(QFile &file, const QString &path, mode_t mode, QString *error)
{
    // O_EXCL fails when path already exists, even as a symlink, so only a file this call creates
    // is opened.
    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode & 0666);
    if (fd < 0) {
        if (error)
            *error = QStringLiteral("%1: %2").arg(path, QString::fromLocal8Bit(std::strerror(errno)));
        return false;
    }
    file.setFileName(path);
    // On failure the descriptor is closed and the empty file this call made is unlinked.
    if (!file.open(fd, QIODevice::WriteOnly, QFileDevice::AutoCloseHandle)) {
        if (error)
            *error = QStringLiteral("%1: %2").arg(path, file.errorString());
        ::close(fd);
        ::unlink(QFile::encodeName(path).constData());
        return false;
    }
    return true;
}

bool FileModes::SetMode(const QString &path, mode_t mode)
{
    return ::chmod(QFile::encodeName(path).constData(), mode & 0666) == 0;
}
