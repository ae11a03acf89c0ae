#pragma once

#include <QList>
#include <QtGlobal>

// A TCP port on 127.0.0.1 that listens and never accepts. With a full
// backlog the system drops further connection requests, as a host that is
// gone does; otherwise connections are made (up to the backlog) and nothing
// ever answers, as a hung server or a port forward with nothing behind it.
// port 0 takes a free port; a given one (the database server's, while that
// server is paused) is taken with address reuse.
class SilentPort
{
public:
    explicit SilentPort(bool dropRequests = false, quint16 port = 0);
    ~SilentPort();
    SilentPort(const SilentPort &) = delete;
    SilentPort &operator=(const SilentPort &) = delete;

    // 0 when the port could not be taken.
    quint16 port() const { return m_port; }
    // Frees the port (connections waiting in its backlog are reset).
    void close();

private:
    int m_listen = -1;
    quint16 m_port = 0;
    QList<int> m_fill;
};
