#include "hairline_frame.h"

#include <QImage>
#include <QLineF>
#include <QPaintEngine>
#include <QPainter>
#include <QRectF>
#include <QTransform>

#include <array>
#include <cmath>
#include <cstdint>
#include <vector>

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

// A coordinate on a grid of 2^-20 pixel: below a million pixels every sum and difference of such
// coordinates (moving a frame, the small frames' edges) is exact, so Qt places each copy of an edge
// exactly as far into its pixels as the edge itself.
[[nodiscard]] bool onFineGrid(double v)
{
    return std::abs(v) < 1e6 && isWhole(v * 1048576.0);
}

// Where a frame's edges lie within their pixels: top, bottom, left, right, each in [0, 1).
using EdgeFractions = std::array<double, 4>;

// The pixels of each edge of a frame drawn with `pen` on a clear image, across the edge from
// kReach before it to kReach after: top, bottom, left, right. The small frame's edges lie as far
// into their pixels as the frame's own: Qt's line drawer gives an edge's pixels from that share
// alone, wherever the edge is.
struct EdgePixels
{
    QPen pen;
    EdgeFractions fractions{};
    std::array<std::array<QRgb, kCorner>, 4> edges{};
};

const EdgePixels& edgePixelsFor(const QPen& pen, const EdgeFractions& fractions)
{
    thread_local EdgePixels stored;
    thread_local bool filled = false;
    if (filled && stored.pen == pen && stored.fractions == fractions) {
        return stored;
    }
    QImage small(kSmallAt * 2 + kSmallSide, kSmallAt * 2 + kSmallSide, QImage::Format_ARGB32_Premultiplied);
    small.fill(0);
    {
        // Every sum and difference is exact (the shares lie on the fine grid), so Qt's right and
        // bottom, left plus width and top plus height, land exactly on the shares wanted.
        const double left = kSmallAt + fractions[2];
        const double top = kSmallAt + fractions[0];
        const double right = kSmallAt + kSmallSide + fractions[3];
        const double bottom = kSmallAt + kSmallSide + fractions[1];
        QPainter painter(&small);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(pen);
        painter.setBrush(Qt::NoBrush);
        painter.drawRect(QRectF(left, top, right - left, bottom - top));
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
    stored.fractions = fractions;
    filled = true;
    return stored;
}

// A strip `length` long along a level or upright line, kCorner pixels across: `pattern` (kCorner
// runs of `period` pixels, one per pixel across, in order) repeated along it.
QImage repeatedAlong(const QRgb* pattern, int period, int length, bool level)
{
    QImage image(level ? length : kCorner, level ? kCorner : length, QImage::Format_ARGB32_Premultiplied);
    for (int y = 0; y < image.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            line[x] = level ? pattern[y * period + x % period] : pattern[x * period + y % period];
        }
    }
    return image;
}

// An edge `length` long: `across` repeated along it, level or upright.
QImage edgeImage(const std::array<QRgb, kCorner>& across, int length, bool level)
{
    return repeatedAlong(across.data(), 1, length, level);
}

} // namespace

