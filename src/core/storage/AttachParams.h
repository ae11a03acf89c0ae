#pragma once

#include <QString>

// What a worker needs to attach to a database on its own (the program's
// measurement database, as Database opened it). Never logged.
struct AttachParams
{
    QString Path, User, Password;

    bool operator==(const AttachParams &o) const
    {
        return Path == o.Path && User == o.User && Password == o.Password;
    }
};

// How long an attach off the GUI thread waits for a server that does not
// answer: the writer, the server wait, the reconnect probe, the chart fill
// and the client read all give up after it.
constexpr int kAttachBoundMs = 5000;
