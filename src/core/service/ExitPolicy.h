#pragma once

// Whether the program may be left, by the settings [Option] ExitOnlyAdmin
// and ExitCommit and the administrator mode: refused (only the administrator
// may leave), asked first, or closed at once.
namespace ExitPolicy {

enum class Step { Refuse, Ask, Close };

constexpr Step Decide(bool exitOnlyAdmin, bool admin, bool exitCommit)
{
    if (exitOnlyAdmin && !admin)
        return Step::Refuse;
    return exitCommit ? Step::Ask : Step::Close;
}

} // namespace ExitPolicy
