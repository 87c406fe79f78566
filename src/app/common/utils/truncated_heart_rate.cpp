/*
 * Turns a reading into an int by dropping the fraction first and checking the range afterwards, so
 * 2147483647.5 still gives 2147483647.
 */
#include "truncated_heart_rate.h"

#include <cmath>
#include <limits>

namespace qv {

std::optional<int> truncatedHeartRate(double value)
{
    const double whole = std::trunc(value);
    if (!std::isfinite(whole) || whole > std::numeric_limits<int>::max() || whole < std::numeric_limits<int>::min()) {
        return std::nullopt;
    }
    return static_cast<int>(whole);
}

} // namespace qv
