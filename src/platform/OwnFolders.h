#pragma once

#include <QString>

// The program's own folders (the settings folder and its fixed subfolders,
// Data/BACKUP) are the user's alone: no one else may delete, replace or
// plant a file in them. They are made 0700 whatever the umask, and one
// found with rights for the group or others is made 0700 again, once, with
// a log line; in such a folder, a symbolic link another user made is taken
// out (its target left as it is) and a file another user owns is named in
// the log, since either may have been planted while the folder was open.
//
// A link of the user's own stays: a settings folder moved elsewhere and
// linked back, a settings file kept in another folder. Which links are the
// user's is OwnLinkTarget's to say; SaveFiles and AppLog write through no
// other.
//
// Lines found before the log is open wait for LogPending. GUI thread or the
// start-up's one thread.
namespace OwnFolders {

// Makes folder (and any missing parent) the user's alone, as above. False
// when it is not a folder of the user's own afterwards (logged).
bool Make(const QString &folder);

// Writes what Make found while the log was not open yet.
void LogPending();

// Where a write of name goes. name itself when it is no symbolic link;
// when it is one, the file it leads to, if every link on the way is the
// user's own (owned by this process's user); otherwise name itself, the
// link, which a write then replaces without touching where it points, and
// planted says which link was not followed and whose it is. A chain that
// does not end within 40 links is not followed either.
QString OwnLinkTarget(const QString &name, QString *planted = nullptr);

} // namespace OwnFolders
