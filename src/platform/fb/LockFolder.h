#pragma once

#include <QString>

namespace fb {

// The embedded engine keeps its lock tables and shared memory in one folder
// that every process of the machine shares: /tmp/firebird unless
// FIREBIRD_LOCK names another. Where the Firebird server is installed that
// folder is firebird:firebird 0770, so an operator outside that group cannot
// open a database of their own, and any local user who makes it first can
// deny the engine to everybody. So the program's engine, and the tools it
// runs (gbak, gfix, fbsvcmgr inherit the environment), use a folder of the
// user's own, made 0700: $XDG_RUNTIME_DIR/zav-firebird, else FirebirdLock in
// the settings folder.
//
// Safe only where the engine opens a database file exclusively (ServerMode
// Super, Firebird 3's default): a second process, embedded or a server,
// whatever its lock folder, is then refused the file ("Database already
// opened with engine instance, incompatible with current") instead of both
// writing it. Engines of a shared mode (SuperClassic, Classic) coordinate
// through the lock folder alone, so with either in firebird.conf, or a
// firebird.conf that cannot be read, the shared folder stays.
//
// Call before the client library is first used in the process (anything of
// this layer, the engine's configuration included: the library takes the
// lock folder once). FIREBIRD_LOCK already set is left as it is.
struct LockFolder
{
    enum Choice { Own, Given, Shared };
    Choice Chosen = Shared;
    QString Folder;  // the folder in FIREBIRD_LOCK (empty: the engine's default)
    QString Note;    // what was done and why, for the log
};
LockFolder UseOwnLockFolder(const QString &settingsFolder);

// What the last UseOwnLockFolder did, for the log (empty before it).
QString LockFolderNote();

} // namespace fb
