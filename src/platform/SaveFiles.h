#pragma once

#include <QByteArray>
#include <QFileDevice>
#include <QIODevice>
#include <QString>

// The one way the program replaces a file: the bytes go to a part file
// beside the name, reach the disk, and only then does the part take the
// name. Whatever fails (a full disk, a quota, an I/O error, the rename), a
// file of the name stays as it was, the part goes, and the reason is the
// system's ("No space left on device"), never a count of bytes.
namespace SaveFiles {

// The system's text for an errno code, as the log says it.
QString SystemReason(int code);

// A system reason in the interface language where there is a text for it,
// else as given: for what the operator reads.
QString ShownReason(const QString &systemReason);

// A file written through a part beside its name ("name.<8 hex>.part"). The
// part gets the old file's permission bits when that file is the user's,
// or those of any new file (0666 less the umask). A name that is a symbolic
// link of the user's own (every link on the way owned by the user: a
// settings file kept elsewhere) has its target replaced; a link another
// user made is not followed: the link itself is replaced by the file, what
// it pointed at is left as it is, and the log says so (OwnFolders). Writes
// are gathered and go out in blocks; a block the system takes only in part
// is written on for the rest, so a failure carries its errno. A File never
// committed removes its part when it goes; parts of the same name that a
// killed run left (no one holds them) go when the next File of the name
// opens.
class File : public QIODevice
{
public:
    explicit File(const QString &name);
    ~File() override;
    File(const File &) = delete;
    File &operator=(const File &) = delete;

    QString fileName() const { return m_name; }
    // WriteOnly (Truncate and Text aside, nothing else): creates the part.
    bool open(OpenMode mode) override;
    // Permission bits of the file once in place (set on the part at once).
    bool setPermissions(QFileDevice::Permissions permissions);

    // Every byte written and synced to the disk, the part closed under its
    // own name: what a set of files does before any of them takes its name.
    bool Finish(QString *reason = nullptr);
    // Finish(), then the part takes the name.
    bool Commit(QString *reason = nullptr);
    // Drops the part; a file of the name stays as it was.
    void Cancel();
    // Closing without a commit drops what was written.
    void close() override;

    // The first failure's reason; empty while none.
    QString Reason() const { return m_reason; }

    bool isSequential() const override { return true; }

protected:
    qint64 readData(char *data, qint64 maxSize) override;
    qint64 writeData(const char *data, qint64 len) override;

private:
    bool fail(int code);
    bool put(const char *data, qint64 len);
    bool drain();
    void dropPart();
    void releasePart();

    QString m_name;   // as given
    QString m_target; // the name, or the file a link of that name points at
    QString m_part;
    QString m_planted; // a link of the name that is not followed, for the log
    int m_fd = -1;
    int m_lockFd = -1; // holds the part's lock until it takes the name or goes
    QByteArray m_buffer;
    QString m_reason;
    bool m_finished = false;
    bool m_committed = false;
};

// Writes bytes over path through a File; permissions, when given, are the
// new file's (owner-only for what holds secrets). False with the reason.
bool Write(const QString &path, const QByteArray &bytes, QString *reason = nullptr,
           QFileDevice::Permissions permissions = {});

// Appends bytes to path (created when missing) whole, or cuts what went of
// them off again; offset: where they begin. A link another user made under
// path is taken out first (File's rule). False with the reason.
bool Append(const QString &path, const QByteArray &bytes, qint64 *offset = nullptr, QString *reason = nullptr);

} // namespace SaveFiles
