#pragma once

#include <functional>

// SIGTERM and SIGINT end the program the normal way (settings saved, polling
// stopped, databases closed) instead of killing it mid-write. The embedded
// Firebird engine catches these signals itself once a database is open; its
// shutdown request is turned into the same normal close.
namespace ShutdownSignals {
// onSignal runs on the calling (GUI) thread's event loop, once per signal.
void Install(std::function<void()> onSignal);
// Takes SIGTERM and SIGINT back after a library replaced their handlers;
// does nothing before Install.
void Claim();
}
