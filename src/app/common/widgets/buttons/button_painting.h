#pragma once

#include <QColor>
#include <QPixmap>

class QIcon;
class QSize;

namespace qv {

// The colour at a share of its own opacity (state layers, disabled content).
[[nodiscard]] QColor withOpacity(QColor color, double opacity);

// The icon at a logical size, every opaque pixel painted in one colour (themed icons).
[[nodiscard]] QPixmap
tintedIconPixmap(const QIcon& icon, const QSize& size, const QColor& color, double devicePixelRatio);

} // namespace qv
