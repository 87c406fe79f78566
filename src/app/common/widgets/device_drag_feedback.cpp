/*
 * Draws the card that follows the pointer during a drag, either as a widget or as a finished
 * pixmap. Both ways take their size from cardWidth and go through paintCard, so they look alike.
 * Every measure in paintCard is a fraction of the card's width, so the picture scales as a whole.
 */
#include "device_drag_feedback.h"

#include "common/style/app_theme.h"
#include "common/utils/app_scale.h"
#include "device_card_images.h"

#include <QFontMetricsF>
#include <QPainter>

#include <cmath>

namespace qv {

// Label and state are taken once here; later changes of the device don't reach the card.
DeviceDragFeedback::DeviceDragFeedback(const DeviceModel& device, bool alive, QWidget* parent)
    : QWidget(parent)
    , m_label(label(device))
    , m_alive(alive)
{
    setObjectName(QStringLiteral("deviceDragFeedback"));
    setAttribute(Qt::WA_TranslucentBackground);
    const double b = cardWidth();
    // The height follows from the unrounded width: 171.9 gives 172 by 113 pixels.
    setFixedSize(static_cast<int>(std::lround(b)), static_cast<int>(std::lround(b * 126 / 191)));
}

double DeviceDragFeedback::cardWidth()
{
    return 1.2 * AppScale::balanced(143.25, 112.5, 143.25);
}

QString DeviceDragFeedback::label(const DeviceModel& device)
{
    const QString name = device.displayName.trimmed();
    // Only the name is trimmed; the number is returned as it stands, even when empty.
    return name.isEmpty() ? device.deviceNumber : name;
}

QPixmap DeviceDragFeedback::renderPixmap(const DeviceModel& device, bool alive)
{
    const double b = cardWidth();
    QPixmap pixmap(static_cast<int>(std::lround(b)), static_cast<int>(std::lround(b * 126 / 191)));
    // A new pixmap's pixels are undefined until filled.
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    paintCard(p, QSizeF(pixmap.size()), label(device), alive);
    return pixmap;
}

void DeviceDragFeedback::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    paintCard(p, QSizeF(size()), m_label, m_alive);
}

void DeviceDragFeedback::paintCard(QPainter& p, QSizeF size, const QString& cardLabel, bool alive)
{
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    p.drawPixmap(QRectF(QPointF(0, 0), size), deviceCardImage(QStringLiteral("device_bg.png")), QRectF());

    const double b = size.width();
    const double padding = 0.16 * b;
    const QFont font = AppTheme::font(0.095 * b);
    const QFontMetricsF metrics(font);
    const double textHeight = metrics.height() * 1.1;
    const double gap = 0.015 * b;
    const double dot = 0.08 * b;
    const double available = b - 2 * padding;
    // The dot keeps its place however long the name is: at a width of 200, 136 lie between the
    // paddings, and 3 for the gap and 16 for the dot leave the text 117.
    const QString text = metrics.elidedText(cardLabel, Qt::ElideRight, std::max(available - gap - dot, 0.0));
    const double textWidth = metrics.horizontalAdvance(text);
    const double rowWidth = textWidth + gap + dot;
    const double rowHeight = std::max(textHeight, dot);
    // Slightly above the centre (alignment -0.13 of the free height).
    const double top = (size.height() - rowHeight) / 2 * (1 - 0.13);
    // Text, gap and dot are centred as one row.
    const double left = padding + (available - rowWidth) / 2;
    p.setFont(font);
    p.setPen(QColor(0x72, 0x72, 0x72));
    p.drawText(QRectF(left, top, textWidth + 1, rowHeight), Qt::AlignLeft | Qt::AlignVCenter, text);
    p.setPen(Qt::NoPen);
    p.setBrush(alive ? QColor(0x2E, 0xB8, 0x5C) : QColor(0xE3, 0x26, 0x1C));
    p.drawEllipse(QRectF(left + textWidth + gap, top + (rowHeight - dot) / 2, dot, dot));
}

} // namespace qv
