#pragma once

#include "toolkit/clock.h"

namespace qv::test {

// Installs a clock as the process clock for its scope and puts the previous one back when it ends,
// also when a failed assertion ends the test early, so that no fake clock outlives its test.
// Declare it after the clock it installs.
class ScopedClock
{
public:
    explicit ScopedClock(const Clock& clock)
        : m_previous(setClock(&clock))
    {
    }

    ~ScopedClock()
    {
        setClock(m_previous);
    }

    ScopedClock(const ScopedClock&) = delete;
    ScopedClock& operator=(const ScopedClock&) = delete;

private:
    const Clock* m_previous;
};

} // namespace qv::test
