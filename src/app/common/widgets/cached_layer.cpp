#include "cached_layer.h"

#include "clip_split_blit.h"

#include <QPaintDevice>
#include <QPaintEngine>
#include <QPainter>
#include <QPixmap>
#include <QRegion>
#include <QTransform>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>
#include <string_view>
#include <unordered_map>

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
// exposed area). Qt's engine would hand a copy this tall to its worker threads. None when the
// painter has a clip of its own, which is left to the engine.
const QImage* rowCopyTarget(QPainter& painter, const QImage& layer)
{
    QPaintEngine* engine = painter.paintEngine();
    QPaintDevice* device = engine != nullptr ? engine->paintDevice() : nullptr;
    if (device == nullptr || device->devType() != QInternal::Image || painter.hasClipping()) {
        return nullptr;
    }
    const auto* target = static_cast<const QImage*>(device);
    if (target->format() != layer.format() || target->depth() % 8 != 0) {
        return nullptr;
    }
    return target;
}

// The target's device rows the layer covers, where the painter may paint, within [fromRow, toRow).
QRegion rowCopyRegion(QPainter& painter, const QImage& target, QSize layer, int fromRow, int toRow)
{
    const QTransform transform = painter.deviceTransform();
    const QPoint at(static_cast<int>(transform.dx()), static_cast<int>(transform.dy()));
    QRect rows(at, layer);
    rows.setTop(std::max(rows.top(), fromRow));
    rows.setBottom(std::min(rows.bottom(), toRow - 1));
    QRegion region(rows & target.rect());
    const QRegion system = painter.paintEngine()->systemClip();
    if (!system.isEmpty()) {
        region &= system;
    }
    return region;
}

// For each row of `image`, the first row of it with the same bytes. Alike rows mostly come in runs
// (a ground, the space between two grid lines): a row the same as the one above it takes that
// row's answer without hashing its bytes.
std::vector<int> firstAlikeRows(const QImage& image)
{
    std::vector<int> rows(static_cast<std::size_t>(image.height()));
    const auto bytes = static_cast<std::size_t>(image.width()) * static_cast<std::size_t>(image.depth() / 8);
    std::unordered_map<std::size_t, std::vector<int>> byHash;
    for (int y = 0; y < image.height(); ++y) {
        const auto* line = reinterpret_cast<const char*>(image.constScanLine(y));
        if (y > 0 && std::memcmp(image.constScanLine(y - 1), line, bytes) == 0) {
            rows[static_cast<std::size_t>(y)] = rows[static_cast<std::size_t>(y - 1)];
            continue;
        }
        std::vector<int>& alike = byHash[std::hash<std::string_view>{}(std::string_view(line, bytes))];
        const auto same = std::find_if(alike.begin(), alike.end(), [&](int other) {
            return std::memcmp(image.constScanLine(other), line, bytes) == 0;
        });
        if (same != alike.end()) {
            rows[static_cast<std::size_t>(y)] = *same;
        } else {
            alike.push_back(y);
            rows[static_cast<std::size_t>(y)] = y;
        }
    }
    return rows;
}

// `sourceRows`: for each row of the layer, the row copied for it (one with the same bytes).
void copyRowsOntoImage(QPainter& painter,
                       const QImage& target,
                       const QImage& layer,
                       const std::vector<int>& sourceRows,
                       int fromRow,
                       int toRow)
{
    const QTransform transform = painter.deviceTransform();
    const QPoint at(static_cast<int>(transform.dx()), static_cast<int>(transform.dy()));
    const int bytesPerPixel = target.depth() / 8;
    for (const QRect& rect : rowCopyRegion(painter, target, layer.size(), fromRow, toRow)) {
        const auto bytes = static_cast<std::size_t>(rect.width() * bytesPerPixel);
        for (int y = rect.top(); y <= rect.bottom(); ++y) {
            // The engine paints into these very bytes; scanLine() could detach a shared image
            // away from them.
            auto* to = const_cast<uchar*>(target.constScanLine(y)) + rect.left() * bytesPerPixel;
            // A layer's rows are often alike (a ground, a grid): copied from one, they come from the cache.
            const uchar* from = layer.constScanLine(sourceRows[static_cast<std::size_t>(y - at.y())])
                                + (rect.left() - at.x()) * bytesPerPixel;
            std::memcpy(to, from, bytes);
        }
    }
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
    // The image stays for the next drawing to reuse; without a key it is never copied again.
    m_sourceRows.clear();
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
    renderIfStale(painter, size, key, draw, target->pixels, target->ratio, target->format);
    const QImage* rowTarget = opaque ? rowCopyTarget(painter, m_image) : nullptr;
    if (rowTarget != nullptr) {
        copyRowsOntoImage(painter,
                          *rowTarget,
                          m_image,
                          sourceRows(),
                          std::numeric_limits<int>::min(),
                          std::numeric_limits<int>::max());
    } else {
        painter.save();
        painter.setCompositionMode(opaque ? QPainter::CompositionMode_Source : QPainter::CompositionMode_SourceOver);
        painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
        drawImageSplitByClip(painter, QPointF(0, 0), m_image);
        painter.restore();
    }
    if (target->partialEdge) {
        paintPartialEdges(painter, size, target->pixels, target->ratio, draw);
    }
}

