#include "SaveFiles.h"

#include <QSaveFile>

namespace SaveFiles {

bool Commit(QSaveFile &file, QString *reason)
{
    QString why;
    if (file.error() != QFileDevice::NoError || !file.flush()) {
        why = file.errorString();
        file.cancelWriting();
        file.commit();  // removes what was written
    } else if (!file.commit()) {
        why = file.errorString();
    } else {
        return true;
    }
    if (reason)
        *reason = why;
    return false;
}

} // namespace SaveFiles
