/*
 * Draws small icons from lines and filled shapes. Positions are fractions of the box's width,
 * added to its corner or centre, so an icon scales with its box but fits it only when the box is
 * square. Each paint function saves the painter first and restores it last, which leaves the
 * caller's pen, brush and render hints as they were.
 */
#include "frame_glyphs.h"

#include <QPainter>
#include <QPainterPath>

#include <algorithm>

namespace qv::frameglyphs {

namespace {

QPen linePen(const QColor& color, const QRectF& box, double share)
{
    // The stroke grows with the box but stays at least 1.2 wide: a share of 0.09 gives 2.7 for a
    // 30 wide box, and the minimum applies below a width of about 13.
    QPen pen(color, std::max(1.2, box.width() * share));
    pen.setCapStyle(Qt::RoundCap);
    pen.setJoinStyle(Qt::RoundJoin);
    return pen;
}

} // namespace

void paintPersonAdd(QPainter& painter, const QRectF& box, const QColor& color)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(color);
    const double s = box.width();
    // Head and shoulders of the person, left of the plus.
    painter.drawEllipse(QPointF(box.left() + s * 0.38, box.top() + s * 0.32), s * 0.17, s * 0.17);
    QPainterPath body;
    // The shoulders are one curve from 0.86 up and back down to 0.86. With both control points at
    // 0.56 it peaks at about 0.635, clear of the head, which ends at 0.49.
    body.moveTo(box.left() + s * 0.06, box.top() + s * 0.86);
    body.cubicTo(box.left() + s * 0.06,
                 box.top() + s * 0.56,
                 box.left() + s * 0.70,
                 box.top() + s * 0.56,
                 box.left() + s * 0.70,
                 box.top() + s * 0.86);
    body.closeSubpath();
    painter.drawPath(body);
    painter.setPen(linePen(color, box, 0.09));
    const QPointF plus(box.left() + s * 0.82, box.top() + s * 0.42);
    painter.drawLine(plus - QPointF(s * 0.13, 0), plus + QPointF(s * 0.13, 0));
    painter.drawLine(plus - QPointF(0, s * 0.13), plus + QPointF(0, s * 0.13));
    painter.restore();
}

void paintClearAll(QPainter& painter, const QRectF& box, const QColor& color)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(linePen(color, box, 0.09));
    const double s = box.width();
    // Three staggered lines, as a list being swept away.
    painter.drawLine(QPointF(box.left() + s * 0.08, box.top() + s * 0.28),
                     QPointF(box.left() + s * 0.62, box.top() + s * 0.28));
    painter.drawLine(QPointF(box.left() + s * 0.20, box.top() + s * 0.50),
                     QPointF(box.left() + s * 0.76, box.top() + s * 0.50));
    painter.drawLine(QPointF(box.left() + s * 0.32, box.top() + s * 0.72),
                     QPointF(box.left() + s * 0.92, box.top() + s * 0.72));
    painter.restore();
}

void paintDoubleChevron(QPainter& painter, const QRectF& box, const QColor& color, bool pointsRight)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(linePen(color, box, 0.1));
    // drawPath fills even an open path with the current brush, so a brush left by the caller would
    // turn the chevrons into triangles.
    painter.setBrush(Qt::NoBrush);
    const double s = box.width();
    const double dir = pointsRight ? 1 : -1;
    const QPointF centre = box.center();
    for (const double offset : {-0.16, 0.16}) {
        // Pointing right, the tips lie at -0.02 and 0.30 of the width from the centre, with the
        // arms starting 0.22 behind them. A dir of -1 mirrors both chevrons.
        const QPointF tip = centre + QPointF(dir * (offset + 0.14) * s, 0);
        QPainterPath chevron;
        chevron.moveTo(tip + QPointF(-dir * 0.22 * s, -0.24 * s));
        chevron.lineTo(tip);
        chevron.lineTo(tip + QPointF(-dir * 0.22 * s, 0.24 * s));
        painter.drawPath(chevron);
    }
    painter.restore();
}

} // namespace qv::frameglyphs
