// zav-modbus-slave: a Modbus TCP slave on 127.0.0.1 for benchmarks.
//
//   zav-modbus-slave --port N --registers K [--max-seconds S] [--silent-from U]
//                    [--set A=V]...
//
// Serves holding registers 0..K-1 (register 0 = 1000, the others their own
// number, register A = V for each --set, so it can stand for one instrument
// of a described type) to any unit id, over any number of connections at once (one
// thread, non-blocking sockets), so that it stands for a whole plant of
// instruments. Units U and above (--silent-from) take the request and never
// answer, as an instrument switched off behind a gateway. Port 0 takes a
// free port. Prints "READY <port>" when it listens. Ends on SIGTERM or
// SIGINT, when its stdin (a pipe or terminal) reaches end of file, or after
// S seconds (default 300).

#include <modbus/modbus.h>

#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <string>
#include <utility>
#include <vector>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

volatile std::sig_atomic_t g_stop = 0;

void onSignal(int)
{
    g_stop = 1;
}

bool parseLong(const char *text, long min, long max, long *out)
{
    char *end = nullptr;
    errno = 0;
    const long v = std::strtol(text, &end, 10);
    if (errno != 0 || end == text || *end != '\0' || v < min || v > max)
        return false;
    *out = v;
    return true;
}

double monotonicSeconds()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

const char kUsage[] =
    "usage: zav-modbus-slave --port N --registers K [--max-seconds S] [--silent-from U] [--set A=V]...\n"
    "\n"
    "A Modbus TCP slave on 127.0.0.1 for the benchmarks: holding registers\n"
    "0..K-1 (register 0 = 1000, the others their own number) for any unit id.\n"
    "\n"
    "  --port N          TCP port, 0..65535 (0: a free one)\n"
    "  --registers K     1..65536 registers\n"
    "  --max-seconds S   end after S seconds, 1..86400 (default 300)\n"
    "  --silent-from U   units U and above never answer, 0..256 (default 256: all answer)\n"
    "  --set A=V         register A holds V (0..65535) instead; may be repeated\n"
    "  -h, --help        print this text and exit\n"
    "\n"
    "Prints \"READY <port>\" when it listens; ends on SIGTERM or SIGINT, when its\n"
    "stdin (a pipe or terminal) reaches end of file, or after S seconds.\n";

int usage(const char *why)
{
    std::fprintf(stderr, "zav-modbus-slave: %s\n%s", why, kUsage);
    return 2;
}

// A pipe or terminal on stdin can close when the starter dies; /dev/null or
// a file has nothing to watch.
bool stdinWatchable()
{
    struct stat st{};
    if (fstat(STDIN_FILENO, &st) != 0)
        return false;
    return S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode) || isatty(STDIN_FILENO);
}

// A client connection and the bytes of its request read so far.
struct Client
{
    int fd = -1;
    uint8_t in[MODBUS_TCP_MAX_ADU_LENGTH];
    int have = 0;
};

void putWord(uint8_t *p, int v)
{
    p[0] = uint8_t(v >> 8);
    p[1] = uint8_t(v);
}

struct Slave
{
    std::vector<uint16_t> registers;
    int silentFrom = 256;
    int listenFd = -1;
    bool watchStdin = false;
    double deadline = 0;
    std::vector<Client> clients;

    bool timeToStop() const { return g_stop || monotonicSeconds() >= deadline; }

    // The reply to one request frame (MBAP header and PDU); empty: none.
    int reply(const uint8_t *q, int size, uint8_t *out) const
    {
        const int unit = q[6];
        if (unit >= silentFrom)
            return 0;
        std::memcpy(out, q, 7);
        const int function = size > 7 ? q[7] : 0;
        auto exception = [&](int code) {
            putWord(out + 4, 3);
            out[7] = uint8_t(function | 0x80);
            out[8] = uint8_t(code);
            return 9;
        };
        if (function != 3 || size < 12)
            return exception(1);
        const int start = q[8] << 8 | q[9];
        const int count = q[10] << 8 | q[11];
        if (count < 1 || count > MODBUS_MAX_READ_REGISTERS)
            return exception(3);
        if (start + count > int(registers.size()))
            return exception(2);
        putWord(out + 4, 3 + 2 * count);
        out[7] = 3;
        out[8] = uint8_t(2 * count);
        for (int i = 0; i < count; ++i)
            putWord(out + 9 + 2 * i, registers[std::size_t(start + i)]);
        return 9 + 2 * count;
    }

    // Reads what the client sent and answers each whole frame. False: the
    // connection is over.
    bool serve(Client &c)
    {
        for (;;) {
            const ssize_t n = read(c.fd, c.in + c.have, sizeof c.in - std::size_t(c.have));
            if (n == 0)
                return false;
            if (n < 0)
                return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
            c.have += int(n);
            while (c.have >= 7) {
                const int length = c.in[4] << 8 | c.in[5];
                if (length < 2 || length > MODBUS_TCP_MAX_ADU_LENGTH - 6)
                    return false; // not Modbus TCP
                const int frame = 6 + length;
                if (c.have < frame)
                    break;
                uint8_t out[MODBUS_TCP_MAX_ADU_LENGTH];
                const int size = reply(c.in, frame, out);
                // Replies are small; a client that does not read them is dropped.
                if (size > 0 && send(c.fd, out, std::size_t(size), MSG_NOSIGNAL | MSG_DONTWAIT) != size)
                    return false;
                std::memmove(c.in, c.in + frame, std::size_t(c.have - frame));
                c.have -= frame;
            }
        }
    }

