#pragma once

#include <algorithm>
#include <cmath>

namespace qv {

// A share between 0 and 1; 0 for NaN and infinities, so a broken progress value never shows as done.
[[nodiscard]] inline double clamp01(double value)
{
    return std::isfinite(value) ? std::clamp(value, 0.0, 1.0) : 0.0;
}

} // namespace qv
