#pragma once

#include <QString>

namespace fb { class Connection; }

// A database someone took for maintenance (gfix -shut single) still admits
// one attachment of its owner or SYSDBA: the program's first attachment
// would take it and leave every other one (the writer's, the views') refused
// for the rest of the run, a station that looks as usual and stores nothing.
// Such a database counts as shut down, as one in full shutdown (which admits
// nobody) does. Multi-user maintenance admits every attachment of the
// owner's and SYSDBA's: the program works there.
namespace DatabaseShutdown {

// Throws fb::Error::shutDown naming path when the database connection is
// attached to is in single-user maintenance; other failures of the question
// as the fb layer throws them.
void RefuseSingleUser(fb::Connection &connection, const QString &path);

} // namespace DatabaseShutdown
