#pragma once

#include <QtGlobal>

namespace qv {

// Changes each time emergency mode is entered: what one emergency session keeps is tied to it.
[[nodiscard]] quint64 emergencySessionId();

} // namespace qv
