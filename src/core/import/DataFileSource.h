#pragma once

#include <QString>

// A device's data file as an import's source: opened only when it is a
// regular file, and emptied of what an import took without cutting a byte
// the logger wrote after it.
//
// Opening never blocks: a named pipe, a device, a socket or a folder under
// the data file's name is refused and named (a pipe's open would wait for a
// writer, holding the import and the program's close). A symbolic link is
// followed only to a file inside the folder of the name it has; one that
// leads out of it is refused, saying where it leads.
//
// Emptying holds the file for itself while it cuts: a lease the system
// grants only while no other program has the file open, and which holds off
// anyone opening it until let go. What was written after the import's
// last whole line (a line the logger is still writing, records it appended
// meanwhile) moves to the file's start; the rest goes. A logger that keeps
// the file open, a file replaced since the import, a system that grants no
// lease: the file stays as it is, and the reason is given.
//
// Any thread; no Qt object.
namespace DataFileSource {

struct Opened
{
    int Fd = -1;            // read-only, blocking; the caller's to close
    QString File;           // what was opened: the name, or where its link leads
    QString LinkTarget;     // the name was a link to this
    qint64 Size = 0;        // the size when opened: what the import reads
    quint64 Device = 0;     // the file's identity when opened
    quint64 Inode = 0;
    QString Error;          // why it was not opened (the log's words); Fd -1 then

    bool IsOpen() const { return Fd >= 0; }
};

Opened Open(const QString &path);

enum class Cut {
    Emptied,   // the part read is gone; a part written after it stays
    InUse,     // another program has the file open (the logger): left as it is
    Changed,   // the file is not the one read, or shorter than what was read
    Later,     // more was written after the import than it read: left for the next one
    NotHeld,   // its file system grants no lease (a network share): left as it is
    Failed,    // the system refused (SystemReason); nothing lost
};
// Cuts the first consumed bytes of the file read as read (Open's File and
// identity), keeping whatever follows them. reason: the system's, for
// Failed.
Cut CutRead(const Opened &read, qint64 consumed, QString *reason = nullptr);

} // namespace DataFileSource
