#include "fb/ServerSockets.h"

#include "fb/Connection.h"

#include "fb/Private.h"

#include <QDir>
#include <QHash>

#include <cstring>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <iterator>
#include <memory>
#include <optional>
#include <set>
#include <vector>

namespace fb {

namespace {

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

std::mutex g_addressesMutex;
QHash<QString, std::vector<sockaddr_storage>> g_addresses; // "host\nport" -> what the last attach found

QString serverKey(const QString& host, quint16 port)
{
    return host + QLatin1Char('\n') + QString::number(port);
}

// The addresses the client connected to the server at: those the attach's
// own look-up found, or the host itself when it is a number. No name server
// is asked: a cut must not wait on the network it is cutting short.
std::vector<sockaddr_storage> addressesOf(const QString& host, quint16 port)
{
    {
        std::lock_guard<std::mutex> lock(g_addressesMutex);
        const auto it = g_addresses.constFind(serverKey(host, port));
        if (it != g_addresses.cend())
            return *it;
    }
    std::vector<sockaddr_storage> out;
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV;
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

// One socket of this process: its descriptor, and its inode, which no other
// socket has while it lives (a descriptor number is used again at once).
struct OpenSocket
{
    int fd = -1;
    ino_t inode = 0;
};

// The sockets of this process whose peer is one of targets.
std::vector<OpenSocket> socketsTo(const std::vector<sockaddr_storage>& targets)
{
    std::vector<OpenSocket> found;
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
                found.push_back({fd, st.st_ino});
                break;
            }
        }
    }
    return found;
}

// Shuts down the sockets to targets that chosen picks.
template <typename Chosen>
int cutTo(const std::vector<sockaddr_storage>& targets, Chosen chosen)
{
    int cut = 0;
    for (const OpenSocket& s : socketsTo(targets))
        if (chosen(s) && ::shutdown(s.fd, SHUT_RDWR) == 0)
            ++cut;
    return cut;
}

std::mutex g_attachesMutex;
std::vector<std::shared_ptr<detail::AttachUnderWay>> g_attaches;

} // namespace

namespace detail {

// A bounded attach under way, as its deadline needs to find its own socket
// among those other threads open to the same server meanwhile: the sockets
// to the server when it began (not its own), and those open when each attach
// that began after it began (its own is among them once it has made it; one
// that a later attach made is not).
struct AttachUnderWay
{
    QString server; // "host\nport"
    std::vector<sockaddr_storage> targets;
    std::set<ino_t> before;
    std::optional<std::set<ino_t>> atLaterStarts;
};

void noteAddresses(const QString& host, quint16 port, const addrinfo* list)
{
    std::vector<sockaddr_storage> found;
    for (const addrinfo* a = list; a; a = a->ai_next) {
        sockaddr_storage s{};
        std::memcpy(&s, a->ai_addr, std::min<size_t>(a->ai_addrlen, sizeof s));
        found.push_back(s);
    }
    std::lock_guard<std::mutex> lock(g_addressesMutex);
    g_addresses.insert(serverKey(host, port), std::move(found));
}

} // namespace detail

int CutServerSockets(const QString& path)
{
    const auto [host, port] = Connection::serverOf(path);
    if (host.isEmpty())
        return 0;
    return cutTo(addressesOf(host, port), [](const OpenSocket&) { return true; });
}

CallDeadline::CallDeadline(const Connection& connection, int boundMs)
{
    if (Connection::serverOf(connection.path()).first.isEmpty())
        return;
    std::shared_ptr<Connection::Canceller> canceller = connection.canceller();
    if (!canceller)
        return;
    watch(boundMs, [canceller] { canceller->abort(); });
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
    stopWatch();
}

void CallDeadline::stopWatch()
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
    auto self = std::make_shared<detail::AttachUnderWay>();
    self->server = serverKey(host, port);
    self->targets = std::move(targets);
    {
        // Taken in one order with every other attach's: what was open when
        // this one began is known to those that began before it.
        std::lock_guard<std::mutex> lock(g_attachesMutex);
        for (const OpenSocket& s : socketsTo(self->targets))
            self->before.insert(s.inode);
        for (const std::shared_ptr<detail::AttachUnderWay>& earlier : g_attaches) {
            if (earlier->server != self->server)
                continue;
            if (!earlier->atLaterStarts) {
                earlier->atLaterStarts = self->before;
                continue;
            }
            std::set<ino_t> both;
            std::set_intersection(earlier->atLaterStarts->begin(), earlier->atLaterStarts->end(), self->before.begin(),
                                  self->before.end(), std::inserter(both, both.begin()));
            earlier->atLaterStarts = std::move(both);
        }
        g_attaches.push_back(self);
    }
    m_attach = self;
    // Only this attach's own socket: one that another attach to the same
    // server opened since (under way, or attached by now) is left alone, so
    // a silent server costs each caller its own bound and its own reason.
    watch(boundMs, [self] {
        std::lock_guard<std::mutex> lock(g_attachesMutex);
        cutTo(self->targets, [&self](const OpenSocket& s) {
            return self->before.count(s.inode) == 0
                   && (!self->atLaterStarts || self->atLaterStarts->count(s.inode) != 0);
        });
    });
}

AttachDeadline::~AttachDeadline()
{
    stopWatch();
    if (!m_attach)
        return;
    std::lock_guard<std::mutex> lock(g_attachesMutex);
    g_attaches.erase(std::remove(g_attaches.begin(), g_attaches.end(), m_attach), g_attaches.end());
}

} // namespace fb
