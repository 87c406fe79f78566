#pragma once

#include <QPixmap>

namespace qv {

// The station's logo ("assets/images/logo.png"), compiled into the application.
[[nodiscard]] QPixmap entryLogo();

} // namespace qv
