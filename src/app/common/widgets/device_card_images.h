#pragma once

#include <QPixmap>
#include <QString>

namespace qv {

// A picture of the device cards ("device_bg.png", "left.png", "right.png", "close_dark.png", "edit.png",
// "wifi.png", "edit_patient.png"), compiled in.
[[nodiscard]] QPixmap deviceCardImage(const QString& fileName);

} // namespace qv
