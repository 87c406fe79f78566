#pragma once

#include <QColor>
#include <QRectF>

class QPainter;

namespace qv::frameglyphs {

// Line icons of the report page's header and drawer handles, drawn into a square box in one colour.
void paintPersonAdd(QPainter& painter, const QRectF& box, const QColor& color);
void paintClearAll(QPainter& painter, const QRectF& box, const QColor& color);
// Two chevrons pointing left (false) or right (true).
void paintDoubleChevron(QPainter& painter, const QRectF& box, const QColor& color, bool pointsRight);

} // namespace qv::frameglyphs
