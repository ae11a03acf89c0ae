#pragma once

#include <QProcess>
#include <QString>
#include <QTemporaryDir>

// Two pseudo-terminals joined by socat: what is written to one end is read
// from the other, like a null-modem cable. The ends are symbolic links
// linkA() and linkB() in a temporary folder; give one to the program under
// test and the other to the peer. Either end may be opened and closed again
// while the pair lives. socat is stopped on destruction, and dies with the
// test process in any case.
class PtyPair
{
public:
    PtyPair();
    ~PtyPair();
    PtyPair(const PtyPair &) = delete;
    PtyPair &operator=(const PtyPair &) = delete;

    // Starts socat and waits until both links exist.
    bool start(int timeoutMs = 5000);
    void stop();
    bool isRunning() const;

    QString linkA() const;
    QString linkB() const;
    // The /dev/pts/N behind each link.
    QString deviceA() const;
    QString deviceB() const;
    QString errorString() const { return m_error; }

private:
    QTemporaryDir m_dir;
    QProcess m_process;
    QString m_error;
};
