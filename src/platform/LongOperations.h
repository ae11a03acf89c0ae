#pragma once

#include <functional>

namespace fb { class Connection; }

// Work that may run long on a thread of its own (a report's statement, a
// big read) says how to stop it; the program's close stops every one first,
// so "Выход" or a termination signal never waits for one to end by itself
// and storing keeps its bounded close.
namespace LongOperations {

// Registered while it lives. cancel may be called from any thread, at most
// once, while the registration lives; it must only ask the work to stop
// (set a flag, cancel a statement), never wait for it. Made after the
// program's close was asked (ProgramClose), it is called at once.
class Registration
{
public:
    explicit Registration(std::function<void()> cancel);
    ~Registration();
    Registration(const Registration &) = delete;
    Registration &operator=(const Registration &) = delete;

private:
    int m_id;
};

// Asks every operation registered now to stop. Any thread.
void CancelAll();

// Asks the server to stop the statement that another thread runs on
// connection now: it ends with an fb::Error (GDS code isc_cancelled). The
// one call a second thread may make on a connection; it must stay attached
// meanwhile. False when nothing could be asked.
bool CancelStatement(fb::Connection &connection);

} // namespace LongOperations
