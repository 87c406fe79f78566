#pragma once

class QPainter;
class QPointF;
class QRectF;

namespace qv {

// Strokes `rect`'s outline with the painter's pen, exactly as QPainter::drawRect(rect) does with no
// brush. An antialiased pen one pixel wide straddles two pixel rows at each edge, which Qt draws
// pixel by pixel: on a long edge that costs a third of a millisecond. Each edge is the same few
// pixels again and again, set by how far into its pixels the edge lies (a whole-pixel edge, or one
// a screen's scale puts part of the way in), and they are copied instead.
void strokeHairlineFrame(QPainter& painter, const QRectF& rect);

// Strokes the dashes of a level or upright line from `from` to `to` (rightward or downward): `dash`
// long and `gap` apart from `from` on, the last cut short at `to`, each exactly as drawLine draws
// it with the painter's pen. Where every whole dash lies as far into its pixels as the first (whole
// dash and gap lengths) and Qt's pixels of one dash stay clear of the next, those pixels are
// copied along the line; false, with nothing drawn, where they cannot be.
bool strokeHairlineDashes(QPainter& painter, QPointF from, QPointF to, double dash, double gap);

// Whether the painter only moves its drawing by whole device pixels, so that a whole logical pixel
// is one whole pixel of the device: where outlines can be copied pixel for pixel.
[[nodiscard]] bool movesByWholePixels(const QPainter& painter);

} // namespace qv
