/*
 * Draws one picture recoloured by signal level, either as a widget of its own or into a box of
 * another painter. Both ways go through the static paint(), which picks the colour, works out the
 * size in device pixels and takes the tinted pixmap from a cache shared by the process. Picture
 * and cache are function-local statics without a lock, so painting belongs on the GUI thread.
 */
#include "wifi_signal_icon.h"

#include "device_card_images.h"

#include <QHash>
#include <QPainter>
#include <QPixmap>

#include <cmath>

namespace qv {

namespace {

const QImage& wifiPicture()
{
    static const QImage picture = deviceCardImage(QStringLiteral("wifi.png")).toImage();
    return picture;
}

QPixmap tinted(QSize size, const QColor& color)
{
    // Entries stay for the rest of the process, one for each size and colour. A good signal at 24
    // by 18 device pixels has the key "24x18:#2eb85c".
    static QHash<QString, QPixmap> cache;
    const QString key = QStringLiteral("%1x%2:%3").arg(size.width()).arg(size.height()).arg(color.name());
    if (const auto found = cache.constFind(key); found != cache.constEnd()) {
        return *found;
    }
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(QRect(QPoint(0, 0), size), wifiPicture());
    // SourceIn keeps the picture's alpha and takes the colour from the fill, so the transparent
    // parts stay transparent.
    painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
    painter.fillRect(image.rect(), color);
    painter.end();
    const QPixmap pixmap = QPixmap::fromImage(image);
    cache.insert(key, pixmap);
    return pixmap;
}

} // namespace

WifiSignalIcon::WifiSignalIcon(std::optional<int> level, double width, double height, QWidget* parent)
    : QWidget(parent)
    , m_level(level)
{
    setObjectName(QStringLiteral("wifiSignalIcon"));
    setFixedSize(qMax(1, qRound(width)), qMax(1, qRound(height)));
}

QColor WifiSignalIcon::colorFor(std::optional<int> level)
{
    if (level && (*level == 3 || *level == 4)) {
        return kGood;
    }
    if (level && *level == 2) {
        return kFair;
    }
    return kWeak;
}

void WifiSignalIcon::paint(QPainter& painter, const QRectF& box, std::optional<int> level)
{
    const QRect target = box.toAlignedRect();
    if (target.isEmpty()) {
        return;
    }
    // Painted at device pixels so the scaled card stays sharp.
    const double ratio = painter.device() != nullptr ? painter.device()->devicePixelRatioF() : 1.0;
    // A box 20 units wide under a 1.5 scale on a screen of ratio 2 gets a pixmap 60 pixels wide.
    // abs() keeps the size positive under a mirrored painter.
    const double scale = std::abs(painter.worldTransform().m11()) * ratio;
    const QSize size(qMax(1, qRound(box.width() * scale)), qMax(1, qRound(box.height() * scale)));
    painter.drawPixmap(box, tinted(size, colorFor(level)), QRectF(QPointF(0, 0), QSizeF(size)));
}

void WifiSignalIcon::setLevel(std::optional<int> level)
{
    if (level == m_level) {
        return;
    }
    m_level = level;
    update();
}

void WifiSignalIcon::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    paint(painter, rect(), m_level);
}

} // namespace qv
