/*
 * Holds the process-wide "close asked" flag as one atomic bool. Ask sets it and stops the long
 * operations; Asked and DropsEdit read it, and Reset clears it for a new run.
 */
#include "ProgramClose.h"

#include "AppLog.h"
#include "LongOperations.h"

#include <atomic>

namespace {
std::atomic<bool> g_asked{false};
} // namespace

void ProgramClose::Ask()
{
    // Set before the operations are stopped: one that registers meanwhile
    // sees it and stops at once.
    if (!g_asked.exchange(true))
        AppLog::WriteAlways(QStringLiteral("Closing without questions: no question is asked, unsaved edits are "
                                           "dropped and steps under way end at their next point."));
    // Runs on each Ask, the first one or a repeat; only the log line is written just once.
    LongOperations::CancelAll();
}

bool ProgramClose::Asked()
{
    return g_asked.load();
}

void ProgramClose::Reset()
{
    g_asked = false;
}

bool ProgramClose::DropsEdit(const QString &what)
{
    if (!Asked())
        return false;
    // Logged on each call, one line for each dropped edit.
    AppLog::WriteAlways(QStringLiteral("Closing without questions: %1 dropped, not saved.").arg(what));
    return true;
}

void ProgramClose::LogStop(const QString &what)
{
    AppLog::WriteAlways(QStringLiteral("Closing without questions: %1 stops at its next request.").arg(what));
}
