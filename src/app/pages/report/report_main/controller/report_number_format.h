#pragma once

#include <QString>

namespace qv {

// The value with exactly one digit after the point, rounded from the double's exact binary value
// to the nearest tenth; an exact tie goes to the larger value (0.25 → "0.3", 0.35 → "0.3", because
// 0.35 is stored just below it, 72.26 → "72.3"). Not for values that are not finite.
[[nodiscard]] QString formatOneDecimal(double value);

} // namespace qv
