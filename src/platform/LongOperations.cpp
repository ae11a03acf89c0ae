#include "LongOperations.h"

#include "ProgramClose.h"
#include "fb/Connection.h"

#include <map>
#include <mutex>

namespace {
std::mutex g_lock;
std::map<int, std::function<void()>> g_cancels;
int g_next = 0;
} // namespace

LongOperations::Registration::Registration(std::function<void()> cancel)
{
    const std::lock_guard<std::mutex> lock(g_lock);
    m_id = ++g_next;
    // Made once the program's close has stopped the others (it is asked
    // before they are stopped, under this lock): stopped as it starts.
    if (ProgramClose::Asked()) {
        if (cancel)
            cancel();
        return;
    }
    g_cancels.emplace(m_id, std::move(cancel));
}

LongOperations::Registration::~Registration()
{
    const std::lock_guard<std::mutex> lock(g_lock);
    g_cancels.erase(m_id);
}

void LongOperations::CancelAll()
{
    // Under the lock: a registration cannot end (and its work's objects go)
    // while its cancel runs. Cancels only ask, so this is short.
    const std::lock_guard<std::mutex> lock(g_lock);
    for (auto &[id, cancel] : g_cancels)
        if (cancel)
            cancel();
    g_cancels.clear();
}

bool LongOperations::CancelStatement(fb::Connection &connection)
{
    return connection.cancelOperation();
}
