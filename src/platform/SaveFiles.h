#pragma once

#include <QString>

class QSaveFile;

// Files written through QSaveFile (beside their name, renamed over it once
// whole).
namespace SaveFiles {

// Puts file in place, or removes what was written and leaves an existing
// file of its name as it was; false with the system's reason then. Qt's
// commit() alone passes over a failed flush of the last buffered bytes (a
// full disk) and renames the short file over the old one, and forgets the
// reason of a failed write: the bytes go out first and the reason is taken
// before.
bool Commit(QSaveFile &file, QString *reason = nullptr);

} // namespace SaveFiles
