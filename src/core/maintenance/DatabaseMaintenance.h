#pragma once

#include <QDateTime>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <atomic>
#include <functional>
#include <memory>

// Rebuilding the measurement database file and restoring it from a copy,
// with Firebird's gbak and gfix. Both work with the database closed by this
// program, on the configured path: a plain path is the file itself, opened
// by the tools' embedded engine; "host:/path" goes through that server, its
// services manager doing the backup and the restore there (the copy goes
// to it as one stream, never row by row across the wire), and the file
// swap needs the file on this machine (a loopback host).
//
// A file someone else still has open is never replaced: a server goes on
// serving the file it holds to every attachment, new ones by the same path
// included, so the work would land in a file nobody uses. The server is
// asked first (OtherAttachments) and the work refused, naming the other
// stations. A station that attaches while the work runs is kept out by
// shutting the database down (gfix, attachments 0: refused, never forced,
// while anyone is attached): a rebuild takes it for itself (single-user
// maintenance) before its deletion and backup and shuts it down fully
// once the backup is made, so nothing stored after the backup can be lost;
// a restore shuts it down fully just before the swap. Whatever fails
// after that brings the old file online again.
//
// Nothing happens to the database file until its replacement has been
// restored and validated (it opens, and gfix's full validation finds no
// error); then the new file and its folder reach the disk and one rename
// puts it over the name, the old file kept aside under a second name until
// that rename is done. Any failure leaves the old file where it was.
// Credentials reach the tools through ISC_USER and ISC_PASSWORD, never on
// their command line.
//
// No widgets; each call blocks until the tools are done (run it off the GUI
// thread).
class DatabaseMaintenance
{
public:
    struct Tools
    {
        QString Gbak;
        QString Gfix;
    };
    // gbak from PATH, or the one given; gfix beside it, else from PATH.
    static Tools FindTools(const QString &gbak = QString());

    struct Result
    {
        bool Ok = false;
        QString Error;   // the message for the operator
        QString Detail;  // what the tool said, for the log
        QString Copy;    // the copy the rebuild added
    };

    DatabaseMaintenance(const Tools &tools, const QString &databasePath, const QString &user,
                        const QString &password, const QString &copiesFolder);

    // Backup without garbage collection, restore into a new file, validate,
    // swap; the backup then becomes the newest copy (the data as they were
    // before the rebuild). taken: run once the database is this work's alone,
    // before the backup (the deletion of a clean).
    Result Rebuild(const QDateTime &moment = QDateTime::currentDateTime(),
                   const std::function<void()> &taken = {}) const;
    // Puts the copy (a gbak backup *.fbk, or an old file copy *.fdb) in
    // place of the database after it validates. The copy stays.
    Result RestoreCopy(const QString &copyFile) const;

    QString Path() const { return m_path; }
    QString User() const { return m_user; }
    QString Password() const { return m_password; }

    // The local file behind the path (host "localhost:" or a loopback
    // address, or none), else empty.
    static QString LocalFile(const QString &databasePath);
    // Runs a tool with arguments and the credentials in its environment;
    // true for exit code 0. output gets what it wrote; input, a file it reads
    // as its standard input. The program's close stops it.
    bool RunTool(const QString &program, const QStringList &arguments, QString *output,
                 const QString &input = QString()) const;

private:
    // The path of a file next to the database, as the tools name it.
    QString asTarget(const QString &localFile) const;
    bool validate(const QString &localFile, QString *detail) const;
    // Sets the new file in place of the old one; false with everything as
    // it was before.
    bool swapIn(const QString &fresh, QString *detail) const;
    // A refusal when anyone else has the database open (or that cannot be
    // known); Ok when nobody has.
    Result othersAttached() const;
    // gfix -shut mode -attach 0: refused while anyone is attached. A refusal
    // names who (asked again), else gives gfix's reason; Ok once done.
    Result shutDown(const QString &mode) const;
    // Undoes shutDown; not stopped by the program's close (a database left
    // shut down would not open at the next start), bounded instead. What it
    // said goes to the log and, when it failed, into r.
    void bringOnline(Result &r) const;
    // stoppable: the program's close stops it (stopped says so); boundMs > 0:
    // killed past it.
    bool runTool(const QString &program, const QStringList &arguments, QString *output, const QString &input,
                 bool stoppable, int boundMs, bool *stopped = nullptr) const;
    Result fail(const QString &key, const QString &def, const QString &detail,
                const QStringList &leftovers) const;

    Tools m_tools;
    QString m_path;      // as configured
    QString m_host;      // empty: embedded
    QString m_file;      // the database file on this machine
    QString m_user;
    QString m_password;
    QString m_copies;
    // The program's close came during the work: no further step begins.
    std::shared_ptr<std::atomic<bool>> m_closing = std::make_shared<std::atomic<bool>>(false);
};
