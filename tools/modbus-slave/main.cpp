// zav-modbus-slave: a Modbus TCP slave on 127.0.0.1 for benchmarks.
//
//   zav-modbus-slave --port N --registers K [--max-seconds S]
//
// Serves holding registers 0..K-1 (register 0 = 1000, the others their own
// number) to any unit id, one connection at a time, any number of them one
// after the other. Port 0 takes a free port. Prints "READY <port>" when it
// listens. Ends on SIGTERM or SIGINT, when its stdin (a pipe or terminal)
// reaches end of file, or after S seconds (default 300).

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

int usage(const char *argv0)
{
    std::fprintf(stderr, "usage: %s --port N --registers K [--max-seconds S]\n", argv0);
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

struct Slave
{
    modbus_t *ctx = nullptr;
    modbus_mapping_t *map = nullptr;
    int listenFd = -1;
    bool watchStdin = false;
    double deadline = 0;

    bool timeToStop() const { return g_stop || monotonicSeconds() >= deadline; }

    // Waits up to 100 ms for fd to become readable. -1: stop, 0: not yet, 1: ready.
    int waitReadable(int fd)
    {
        pollfd fds[2] = {{fd, POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
        const int n = poll(fds, watchStdin ? 2 : 1, 100);
        if (n < 0)
            return errno == EINTR ? 0 : -1;
        if (watchStdin && fds[1].revents) {
            char buf[256];
            if (read(STDIN_FILENO, buf, sizeof buf) <= 0)
                return -1;
        }
        return fds[0].revents ? 1 : 0;
    }

    // Serves one connection until the client goes away. False: stop.
    bool serveClient(int clientFd)
    {
        const int one = 1;
        setsockopt(clientFd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        uint8_t query[MODBUS_TCP_MAX_ADU_LENGTH];
        for (;;) {
            if (timeToStop())
                return false;
            const int ready = waitReadable(clientFd);
            if (ready < 0)
                return false;
            if (ready == 0)
                continue;
            const int len = modbus_receive(ctx, query);
            if (len < 0)
                return true; // closed by the client, or a broken frame
            if (len > 0 && modbus_reply(ctx, query, len, map) < 0)
                return true;
        }
    }

    int run()
    {
        while (!timeToStop()) {
            const int ready = waitReadable(listenFd);
            if (ready < 0)
                break;
            if (ready == 0)
                continue;
            // modbus_tcp_accept stores the new socket as the context's socket;
            // when it fails it closes the listening socket.
            const int client = modbus_tcp_accept(ctx, &listenFd);
            if (client < 0) {
                std::fprintf(stderr, "zav-modbus-slave: accept: %s\n", modbus_strerror(errno));
                return 1;
            }
            const bool goOn = serveClient(client);
            close(client);
            modbus_set_socket(ctx, -1);
            if (!goOn)
                break;
        }
        return 0;
    }
};

} // namespace

int main(int argc, char **argv)
{
    long port = -1;
    long registers = -1;
    long maxSeconds = 300;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (i + 1 >= argc)
            return usage(argv[0]);
        const char *value = argv[++i];
        bool ok = false;
        if (arg == "--port")
            ok = parseLong(value, 0, 65535, &port);
        else if (arg == "--registers")
            ok = parseLong(value, 1, 65536, &registers);
        else if (arg == "--max-seconds")
            ok = parseLong(value, 1, 86400, &maxSeconds);
        if (!ok)
            return usage(argv[0]);
    }
    if (port < 0 || registers < 0)
        return usage(argv[0]);

    struct sigaction sa{};
    sa.sa_handler = onSignal;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGINT, &sa, nullptr);
    std::signal(SIGPIPE, SIG_IGN);

    Slave slave;
    slave.deadline = monotonicSeconds() + double(maxSeconds);
    slave.watchStdin = stdinWatchable();
    slave.map = modbus_mapping_new(0, 0, int(registers), 0);
    slave.ctx = modbus_new_tcp("127.0.0.1", int(port));
    if (!slave.map || !slave.ctx) {
        std::fprintf(stderr, "zav-modbus-slave: out of memory\n");
        return 1;
    }
    for (long r = 0; r < registers; ++r)
        slave.map->tab_registers[r] = uint16_t(r);
    slave.map->tab_registers[0] = 1000;
    // A client that stops in the middle of a request must not hang us.
    modbus_set_indication_timeout(slave.ctx, 1, 0);

    slave.listenFd = modbus_tcp_listen(slave.ctx, 1);
    if (slave.listenFd < 0) {
        std::fprintf(stderr, "zav-modbus-slave: cannot listen on port %ld: %s\n", port,
                     modbus_strerror(errno));
        return 1;
    }
    sockaddr_in addr{};
    socklen_t addrLen = sizeof addr;
    if (getsockname(slave.listenFd, reinterpret_cast<sockaddr *>(&addr), &addrLen) != 0) {
        std::fprintf(stderr, "zav-modbus-slave: getsockname: %s\n", std::strerror(errno));
        return 1;
    }
    std::printf("READY %u\n", unsigned(ntohs(addr.sin_port)));
    std::fflush(stdout);

    const int rc = slave.run();
    if (slave.listenFd >= 0)
        close(slave.listenFd);
    modbus_free(slave.ctx);
    modbus_mapping_free(slave.map);
    return rc;
}