bool CachedLayer::paintInBands(
    QPainter& painter, QSizeF size, const std::vector<double>& key, const Draw& draw, int bandRows, const Band& band)
{
    const std::optional<BlitTarget> target =
        g_cachingEnabled && m_cover == Cover::opaque && bandRows > 0 ? blitTarget(painter, size, true) : std::nullopt;
    if (!target) {
        paint(painter, size, key, draw);
        return false;
    }
    renderIfStale(painter, size, key, draw, target->pixels, target->ratio, target->format);
    const QImage* rowTarget = rowCopyTarget(painter, m_image);
    if (rowTarget == nullptr) {
        paint(painter, size, key, draw);
        return false;
    }
    // The partly covered edge touches no pixel of the copy: drawn first, it lies under the bands'
    // drawing as it would when drawn after the copy.
    if (target->partialEdge) {
        paintPartialEdges(painter, size, target->pixels, target->ratio, draw);
    }
    const QSize covered(static_cast<int>(std::ceil(size.width() * target->ratio)),
                        static_cast<int>(std::ceil(size.height() * target->ratio)));
    const QRect rows =
        rowCopyRegion(painter, *rowTarget, covered, std::numeric_limits<int>::min(), std::numeric_limits<int>::max())
            .boundingRect();
    for (int row = rows.top(); row <= rows.bottom(); row += bandRows) {
        const int end = std::min(row + bandRows, rows.bottom() + 1);
        copyRowsOntoImage(painter, *rowTarget, m_image, sourceRows(), row, end);
        band(row, end);
    }
    return true;
}

void CachedLayer::renderIfStale(QPainter& painter,
                                QSizeF size,
                                const std::vector<double>& key,
                                const Draw& draw,
                                QSize pixels,
                                qreal ratio,
                                QImage::Format format)
{
    const bool opaque = m_cover == Cover::opaque;
    std::vector<double> fullKey = key;
    fullKey.insert(fullKey.end(),
                   {static_cast<double>(pixels.width()),
                    static_cast<double>(pixels.height()),
                    ratio,
                    static_cast<double>(format),
                    static_cast<double>(painter.renderHints().toInt()),
                    size.width(),
                    size.height()});
    if (m_image.isNull() || fullKey != m_key) {
        // Drawn again at the same size, the layer takes the memory it had: a fresh image's pages
        // are each faulted in by the kernel on their first write, page by page.
        const QImage::Format layerFormat = opaque ? format : QImage::Format_ARGB32_Premultiplied;
        if (m_image.size() != pixels || m_image.format() != layerFormat || !m_image.isDetached()) {
            m_image = QImage(pixels, layerFormat);
        }
        m_image.setDevicePixelRatio(ratio);
        m_image.fill(Qt::transparent);
        {
            QPainter layer(&m_image);
            layer.setRenderHints(painter.renderHints());
            draw(layer);
        }
        m_key = std::move(fullKey);
        m_sourceRows.clear();
        ++m_renderCount;
    }
}

const std::vector<int>& CachedLayer::sourceRows()
{
    if (m_sourceRows.size() != static_cast<std::size_t>(m_image.height())) {
        m_sourceRows = firstAlikeRows(m_image);
    }
    return m_sourceRows;
}

void CachedLayer::paintPartialEdges(QPainter& painter, QSizeF size, QSize pixels, qreal ratio, const Draw& draw)
{
    // Drawn as a whole, clipped to the device pixels past the copy: within them the drawing
    // gives what it gives unclipped.
    const double right = pixels.width() / ratio;
    const double bottom = pixels.height() / ratio;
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
        m_sourceRows.clear();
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
