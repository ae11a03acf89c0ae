#pragma once

#include <QString>

// What a worker needs to attach to a database on its own (the program's
// measurement database, as Database opened it). Never logged.
struct AttachParams
{
    QString Path, User, Password;
};
