#include "cached_layer.h"

#include "clip_split_blit.h"

#include <QPaintDevice>
#include <QPaintEngine>
#include <QPainter>
#include <QPixmap>
#include <QRegion>
#include <QTransform>

#include <cmath>
#include <cstring>
#include <optional>

namespace qv {

namespace {

bool g_cachingEnabled = true;

bool isWhole(double value)
{
    return std::isfinite(value) && value == std::round(value);
}

struct BlitTarget
{
    QImage::Format format;
    qreal ratio;
    QSize pixels;             // the whole device pixels the layer covers
    bool partialEdge = false; // the layer ends inside a device pixel column or row
};

// The target image when the layer can be copied onto it pixel for pixel, none otherwise. An
// opaque layer whose size ends inside a device pixel is copied on its whole pixels; its last,
// partly covered column and row are drawn.
std::optional<BlitTarget> blitTarget(QPainter& painter, QSizeF size, bool opaque)
{
    QPaintEngine* engine = painter.paintEngine();
    if (engine == nullptr || engine->type() != QPaintEngine::Raster) {
        return std::nullopt;
    }
    if (painter.opacity() != 1.0 || painter.compositionMode() != QPainter::CompositionMode_SourceOver) {
        return std::nullopt;
    }
    // A widget paints into its window's backing store: the engine's device is that image.
    QPaintDevice* device = engine->paintDevice();
    if (device == nullptr) {
        return std::nullopt;
    }
    QImage::Format format = QImage::Format_Invalid;
    qreal ratio = 1;
    if (device->devType() == QInternal::Image) {
        const auto* image = static_cast<const QImage*>(device);
        format = image->format();
        ratio = image->devicePixelRatio();
    } else if (device->devType() == QInternal::Pixmap) {
        // A 32-bit raster pixmap holds one of the two formats the raster engine blends alike.
        const auto* pixmap = static_cast<const QPixmap*>(device);
        if (pixmap->depth() != 32) {
            return std::nullopt;
        }
        format = pixmap->hasAlphaChannel() ? QImage::Format_ARGB32_Premultiplied : QImage::Format_RGB32;
        ratio = pixmap->devicePixelRatio();
    } else {
        return std::nullopt;
    }
    const QTransform transform = painter.deviceTransform();
    if (transform.type() > QTransform::TxScale || transform.m11() != ratio || transform.m22() != ratio
        || !isWhole(transform.dx()) || !isWhole(transform.dy())) {
        return std::nullopt;
    }
    const double width = size.width() * ratio;
    const double height = size.height() * ratio;
    if (!std::isfinite(width) || !std::isfinite(height) || width < 1 || height < 1) {
        return std::nullopt;
    }
    const bool partialEdge = !isWhole(width) || !isWhole(height);
    if (partialEdge && !opaque) {
        return std::nullopt;
    }
    return BlitTarget{
        format, ratio, QSize(static_cast<int>(std::floor(width)), static_cast<int>(std::floor(height))), partialEdge};
}

// Whether a painter can take a copy blended on whole device pixels: raster, plain blending, and a
// transform that only scales and moves.
bool blendsOnDevicePixels(QPainter& painter)
{
    QPaintEngine* engine = painter.paintEngine();
    if (engine == nullptr || engine->type() != QPaintEngine::Raster) {
        return false;
    }
    if (painter.opacity() != 1.0 || painter.compositionMode() != QPainter::CompositionMode_SourceOver) {
        return false;
    }
    const QTransform transform = painter.deviceTransform();
    return transform.type() <= QTransform::TxScale && transform.m11() > 0 && transform.m22() > 0
           && std::isfinite(transform.m11()) && std::isfinite(transform.m22()) && std::isfinite(transform.dx())
           && std::isfinite(transform.dy());
}

// An opaque layer put on whole device pixels of an image of its own format replaces those pixels:
// the rows are copied straight into the image, limited to the part being painted (the widget's
// exposed area). Qt's engine would hand a copy this tall to its worker threads. False when the
// painter has a clip of its own, which is left to the engine.
bool copyRowsOntoImage(QPainter& painter, const QImage& layer)
{
    QPaintEngine* engine = painter.paintEngine();
    QPaintDevice* device = engine != nullptr ? engine->paintDevice() : nullptr;
    if (device == nullptr || device->devType() != QInternal::Image || painter.hasClipping()) {
        return false;
    }
    const auto* target = static_cast<const QImage*>(device);
    if (target->format() != layer.format() || target->depth() % 8 != 0) {
        return false;
    }
    const QTransform transform = painter.deviceTransform();
    const QPoint at(static_cast<int>(transform.dx()), static_cast<int>(transform.dy()));
    QRegion region(QRect(at, layer.size()) & target->rect());
    const QRegion system = engine->systemClip();
    if (!system.isEmpty()) {
        region &= system;
    }
    const int bytesPerPixel = target->depth() / 8;
    for (const QRect& rect : region) {
        const auto bytes = static_cast<std::size_t>(rect.width() * bytesPerPixel);
        for (int y = rect.top(); y <= rect.bottom(); ++y) {
            // The engine paints into these very bytes; scanLine() could detach a shared image
            // away from them.
            auto* to = const_cast<uchar*>(target->constScanLine(y)) + rect.left() * bytesPerPixel;
            const uchar* from = layer.constScanLine(y - at.y()) + (rect.left() - at.x()) * bytesPerPixel;
            std::memcpy(to, from, bytes);
        }
    }
    return true;
}

} // namespace

void CachedLayer::setCachingEnabled(bool enabled)
{
    g_cachingEnabled = enabled;
}

bool CachedLayer::isCachingEnabled()
{
    return g_cachingEnabled;
}

void CachedLayer::clear()
{
    m_image = QImage();
    m_key.clear();
}

void CachedLayer::paint(QPainter& painter, QSizeF size, const std::vector<double>& key, const Draw& draw)
{
    const bool opaque = m_cover == Cover::opaque;
    const std::optional<BlitTarget> target = g_cachingEnabled ? blitTarget(painter, size, opaque) : std::nullopt;
    if (!target && g_cachingEnabled && m_scaling == Scaling::withinRounding && paintScaled(painter, size, key, draw)) {
        return;
    }
    if (!target) {
        painter.save();
        draw(painter);
        painter.restore();
        return;
    }
    std::vector<double> fullKey = key;
    fullKey.insert(fullKey.end(),
                   {static_cast<double>(target->pixels.width()),
                    static_cast<double>(target->pixels.height()),
                    target->ratio,
                    static_cast<double>(target->format),
                    static_cast<double>(painter.renderHints().toInt()),
                    size.width(),
                    size.height()});
    if (m_image.isNull() || fullKey != m_key) {
        QImage image(target->pixels, opaque ? target->format : QImage::Format_ARGB32_Premultiplied);
        image.setDevicePixelRatio(target->ratio);
        image.fill(Qt::transparent);
        {
            QPainter layer(&image);
            layer.setRenderHints(painter.renderHints());
            draw(layer);
        }
        m_image = std::move(image);
        m_key = std::move(fullKey);
        ++m_renderCount;
    }
    if (!opaque || !copyRowsOntoImage(painter, m_image)) {
        painter.save();
        painter.setCompositionMode(opaque ? QPainter::CompositionMode_Source : QPainter::CompositionMode_SourceOver);
        painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
        drawImageSplitByClip(painter, QPointF(0, 0), m_image);
        painter.restore();
    }
    if (target->partialEdge) {
        // Drawn as a whole, clipped to the device pixels past the copy: within them the drawing
        // gives what it gives unclipped.
        const double right = target->pixels.width() / target->ratio;
        const double bottom = target->pixels.height() / target->ratio;
        for (const QRectF& edge : {QRectF(right, 0, size.width() + 1 - right, size.height() + 1),
                                   QRectF(0, bottom, right, size.height() + 1 - bottom)}) {
            if (edge.width() <= 0 || edge.height() <= 0) {
                continue;
            }
            painter.save();
            painter.setClipRect(edge, Qt::IntersectClip);
            draw(painter);
            painter.restore();
        }
    }
}

bool CachedLayer::paintScaled(QPainter& painter, QSizeF size, const std::vector<double>& key, const Draw& draw)
{
    if (!blendsOnDevicePixels(painter)) {
        return false;
    }
    const QTransform device = painter.deviceTransform();
    // The layer's origin falls between device pixels: the image starts at the pixel before it and
    // carries the fraction, so the copy lands where the drawing would.
    // The fraction is kept to 1/256 of a pixel, so a layer moved by whole pixels keeps its image.
    const double left = std::floor(device.dx());
    const double top = std::floor(device.dy());
    const double fractionX = std::min(std::round((device.dx() - left) * 256.0), 255.0) / 256.0;
    const double fractionY = std::min(std::round((device.dy() - top) * 256.0), 255.0) / 256.0;
    const double width = std::ceil(fractionX + size.width() * device.m11());
    const double height = std::ceil(fractionY + size.height() * device.m22());
    if (width < 1 || height < 1 || width > 16384 || height > 16384) {
        return false;
    }
    std::vector<double> fullKey = key;
    fullKey.insert(fullKey.end(),
                   {-1.0, // not the exact copy's key
                    width,
                    height,
                    device.m11(),
                    device.m22(),
                    fractionX,
                    fractionY,
                    static_cast<double>(painter.renderHints().toInt())});
    if (m_image.isNull() || fullKey != m_key) {
        QImage image(QSize(static_cast<int>(width), static_cast<int>(height)), QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        {
            QPainter layer(&image);
            layer.setRenderHints(painter.renderHints());
            layer.setTransform(QTransform(device.m11(), 0, 0, device.m22(), fractionX, fractionY));
            draw(layer);
        }
        m_image = std::move(image);
        m_key = std::move(fullKey);
        ++m_renderCount;
    }
    painter.save();
    // The world transform that puts the image's pixels 1:1 on the device, at the whole pixel before
    // the layer's origin.
    const QTransform base = painter.worldTransform().inverted() * device;
    painter.setWorldTransform(QTransform::fromTranslate(left, top) * base.inverted());
    painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
    drawImageSplitByClip(painter, QPointF(0, 0), m_image);
    painter.restore();
    return true;
}

} // namespace qv
