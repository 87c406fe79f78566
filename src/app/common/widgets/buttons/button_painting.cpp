/*
 * Colour helpers for hand-painted buttons: one scales a colour's alpha, the other recolours an
 * icon.
 */
#include "button_painting.h"

#include <QIcon>
#include <QPainter>

namespace qv {

QColor withOpacity(QColor color, double opacity)
{
    color.setAlphaF(static_cast<float>(color.alphaF() * opacity));
    return color;
}

QPixmap tintedIconPixmap(const QIcon& icon, const QSize& size, const QColor& color, double devicePixelRatio)
{
    QPixmap pixmap = icon.pixmap(size, devicePixelRatio);
    if (pixmap.isNull()) {
        return pixmap;
    }
    QPainter painter(&pixmap);
    // SourceIn takes the fill's colour and keeps the icon's alpha as the mask, so transparent
    // areas stay transparent.
    painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
    painter.fillRect(QRect(QPoint(0, 0), pixmap.deviceIndependentSize().toSize()), color);
    return pixmap;
}

} // namespace qv
