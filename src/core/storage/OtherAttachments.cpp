/*
 * Lists the other attachments of a database and formats them. Of() attaches on a WorkerAttachment
 * of its own within boundMs, reads the server's monitoring table in a read-only concurrency
 * transaction, and fills a List. Names() and Detail() only format a list that Of() has filled.
 * Of() detaches on both the success and the error path.
 */
#include "OtherAttachments.h"

#include "WorkerAttachment.h"

#include "fb/Connection.h"
#include "fb/Error.h"
#include "fb/Statement.h"
#include "fb/Transaction.h"

#include <QSet>
#include <QStringList>

#include <ibase.h>

namespace OtherAttachments {

namespace {
// CURRENT_CONNECTION leaves out the asking attachment, and MON$SYSTEM_FLAG = 0 leaves out the
// system ones; ordering by id keeps the holders in attach order.
const char *const kSql =
    "SELECT MON$REMOTE_HOST, MON$REMOTE_ADDRESS, MON$REMOTE_PROCESS, MON$USER FROM MON$ATTACHMENTS "
    "WHERE MON$ATTACHMENT_ID <> CURRENT_CONNECTION AND MON$SYSTEM_FLAG = 0 ORDER BY MON$ATTACHMENT_ID";
} // namespace

List Of(const AttachParams &database, int boundMs)
{
    List list;
    WorkerAttachment attachment({}, WorkerAttachment::Follows::Nothing);
    try {
        attachment.Ensure(database, boundMs);
        fb::Connection &conn = attachment.Connection();
        fb::Transaction tx(conn, {QStringLiteral("concurrency"), QStringLiteral("read")});
        tx.start();
        fb::Statement st(conn, tx, QString::fromLatin1(kSql));
        st.execute(tx);
        while (st.next()) {
            Holder h;
            h.Host = st.value(0).toString().trimmed();
            h.Address = st.value(1).toString().trimmed();
            h.Process = st.value(2).toString().trimmed();
            h.User = st.value(3).toString().trimmed();
            list.Holders << h;
        }
        tx.commit();
        // Known is set only after the commit; on any fb::Error it stays false, Error is filled,
        // and Holders keeps whatever rows were read before the throw.
        list.Known = true;
    } catch (const fb::Error &e) {
        // The embedded engine of another program holds the file for itself.
        list.OpenElsewhere = e.hasGdsCode(isc_already_opened);
        list.Error = e.message();
    }
    // Runs on both the success and the error path, so no attachment outlives the call.
    attachment.Detach();
    return list;
}

QString Names(const QList<Holder> &holders, const QString &localName)
{
    QStringList names;
    QSet<QString> seen;
    for (const Holder &h : holders) {
        // "127.0.0.1/40762": the port changes with every attachment, the computer does not.
        const QString address = h.Address.section(QLatin1Char('/'), 0, 0);
        QString name;
        if (h.Host.isEmpty() && address.isEmpty())
            name = localName;
        else if (h.Host.isEmpty())
            name = address;
        else if (address.isEmpty())
            name = h.Host;
        else
            name = QStringLiteral("%1 (%2)").arg(h.Host, address);
        // Two attachments from the same computer give the same name and are listed once, in
        // first-seen order.
        if (!seen.contains(name)) {
            seen.insert(name);
            names << name;
        }
    }
    return names.join(QStringLiteral(", "));
}

// Detail() lists one entry per holder, without merging any, so a computer with two attachments
// appears twice.
QString Detail(const QList<Holder> &holders)
{
    QStringList lines;
    for (const Holder &h : holders)
        lines << QStringLiteral("%1 %2 %3 as %4")
                     .arg(h.Host.isEmpty() ? QStringLiteral("-") : h.Host,
                          h.Address.isEmpty() ? QStringLiteral("(local)") : h.Address,
                          h.Process.isEmpty() ? QStringLiteral("-") : h.Process, h.User);
    return lines.join(QStringLiteral("; "));
}

} // namespace OtherAttachments
