#pragma once

class QColor;
class QPainter;
class QRect;

namespace qv {

// A card: `rect` (whole logical pixels) filled with `fill` inside an antialiased outline of a
// one-pixel `border` pen with corners of `radius`, exactly as QPainter::drawRoundedRect gives it
// for the rectangle half a pixel inside `rect`. The painter's state is left as it was.
void paintRoundedCard(QPainter& painter, const QRect& rect, int radius, const QColor& border, const QColor& fill);

} // namespace qv
