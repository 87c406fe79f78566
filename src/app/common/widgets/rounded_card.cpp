#include "rounded_card.h"

#include "hairline_frame.h"

#include <QColor>
#include <QPainter>
#include <QRect>

#include <array>

namespace qv {

namespace {

void paintCardAsQtDoes(QPainter& painter, const QRectF& outline, int radius, const QColor& border, const QColor& fill)
{
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(border, 1));
    painter.setBrush(fill);
    painter.drawRoundedRect(outline, radius, radius);
}

} // namespace

void paintRoundedCard(QPainter& painter, const QRect& rect, int radius, const QColor& border, const QColor& fill)
{
    painter.save();
    const QRectF outline = QRectF(rect).adjusted(0.5, 0.5, -0.5, -0.5);
    // On a screen at 100 % the one-pixel pen goes through the painter's per-pixel line drawing,
    // which on a card a screen wide costs a millisecond for its long straight edges alone. Those
    // edges and the inside are plain rows and columns of one colour there: filled, and only each
    // corner drawn, from a small card of the same corners clipped to the corner's square.
    const int corner = radius + 2;
    const int small = 2 * corner + 4;
    const bool plain = movesByWholePixels(painter) && border.alpha() == 255 && fill.alpha() == 255 && radius >= 0
                       && rect.width() > small && rect.height() > small;
    if (!plain) {
        paintCardAsQtDoes(painter, outline, radius, border, fill);
        painter.restore();
        return;
    }
    const int l = rect.left();
    const int t = rect.top();
    const int r = rect.right();
    const int b = rect.bottom();
    const std::array<QRect, 4> squares{QRect(l, t, corner, corner),
                                       QRect(r - corner + 1, t, corner, corner),
                                       QRect(l, b - corner + 1, corner, corner),
                                       QRect(r - corner + 1, b - corner + 1, corner, corner)};
    for (const QRect& square : squares) {
        // The small card shares this corner of the card: its arc, and its edges as far as the square.
        QRect cardAtCorner(0, 0, small, small);
        cardAtCorner.moveLeft(square.left() == l ? l : r - small + 1);
        cardAtCorner.moveTop(square.top() == t ? t : b - small + 1);
        painter.save();
        painter.setClipRect(square, Qt::IntersectClip);
        paintCardAsQtDoes(painter, QRectF(cardAtCorner).adjusted(0.5, 0.5, -0.5, -0.5), radius, border, fill);
        painter.restore();
    }
    const int across = rect.width() - 2 * corner;
    const int down = rect.height() - 2 * corner;
    painter.fillRect(QRect(l + corner, t, across, 1), border);
    painter.fillRect(QRect(l + corner, b, across, 1), border);
    painter.fillRect(QRect(l, t + corner, 1, down), border);
    painter.fillRect(QRect(r, t + corner, 1, down), border);
    painter.fillRect(QRect(l + corner, t + 1, across, rect.height() - 2), fill);
    painter.fillRect(QRect(l + 1, t + corner, corner - 1, down), fill);
    painter.fillRect(QRect(r - corner + 1, t + corner, corner - 1, down), fill);
    painter.restore();
}

} // namespace qv
