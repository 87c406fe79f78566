#pragma once

#include "date_time.h"

#include <chrono>
#include <cstdint>
#include <memory>

namespace qv {

// Source of "now". Production uses the system clocks; tests install a FakeClock.
class Clock
{
public:
    virtual ~Clock() = default;

    // Local wall-clock time.
    [[nodiscard]] virtual DateTime now() const = 0;

    // Monotonic time for durations and stopwatches.
    [[nodiscard]] virtual std::chrono::microseconds monotonic() const = 0;
};

class SystemClock : public Clock
{
public:
    [[nodiscard]] DateTime now() const override;
    [[nodiscard]] std::chrono::microseconds monotonic() const override;
};

class FakeClock : public Clock
{
public:
    explicit FakeClock(DateTime start = DateTime::fromMicrosSinceEpoch(0))
        : m_now(start)
    {
    }

    [[nodiscard]] DateTime now() const override
    {
        return m_now;
    }

    [[nodiscard]] std::chrono::microseconds monotonic() const override
    {
        return m_monotonic;
    }

    void setNow(DateTime now)
    {
        m_now = now;
    }

    void advance(std::chrono::microseconds by)
    {
        m_now = m_now.addMicros(by.count());
        m_monotonic += by;
    }

private:
    DateTime m_now;
    std::chrono::microseconds m_monotonic{0};
};

// The process clock; never null.
const Clock& clock();

// Installs a clock (tests); nullptr restores the system clock. The caller keeps it alive. Returns
// the clock it replaces (nullptr: the system clock), so that a temporary clock can put it back.
const Clock* setClock(const Clock* clock);

// The process clock's monotonic time.
[[nodiscard]] std::chrono::microseconds monotonicNow();

// Whole milliseconds of the process clock's monotonic time since start, for stopwatches in logs.
[[nodiscard]] std::int64_t millisecondsSince(std::chrono::microseconds start);

} // namespace qv
