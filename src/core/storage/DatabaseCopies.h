#pragma once

#include <QDateTime>
#include <QMetaType>
#include <QString>
#include <QStringList>

// Copies of the measurement database in Data/BACKUP/.
//
// A copy is Firebird's own backup of the configured database (the gbak
// format, restorable with "gbak -c"), never a copy of its live file, which
// the engine may be writing at that moment. A plain path is backed up by
// this process's embedded engine, the only one allowed to open the file
// while the program holds it; "host:/path" by that server. The copy is
// written under a temporary name and renamed when complete, so a failed or
// interrupted backup never leaves a file that looks like a copy.
//
// Names are the moment of copying, yyyyMMdd_HHmmss.fbk (sortable, no
// regional text), with _2, _3 ... when that name is taken. Copies of older
// versions (*.fdb) are still counted and pruned, by their file time.
//
// No widgets and no GUI thread: Backup() blocks until the engine is done.
class DatabaseCopies
{
public:
    struct Result
    {
        bool Ok = false;
        QString File;  // the new copy
        QString Error; // why it failed
    };

    explicit DatabaseCopies(const QString &folder);
    QString Folder() const { return m_folder; }
    // The program's folder of copies, Data/BACKUP/.
    static QString ProgramFolder();

    static QString BaseName(const QDateTime &moment);
    // The full path a copy made at moment gets: the first free name.
    QString FreeFileName(const QDateTime &moment) const;

    Result Backup(const QString &databasePath, const QString &user, const QString &password,
                  const QDateTime &moment = QDateTime::currentDateTime()) const;

    // Full paths of the copies, oldest first.
    QStringList Copies() const;
    // Deletes the oldest copies until at most keep are left; fresh (a full
    // path) is never deleted, so with keep 0 it is the one left. Returns
    // the deleted paths.
    QStringList Prune(int keep, const QString &fresh = QString()) const;
    // Prune(keep) that never deletes the newest copy: the operator's
    // "delete old copies" with a count of 0 still leaves one.
    QStringList PruneKeepingNewest(int keep) const;
    // How many copies PruneKeepingNewest(keep) would leave of those present.
    qsizetype LeftKeepingNewest(int keep) const;

private:
    QString m_folder;
};
Q_DECLARE_METATYPE(DatabaseCopies::Result)
