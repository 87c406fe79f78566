#pragma once

#include <sys/resource.h>

#include <csignal>

namespace qv::test {

// While it lives, the process's files cannot grow past the given size: a write past it fails with
// "File too large", as a full disk fails a write, instead of raising the signal that would end the
// process. The limit and the signal's handling are put back when it goes, also when a check
// between returned early.
class ScopedFileSizeLimit
{
public:
    explicit ScopedFileSizeLimit(rlim_t bytes)
    {
        struct sigaction ignore = {};
        ignore.sa_handler = SIG_IGN;
        m_signalSet = sigaction(SIGXFSZ, &ignore, &m_previousSignal) == 0;
        m_limitRead = getrlimit(RLIMIT_FSIZE, &m_previousLimit) == 0;
        if (m_signalSet && m_limitRead) {
            rlimit limited = m_previousLimit;
            limited.rlim_cur = bytes;
            m_active = setrlimit(RLIMIT_FSIZE, &limited) == 0;
        }
    }

    ~ScopedFileSizeLimit()
    {
        if (m_limitRead) {
            setrlimit(RLIMIT_FSIZE, &m_previousLimit);
        }
        if (m_signalSet) {
            sigaction(SIGXFSZ, &m_previousSignal, nullptr);
        }
    }

    ScopedFileSizeLimit(const ScopedFileSizeLimit&) = delete;
    ScopedFileSizeLimit& operator=(const ScopedFileSizeLimit&) = delete;

    [[nodiscard]] bool active() const
    {
        return m_active;
    }

private:
    struct sigaction m_previousSignal = {};
    rlimit m_previousLimit = {};
    bool m_signalSet = false;
    bool m_limitRead = false;
    bool m_active = false;
};

} // namespace qv::test
