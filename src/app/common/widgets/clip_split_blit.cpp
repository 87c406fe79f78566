/*
 * Repeats one blit per rectangle of the area left visible, each time under a clip of that single
 * rectangle. Both public functions hand their draw call to drawSplit, which either runs it once,
 * unchanged, or gathers the system clip and the painter's own clip into one region and walks it.
 */
#include "clip_split_blit.h"

#include <QImage>
#include <QPaintEngine>
#include <QPainter>
#include <QPixmap>
#include <QRegion>
#include <QTransform>

#include <cmath>

namespace qv {

namespace {

// Qt splits a blend across threads from 96 rows on; shorter copies stay whole.
constexpr int kSplitRows = 64;

bool onWholePixel(double value)
{
    return value == std::round(value);
}

template <typename Picture, typename Draw>
void drawSplit(QPainter& painter, QPointF at, const Picture& picture, const Draw& draw)
{
    QPaintEngine* engine = painter.paintEngine();
    const QTransform device = painter.deviceTransform();
    if (engine == nullptr || engine->type() != QPaintEngine::Raster || picture.height() < kSplitRows
        || device.type() > QTransform::TxTranslate || !onWholePixel(device.dx()) || !onWholePixel(device.dy())
        || !onWholePixel(at.x()) || !onWholePixel(at.y())) {
        draw();
        return;
    }
    // Under a whole-pixel translation the painter's coordinates are the device's, shifted.
    const QPoint offset(static_cast<int>(device.dx()), static_cast<int>(device.dy()));
    const QSizeF size = picture.deviceIndependentSize();
    QRegion region(QRectF(at, size).toAlignedRect());
    const QRegion system = engine->systemClip();
    if (!system.isEmpty()) {
        // The system clip is in device pixels, the region in the painter's coordinates: with a
        // translation of 10, device column 10 becomes column 0.
        region &= system.translated(-offset);
    }
    if (painter.hasClipping()) {
        region &= painter.clipRegion();
    }
    for (const QRect& rect : region) {
        // setClipRect replaces the caller's clip, so the region must already hold it; restore
        // brings it back before the next rectangle.
        painter.save();
        painter.setClipRect(rect);
        draw();
        painter.restore();
    }
}

} // namespace

void drawImageSplitByClip(QPainter& painter, QPointF at, const QImage& image)
{
    drawSplit(painter, at, image, [&] { painter.drawImage(at, image); });
}

void drawPixmapSplitByClip(QPainter& painter, QPointF at, const QPixmap& pixmap)
{
    drawSplit(painter, at, pixmap, [&] { painter.drawPixmap(at, pixmap); });
}

} // namespace qv
