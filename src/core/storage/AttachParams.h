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

// How long an attach waits for a server that does not answer: every
// WorkerAttachment (the writer, the server wait, the reconnect probe, the
// chart fill, the client read, a report, a deletion, a copy, a test of
// settings) and the main connection's own give up after it. The writer's
// options may shorten it for that writer (tests).
constexpr int kAttachBoundMs = 5000;
