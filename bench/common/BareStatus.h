#pragma once

#include <firebird/Interface.h>

#include <cstdio>
#include <cstdlib>

namespace bench {

// The status of the bare baselines' OO API calls: a failed call ends the
// benchmark as a failed step does (BenchSteps.h's FailStep: a "FAILED:" line
// with the server's text, exit status 1), so no figure of the run counts.
class BareStatus
{
protected:
    explicit BareStatus(const char* who)
        : m_master(Firebird::fb_get_master_interface())
        , m_status(m_master->getStatus())
        , m_wrap(m_status)
        , m_util(m_master->getUtilInterface())
        , m_who(who)
    {
    }
    ~BareStatus() { m_status->dispose(); }
    BareStatus(const BareStatus&) = delete;
    BareStatus& operator=(const BareStatus&) = delete;

    void check(const char* what)
    {
        if (m_wrap.getState() & Firebird::IStatus::STATE_ERRORS) {
            char text[512];
            m_util->formatStatus(text, sizeof text, &m_wrap);
            std::fflush(stdout);
            std::printf("FAILED: %s: %s failed: %s\n", m_who, what, text);
            std::printf("goal: FAILED (%s); no figure of this run counts\n", m_who);
            std::fflush(stdout);
            std::_Exit(1);
        }
    }

    Firebird::IMaster* m_master;
    Firebird::IStatus* m_status;
    Firebird::CheckStatusWrapper m_wrap;
    Firebird::IUtil* m_util;
    const char* m_who;
};

} // namespace bench