    int run()
    {
        std::vector<pollfd> fds;
        while (!timeToStop()) {
            fds.clear();
            fds.push_back({listenFd, POLLIN, 0});
            fds.push_back({watchStdin ? STDIN_FILENO : -1, POLLIN, 0});
            for (const Client &c : clients)
                fds.push_back({c.fd, POLLIN, 0});
            const int n = poll(fds.data(), nfds_t(fds.size()), 100);
            if (n < 0) {
                if (errno == EINTR)
                    continue;
                return 1;
            }
            if (n == 0)
                continue;
            if (fds[1].revents) {
                char buf[256];
                if (read(STDIN_FILENO, buf, sizeof buf) <= 0)
                    break;
            }
            // Clients first: accepting appends to the list.
            std::size_t kept = 0;
            for (std::size_t i = 0; i < clients.size(); ++i) {
                Client &c = clients[i];
                if (fds[i + 2].revents && !serve(c)) {
                    close(c.fd);
                    continue;
                }
                if (kept != i)
                    clients[kept] = c;
                ++kept;
            }
            clients.resize(kept);
            if (fds[0].revents & POLLIN) {
                for (;;) {
                    const int fd = accept4(listenFd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
                    if (fd < 0)
                        break;
                    const int one = 1;
                    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
                    Client c;
                    c.fd = fd;
                    clients.push_back(c);
                }
            }
        }
        for (const Client &c : clients)
            close(c.fd);
        return 0;
    }
};

} // namespace

int main(int argc, char **argv)
{
    long port = -1;
    long registers = -1;
    long maxSeconds = 300;
    long silentFrom = 256;
    std::vector<std::pair<long, long>> values; // --set address, value
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            std::fputs(kUsage, stdout);
            return 0;
        }
    }
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg != "--port" && arg != "--registers" && arg != "--max-seconds" && arg != "--silent-from" &&
            arg != "--set")
            return usage(("unknown argument \"" + arg + "\"").c_str());
        if (i + 1 >= argc)
            return usage((arg + " needs a value").c_str());
        const char *value = argv[++i];
        bool ok = false;
        if (arg == "--port")
            ok = parseLong(value, 0, 65535, &port);
        else if (arg == "--registers")
            ok = parseLong(value, 1, 65536, &registers);
        else if (arg == "--max-seconds")
            ok = parseLong(value, 1, 86400, &maxSeconds);
        else if (arg == "--silent-from")
            ok = parseLong(value, 0, 256, &silentFrom);
        else if (arg == "--set") {
            const std::string pair = value;
            const std::size_t eq = pair.find('=');
            long address = -1;
            long word = -1;
            ok = eq != std::string::npos && parseLong(pair.substr(0, eq).c_str(), 0, 65535, &address) &&
                 parseLong(pair.substr(eq + 1).c_str(), 0, 65535, &word);
            if (ok)
                values.emplace_back(address, word);
        }
        if (!ok)
            return usage((arg + ": \"" + value + "\" is out of range").c_str());
    }
    if (port < 0 || registers < 0)
        return usage("--port and --registers are needed");
    for (const auto &[address, word] : values)
        if (address >= registers) {
            std::fprintf(stderr, "zav-modbus-slave: --set %ld: only registers 0..%ld are served\n", address,
                         registers - 1);
            return 2;
        }

    struct sigaction sa{};
    sa.sa_handler = onSignal;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGINT, &sa, nullptr);
    std::signal(SIGPIPE, SIG_IGN);

    Slave slave;
    slave.deadline = monotonicSeconds() + double(maxSeconds);
    slave.watchStdin = stdinWatchable();
    slave.silentFrom = int(silentFrom);
    slave.registers.resize(std::size_t(registers));
    for (long r = 0; r < registers; ++r)
        slave.registers[std::size_t(r)] = uint16_t(r);
    slave.registers[0] = 1000;
    for (const auto &[address, word] : values)
        slave.registers[std::size_t(address)] = uint16_t(word);

    slave.listenFd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    const int one = 1;
    setsockopt(slave.listenFd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(uint16_t(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // A plant's worth of connections may knock at once.
    if (slave.listenFd < 0 || bind(slave.listenFd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0 ||
        listen(slave.listenFd, 4096) != 0) {
        std::fprintf(stderr, "zav-modbus-slave: cannot listen on port %ld: %s\n", port, std::strerror(errno));
        return 1;
    }
    socklen_t addrLen = sizeof addr;
    if (getsockname(slave.listenFd, reinterpret_cast<sockaddr *>(&addr), &addrLen) != 0) {
        std::fprintf(stderr, "zav-modbus-slave: getsockname: %s\n", std::strerror(errno));
        return 1;
    }
    std::printf("READY %u\n", unsigned(ntohs(addr.sin_port)));
    std::fflush(stdout);

    const int rc = slave.run();
    close(slave.listenFd);
    return rc;
}
