/*
 * Draws a round-capped black cross on a transparent 96 by 96 pixmap and returns it as an icon.
 */
#include "dialog_icons.h"

#include <QPainter>
#include <QPixmap>

namespace qv {

QIcon closeIcon()
{
    constexpr int side = 96;
    QPixmap pixmap(side, side);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    QPen pen(Qt::black, side / 10.0);
    pen.setCapStyle(Qt::RoundCap);
    painter.setPen(pen);
    // 96 * 0.24 = 23.04, so the strokes run from 23.04 to 72.96.
    const double inset = side * 0.24;
    painter.drawLine(QPointF(inset, inset), QPointF(side - inset, side - inset));
    painter.drawLine(QPointF(side - inset, inset), QPointF(inset, side - inset));
    painter.end();
    return QIcon(pixmap);
}

} // namespace qv
