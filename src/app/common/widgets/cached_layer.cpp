#include "cached_layer.h"

#include <QPaintDevice>
#include <QPaintEngine>
#include <QPainter>
#include <QPixmap>
#include <QTransform>

#include <cmath>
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
    QSize pixels;
};

// The target image when the layer can be copied onto it pixel for pixel, none otherwise.
std::optional<BlitTarget> blitTarget(QPainter& painter, QSizeF size)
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
    if (!isWhole(width) || !isWhole(height) || width < 1 || height < 1) {
        return std::nullopt;
    }
    return BlitTarget{format, ratio, QSize(static_cast<int>(width), static_cast<int>(height))};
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
    const std::optional<BlitTarget> target = g_cachingEnabled ? blitTarget(painter, size) : std::nullopt;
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
                    static_cast<double>(painter.renderHints().toInt())});
    const bool opaque = m_cover == Cover::opaque;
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
    painter.save();
    painter.setCompositionMode(opaque ? QPainter::CompositionMode_Source : QPainter::CompositionMode_SourceOver);
    painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
    painter.drawImage(QPointF(0, 0), m_image);
    painter.restore();
}

} // namespace qv
