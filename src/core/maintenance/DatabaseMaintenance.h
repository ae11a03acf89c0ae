#pragma once

#include <QDateTime>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <functional>

// Rebuilding the measurement database file and restoring it from a copy,
// with Firebird's gbak and gfix. Both work with the database closed by this
// program, on the configured path: a plain path is the file itself, opened
// by the tools' embedded engine; "host:/path" goes through that server (its
// service manager for the rebuild), and the file swap needs the file on
// this machine (a loopback host).
//
// Nothing happens to the database file until its replacement has been
// restored and validated (it opens, and gfix's full validation finds no
// error); then the old file is set aside, the new one takes its name, and
// the old one goes only once that has worked. Any failure leaves the old
// file where it was. Credentials reach the tools through ISC_USER and
// ISC_PASSWORD, never on their command line.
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
    // before the rebuild).
    Result Rebuild(const QDateTime &moment = QDateTime::currentDateTime()) const;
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
    // true for exit code 0. output gets what it wrote.
    bool RunTool(const QString &program, const QStringList &arguments, QString *output) const;

private:
    // The path of a file next to the database, as the tools name it.
    QString asTarget(const QString &localFile) const;
    bool validate(const QString &localFile, QString *detail) const;
    // Sets the new file in place of the old one; false with everything as
    // it was before.
    bool swapIn(const QString &fresh, QString *detail) const;
    Result fail(const QString &key, const QString &def, const QString &detail,
                const QStringList &leftovers) const;

    Tools m_tools;
    QString m_path;      // as configured
    QString m_host;      // empty: embedded
    QString m_file;      // the database file on this machine
    QString m_user;
    QString m_password;
    QString m_copies;
};
