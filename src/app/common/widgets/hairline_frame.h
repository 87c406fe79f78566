#pragma once

class QPainter;
class QRectF;

namespace qv {

// Strokes `rect`'s outline with the painter's pen, exactly as QPainter::drawRect(rect) does with no
// brush. An antialiased pen one pixel wide on a rectangle on whole pixels straddles two pixel rows
// at each edge, which Qt draws pixel by pixel: on a long edge that costs a third of a millisecond.
// There each edge is the same few pixels again and again, and they are copied instead.
void strokeHairlineFrame(QPainter& painter, const QRectF& rect);

// Whether the painter only moves its drawing by whole device pixels, so that a whole logical pixel
// is one whole pixel of the device: where outlines can be copied pixel for pixel.
[[nodiscard]] bool movesByWholePixels(const QPainter& painter);

} // namespace qv
