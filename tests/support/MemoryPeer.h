#pragma once

#include <QJsonObject>
#include <QList>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>

// tests/peers/device_memory.py as a child process on a serial device (a
// PtyPair end): an instrument with a memory archive and a logger whose
// replies and faults come from a script (see the peer). Stopped and reaped
// on destruction; it also ends with the test process or after maxSeconds.
class MemoryPeer
{
public:
    struct Request
    {
        int unit = 0;
        int function = 0;
        int address = 0;
        int value = 0; // the count of a read, the value of a write
    };

    MemoryPeer() = default;
    ~MemoryPeer();
    MemoryPeer(const MemoryPeer &) = delete;
    MemoryPeer &operator=(const MemoryPeer &) = delete;

    bool start(const QJsonObject &script, const QString &device);
    void stop();
    QString errorString() const { return m_error; }
    // Requests so far, in arrival order.
    QList<Request> requests() const;

    int maxSeconds = 120;

private:
    QTemporaryDir m_dir;
    QProcess m_process;
    QString m_error;
};
