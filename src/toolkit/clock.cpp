/*
 * Supplies wall-clock and monotonic time through one replaceable process-wide clock. The helpers
 * ask clock() on each call, so setClock() takes effect at once.
 */
#include "clock.h"

#include <utility>

namespace qv {

namespace {

const Clock* installedClock = nullptr;

} // namespace

DateTime SystemClock::now() const
{
    const auto micros =
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::system_clock::now().time_since_epoch());
    return DateTime::fromMicrosSinceEpoch(micros.count(), false);
}

std::chrono::microseconds SystemClock::monotonic() const
{
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch());
}

const Clock& clock()
{
    static const SystemClock systemClock;
    return installedClock ? *installedClock : systemClock;
}

const Clock* setClock(const Clock* clock)
{
    return std::exchange(installedClock, clock);
}

std::chrono::microseconds monotonicNow()
{
    return clock().monotonic();
}

// The cast drops the fraction: 1999 microseconds give 1. Take start from monotonicNow() under the
// same installed clock, as different clocks share no origin.
std::int64_t millisecondsSince(std::chrono::microseconds start)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(clock().monotonic() - start).count();
}

} // namespace qv
