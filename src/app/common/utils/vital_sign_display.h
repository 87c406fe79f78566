#pragma once

#include <QString>

#include <optional>

namespace qv {

// Devices send 0 and 1 for "no reading"; anything above 1 is a measurement.
[[nodiscard]] bool isValidVitalSignValue(std::optional<int> value);

// "-" for no reading, else the value in decimal.
[[nodiscard]] QString formatVitalSignValue(std::optional<int> value);

// A missing reading is never out of range; a value equal to a limit is in range.
[[nodiscard]] bool isVitalSignOutOfRange(std::optional<int> value, int lowerLimit, int upperLimit);

} // namespace qv
