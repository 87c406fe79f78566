#pragma once

class QPainter;
class QRectF;

namespace qv {

// Strokes `rect`'s outline with the painter's pen, exactly as QPainter::drawRect(rect) does with no
// brush. An antialiased pen one pixel wide straddles two pixel rows at each edge, which Qt draws
// pixel by pixel: on a long edge that costs a third of a millisecond. Each edge is the same few
// pixels again and again, set by how far into its pixels the edge lies (a whole-pixel edge, or one
// a screen's scale puts part of the way in), and they are copied instead.
void strokeHairlineFrame(QPainter& painter, const QRectF& rect);

// Whether the painter only moves its drawing by whole device pixels, so that a whole logical pixel
// is one whole pixel of the device: where outlines can be copied pixel for pixel.
[[nodiscard]] bool movesByWholePixels(const QPainter& painter);

} // namespace qv
