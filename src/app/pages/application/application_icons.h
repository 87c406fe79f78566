#pragma once

#include <QColor>
#include <QPixmap>
#include <QString>

namespace qv {

// The frame's pictures, drawn by the station itself in one colour at any size: the logo
// ("logo.png"), the seven page icons by their file names ("home.png" … "help.png") and the small
// icons of the transfer indicator and upload tree ("monitor", "person", "document", "pause", "play",
// "cancel", "warning", "download", "error", "exclamation"). An unknown name gives an empty picture.
[[nodiscard]] QPixmap applicationIcon(const QString& name, const QColor& color, int logicalSize, double dpr = 1);

} // namespace qv
