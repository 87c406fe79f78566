#pragma once

#include <cmath>

namespace qv {

// One decimal place, halves away from zero (6.25 gives 6.3, -0.25 gives -0.3). A float promoted to
// double times 10 is exact (24 + 4 significant bits), so scores read as float32 round exactly.
[[nodiscard]] inline double roundToOneDecimal(double value)
{
    return std::round(value * 10.0) / 10.0;
}

} // namespace qv
