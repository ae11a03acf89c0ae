/*
 * Holds a loopback TCP port that listens but never accepts: the constructor binds, reads back the
 * port the system chose, and with dropRequests opens three non-blocking connections of its own to
 * take up the backlog. close() can be called more than once, so the destructor may follow an
 * explicit close.
 */
#include "SilentPort.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

SilentPort::SilentPort(bool dropRequests, quint16 port)
{
    m_listen = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (m_listen < 0)
        return;
    const int on = 1;
    ::setsockopt(m_listen, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    socklen_t len = sizeof a;
    // With dropRequests the backlog is 0, so the connections below fill it; any failure goes
    // through close(), which leaves port() at 0.
    if (::bind(m_listen, reinterpret_cast<sockaddr *>(&a), len) != 0 || ::listen(m_listen, dropRequests ? 0 : 64) != 0
        || ::getsockname(m_listen, reinterpret_cast<sockaddr *>(&a), &len) != 0) {
        close();
        return;
    }
    m_port = ntohs(a.sin_port);
    for (int i = 0; dropRequests && i < 3; ++i) {
        const int c = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        ::connect(c, reinterpret_cast<sockaddr *>(&a), sizeof a);
        m_fill << c;
    }
}

SilentPort::~SilentPort()
{
    close();
}

void SilentPort::close()
{
    for (int c : m_fill)
        ::close(c);
    m_fill.clear();
    if (m_listen >= 0)
        ::close(m_listen);
    m_listen = -1;
    m_port = 0;
}
