#include "hairline_frame.h"

#include <QImage>
#include <QPaintEngine>
#include <QPainter>
#include <QRectF>
#include <QTransform>

#include <array>
#include <cmath>
#include <cstdint>

namespace qv {

namespace {

// How far an edge's pixels reach on either side of the edge, and the side of the square at each
// corner that Qt draws itself.
constexpr int kReach = 2;
constexpr int kCorner = 2 * kReach;
// A small frame drawn by Qt on a clear image gives the pixels of every edge.
constexpr int kSmallAt = 4;
constexpr int kSmallSide = 10;
constexpr int kSmallMid = kSmallAt + kSmallSide / 2;

[[nodiscard]] bool isWhole(double v)
{
    return std::isfinite(v) && v == std::round(v);
}

// The pixels of each edge of a frame drawn with `pen` on a clear image, across the edge from
// kReach before it to kReach after: top, bottom, left, right.
struct EdgePixels
{
    QPen pen;
    std::array<std::array<QRgb, kCorner>, 4> edges{};
};

const EdgePixels& edgePixelsFor(const QPen& pen)
{
    thread_local EdgePixels stored;
    thread_local bool filled = false;
    if (filled && stored.pen == pen) {
        return stored;
    }
    QImage small(kSmallAt * 2 + kSmallSide, kSmallAt * 2 + kSmallSide, QImage::Format_ARGB32_Premultiplied);
    small.fill(0);
    {
        QPainter painter(&small);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(pen);
        painter.setBrush(Qt::NoBrush);
        painter.drawRect(QRectF(kSmallAt, kSmallAt, kSmallSide, kSmallSide));
    }
    const int near = kSmallAt - kReach;
    const int far = kSmallAt + kSmallSide - kReach;
    for (int i = 0; i < kCorner; ++i) {
        stored.edges[0][i] = small.pixel(kSmallMid, near + i);
        stored.edges[1][i] = small.pixel(kSmallMid, far + i);
        stored.edges[2][i] = small.pixel(near + i, kSmallMid);
        stored.edges[3][i] = small.pixel(far + i, kSmallMid);
    }
    stored.pen = pen;
    filled = true;
    return stored;
}

// An edge `length` long: `across` repeated along it, level or upright.
QImage edgeImage(const std::array<QRgb, kCorner>& across, int length, bool level)
{
    QImage image(level ? length : kCorner, level ? kCorner : length, QImage::Format_ARGB32_Premultiplied);
    for (int y = 0; y < image.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        if (level) {
            std::fill(line, line + length, across[y]);
        } else {
            std::copy(across.begin(), across.end(), line);
        }
    }
    return image;
}

} // namespace

bool movesByWholePixels(const QPainter& painter)
{
    const QTransform device = painter.deviceTransform();
    return device.type() <= QTransform::TxTranslate && isWhole(device.dx()) && isWhole(device.dy());
}

void strokeHairlineFrame(QPainter& painter, const QRectF& rect)
{
    const QPen pen = painter.pen();
    const QPaintEngine* engine = painter.paintEngine();
    const bool plain = engine != nullptr && engine->type() == QPaintEngine::Raster
                       && painter.testRenderHint(QPainter::Antialiasing) && movesByWholePixels(painter)
                       && !pen.isCosmetic() && pen.widthF() == 1.0 && pen.style() == Qt::SolidLine
                       && pen.brush().style() == Qt::SolidPattern && pen.color().alpha() == 255
                       && painter.brush().style() == Qt::NoBrush && painter.opacity() == 1.0
                       && painter.compositionMode() == QPainter::CompositionMode_SourceOver && isWhole(rect.left())
                       && isWhole(rect.top()) && isWhole(rect.width()) && isWhole(rect.height())
                       && rect.width() > 2 * kCorner && rect.height() > 2 * kCorner && std::abs(rect.left()) < 1e6
                       && std::abs(rect.top()) < 1e6 && rect.width() < 1e6 && rect.height() < 1e6;
    if (!plain) {
        painter.drawRect(rect);
        return;
    }
    const int l = static_cast<int>(rect.left());
    const int t = static_cast<int>(rect.top());
    const int w = static_cast<int>(rect.width());
    const int h = static_cast<int>(rect.height());
    const int r = l + w;
    const int b = t + h;

    // The corners, where two edges meet, as Qt draws them: a small frame sharing the corner,
    // clipped to the corner's square.
    const int small = 2 * kCorner + 2;
    const std::array<QPoint, 4> corners{QPoint(l, t), QPoint(r, t), QPoint(l, b), QPoint(r, b)};
    for (const QPoint& corner : corners) {
        const int sx = corner.x() == l ? l : r - small;
        const int sy = corner.y() == t ? t : b - small;
        painter.save();
        painter.setClipRect(QRect(corner.x() - kReach, corner.y() - kReach, kCorner, kCorner), Qt::IntersectClip);
        painter.drawRect(QRectF(sx, sy, small, small));
        painter.restore();
    }

    // The edges between them: the same pixels across each edge all along it, laid over what is
    // there as Qt lays its own.
    const EdgePixels& pixels = edgePixelsFor(pen);
    const int across = w - 2 * kReach;
    const int down = h - 2 * kReach;
    painter.drawImage(QPoint(l + kReach, t - kReach), edgeImage(pixels.edges[0], across, true));
    painter.drawImage(QPoint(l + kReach, b - kReach), edgeImage(pixels.edges[1], across, true));
    painter.drawImage(QPoint(l - kReach, t + kReach), edgeImage(pixels.edges[2], down, false));
    painter.drawImage(QPoint(r - kReach, t + kReach), edgeImage(pixels.edges[3], down, false));
}

} // namespace qv
