/*
 * Refuses an attachment to a database in single-user maintenance or full shutdown. It reads the
 * shutdown mode in a short read-only transaction and throws a shutdown error naming the path and
 * the mode.
 */
#include "DatabaseShutdown.h"

#include "fb/Connection.h"
#include "fb/Error.h"
#include "fb/Statement.h"
#include "fb/Transaction.h"

namespace DatabaseShutdown {

void RefuseSingleUser(fb::Connection &connection, const QString &path)
{
    // MON$SHUTDOWN_MODE: 0 online, 1 multi-user, 2 single-user maintenance,
    // 3 full shutdown.
    fb::Transaction tx(connection, {QStringLiteral("read_committed"), QStringLiteral("read")});
    tx.start();
    fb::Statement st(connection, tx, QStringLiteral("SELECT MON$SHUTDOWN_MODE FROM MON$DATABASE"));
    st.execute(tx);
    // No row counts as online, so only a read mode of 2 or 3 throws.
    const int mode = st.next() ? st.value(0).toInt() : 0;
    st.close();
    tx.commit();
    if (mode >= 2)
        throw fb::Error::shutDown(QStringLiteral("attach: the database %1 is shut down (%2)")
                                      .arg(path, mode == 2 ? QStringLiteral("single-user maintenance")
                                                           : QStringLiteral("full shutdown")));
}

} // namespace DatabaseShutdown
