/*
 * Paints small line icons in code and returns them as pixmaps, so no image files are read. A table
 * maps a name to a function that draws on a given painter. settingIcon() looks the name up,
 * prepares the pixmap, scale, pen and brush, then runs that function. The functions mostly supply
 * geometry alone and rely on the painter state set up for them. A fresh pixmap and painter serve
 * each call, so only the table is kept between calls.
 */
#include "setting_icons.h"

#include <QPainter>
#include <QPainterPath>

#include <functional>
#include <map>

namespace qv {

namespace {

using Draw = std::function<void(QPainter&)>;

// Every picture is drawn on a 24 × 24 grid with round strokes.
const std::map<QString, Draw>& drawings()
{
    // Built on the first call and kept until the program ends; later calls pay only for the
    // lookup. Keys must match exactly, case included: "Lock" does not find "lock".
    static const std::map<QString, Draw> table = {
        {QStringLiteral("lock"),
         [](QPainter& p) {
             p.drawRoundedRect(QRectF(5, 10.5, 14, 10), 2, 2);
             // Qt counts arc angles in sixteenths of a degree, anticlockwise from three o'clock,
             // so 180 * 16 is the upper half of the ellipse. It ends at y = 3.5 + 6 = 9.5, and the
             // two short lines carry both ends down to the body at 10.5.
             p.drawArc(QRectF(8, 3.5, 8, 12), 0, 180 * 16);
             p.drawLine(QPointF(8, 9.5), QPointF(8, 10.5));
             p.drawLine(QPointF(16, 9.5), QPointF(16, 10.5));
         }},
        {QStringLiteral("bluetooth"),
         [](QPainter& p) {
             // One unbroken stroke: across to the lower right, down to the foot of the stem, up
             // the stem, then back across to the lower left. The order of the points makes the
             // shape.
             p.drawPolyline(QPolygonF({{6.5, 7.5}, {17, 16.5}, {12, 21}, {12, 3}, {17, 7.5}, {6.5, 16.5}}));
         }},
        {QStringLiteral("wifi"),
         [](QPainter& p) {
             // The three arcs share the centre (12, 15) with radii 10, 6.5 and 3, and each spans
             // the quarter from 45 to 135 degrees. To resize one, move its corner too, or it
             // leaves the common centre.
             p.drawArc(QRectF(2, 5, 20, 20), 45 * 16, 90 * 16);
             p.drawArc(QRectF(5.5, 8.5, 13, 13), 45 * 16, 90 * 16);
             p.drawArc(QRectF(9, 12, 6, 6), 45 * 16, 90 * 16);
             p.drawPoint(QPointF(12, 19));
         }},
        {QStringLiteral("chip"),
         [](QPainter& p) {
             p.drawRoundedRect(QRectF(6, 6, 12, 12), 1.5, 1.5);
             p.drawRect(QRectF(9.5, 9.5, 5, 5));
             // Each value serves as x for the top and bottom pins and as y for the side pins,
             // which works because the body is square and centred on 12.
             for (const double x : {9.0, 12.0, 15.0}) {
                 p.drawLine(QPointF(x, 2.5), QPointF(x, 6));
                 p.drawLine(QPointF(x, 18), QPointF(x, 21.5));
                 p.drawLine(QPointF(2.5, x), QPointF(6, x));
                 p.drawLine(QPointF(18, x), QPointF(21.5, x));
             }
         }},
        {QStringLiteral("receipt"),
         [](QPainter& p) {
             // drawPolyline does not close a shape, so the first point is repeated at the end. The
             // points along the bottom alternate between 21 and 19.5 to give the jagged edge.
             p.drawPolyline(QPolygonF({{5, 21},
                                       {5, 3},
                                       {19, 3},
                                       {19, 21},
                                       {16.5, 19.5},
                                       {14, 21},
                                       {12, 19.5},
                                       {10, 21},
                                       {7.5, 19.5},
                                       {5, 21}}));
             p.drawLine(QPointF(8.5, 8), QPointF(15.5, 8));
             p.drawLine(QPointF(8.5, 12), QPointF(15.5, 12));
             p.drawLine(QPointF(8.5, 16), QPointF(13, 16));
         }},
        {QStringLiteral("policy"),
         [](QPainter& p) {
             QPainterPath shield;
             shield.moveTo(12, 2.5);
             shield.lineTo(20, 5.5);
             // The two curves mirror each other about x = 12 (20 and 4, 17 and 7), so a change to
             // one needs the matching change to the other.
             shield.cubicTo(20, 13, 17, 18.5, 12, 21.5);
             shield.cubicTo(7, 18.5, 4, 13, 4, 5.5);
             shield.closeSubpath();
             p.drawPath(shield);
             p.drawEllipse(QPointF(11.5, 11), 3, 3);
             // Starts 2.2 right of and 2.2 below the circle's centre, about 3.1 away, so the
             // handle meets the rim of radius 3.
             p.drawLine(QPointF(13.7, 13.2), QPointF(16, 15.5));
         }},
        {QStringLiteral("tune"),
         [](QPainter& p) {
             p.drawLine(QPointF(3, 6), QPointF(21, 6));
             p.drawLine(QPointF(3, 12), QPointF(21, 12));
             p.drawLine(QPointF(3, 18), QPointF(21, 18));
             // The knobs are filled to hide the line beneath them, so the lines must be drawn
             // first. The fill stays white whatever colour the caller passes for the strokes.
             p.setBrush(Qt::white);
             p.drawEllipse(QPointF(8, 6), 2.2, 2.2);
             p.drawEllipse(QPointF(16, 12), 2.2, 2.2);
             p.drawEllipse(QPointF(10, 18), 2.2, 2.2);
         }},
        {QStringLiteral("info"),
         [](QPainter& p) {
             p.drawEllipse(QPointF(12, 12), 9, 9);
             p.drawLine(QPointF(12, 11), QPointF(12, 16.5));
             p.drawPoint(QPointF(12, 7.8));
         }},
        {QStringLiteral("speed"),
         [](QPainter& p) {
             p.drawArc(QRectF(3, 5, 18, 18), 0, 180 * 16);
             // The needle starts at the centre of the arc: 3 + 9 = 12 and 5 + 9 = 14.
             p.drawLine(QPointF(12, 14), QPointF(16.5, 9));
             p.drawEllipse(QPointF(12, 14), 1.2, 1.2);
         }},
        {QStringLiteral("height"),
         [](QPainter& p) {
             p.drawLine(QPointF(12, 3), QPointF(12, 21));
             p.drawPolyline(QPolygonF({{8.5, 6.5}, {12, 3}, {15.5, 6.5}}));
             p.drawPolyline(QPolygonF({{8.5, 17.5}, {12, 21}, {15.5, 17.5}}));
         }},
        {QStringLiteral("apps"),
         [](QPainter& p) {
             for (const double x : {4.5, 13.5}) {
                 // Squares of 6 starting at 4.5 and 13.5 leave a gap of 3 between them and a
                 // margin of 4.5 on both sides of the grid.
                 for (const double y : {4.5, 13.5}) {
                     p.drawRoundedRect(QRectF(x, y, 6, 6), 1.2, 1.2);
                 }
             }
         }},
        {QStringLiteral("key"),
         [](QPainter& p) {
             p.drawEllipse(QPointF(7.5, 12), 4, 4);
             p.drawLine(QPointF(11.5, 12), QPointF(21, 12));
             p.drawLine(QPointF(18, 12), QPointF(18, 15.5));
             p.drawLine(QPointF(15, 12), QPointF(15, 14.5));
         }},
        {QStringLiteral("verified"),
         [](QPainter& p) {
             p.drawEllipse(QPointF(12, 12), 9, 9);
             p.drawPolyline(QPolygonF({{8, 12.5}, {11, 15.5}, {16.5, 9}}));
         }},
        {QStringLiteral("server"),
         [](QPainter& p) {
             p.drawRoundedRect(QRectF(3.5, 4, 17, 7), 1.5, 1.5);
             p.drawRoundedRect(QRectF(3.5, 13, 17, 7), 1.5, 1.5);
             p.drawPoint(QPointF(7, 7.5));
             p.drawPoint(QPointF(7, 16.5));
         }},
        {QStringLiteral("history"),
         [](QPainter& p) {
             // The negative span runs clockwise, from 200 degrees over the top and round to the
             // bottom. That leaves 70 degrees open at the lower left, with the arrowhead near the
             // start of the arc.
             p.drawArc(QRectF(3, 3, 18, 18), 200 * 16, -290 * 16);
             p.drawPolyline(QPolygonF({{2.5, 9}, {3.8, 12.8}, {7.2, 11}}));
             p.drawPolyline(QPolygonF({{12, 7.5}, {12, 12}, {15, 14}}));
         }},
        {QStringLiteral("warning"),
         [](QPainter& p) {
             p.drawPolygon(QPolygonF({{12, 3.5}, {21.5, 20}, {2.5, 20}}));
             p.drawLine(QPointF(12, 9.5), QPointF(12, 14));
             p.drawPoint(QPointF(12, 17));
         }},
        {QStringLiteral("http"),
         [](QPainter& p) {
             p.drawEllipse(QPointF(12, 12), 9, 9);
             p.drawEllipse(QRectF(8, 3, 8, 18));
             p.drawLine(QPointF(3, 12), QPointF(21, 12));
         }},
        {QStringLiteral("account"),
         [](QPainter& p) {
             p.drawEllipse(QPointF(12, 8), 4, 4);
             QPainterPath body;
             body.moveTo(4, 21);
             // The control points at y = 14 only pull the curve: its top is at (21 + 3 * 14 + 3 *
             // 14 + 21) / 8 = 15.75, clear of the head, which ends at 12.
             body.cubicTo(4, 14, 20, 14, 20, 21);
             p.drawPath(body);
         }},
        {QStringLiteral("ward"),
         [](QPainter& p) {
             p.drawRect(QRectF(4, 6, 16, 15));
             p.drawLine(QPointF(12, 9), QPointF(12, 15));
             p.drawLine(QPointF(9, 12), QPointF(15, 12));
             p.drawLine(QPointF(8, 6), QPointF(8, 3));
             p.drawLine(QPointF(16, 6), QPointF(16, 3));
         }},
        {QStringLiteral("logout"),
         [](QPainter& p) {
             p.drawPolyline(QPolygonF({{10, 4}, {4, 4}, {4, 20}, {10, 20}}));
             p.drawLine(QPointF(9, 12), QPointF(20.5, 12));
             p.drawPolyline(QPolygonF({{16.5, 8}, {20.5, 12}, {16.5, 16}}));
         }},
        {QStringLiteral("chevron"),
         [](QPainter& p) {
             p.drawPolyline(QPolygonF({{9, 5.5}, {15.5, 12}, {9, 18.5}}));
         }},
        {QStringLiteral("copy"),
         [](QPainter& p) {
             p.drawRoundedRect(QRectF(8.5, 8.5, 12, 12), 1.5, 1.5);
             // Only the visible part of the rear sheet is traced, because the front sheet has no
             // fill that could cover the rest.
             p.drawPolyline(QPolygonF({{15.5, 5.5}, {15.5, 3.5}, {3.5, 3.5}, {3.5, 15.5}, {5.5, 15.5}}));
         }},
    };
    return table;
}

} // namespace

// The size is in device-independent units and dpr is the number of pixels per unit: 20 at a dpr of
// 2 gives 40 × 40 pixels that a layout still treats as 20 × 20.
QPixmap settingIcon(const QString& name, const QColor& color, int logicalSize, double dpr)
{
    QPixmap pixmap(QSize(logicalSize, logicalSize) * dpr);
    pixmap.setDevicePixelRatio(dpr);
    // A new pixmap has undefined content, so it is cleared before anything else, including the
    // early return for an unknown name.
    pixmap.fill(Qt::transparent);
    const auto drawing = drawings().find(name);
    if (drawing == drawings().end()) {
        return pixmap;
    }
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    // Maps the 24-unit grid onto the requested size. The pen scales with it: at size 20 a width of
    // 1.8 becomes 1.8 * 20 / 24 = 1.5 units.
    painter.scale(logicalSize / 24.0, logicalSize / 24.0);
    // The round cap also turns each drawPoint() into a round dot as wide as the pen.
    painter.setPen(QPen(color, 1.8, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.setBrush(Qt::NoBrush);
    drawing->second(painter);
    return pixmap;
}

} // namespace qv
