#pragma once

class QColor;
class QPainter;
class QPointF;

namespace qv {

// Strokes a trace whose x never goes back (a sampled signal: each point at or right of the one
// before) with a round pen `width` logical pixels wide, antialiased, by working out per device
// pixel column which part of it the stroke covers and blending the trace's colour there, straight
// into the raster image the painter draws on. For a pen wider than one device pixel (a screen
// scaled above 100 %) this costs a small share of stroking the polyline: Qt strokes such a pen
// through its outline stroker, or as several one-pixel lines, each blending every pixel it
// touches on its own.
//
// False, with nothing drawn, where the result could differ from what the painter would draw or
// the blend is not this one: not a raster image of 32-bit premultiplied or opaque pixels, a clip
// set on the painter, a transform other than an equal scale and a move, a half-transparent colour
// or painter, another composition mode, no antialiasing, a pen of at most one device pixel, a
// point not finite or a point left of the one before.
bool strokeTraceByColumns(QPainter& painter, const QPointF* points, int count, const QColor& colour, double width);

} // namespace qv
