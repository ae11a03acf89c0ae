#pragma once

#include "storage/DatabaseCopyJob.h"

#include <QObject>
#include <QPointer>

class QWidget;

// The main window's database copies: the timer's copy with pruning, and the
// copy the settings dialog asks for, which reports its outcome.
class DatabaseCopyCommands : public QObject
{
    Q_OBJECT
public:
    explicit DatabaseCopyCommands(QWidget *window);

    // The copy of the database the program has open (the configured one
    // while none is) into Data/BACKUP/, then pruning to
    // keep copies (keep < 0: none). report: a box says how it went (the
    // command has a sender); without it only a failure is logged. A request
    // while a copy is under way joins it.
    void BackupDatabase(bool report, int keep = -1);
    // Deletes the oldest copies beyond keep, never the newest one.
    QStringList PruneBackups(int keep);

    DatabaseCopyJob &Job() { return m_job; }
    QString Folder() const;

signals:
    void CopyFinished(bool ok, const QString &file);

private:
    void finished(const DatabaseCopies::Result &result, const QStringList &pruned);

    QPointer<QWidget> m_window;
    DatabaseCopyJob m_job;
    bool m_report = false;
    int m_pendingKeep = -2; // a pruning asked for while the copy ran
};
