#pragma once

#include "AttachParams.h"

#include <QList>
#include <QString>

// Who else holds a database open: what a restore or a rebuild asks before it
// replaces the file, since a server keeps serving the file it has open to
// every attachment, new ones by the same path included, until the last of
// them has gone.
//
// The server's own list (MON$ATTACHMENTS) without its system attachments
// (the garbage collector, the cache writer) and without the asking one. The
// list shows every attachment only to the database's owner and the
// administrators, the accounts maintenance needs anyway. A file the embedded
// engine of another program on this computer holds cannot be attached at
// all: that is told apart.
//
// Attaches on a WorkerAttachment of its own (bounded as every worker's
// attach), off the GUI thread.
namespace OtherAttachments {

struct Holder
{
    QString Host;    // the client's computer as it names itself; empty for a local one
    QString Address; // its address and port; empty for the embedded engine
    QString Process; // the client program
    QString User;
};

struct List
{
    bool Known = false;       // the server answered; Holders is the whole list
    bool OpenElsewhere = false; // another program's engine on this computer holds the file
    QList<Holder> Holders;
    QString Error;            // why the list is not known, for the log
};

List Of(const AttachParams &database, int boundMs = kAttachBoundMs);

// The holders for the operator: each computer once, "host (address)"; a
// local attachment as localName.
QString Names(const QList<Holder> &holders, const QString &localName);
// Every holder with its program and account, for the log.
QString Detail(const QList<Holder> &holders);

} // namespace OtherAttachments
