#include "SingleInstance.h"

#include "Globals.h"
#include "OwnFolders.h"

#include <QFile>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

QString SingleInstance::lockFile()
{
    return Globals::SettingsFolder() + QStringLiteral("zav-{6F1C2A7E-3B94-4D8A-9E55-0C7D21B4A913}.lock");
}

bool SingleInstance::acquire()
{
    static int fd = -1;
    if (fd >= 0)
        return true;
    OwnFolders::Make(Globals::SettingsFolder());
    const QByteArray path = QFile::encodeName(lockFile());
    // Never a lock taken through someone else's link (whose target its
    // owner could hold locked).
    const int f = ::open(path.constData(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (f < 0)
        return true;  // no settings folder to lock in: do not refuse to run
    if (::flock(f, LOCK_EX | LOCK_NB) != 0) {
        ::close(f);
        return false;
    }
    fd = f;  // kept open for the life of the process
    return true;
}
