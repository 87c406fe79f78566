#pragma once

#include <QColor>
#include <QPixmap>
#include <QString>

namespace qv {

// The line icons of the settings page by name ("lock", "bluetooth", "history", "copy", ...);
// an unknown name gives a transparent picture.
[[nodiscard]] QPixmap settingIcon(const QString& name, const QColor& color, int logicalSize, double dpr = 2);

} // namespace qv
