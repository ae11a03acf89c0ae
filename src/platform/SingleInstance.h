#pragma once

#include <QString>

// One running program per user: an exclusive lock on a file in the settings
// folder, held until the process ends (the system drops it even after a
// crash, so a stale lock never keeps the program from starting).
class SingleInstance
{
public:
    // True when this process now holds the lock; false when another does.
    static bool acquire();
    static QString lockFile();
};
