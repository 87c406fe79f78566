#pragma once

#include <optional>

namespace qv {

// A device's heart rate (sent as a 32-bit float) as a whole number, truncated toward zero. NaN, the
// infinities and values beyond the int range have no integer form to show (converting them would
// be undefined behaviour), so they give none: the reading counts as absent.
[[nodiscard]] std::optional<int> truncatedHeartRate(double value);

} // namespace qv
