/*
 * Draws two outline icons at run time on a transparent 48 × 48 pixmap, in the caller's colour.
 */
#include "entry_icons.h"

#include <QPainter>
#include <QPixmap>

namespace qv::sign_in {

namespace {

constexpr int kSide = 48;

QPixmap canvas()
{
    QPixmap pixmap(kSide, kSide);
    // A new QPixmap holds undefined pixels, so it has to be cleared before painting.
    pixmap.fill(Qt::transparent);
    return pixmap;
}

} // namespace

QIcon personIcon(const QColor& color)
{
    QPixmap pixmap = canvas();
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(color, 3.5));
    painter.setBrush(Qt::NoBrush);
    painter.drawEllipse(QRectF(16, 6, 16, 16));
    // Qt counts arc angles in sixteenths of a degree: 180 * 16 is the ellipse's upper half, from y
    // = 40 up to 26.
    painter.drawArc(QRectF(8, 26, 32, 28), 0, 180 * 16);
    return QIcon(pixmap);
}

QIcon lockIcon(const QColor& color)
{
    QPixmap pixmap = canvas();
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(color, 3.5));
    painter.setBrush(Qt::NoBrush);
    painter.drawArc(QRectF(15, 6, 18, 22), 0, 180 * 16);
    // The arc ends at y = 17; these lines carry it down into the body, which starts at 21.
    painter.drawLine(QPointF(15, 17), QPointF(15, 22));
    painter.drawLine(QPointF(33, 17), QPointF(33, 22));
    painter.drawRoundedRect(QRectF(10, 21, 28, 21), 4, 4);
    painter.drawLine(QPointF(24, 29), QPointF(24, 34));
    return QIcon(pixmap);
}

} // namespace qv::sign_in
