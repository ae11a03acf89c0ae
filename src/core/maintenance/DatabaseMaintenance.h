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
// stations. A station that attaches while the work runs is kept out by a
// full shutdown (gfix, attachments 0: refused, never forced, while anyone is
// attached), checked in the database's header afterwards: Firebird 3 admits
// nobody at all in full shutdown, not gbak either, and while a single-user
// maintenance's one attachment is taken it ignores a further shutdown
// request with a success. So a restore shuts the database down just before
// the swap; a rebuild shuts it down first and works on a copy of the file as
// the shutdown left it (brought online under its own name, which no station
// uses): the deletion, the backup and the restore, so nothing a station
// commits can fall between the backup and the swap. Whatever fails after
// the shutdown brings the old file online again.
//
// Nothing happens to the database file until its replacement has been
// restored and validated (it opens, and gfix's full validation finds no
// error); then the new file and its folder reach the disk and one rename
// puts it over the name, the old file kept aside under a second name until
// that rename is done. Any failure leaves the old file where it was.
// Credentials reach the tools through ISC_USER and ISC_PASSWORD, never on
// their command line.
//
// Before each step a mark beside the database (<name>.maintenance) says on
// the disk which step the work has reached: a start after a kill or a power
// cut (Resume) brings a file the work shut down online again, completes a
// swap whose rename was done or undoes one that was not, removes what the
// work made, and says so in the log and to the operator.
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
        QString Svcmgr; // fbsvcmgr: reads the header of a database in any state
    };
    // gbak from PATH, or the one given; gfix and fbsvcmgr beside it, else
    // from PATH.
    static Tools FindTools(const QString &gbak = QString());

    // The steps the mark beside the database names, in the order they come.
    enum class Step { Restoring, ShuttingDown, Copying, Working, Swapping };

    struct Result
    {
        bool Ok = false;
        QString Error;   // the message for the operator
        QString Detail;  // what the tool said, for the log
        QString Copy;    // the copy the rebuild added
    };

    DatabaseMaintenance(const Tools &tools, const QString &databasePath, const QString &user,
                        const QString &password, const QString &copiesFolder);

    // Full shutdown, a copy of the file, backup of the copy without garbage
    // collection, restore into a new file, validate, swap; the backup then
    // becomes the newest copy (the data as they were before the rebuild).
    // taken: run on the copy (an embedded file of this work's own) before
    // its backup: the deletion of a clean.
    Result Rebuild(const QDateTime &moment = QDateTime::currentDateTime(),
                   const std::function<void(const QString &copy)> &taken = {}) const;
    // Puts the copy (a gbak backup *.fbk, or an old file copy *.fdb) in
    // place of the database after it validates. The copy stays.
    Result RestoreCopy(const QString &copyFile) const;

    // A restore or rebuild that a program began on this database and did not
    // end (its mark is beside the file): finished or undone as the mark says,
    // told in the log and to the operator (OperatorNotices). True when the
    // database is left as a finished or undone step leaves it (also when
    // there was nothing to do); false, the mark kept for the next try, when
    // it could not be (the server away, gfix missing) or the program that
    // does the work still runs. Not stopped by the program's close; gfix is
    // bounded.
    bool Resume() const;
    // The mark beside the file of databasePath (empty for a file elsewhere).
    static QString MarkFile(const QString &databasePath);

    // Told each step as it begins (its mark on the disk) by the step's name
    // (as Step), and the moments inside the swap "swap-linked" (the old file
    // has its second name) and "swap-renamed" (the new file is in place):
    // tests stop the work there the hard way.
    void SetWatch(std::function<void(const QString &point)> watch) { m_watch = std::move(watch); }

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
    // known), or when it is shut down already; Ok when nobody has.
    Result othersAttached() const;
    // What the database's header says of its shutdown (Online, or the mode).
    enum class State { Online, Multi, Single, Full, Unknown };
    State state(QString *detail) const;
    // gfix -shut full -attach 0, refused while anyone is attached, and the
    // header read to see it done. A refusal names who (asked again), else
    // gives gfix's reason; Ok once done. leftShut: refused, and the database
    // may stay shut down all the same (bringing it online failed).
    Result shutDown(bool *leftShut) const;
    // Undoes shutDown; not stopped by the program's close (a database left
    // shut down would not open at the next start), bounded instead. What it
    // said goes to the log and, when it failed, into r. False when it failed.
    bool bringOnline(Result &r) const;
    // The copy restored into fresh (gbak -c: through the server's services
    // manager, the copy sent as one stream, for a server path).
    bool restoreInto(const QString &copyFile, const QString &fresh, QString *out) const;
    // The mark names step (on the disk) and the watch is told; false with
    // the reason when it cannot be written.
    bool mark(const QString &work, Step step, QString *reason, const QString &started) const;
    void dropMark() const;
    void reach(const QString &point) const
    {
        if (m_watch)
            m_watch(point);
    }
    // A failure after the shutdown: the old file online again (the mark is
    // kept when that fails, for the next start), what the work made removed.
    Result failShut(const QString &key, const QString &def, const QString &detail, const QStringList &leftovers) const;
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
    std::function<void(const QString &)> m_watch;
};
