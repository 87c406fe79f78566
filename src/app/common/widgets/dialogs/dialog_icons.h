#pragma once

#include <QIcon>

namespace qv {

// A cross drawn in black on transparency; themed icon buttons tint it.
[[nodiscard]] QIcon closeIcon();

} // namespace qv
