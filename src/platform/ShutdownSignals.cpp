#include "ShutdownSignals.h"

#include <QSocketNotifier>

#include <ibase.h>

#include <csignal>
#include <sys/socket.h>
#include <unistd.h>

namespace {
int g_pipe[2] = {-1, -1};

void wake()
{
    const char byte = 1;
    // Only async-signal-safe calls here; a full pipe means a wake is pending anyway.
    [[maybe_unused]] const ssize_t n = ::write(g_pipe[1], &byte, 1);
}

void onSignal(int)
{
    wake();
}

int onFirebirdShutdown(const int reason, const int mask, void *)
{
    if (reason == fb_shutrsn_signal && (mask & fb_shut_confirmation)) {
        wake();
        return 1;  // refuse: the program closes its databases itself
    }
    return 0;
}
}

void ShutdownSignals::Install(std::function<void()> handler)
{
    if (g_pipe[0] >= 0 || ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, g_pipe) != 0)
        return;
    auto *notifier = new QSocketNotifier(g_pipe[0], QSocketNotifier::Read);
    QObject::connect(notifier, &QSocketNotifier::activated, notifier, [handler] {
        char buf[16];
        while (::read(g_pipe[0], buf, sizeof buf) > 0) {
        }
        handler();
    });

    // Registering the callback loads the client library, which sets its own
    // handlers: take the signals back afterwards.
    ISC_STATUS status[20] = {};
    fb_shutdown_callback(status, onFirebirdShutdown, fb_shut_confirmation, nullptr);
    Claim();
}

void ShutdownSignals::Claim()
{
    if (g_pipe[1] < 0)
        return;
    struct sigaction sa {};
    sa.sa_handler = onSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    ::sigaction(SIGTERM, &sa, nullptr);
    ::sigaction(SIGINT, &sa, nullptr);
}
