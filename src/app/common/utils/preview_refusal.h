#pragma once

#include <QString>

namespace qv {

// The user text for a device's refusal (a non-zero code) to start its live preview, whichever link
// the command went over.
[[nodiscard]] QString previewRefusalText(int code);

} // namespace qv
