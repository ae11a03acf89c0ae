#pragma once

#include <QString>

#include <sys/types.h>

class QFile;

// Permission bits of files that hold what a database holds (its copies, its
// backups, a restored file): never wider than the database file's own.
namespace FileModes {

// The read and write bits of path's mode, or fallback when it cannot be read.
mode_t DataModeOf(const QString &path, mode_t fallback = 0600);

// Opens path, which must not exist yet, for writing; the file is created with
// mode (less the process's umask), so its contents are never readable wider
// than that, not even for a moment. False with error set otherwise.
bool CreateNew(QFile &file, const QString &path, mode_t mode, QString *error);

// Gives an existing file mode; best effort (the owner or root only).
bool SetMode(const QString &path, mode_t mode);

} // namespace FileModes
