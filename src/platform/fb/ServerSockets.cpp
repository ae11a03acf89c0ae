#include "fb/ServerSockets.h"

#include "fb/Connection.h"

#include <QDir>
#include <QSet>

#include <cstring>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <vector>

namespace fb {

namespace {

std::mutex g_serversMutex;
QSet<QString> g_servers; // "host\nport"

bool samePeer(const sockaddr_storage& a, const sockaddr* b)
{
    if (a.ss_family != b->sa_family)
        return false;
    if (a.ss_family == AF_INET) {
        const auto* x = reinterpret_cast<const sockaddr_in*>(&a);
        const auto* y = reinterpret_cast<const sockaddr_in*>(b);
        return x->sin_port == y->sin_port && x->sin_addr.s_addr == y->sin_addr.s_addr;
    }
    if (a.ss_family == AF_INET6) {
        const auto* x = reinterpret_cast<const sockaddr_in6*>(&a);
        const auto* y = reinterpret_cast<const sockaddr_in6*>(b);
        return x->sin6_port == y->sin6_port && std::memcmp(&x->sin6_addr, &y->sin6_addr, sizeof x->sin6_addr) == 0;
    }
    return false;
}

// The addresses a server's name stands for (the client connected to one of them).
std::vector<sockaddr_storage> addressesOf(const QString& host, quint16 port)
{
    std::vector<sockaddr_storage> out;
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* list = nullptr;
    const QByteArray name = host.toUtf8();
    const QByteArray service = QByteArray::number(port);
    if (getaddrinfo(name.constData(), service.constData(), &hints, &list) != 0)
        return out;
    for (addrinfo* a = list; a; a = a->ai_next) {
        sockaddr_storage s{};
        std::memcpy(&s, a->ai_addr, std::min<size_t>(a->ai_addrlen, sizeof s));
        out.push_back(s);
    }
    freeaddrinfo(list);
    return out;
}

// The sockets of this process whose peer is one of targets.
std::vector<int> socketsTo(const std::vector<sockaddr_storage>& targets)
{
    std::vector<int> found;
    if (targets.empty())
        return found;
    const QStringList fds = QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::Files | QDir::System);
    for (const QString& entry : fds) {
        bool ok = false;
        const int fd = entry.toInt(&ok);
        if (!ok)
            continue;
        struct stat st {};
        if (fstat(fd, &st) != 0 || !S_ISSOCK(st.st_mode))
            continue;
        sockaddr_storage peer{};
        socklen_t length = sizeof peer;
        if (getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &length) != 0)
            continue;
        for (const sockaddr_storage& t : targets) {
            if (samePeer(t, reinterpret_cast<const sockaddr*>(&peer))) {
                found.push_back(fd);
                break;
            }
        }
    }
    return found;
}

// Shuts down the sockets to targets but those in keep.
int cutTo(const std::vector<sockaddr_storage>& targets, const std::vector<int>& keep = {})
{
    int cut = 0;
    for (const int fd : socketsTo(targets))
        if (std::find(keep.begin(), keep.end(), fd) == keep.end() && ::shutdown(fd, SHUT_RDWR) == 0)
            ++cut;
    return cut;
}

} // namespace

void NoteServer(const QString& path)
{
    const auto [host, port] = Connection::serverOf(path);
    if (host.isEmpty())
        return;
    std::lock_guard<std::mutex> lock(g_serversMutex);
    g_servers.insert(host + QLatin1Char('\n') + QString::number(port));
}

int CutServerSockets(const QString& path)
{
    std::vector<std::pair<QString, quint16>> servers;
    if (!path.isEmpty()) {
        const auto server = Connection::serverOf(path);
        if (server.first.isEmpty())
            return 0;
        servers.push_back(server);
    } else {
        std::lock_guard<std::mutex> lock(g_serversMutex);
        for (const QString& s : std::as_const(g_servers)) {
            const qsizetype nl = s.indexOf(QLatin1Char('\n'));
            servers.emplace_back(s.left(nl), quint16(s.mid(nl + 1).toUInt()));
        }
    }
    std::vector<sockaddr_storage> targets;
    for (const auto& [host, port] : servers) {
        const std::vector<sockaddr_storage> more = addressesOf(host, port);
        targets.insert(targets.end(), more.begin(), more.end());
    }
    return cutTo(targets);
}

CallDeadline::CallDeadline(const QString& path, int boundMs)
{
    if (Connection::serverOf(path).first.isEmpty())
        return;
    watch(boundMs, [path] { CutServerSockets(path); });
}

void CallDeadline::watch(int boundMs, std::function<void()> cut)
{
    m_watch = std::thread([this, boundMs, cut = std::move(cut)] {
        std::unique_lock<std::mutex> lock(m_mutex);
        if (m_wake.wait_for(lock, std::chrono::milliseconds(std::max(0, boundMs)), [this] { return m_done; }))
            return;
        m_expired = true;
        lock.unlock();
        cut();
    });
}

CallDeadline::~CallDeadline()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_done = true;
    }
    m_wake.notify_all();
    if (m_watch.joinable())
        m_watch.join();
}

bool CallDeadline::Expired() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_expired;
}

AttachDeadline::AttachDeadline(const QString& host, quint16 port, int boundMs)
{
    std::vector<sockaddr_storage> targets = addressesOf(host, port);
    if (targets.empty())
        return;
    std::vector<int> before = socketsTo(targets);
    watch(boundMs, [targets = std::move(targets), before = std::move(before)] { cutTo(targets, before); });
}

} // namespace fb