namespace {

// A raster painter stroking with an opaque, solid, antialiased pen one pixel wide, moved by whole
// pixels only and blending plainly: where Qt's own pixels of an outline can be copied.
[[nodiscard]] bool strokesCopyableHairlines(const QPainter& painter)
{
    const QPen pen = painter.pen();
    const QPaintEngine* engine = painter.paintEngine();
    return engine != nullptr && engine->type() == QPaintEngine::Raster && painter.testRenderHint(QPainter::Antialiasing)
           && movesByWholePixels(painter) && !pen.isCosmetic() && pen.widthF() == 1.0 && pen.style() == Qt::SolidLine
           && pen.brush().style() == Qt::SolidPattern && pen.color().alpha() == 255 && painter.opacity() == 1.0
           && painter.compositionMode() == QPainter::CompositionMode_SourceOver;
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
    // Qt's right and bottom, as its own drawRect works them out.
    const double l = rect.x();
    const double t = rect.y();
    const double r = l + rect.width();
    const double b = t + rect.height();
    const QTransform device = painter.deviceTransform();
    const bool bounded = onFineGrid(l) && onFineGrid(t) && onFineGrid(r) && onFineGrid(b) && onFineGrid(l + device.dx())
                         && onFineGrid(t + device.dy());
    const bool plain = strokesCopyableHairlines(painter) && painter.brush().style() == Qt::NoBrush && bounded;
    // Qt places an edge that is off whole pixels by rounding toward zero, which is rounding down
    // only where the device's coordinates stay positive: such a frame must keep its pixels there.
    const bool onWholePixels = isWhole(l) && isWhole(t) && isWhole(r) && isWhole(b);
    const bool placed = onWholePixels || (l + device.dx() - kReach >= 0 && t + device.dy() - kReach >= 0);
    const double L = std::floor(l);
    const double T = std::floor(t);
    const double R = std::floor(r);
    const double B = std::floor(b);
    if (!plain || !placed || !(R - L > 2 * kCorner) || !(B - T > 2 * kCorner)) {
        painter.drawRect(rect);
        return;
    }

    // The corners, where two edges meet, as Qt draws them: a small frame sharing the corner,
    // clipped to the corner's square.
    const int small = 2 * kCorner + 2;

    struct Corner
    {
        double x;
        double y;
        double cellX;
        double cellY;
        bool left;
        bool top;
    };

    const std::array<Corner, 4> corners{Corner{l, t, L, T, true, true},
                                        Corner{r, t, R, T, false, true},
                                        Corner{l, b, L, B, true, false},
                                        Corner{r, b, R, B, false, false}};
    for (const Corner& corner : corners) {
        const double sx = corner.left ? corner.x : corner.x - small;
        const double sy = corner.top ? corner.y : corner.y - small;
        painter.save();
        painter.setClipRect(
            QRect(static_cast<int>(corner.cellX) - kReach, static_cast<int>(corner.cellY) - kReach, kCorner, kCorner),
            Qt::IntersectClip);
        painter.drawRect(QRectF(sx, sy, small, small));
        painter.restore();
    }

    // The edges between them: the same pixels across each edge all along it, laid over what is
    // there as Qt lays its own.
    const EdgePixels& pixels = edgePixelsFor(pen, {t - T, b - B, l - L, r - R});
    const int left = static_cast<int>(L);
    const int top = static_cast<int>(T);
    const int right = static_cast<int>(R);
    const int bottom = static_cast<int>(B);
    const int across = right - left - 2 * kReach;
    const int down = bottom - top - 2 * kReach;
    painter.drawImage(QPoint(left + kReach, top - kReach), edgeImage(pixels.edges[0], across, true));
    painter.drawImage(QPoint(left + kReach, bottom - kReach), edgeImage(pixels.edges[1], across, true));
    painter.drawImage(QPoint(left - kReach, top + kReach), edgeImage(pixels.edges[2], down, false));
    painter.drawImage(QPoint(right - kReach, top + kReach), edgeImage(pixels.edges[3], down, false));
}

namespace {

// Qt's pixels of one dash of a line, over a period from one pixel before it: kCorner rows (or
// columns) across, from kReach before the line's pixel row to kReach after. Empty where Qt's dash
// reaches past them.
struct DashPixels
{
    QPen pen;
    bool level = true;
    double alongShare = 0;
    double across = 0;
    QTransform device;
    double dash = 0;
    double gap = 0;
    std::vector<QRgb> pattern;
};

const DashPixels& dashPixelsFor(
    const QPainter& painter, bool level, double alongShare, double across, int period, double dash, double gap)
{
    // A few grid lines at a time, repainted with every frame of the chart.
    constexpr std::size_t kKept = 32;
    thread_local std::vector<DashPixels> kept;
    thread_local std::size_t next = 0;
    const QPen pen = painter.pen();
    const QTransform device = painter.deviceTransform();
    for (const DashPixels& pixels : kept) {
        if (pixels.level == level && pixels.alongShare == alongShare && pixels.across == across && pixels.dash == dash
            && pixels.gap == gap && pixels.device == device && pixels.pen == pen) {
            return pixels;
        }
    }
    DashPixels made{pen, level, alongShare, across, device, dash, gap, {}};
    // Drawn where the line itself lies across (the same coordinate moved by the same amount, so Qt
    // places it exactly as it places the line), and as far along into its pixels as each of its whole
    // dashes.
    const double deviceAcross = across + (level ? device.dy() : device.dx());
    const int row = static_cast<int>(std::floor(deviceAcross));
    constexpr int kAt = kCorner;
    const int runLength = period + 2 * kCorner;
    QImage one(level ? runLength : row + kCorner + 2,
               level ? row + kCorner + 2 : runLength,
               QImage::Format_ARGB32_Premultiplied);
    one.fill(0);
    {
        QPainter picture(&one);
        picture.setRenderHint(QPainter::Antialiasing);
        picture.setPen(pen);
        picture.setTransform(level ? QTransform::fromTranslate(0, device.dy())
                                   : QTransform::fromTranslate(device.dx(), 0));
        const double start = kAt + alongShare;
        picture.drawLine(level ? QLineF(start, across, start + dash, across)
                               : QLineF(across, start, across, start + dash));
    }
    const int first = kAt - 1;
    std::vector<QRgb> pattern(static_cast<std::size_t>(period * kCorner));
    bool inBounds = true;
    for (int y = 0; y < one.height() && inBounds; ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(one.constScanLine(y));
        for (int x = 0; x < one.width(); ++x) {
            const int a = level ? x : y;
            const int c = (level ? y : x) - (row - kReach);
            const bool inside = a >= first && a < first + period && c >= 0 && c < kCorner;
            if (inside) {
                pattern[static_cast<std::size_t>(c * period + (a - first))] = line[x];
            } else if (line[x] != 0) {
                inBounds = false; // Qt's dash reaches past what a period holds
                break;
            }
        }
    }
    if (inBounds) {
        made.pattern = std::move(pattern);
    }
    if (kept.size() < kKept) {
        kept.push_back(std::move(made));
        return kept.back();
    }
    DashPixels& slot = kept[next];
    next = (next + 1) % kKept;
    slot = std::move(made);
    return slot;
}

} // namespace

bool strokeHairlineDashes(QPainter& painter, QPointF from, QPointF to, double dash, double gap)
{
    const bool level = from.y() == to.y();
    const bool upright = from.x() == to.x();
    const double along = level ? from.x() : from.y();
    const double across = level ? from.y() : from.x();
    const double length = level ? to.x() - from.x() : to.y() - from.y();
    const QTransform device = painter.deviceTransform();
    const double deviceAlong = along + (level ? device.dx() : device.dy());
    const double deviceAcross = across + (level ? device.dy() : device.dx());
    // Qt places a dash by rounding its ends toward zero: rounding down only where the device's
    // coordinates stay positive. Along the line every whole dash lies as far into its pixels as the
    // first where the steps between them are exact (coordinates on the fine grid).
    if (!strokesCopyableHairlines(painter) || level == upright || !(length > 0.1) || !onFineGrid(along)
        || !onFineGrid(along + length) || !onFineGrid(deviceAlong) || !std::isfinite(deviceAcross)
        || std::abs(deviceAcross) >= 32768 || deviceAlong - kReach < 0 || deviceAcross - kReach < 0 || !isWhole(dash)
        || !isWhole(gap) || dash < 1 || gap < 1 || dash + gap > 4096) {
        return false;
    }
    const int period = static_cast<int>(dash + gap);
    const auto whole = static_cast<int>(std::floor((length - dash) / period) + 1); // dashes not cut short
    if (whole < 1 || !(static_cast<double>(whole - 1) * period + dash <= length)) {
        return false;
    }
    const DashPixels& pixels = dashPixelsFor(painter, level, along - std::floor(along), across, period, dash, gap);
    if (pixels.pattern.empty()) {
        return false;
    }

    // The whole dashes, their pixels laid over what is there as Qt lays its own, then the one cut
    // short by Qt itself.
    const QImage run = repeatedAlong(pixels.pattern.data(), period, whole * period, level);
    const int runStart = static_cast<int>(std::floor(along)) - 1;
    const int runSide =
        static_cast<int>(std::floor(deviceAcross)) - static_cast<int>(level ? device.dy() : device.dx()) - kReach;
    painter.drawImage(level ? QPoint(runStart, runSide) : QPoint(runSide, runStart), run);
    for (double at = whole * static_cast<double>(period); at < length; at += period) {
        const double stop = std::min(at + dash, length);
        painter.drawLine(level ? QLineF(along + at, across, along + stop, across)
                               : QLineF(across, along + at, across, along + stop));
    }
    return true;
}

} // namespace qv
