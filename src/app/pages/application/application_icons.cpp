/*
 * Draws the application's small pictures in code, as line art and filled shapes, instead of
 * loading image files. applicationIcon() looks the name up in the table of painters(), prepares a
 * transparent pixmap, scales the painter from the 24-unit grid to the pixmap's pixels and calls
 * the drawer found. The drawers therefore work in grid units and need not know the final size.
 * They rely on the painter arriving with an empty brush, and set the pens and any brush they need
 * themselves.
 */
#include "application_icons.h"

#include <QPainter>
#include <QPainterPath>

#include <cmath>
#include <functional>
#include <map>

namespace qv {

namespace {

using Draw = std::function<void(QPainter&)>;

// Each picture is drawn on a 24 × 24 grid.
QPen stroke(const QColor& color, double width = 2)
{
    // The width is in grid units and grows with the picture: 2 becomes 4 pixels in a 48-pixel
    // icon. Round caps reach half a width past the end points, so a line ending at 22 is inked up
    // to 23.
    return QPen(color, width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
}

void drawHome(QPainter& p, const QColor& c)
{
    p.setPen(stroke(c));
    p.drawPolyline(QPolygonF({{3, 11}, {12, 3.5}, {21, 11}}));
    // Left open at the top, where the roof line closes the shape.
    p.drawPolyline(QPolygonF({{5.5, 9.5}, {5.5, 20.5}, {18.5, 20.5}, {18.5, 9.5}}));
    p.drawRect(QRectF(10, 14, 4, 6.5));
}

void drawManage(QPainter& p, const QColor& c)
{
    p.setPen(stroke(c));
    p.drawEllipse(QPointF(9, 8), 3.5, 3.5);
    QPainterPath body;
    body.moveTo(2.5, 20);
    // The curve does not reach its control points: with ends at 20 and controls at 14 the
    // shoulders peak at y = 15.5, clear of the head, which ends at 11.5.
    body.cubicTo(2.5, 14, 15.5, 14, 15.5, 20);
    p.drawPath(body);
    p.drawLine(QPointF(17, 7), QPointF(22, 7));
    p.drawLine(QPointF(17, 11.5), QPointF(22, 11.5));
    p.drawLine(QPointF(18.5, 16), QPointF(22, 16));
}

void drawUpload(QPainter& p, const QColor& c)
{
    p.setPen(stroke(c));
    QPainterPath cloud;
    cloud.moveTo(7, 18.5);
    cloud.cubicTo(2, 18.5, 2, 11, 7, 11);
    cloud.cubicTo(7.5, 5, 16.5, 5, 17, 10);
    cloud.cubicTo(22, 10, 22, 18.5, 17, 18.5);
    p.drawPath(cloud);
    p.drawLine(QPointF(12, 21), QPointF(12, 12));
    p.drawPolyline(QPolygonF({{9, 15}, {12, 12}, {15, 15}}));
}

void drawReport(QPainter& p, const QColor& c)
{
    p.setPen(stroke(c));
    p.drawRoundedRect(QRectF(3.5, 3.5, 17, 17), 2.5, 2.5);
    p.drawPolyline(QPolygonF({{5.5, 13}, {9, 13}, {10.5, 8}, {13, 17}, {14.5, 12}, {18.5, 12}}));
}

void drawBluetooth(QPainter& p, const QColor& c)
{
    p.setPen(stroke(c));
    // One unbroken stroke: from the upper left across to the right, down to the foot, up the
    // spine, out to the right again and back to the lower left.
    p.drawPolyline(QPolygonF({{6.5, 7}, {17, 16.5}, {12, 21}, {12, 3}, {17, 7.5}, {6.5, 17}}));
}

void drawSetting(QPainter& p, const QColor& c)
{
    p.setPen(stroke(c));
    p.drawEllipse(QPointF(12, 12), 3, 3);
    QPolygonF gear;
    for (int i = 0; i < 16; ++i) {
        const double angle = M_PI * 2 * i / 16;
        // Even points lie on the outer radius and odd ones on the inner, which gives eight teeth.
        // Point 0 is (21.2, 12); point 1, 22.5 degrees on, is about (18.65, 14.76).
        const double radius = (i % 2 == 0) ? 9.2 : 7.2;
        gear << QPointF(12 + radius * std::cos(angle), 12 + radius * std::sin(angle));
    }
    // drawPolyline() does not join the last point to the first, so the first is added again.
    gear << gear.first();
    p.drawPolyline(gear);
}

void drawHelp(QPainter& p, const QColor& c)
{
    p.setPen(stroke(c));
    p.drawEllipse(QPointF(12, 12), 9, 9);
    QPainterPath hook;
    hook.moveTo(9.3, 9.5);
    hook.cubicTo(9.3, 5.8, 14.8, 5.8, 14.8, 9.3);
    hook.cubicTo(14.8, 11.5, 12, 11.6, 12, 14);
    p.drawPath(hook);
    // The brush is set only after the hook is drawn, because drawPath() would fill the open curve
    // with it.
    p.setBrush(c);
    p.setPen(Qt::NoPen);
    p.drawEllipse(QPointF(12, 17.4), 1.2, 1.2);
}

// The colour argument is ignored: the logo keeps its own gradient and white line. The parameter is
// there to fit the Painter signature.
void drawLogo(QPainter& p, const QColor&)
{
    // The gradient runs in grid units as well, corner to corner, so it scales with the square.
    QLinearGradient fill(0, 0, 24, 24);
    fill.setColorAt(0, QColor(0x38, 0xBD, 0xF8));
    fill.setColorAt(1, QColor(0x63, 0x66, 0xF1));
    p.setPen(Qt::NoPen);
    p.setBrush(fill);
    p.drawRoundedRect(QRectF(1, 1, 22, 22), 6, 6);
    p.setPen(stroke(Qt::white, 2));
    p.setBrush(Qt::NoBrush);
    p.drawPolyline(QPolygonF({{4, 13}, {8, 13}, {10, 7}, {13.5, 18}, {15.5, 11}, {20, 11}}));
}

void drawMonitor(QPainter& p, const QColor& c)
{
    p.setPen(stroke(c));
    p.drawRoundedRect(QRectF(3, 4, 18, 12.5), 1.5, 1.5);
    p.drawLine(QPointF(12, 16.5), QPointF(12, 20));
    p.drawLine(QPointF(8, 20.5), QPointF(16, 20.5));
}

void drawPerson(QPainter& p, const QColor& c)
{
    p.setPen(stroke(c));
    p.drawEllipse(QPointF(12, 8), 4, 4);
    QPainterPath body;
    body.moveTo(4.5, 21);
    body.cubicTo(4.5, 13.5, 19.5, 13.5, 19.5, 21);
    p.drawPath(body);
}

void drawDocument(QPainter& p, const QColor& c)
{
    p.setPen(stroke(c));
    // A single line draws the sheet and its folded corner: round the outline, along the slanted
    // edge back to (14, 3), then down and across for the fold.
    p.drawPolyline(QPolygonF({{14, 3}, {6, 3}, {6, 21}, {18, 21}, {18, 7}, {14, 3}, {14, 7}, {18, 7}}));
    p.drawLine(QPointF(9, 12), QPointF(15, 12));
    p.drawLine(QPointF(9, 16), QPointF(15, 16));
}

void drawPause(QPainter& p, const QColor& c)
{
    p.setPen(Qt::NoPen);
    p.setBrush(c);
    p.drawRoundedRect(QRectF(6.5, 5, 3.5, 14), 1, 1);
    p.drawRoundedRect(QRectF(14, 5, 3.5, 14), 1, 1);
}

void drawPlay(QPainter& p, const QColor& c)
{
    p.setPen(Qt::NoPen);
    p.setBrush(c);
    p.drawPolygon(QPolygonF({{7.5, 4.5}, {19.5, 12}, {7.5, 19.5}}));
}

void drawCancel(QPainter& p, const QColor& c)
{
    p.setPen(stroke(c));
    p.drawEllipse(QPointF(12, 12), 9, 9);
    p.drawLine(QPointF(8.8, 8.8), QPointF(15.2, 15.2));
    p.drawLine(QPointF(15.2, 8.8), QPointF(8.8, 15.2));
}

void drawWarning(QPainter& p, const QColor& c)
{
    p.setPen(stroke(c));
    // drawPolygon() closes the triangle itself and would fill it, so the brush for the dot is set
    // afterwards.
    p.drawPolygon(QPolygonF({{12, 3.5}, {21.5, 20}, {2.5, 20}}));
    p.drawLine(QPointF(12, 9.5), QPointF(12, 14));
    p.setPen(Qt::NoPen);
    p.setBrush(c);
    p.drawEllipse(QPointF(12, 17), 1.1, 1.1);
}

void drawDownload(QPainter& p, const QColor& c)
{
    p.setPen(stroke(c, 2.4));
    p.drawLine(QPointF(12, 4), QPointF(12, 16));
    p.drawPolyline(QPolygonF({{6.5, 11}, {12, 16.5}, {17.5, 11}}));
    p.drawLine(QPointF(5, 20.5), QPointF(19, 20.5));
}

void drawError(QPainter& p, const QColor& c)
{
    p.setPen(stroke(c));
    p.drawEllipse(QPointF(12, 12), 9, 9);
    p.drawLine(QPointF(12, 7), QPointF(12, 13));
    p.setPen(Qt::NoPen);
    p.setBrush(c);
    p.drawEllipse(QPointF(12, 16.5), 1.2, 1.2);
}

void drawExclamation(QPainter& p, const QColor& c)
{
    // With the round caps of a 3.2 stroke the bar ends at 16.1, and the dot begins at 17.5, which
    // keeps the two apart.
    p.setPen(stroke(c, 3.2));
    p.drawLine(QPointF(12, 3.5), QPointF(12, 14.5));
    p.setPen(Qt::NoPen);
    p.setBrush(c);
    p.drawEllipse(QPointF(12, 19.5), 2, 2);
}

using Painter = void (*)(QPainter&, const QColor&);

// The table is built on the first call and kept. Keys are compared exactly, case and spelling
// included, and an ending such as ".png" is just part of the key: no file is opened.
const std::map<QString, Painter>& painters()
{
    static const std::map<QString, Painter> table = {
        {QStringLiteral("home.png"), drawHome},
        {QStringLiteral("manage.png"), drawManage},
        {QStringLiteral("upload.png"), drawUpload},
        {QStringLiteral("report.png"), drawReport},
        {QStringLiteral("bluttooth.png"), drawBluetooth},
        {QStringLiteral("setting.png"), drawSetting},
        {QStringLiteral("help.png"), drawHelp},
        {QStringLiteral("logo.png"), drawLogo},
        {QStringLiteral("monitor"), drawMonitor},
        {QStringLiteral("person"), drawPerson},
        {QStringLiteral("document"), drawDocument},
        {QStringLiteral("pause"), drawPause},
        {QStringLiteral("play"), drawPlay},
        {QStringLiteral("cancel"), drawCancel},
        {QStringLiteral("warning"), drawWarning},
        {QStringLiteral("download"), drawDownload},
        {QStringLiteral("error"), drawError},
        {QStringLiteral("exclamation"), drawExclamation},
    };
    return table;
}

} // namespace

QPixmap applicationIcon(const QString& name, const QColor& color, int logicalSize, double dpr)
{
    const auto it = painters().find(name);
    // A size of zero or less gives an empty picture too, before a pixmap or painter is made.
    if (it == painters().end() || logicalSize <= 0) {
        return {};
    }
    // Rounded up to whole pixels: 17 at a ratio of 1.25 is 21.25, so 22 pixels. The scale below
    // uses this rounded count, so the grid fills the pixmap exactly.
    const int pixels = static_cast<int>(std::ceil(logicalSize * dpr));
    QPixmap pixmap(pixels, pixels);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.scale(pixels / 24.0, pixels / 24.0);
    // Without this empty brush as the starting point, outlined boxes and circles could come out
    // filled.
    painter.setBrush(Qt::NoBrush);
    it->second(painter, color);
    painter.end();
    // Set only after painting. A ratio set earlier would make QPainter scale by it on top of the
    // scale above, and the drawing would overrun the pixmap.
    pixmap.setDevicePixelRatio(dpr);
    return pixmap;
}

} // namespace qv
