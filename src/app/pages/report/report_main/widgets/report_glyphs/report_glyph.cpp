/*
 * Draws the small line and solid icons of the report page with QPainter, so they need no image
 * files and take any size and colour. The constructor fixes kind, colour and side, and paintEvent
 * picks the shape by kind. Shapes are given in grid units and scaled to the widget, strokes
 * included.
 */
#include "report_glyph.h"

#include <QPainter>
#include <QPainterPath>

namespace qv {

// A side of 0 or less becomes 1, so the widget never has an empty size. Mouse events pass through
// to whatever lies beneath, so an icon on a tappable surface does not swallow the tap.
ReportGlyph::ReportGlyph(ReportGlyphKind kind, QColor color, int side, QWidget* parent)
    : QWidget(parent)
    , m_kind(kind)
    , m_color(std::move(color))
{
    setFixedSize(qMax(1, side), qMax(1, side));
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void ReportGlyph::paintEvent(QPaintEvent* /*event*/)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Drawn on a 24-unit grid, as line icons are.
    const double unit = width() / 24.0;
    // The pen scales too: a 48-pixel icon has a unit of 2, so the 2.0 pen draws 4 pixels wide.
    painter.scale(unit, unit);
    QPen pen(m_color, 2.0, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    // Each case starts with an outline pen and no brush; solid shapes switch both. A kind without
    // a case would leave the widget blank.
    switch (m_kind) {
    case ReportGlyphKind::person: {
        painter.setPen(Qt::NoPen);
        painter.setBrush(m_color);
        painter.drawEllipse(QPointF(12, 8), 4.2, 4.2);
        QPainterPath body;
        body.moveTo(4, 21);
        body.cubicTo(4, 15, 8, 13.5, 12, 13.5);
        body.cubicTo(16, 13.5, 20, 15, 20, 21);
        body.closeSubpath();
        painter.drawPath(body);
        break;
    }
    case ReportGlyphKind::errorOutline:
        painter.drawEllipse(QPointF(12, 12), 9, 9);
        painter.drawLine(QPointF(12, 7), QPointF(12, 13));
        // The round cap turns a point into a dot as wide as the pen.
        painter.drawPoint(QPointF(12, 16.8));
        break;
    case ReportGlyphKind::warning: {
        painter.setPen(Qt::NoPen);
        painter.setBrush(m_color);
        QPainterPath triangle;
        triangle.moveTo(12, 2.5);
        triangle.lineTo(22.5, 21);
        triangle.lineTo(1.5, 21);
        triangle.closeSubpath();
        painter.drawPath(triangle);
        // The mark is white whatever the colour, and must come after the fill to lie on top of it.
        painter.setPen(QPen(Qt::white, 2.0, Qt::SolidLine, Qt::RoundCap));
        painter.drawLine(QPointF(12, 9), QPointF(12, 14));
        painter.drawPoint(QPointF(12, 17.5));
        break;
    }
    case ReportGlyphKind::file: {
        QPainterPath sheet;
        sheet.moveTo(6, 3);
        sheet.lineTo(14, 3);
        sheet.lineTo(19, 8);
        sheet.lineTo(19, 21);
        sheet.lineTo(6, 21);
        sheet.closeSubpath();
        painter.drawPath(sheet);
        painter.drawPolyline(QPolygonF({QPointF(14, 3), QPointF(14, 8), QPointF(19, 8)}));
        break;
    }
    case ReportGlyphKind::offlineDownload:
        painter.drawEllipse(QPointF(12, 12), 9, 9);
        painter.drawLine(QPointF(12, 7), QPointF(12, 14.5));
        painter.drawPolyline(QPolygonF({QPointF(9, 11.8), QPointF(12, 14.8), QPointF(15, 11.8)}));
        painter.drawLine(QPointF(8.5, 17), QPointF(15.5, 17));
        break;
    case ReportGlyphKind::checkCircle:
        painter.setPen(Qt::NoPen);
        painter.setBrush(m_color);
        // Radius 10 without a stroke matches the outer edge of the outlined circles, radius 9 plus
        // half the 2.0 pen.
        painter.drawEllipse(QPointF(12, 12), 10, 10);
        painter.setPen(QPen(Qt::white, 2.2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        painter.drawPolyline(QPolygonF({QPointF(7.5, 12.2), QPointF(10.7, 15.3), QPointF(16.5, 9)}));
        break;
    case ReportGlyphKind::touch: {
        QPainterPath finger;
        finger.moveTo(10, 13);
        finger.lineTo(10, 5.5);
        finger.cubicTo(10, 3.5, 13, 3.5, 13, 5.5);
        finger.lineTo(13, 11);
        finger.lineTo(17, 12);
        finger.cubicTo(19, 12.5, 19.5, 14, 19.2, 15.5);
        finger.lineTo(18, 21);
        finger.lineTo(10.5, 21);
        finger.lineTo(6.5, 16.5);
        finger.cubicTo(5.5, 15.3, 7, 13.5, 8.5, 14.5);
        finger.lineTo(10, 15.5);
        // The path is left open, so a small gap remains on the left between (10, 15.5) and (10,
        // 13).
        painter.drawPath(finger);
        break;
    }
    }
}

} // namespace qv
