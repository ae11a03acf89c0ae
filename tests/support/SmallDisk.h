#pragma once

#include <QString>
#include <QStringList>
#include <QTemporaryDir>

// A small file system of its own (tmpfs) on a temporary folder, unmounted
// with the object however the test ends, that a test fills to leave only
// so much room: a disk that runs full under the program. Needs the right to
// mount (root on CI); error() says why not otherwise.
class SmallDisk
{
public:
    explicit SmallDisk(qint64 bytes = 1024 * 1024);
    ~SmallDisk();
    SmallDisk(const SmallDisk &) = delete;
    SmallDisk &operator=(const SmallDisk &) = delete;

    bool isMounted() const { return m_mounted; }
    QString error() const { return m_error; }
    // The folder, with a trailing "/".
    QString path() const { return m_dir.path() + QLatin1Char('/'); }
    qint64 freeBytes() const;
    // Fills all but keep bytes (a multiple of the page size, 4096) with a
    // file of its own; true when exactly that much is left.
    bool fillUpTo(qint64 keep);
    // Takes the filler away again.
    bool makeRoom();
    // The folder's files but the filler, hidden ones (parts) included.
    QStringList files() const;

private:
    QString filler() const { return path() + QStringLiteral(".filler"); }

    QTemporaryDir m_dir;
    QString m_error;
    bool m_mounted = false;
};
