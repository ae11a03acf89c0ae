#pragma once

// Small file helpers of the platform tests: bytes and modes as they are on
// the disk, and links or files made to be another user's.

#include <QByteArray>
#include <QFile>
#include <QString>

#include <sys/stat.h>
#include <unistd.h>

namespace FileKit {

// The user a test gives links and files to (nobody).
constexpr uid_t Other = 65534;

inline QByteArray readAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<none>");
}

inline bool writePlain(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size() && f.flush();
}

// Permission bits of what path leads to; 0 when there is nothing.
inline mode_t modeOf(const QString &path)
{
    struct stat st{};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_mode & 07777 : 0;
}

inline bool isLink(const QString &path)
{
    struct stat st{};
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 && S_ISLNK(st.st_mode);
}

// The link or file itself becomes Other's, as if that user had made it
// (root only).
inline bool giveAway(const QString &path)
{
    return ::lchown(QFile::encodeName(path).constData(), Other, Other) == 0;
}

} // namespace FileKit
