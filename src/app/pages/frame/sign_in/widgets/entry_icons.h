#pragma once

#include <QColor>
#include <QIcon>

namespace qv::sign_in {

// The person and lock signs before the sign-in fields, drawn by the station.
[[nodiscard]] QIcon personIcon(const QColor& color);
[[nodiscard]] QIcon lockIcon(const QColor& color);

} // namespace qv::sign_in
