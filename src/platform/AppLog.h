#pragma once

#include <QString>

// The application log Log.txt in the settings folder. Each line is written by
// one system call on a file opened for appending, so lines from several
// threads never interleave.
class AppLog
{
public:
    // Opens or creates the log and writes the run's header; false when it is
    // already open or cannot be opened.
    static bool Open();
    // One line, only while the log is open and event logging is on.
    static void Write(const QString &message);
    // One line whenever the log is open, whatever the event-logging option:
    // for failures that must never go unnoticed (lost measurements).
    static void WriteAlways(const QString &message);
    static void Close();
    static bool IsOpen();
};
