#include "ecg_trace_stroke.h"

#include <QColor>
#include <QImage>
#include <QPaintEngine>
#include <QPainter>
#include <QPointF>
#include <QRegion>
#include <QTransform>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace qv {

namespace {

// Sub-columns per device pixel column: the stroke's left and right edges are antialiased to a
// quarter of a pixel, its top and bottom edges exactly.
constexpr int kSubColumns = 4;
// A wider pen is no trace: the neighbour walk below grows with the width.
constexpr double kWidestDevicePen = 64;

constexpr double kNone = std::numeric_limits<double>::infinity();

// Columns whose rows are walked together, so the image is read row by row.
constexpr int kBlockColumns = 64;

// Columns whose stroke extents are worked out together, before their coverage.
constexpr std::size_t kStrokeBlockColumns = 256;

// The image the painter's raster engine writes into, when its pixels are blended as below.
QImage* traceTargetOf(QPainter& painter)
{
    QPaintEngine* engine = painter.paintEngine();
    if (engine == nullptr || engine->type() != QPaintEngine::Raster) {
        return nullptr;
    }
    // A widget paints into its window's backing store: the engine's device is that image.
    QPaintDevice* device = engine->paintDevice();
    if (device == nullptr || device->devType() != QInternal::Image) {
        return nullptr;
    }
    auto* image = static_cast<QImage*>(device);
    if (image->isNull()
        || (image->format() != QImage::Format_ARGB32_Premultiplied && image->format() != QImage::Format_RGB32)) {
        return nullptr;
    }
    return image;
}

// `source` (opaque) over `target` at coverage `alpha` of 255, channel by channel, rounded.
inline __attribute__((always_inline)) std::uint32_t
blendOpaqueAt(std::uint32_t target, std::uint32_t source, std::uint32_t alpha)
{
    const std::uint32_t rest = 255 - alpha;
    std::uint32_t redBlue = (source & 0xff00ffU) * alpha + (target & 0xff00ffU) * rest;
    redBlue = ((redBlue + ((redBlue >> 8) & 0xff00ffU) + 0x800080U) >> 8) & 0xff00ffU;
    std::uint32_t alphaGreen = ((source >> 8) & 0xff00ffU) * alpha + ((target >> 8) & 0xff00ffU) * rest;
    alphaGreen = (alphaGreen + ((alphaGreen >> 8) & 0xff00ffU) + 0x800080U) & 0xff00ff00U;
    return alphaGreen | redBlue;
}

// The stroke's extent through each sub-column: for every distance d from -reach to reach (in
// that order), the extent of the sub-column d away widened by halfHeights[|d|], the lowest low
// and the highest high taken. All distances of a few sub-columns are taken in registers before
// the next few: a pass over all sub-columns per distance stored and loaded every value again.
void widenAllDistances(double* __restrict low,
                       double* __restrict high,
                       const double* __restrict slotLow,
                       const double* __restrict slotHigh,
                       const double* __restrict halfHeights,
                       int reach,
                       std::size_t count)
{
    std::size_t k = 0;
#if defined(__SSE2__)
    // Four at a time, in two pairs: minpd and maxpd pick as the comparisons below do (the first
    // operand when it is the smaller or larger one, else the second), and the two pairs' chains
    // of comparisons run side by side.
    for (; k + 4 <= count; k += 4) {
        __m128d lowA = _mm_set1_pd(kNone);
        __m128d lowB = lowA;
        __m128d highA = _mm_set1_pd(-kNone);
        __m128d highB = highA;
        for (int d = -reach; d <= reach; ++d) {
            const __m128d widen = _mm_set1_pd(halfHeights[d < 0 ? -d : d]);
            const std::size_t at = k + static_cast<std::size_t>(reach + d);
            lowA = _mm_min_pd(_mm_sub_pd(_mm_loadu_pd(slotLow + at), widen), lowA);
            lowB = _mm_min_pd(_mm_sub_pd(_mm_loadu_pd(slotLow + at + 2), widen), lowB);
            highA = _mm_max_pd(_mm_add_pd(_mm_loadu_pd(slotHigh + at), widen), highA);
            highB = _mm_max_pd(_mm_add_pd(_mm_loadu_pd(slotHigh + at + 2), widen), highB);
        }
        _mm_storeu_pd(low + k, lowA);
        _mm_storeu_pd(low + k + 2, lowB);
        _mm_storeu_pd(high + k, highA);
        _mm_storeu_pd(high + k + 2, highB);
    }
#endif
    for (; k < count; ++k) {
        double lowest = kNone;
        double highest = -kNone;
        for (int d = -reach; d <= reach; ++d) {
            const double h = halfHeights[d < 0 ? -d : d];
            const std::size_t at = k + static_cast<std::size_t>(reach + d);
            const double l = slotLow[at] - h;
            const double u = slotHigh[at] + h;
            lowest = l < lowest ? l : lowest;
            highest = u > highest ? u : highest;
        }
        low[k] = lowest;
        high[k] = highest;
    }
}

// widenAllDistances for a reach known when compiled: the distances' loop unrolled, their widths
// held in registers. The same operations in the same order, so the same values.
template <int Reach>
void widenFixedDistances(double* __restrict low,
                         double* __restrict high,
                         const double* __restrict slotLow,
                         const double* __restrict slotHigh,
                         const double* __restrict halfHeights,
                         std::size_t count)
{
    std::size_t k = 0;
#if defined(__SSE2__)
    __m128d widths[Reach + 1];
    for (int d = 0; d <= Reach; ++d) {
        widths[d] = _mm_set1_pd(halfHeights[d]);
    }
    for (; k + 4 <= count; k += 4) {
        __m128d lowA = _mm_set1_pd(kNone);
        __m128d lowB = lowA;
        __m128d highA = _mm_set1_pd(-kNone);
        __m128d highB = highA;
#pragma GCC unroll 32
        for (int d = -Reach; d <= Reach; ++d) {
            const __m128d widen = widths[d < 0 ? -d : d];
            const std::size_t at = k + static_cast<std::size_t>(Reach + d);
            lowA = _mm_min_pd(_mm_sub_pd(_mm_loadu_pd(slotLow + at), widen), lowA);
            lowB = _mm_min_pd(_mm_sub_pd(_mm_loadu_pd(slotLow + at + 2), widen), lowB);
            highA = _mm_max_pd(_mm_add_pd(_mm_loadu_pd(slotHigh + at), widen), highA);
            highB = _mm_max_pd(_mm_add_pd(_mm_loadu_pd(slotHigh + at + 2), widen), highB);
        }
        _mm_storeu_pd(low + k, lowA);
        _mm_storeu_pd(low + k + 2, lowB);
        _mm_storeu_pd(high + k, highA);
        _mm_storeu_pd(high + k + 2, highB);
    }
#endif
    if (k < count) {
        widenAllDistances(low + k, high + k, slotLow + k, slotHigh + k, halfHeights, Reach, count - k);
    }
}

#if defined(__x86_64__) || defined(__i386__)
// widenFixedDistances eight sub-columns at a time in 256-bit registers, for processors that have
// them (the build targets plain SSE2): vminpd and vmaxpd pick as minpd and maxpd do, and the
// sums are the same sums, so the values are the same.
template <int Reach>
__attribute__((target("avx2"))) void widenFixedDistancesWide(double* __restrict low,
                                                             double* __restrict high,
                                                             const double* __restrict slotLow,
                                                             const double* __restrict slotHigh,
                                                             const double* __restrict halfHeights,
                                                             std::size_t count)
{
    std::size_t k = 0;
    __m256d widths[Reach + 1];
    for (int d = 0; d <= Reach; ++d) {
        widths[d] = _mm256_set1_pd(halfHeights[d]);
    }
    for (; k + 8 <= count; k += 8) {
        __m256d lowA = _mm256_set1_pd(kNone);
        __m256d lowB = lowA;
        __m256d highA = _mm256_set1_pd(-kNone);
        __m256d highB = highA;
#pragma GCC unroll 32
        for (int d = -Reach; d <= Reach; ++d) {
            const __m256d widen = widths[d < 0 ? -d : d];
            const std::size_t at = k + static_cast<std::size_t>(Reach + d);
            lowA = _mm256_min_pd(_mm256_sub_pd(_mm256_loadu_pd(slotLow + at), widen), lowA);
            lowB = _mm256_min_pd(_mm256_sub_pd(_mm256_loadu_pd(slotLow + at + 4), widen), lowB);
            highA = _mm256_max_pd(_mm256_add_pd(_mm256_loadu_pd(slotHigh + at), widen), highA);
            highB = _mm256_max_pd(_mm256_add_pd(_mm256_loadu_pd(slotHigh + at + 4), widen), highB);
        }
        _mm256_storeu_pd(low + k, lowA);
        _mm256_storeu_pd(low + k + 4, lowB);
        _mm256_storeu_pd(high + k, highA);
        _mm256_storeu_pd(high + k + 4, highB);
    }
    if (k < count) {
        widenFixedDistances<Reach>(low + k, high + k, slotLow + k, slotHigh + k, halfHeights, count - k);
    }
}

bool wideRegistersEnabled = true;

bool wideRegistersUsable()
{
    static const bool usable = __builtin_cpu_supports("avx2");
    return usable && wideRegistersEnabled;
}

#endif

template <int Reach>
void widenFixed(double* low,
                double* high,
                const double* slotLow,
                const double* slotHigh,
                const double* halfHeights,
                std::size_t count)
{
#if defined(__x86_64__) || defined(__i386__)
    if (wideRegistersUsable()) {
        return widenFixedDistancesWide<Reach>(low, high, slotLow, slotHigh, halfHeights, count);
    }
#endif
    return widenFixedDistances<Reach>(low, high, slotLow, slotHigh, halfHeights, count);
}

bool wideningUnrolled = true;

// The pens of a trace on screens scaled up to 400 % take one of the unrolled forms: a pen of at
// least one device pixel reaches at least two sub-columns.
void widenStroke(double* low,
                 double* high,
                 const double* slotLow,
                 const double* slotHigh,
                 const double* halfHeights,
                 int reach,
                 std::size_t count)
{
    if (!wideningUnrolled) {
        return widenAllDistances(low, high, slotLow, slotHigh, halfHeights, reach, count);
    }
    switch (reach) {
    case 2:
        return widenFixed<2>(low, high, slotLow, slotHigh, halfHeights, count);
    case 3:
        return widenFixed<3>(low, high, slotLow, slotHigh, halfHeights, count);
    case 4:
        return widenFixed<4>(low, high, slotLow, slotHigh, halfHeights, count);
    case 5:
        return widenFixed<5>(low, high, slotLow, slotHigh, halfHeights, count);
    case 6:
        return widenFixed<6>(low, high, slotLow, slotHigh, halfHeights, count);
    case 7:
        return widenFixed<7>(low, high, slotLow, slotHigh, halfHeights, count);
    case 8:
        return widenFixed<8>(low, high, slotLow, slotHigh, halfHeights, count);
    default:
        return widenAllDistances(low, high, slotLow, slotHigh, halfHeights, reach, count);
    }
}

// The share of device row y (of kSubColumns) that the stroke's extents in a column's sub-columns
// cover: each sub-column's part of the row, clamped to [0, 1], added up left to right.
inline __attribute__((always_inline)) double coveredShare(const double* low, const double* high, int y)
{
    static_assert(kSubColumns == 4);
#if defined(__SSE2__)
    // As std::min(high, y + 1) - std::max(low, y) clamped to [0, 1]: minpd and maxpd pick the same
    // (the extents are never NaN), a negative zero aside, which adds nothing to the sum.
    const __m128d rowTop = _mm_set1_pd(static_cast<double>(y));
    const __m128d rowBottom = _mm_set1_pd(y + 1.0);
    const __m128d zero = _mm_setzero_pd();
    const __m128d one = _mm_set1_pd(1.0);
    const __m128d left = _mm_min_pd(
        _mm_max_pd(_mm_sub_pd(_mm_min_pd(rowBottom, _mm_loadu_pd(high)), _mm_max_pd(rowTop, _mm_loadu_pd(low))), zero),
        one);
    const __m128d right = _mm_min_pd(
        _mm_max_pd(_mm_sub_pd(_mm_min_pd(rowBottom, _mm_loadu_pd(high + 2)), _mm_max_pd(rowTop, _mm_loadu_pd(low + 2))),
                   zero),
        one);
    double share = _mm_cvtsd_f64(left) + _mm_cvtsd_f64(_mm_unpackhi_pd(left, left));
    share += _mm_cvtsd_f64(right);
    share += _mm_cvtsd_f64(_mm_unpackhi_pd(right, right));
    return share;
#else
    double covered = 0;
    for (int k = 0; k < kSubColumns; ++k) {
        covered += std::clamp(std::min(high[k], y + 1.0) - std::max(low[k], double(y)), 0.0, 1.0);
    }
    return covered;
#endif
}

// The coverage of the rows [from, to) of a column whose sub-columns' extents are `low` and `high`,
// of 255, rounded, into `alphas`; returns where the next goes.
inline __attribute__((always_inline)) std::uint8_t*
putEdgeAlphas(std::uint8_t* alphas, const double* low, const double* high, int from, int to)
{
    for (int y = from; y < to; ++y) {
        const double covered = coveredShare(low, high, y);
        const auto alpha = static_cast<std::uint32_t>(covered * (255.0 / kSubColumns) + 0.5);
        *alphas++ = static_cast<std::uint8_t>(std::min<std::uint32_t>(alpha, 255));
    }
    return alphas;
}

struct TraceBuffers
{
    std::vector<double> xs;
    std::vector<double> ys;
    std::vector<double> slotLow; // the centre line's extent in each sub-column
    std::vector<double> slotHigh;
    std::vector<double> strokeLow; // the stroke's extent through each sub-column's middle
    std::vector<double> strokeHigh;
};

TraceBuffers& traceBuffers()
{
    thread_local TraceBuffers buffers;
    return buffers;
}

} // namespace

void setEcgTraceWideningUnrolled(bool enabled)
{
    wideningUnrolled = enabled;
}

void setEcgTraceWideRegistersEnabled(bool enabled)
{
#if defined(__x86_64__) || defined(__i386__)
    wideRegistersEnabled = enabled;
#else
    (void)enabled;
#endif
}

bool EcgTraceCoverage::prepare(
    QPainter& painter, const QPointF* points, int count, const QColor& colour, double width, bool samePoints)
{
    if (points == nullptr || count < 2 || colour.alpha() != 255 || painter.opacity() != 1.0
        || painter.compositionMode() != QPainter::CompositionMode_SourceOver || painter.hasClipping()
        || !painter.testRenderHint(QPainter::Antialiasing)) {
        clear();
        return false;
    }
    QImage* image = traceTargetOf(painter);
    if (image == nullptr) {
        clear();
        return false;
    }
    const QTransform device = painter.deviceTransform();
    const double scale = device.m11();
    const double deviceWidth = width * scale;
    if (device.type() > QTransform::TxScale || !(scale > 0) || scale != device.m22() || !std::isfinite(scale)
        || !std::isfinite(device.dx()) || !std::isfinite(device.dy()) || !(deviceWidth >= 1)
        || !(deviceWidth <= kWidestDevicePen)) {
        clear();
        return false;
    }
    // What the painter may touch: the system clip (a widget's exposed part), within the image.
    const QRegion systemClip = painter.paintEngine()->systemClip();
    const QRegion clip = systemClip.isEmpty() ? QRegion(image->rect()) : systemClip.intersected(image->rect());
    const QRect clipBounds = clip.boundingRect();
    // The coverage depends on the points, where they land on the device and the part exposed; the
    // colour is put on at the blend.
    std::vector<double> key{scale,
                            device.dx(),
                            device.dy(),
                            width,
                            static_cast<double>(count),
                            static_cast<double>(image->width()),
                            static_cast<double>(image->height()),
                            static_cast<double>(clipBounds.left()),
                            static_cast<double>(clipBounds.top()),
                            static_cast<double>(clipBounds.width()),
                            static_cast<double>(clipBounds.height())};
    m_source = colour.rgba();
    if (samePoints && m_worked && key == m_key) {
        m_image = image;
        m_clip.assign(clip.begin(), clip.end());
        return true;
    }
    clear();
    TraceBuffers& at = traceBuffers();
    at.xs.resize(static_cast<std::size_t>(count));
    at.ys.resize(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        const double x = points[i].x() * scale + device.dx();
        const double y = points[i].y() * scale + device.dy();
        if (!std::isfinite(x) || !std::isfinite(y) || (i > 0 && x < at.xs[static_cast<std::size_t>(i) - 1])) {
            return false;
        }
        at.xs[static_cast<std::size_t>(i)] = x;
        at.ys[static_cast<std::size_t>(i)] = y;
    }

    m_image = image;
    m_worked = true;
    m_key = std::move(key);
    const double radius = deviceWidth / 2;
    const double firstX = at.xs.front();
    const double lastX = at.xs.back();
    const double columnFrom = std::max(ecgFloor(firstX - radius), static_cast<double>(clipBounds.left()));
    const double columnTo = std::min(ecgFloor(lastX + radius), static_cast<double>(clipBounds.right()));
    if (clip.isEmpty() || columnTo < columnFrom) {
        return true; // nothing of it on the image
    }
    m_clip.assign(clip.begin(), clip.end());
    const auto firstColumn = static_cast<std::int64_t>(columnFrom);
    const auto lastColumn = static_cast<std::int64_t>(columnTo);

    // The pen's disc reaches a sub-column's middle from the centre line in the sub-columns up to
    // `reach` to either side, taken at their middles: halfHeights[distance] above and below the
    // centre line's extent there.
    const int reach = static_cast<int>(std::floor(radius * kSubColumns));
    std::vector<double> halfHeights(static_cast<std::size_t>(reach) + 1);
    for (int d = 0; d <= reach; ++d) {
        const double dx = static_cast<double>(d) / kSubColumns;
        halfHeights[static_cast<std::size_t>(d)] = std::sqrt(std::max(0.0, radius * radius - dx * dx));
    }
    const std::int64_t subFrom = firstColumn * kSubColumns;
    const std::int64_t subTo = (lastColumn + 1) * kSubColumns - 1;
    // The sub-columns whose centre line reaches those drawn; empty where the line does not pass.
    const std::int64_t slotFrom = subFrom - reach;
    const std::int64_t slotTo = subTo + reach;
    // The centre line's lowest and highest y in each sub-column it passes.
    const auto slotCount = static_cast<std::size_t>(std::max<std::int64_t>(0, slotTo - slotFrom + 1));
    at.slotLow.assign(slotCount, kNone);
    at.slotHigh.assign(slotCount, -kNone);
    const double slotFromX = static_cast<double>(slotFrom) / kSubColumns;
    const double slotEndX = static_cast<double>(slotTo + 1) / kSubColumns;
    for (std::size_t i = 0; i + 1 < at.xs.size() && slotCount > 0; ++i) {
        const double xa = at.xs[i];
        const double xb = at.xs[i + 1];
        if (xb < slotFromX) {
            continue;
        }
        if (xa >= slotEndX) {
            break;
        }
        const double ya = at.ys[i];
        const double yb = at.ys[i + 1];
        const auto ja = static_cast<std::int64_t>(std::max(ecgFloor(xa * kSubColumns), static_cast<double>(slotFrom)));
        const auto jb = static_cast<std::int64_t>(std::min(ecgFloor(xb * kSubColumns), static_cast<double>(slotTo)));
        // The leftmost lowest and highest of a slot's extent and the two ends of the line's part
        // in it, as std::min and std::max of a list pick.
        const auto take = [&](std::int64_t j, double y1, double y2) {
            const auto slot = static_cast<std::size_t>(j - slotFrom);
            double lowest = at.slotLow[slot];
            lowest = y1 < lowest ? y1 : lowest;
            lowest = y2 < lowest ? y2 : lowest;
            double highest = at.slotHigh[slot];
            highest = highest < y1 ? y1 : highest;
            highest = highest < y2 ? y2 : highest;
            at.slotLow[slot] = lowest;
            at.slotHigh[slot] = highest;
        };
        if (!(xb > xa)) {
            for (std::int64_t j = ja; j <= jb; ++j) {
                take(j, ya, yb);
            }
            continue;
        }
        const double slope = (yb - ya) / (xb - xa);
        // A sub-column's left end inside the part is the right end of the one before: the line's
        // y there is worked out once.
        double y1 = ya + slope * (std::max(xa, static_cast<double>(ja) / kSubColumns) - xa);
        for (std::int64_t j = ja; j <= jb; ++j) {
            const double y2 = ya + slope * (std::min(xb, static_cast<double>(j + 1) / kSubColumns) - xa);
            take(j, y1, y2);
            y1 = y2;
        }
    }

    // The stroke's extent through the middle of each sub-column drawn (one run, as the centre line
    // is unbroken), worked out a block of columns at a time just before their coverage: a block's
    // extents stay in the cache, where those of all columns went out to memory and came back.
    at.strokeLow.resize(kStrokeBlockColumns * kSubColumns);
    at.strokeHigh.resize(kStrokeBlockColumns * kSubColumns);
    double* strokeLow = at.strokeLow.data();
    double* strokeHigh = at.strokeHigh.data();

    // Each pixel gets the share of its area the stroke covers: per sub-column, the part of the
    // pixel's height within the stroke's extent. Per column: the rows it touches, each with its
    // coverage, those inside every sub-column's extent covered whole.
    m_firstColumn = static_cast<int>(firstColumn);
    const auto columnCount = static_cast<std::size_t>(lastColumn - firstColumn + 1);
    m_columns.resize(columnCount);
    // Written through a pointer into room made ahead: a push per pixel cost more than its coverage.
    m_alpha.resize(std::max<std::size_t>(m_alpha.capacity(), columnCount * 8));
    std::size_t used = 0;
    for (std::size_t c = 0; c < columnCount; ++c) {
        if (c % kStrokeBlockColumns == 0) {
            const std::size_t blockColumns = std::min(kStrokeBlockColumns, columnCount - c);
            widenStroke(strokeLow,
                        strokeHigh,
                        at.slotLow.data() + c * kSubColumns,
                        at.slotHigh.data() + c * kSubColumns,
                        halfHeights.data(),
                        reach,
                        blockColumns * kSubColumns);
        }
        const std::size_t k0 = (c % kStrokeBlockColumns) * kSubColumns;
        static_assert(kSubColumns == 4);
#if defined(__SSE2__)
        // The four sub-columns two by two: the extents are never NaN, so the order of taking the
        // lowest and highest changes no value (a zero's sign aside, which rounds alike below).
        const __m128d lowPair = _mm_loadu_pd(strokeLow + k0);
        const __m128d lowPair2 = _mm_loadu_pd(strokeLow + k0 + 2);
        const __m128d highPair = _mm_loadu_pd(strokeHigh + k0);
        const __m128d highPair2 = _mm_loadu_pd(strokeHigh + k0 + 2);
        const __m128d lows = _mm_min_pd(lowPair, lowPair2);
        const __m128d lowsUpper = _mm_max_pd(lowPair, lowPair2);
        const __m128d highs = _mm_max_pd(highPair, highPair2);
        const __m128d highsLower = _mm_min_pd(highPair, highPair2);
        const double low = _mm_cvtsd_f64(_mm_min_sd(lows, _mm_unpackhi_pd(lows, lows)));
        const double solidFrom = _mm_cvtsd_f64(_mm_max_sd(lowsUpper, _mm_unpackhi_pd(lowsUpper, lowsUpper)));
        const double high = _mm_cvtsd_f64(_mm_max_sd(highs, _mm_unpackhi_pd(highs, highs)));
        const double solidTo = _mm_cvtsd_f64(_mm_min_sd(highsLower, _mm_unpackhi_pd(highsLower, highsLower)));
#else
        double low = kNone;
        double high = -kNone;
        double solidFrom = -kNone;
        double solidTo = kNone;
        for (std::size_t k = k0; k < k0 + kSubColumns; ++k) {
            low = std::min(low, strokeLow[k]);
            high = std::max(high, strokeHigh[k]);
            solidFrom = std::max(solidFrom, strokeLow[k]);
            solidTo = std::min(solidTo, strokeHigh[k]);
        }
#endif
        Column& column = m_columns[c];
        column.top = 0;
        column.bottom = -1;
        column.offset = static_cast<std::uint32_t>(used);
        if (!(low < high)) {
            continue;
        }
        column.top = static_cast<int>(std::max(ecgFloor(low), static_cast<double>(clipBounds.top())));
        column.bottom = static_cast<int>(std::min(ecgCeil(high) - 1, static_cast<double>(clipBounds.bottom())));
        if (column.top > column.bottom) {
            continue;
        }
        const auto rows = static_cast<std::size_t>(column.bottom - column.top + 1);
        if (used + rows > m_alpha.size()) {
            m_alpha.resize(std::max(2 * m_alpha.size(), used + rows));
        }
        std::uint8_t* alphas = m_alpha.data() + used;
        used += rows;
        // The rows inside every sub-column's extent (y >= solidFrom and y + 1 <= solidTo) are
        // covered whole; only those above and below them are worked out.
        const double top = column.top;
        const double end = column.bottom + 1.0;
        const auto solidTop = static_cast<int>(std::clamp(ecgCeil(solidFrom), top, end));
        const auto solidEnd = static_cast<int>(std::clamp(ecgFloor(solidTo), static_cast<double>(solidTop), end));
        alphas = putEdgeAlphas(alphas, strokeLow + k0, strokeHigh + k0, column.top, solidTop);
        std::memset(alphas, 255, static_cast<std::size_t>(solidEnd - solidTop));
        alphas += solidEnd - solidTop;
        putEdgeAlphas(alphas, strokeLow + k0, strokeHigh + k0, solidEnd, column.bottom + 1);
        m_top = std::min(m_top, column.top);
        m_end = std::max(m_end, column.bottom + 1);
    }
    m_alpha.resize(used);
    // The rows each block of columns touches: a band skips the blocks it does not cross.
    m_blocks.assign((columnCount + kBlockColumns - 1) / kBlockColumns, Block{});
    for (std::size_t c = 0; c < columnCount; ++c) {
        const Column& column = m_columns[c];
        if (column.top <= column.bottom) {
            Block& block = m_blocks[c / kBlockColumns];
            block.top = std::min(block.top, column.top);
            block.bottom = std::max(block.bottom, column.bottom);
        }
    }
    return true;
}

void EcgTraceCoverage::release()
{
    m_image = nullptr;
    m_clip.clear();
}

void EcgTraceCoverage::clear()
{
    m_image = nullptr;
    m_blocks.clear();
    m_worked = false;
    m_key.clear();
    m_clip.clear();
    m_columns.clear();
    m_alpha.clear();
    m_top = std::numeric_limits<int>::max();
    m_end = std::numeric_limits<int>::min();
}

void EcgTraceCoverage::blendRows(int fromRow, int toRow) const
{
    if (m_image == nullptr || m_columns.empty() || fromRow >= m_end || toRow <= m_top) {
        return;
    }
    uchar* bits = const_cast<uchar*>(m_image->constBits()); // the buffer the engine writes, shared or not
    const auto bytesPerLine = static_cast<std::size_t>(m_image->bytesPerLine());
    const int lastColumn = m_firstColumn + static_cast<int>(m_columns.size()) - 1;
    // Bands of fewer rows are blended column by column.
    constexpr int kBandColumnRows = 64;
    for (const QRect& rect : m_clip) {
        const int rowFrom = std::max({fromRow, rect.top(), m_top});
        const int rowTo = std::min({toRow - 1, rect.bottom(), m_end - 1});
        if (rowTo < rowFrom) {
            continue;
        }
        const int from = std::max(m_firstColumn, rect.left());
        const int to = std::min(lastColumn, rect.right());
        if (rowTo - rowFrom < kBandColumnRows) {
            // A band of a few rows stays in the cache: each column's rows are blended straight.
            for (int x = from; x <= to; ++x) {
                const int blockIndex = (x - m_firstColumn) / kBlockColumns;
                const Block& block = m_blocks[static_cast<std::size_t>(blockIndex)];
                if (block.top > rowTo || block.bottom < rowFrom) {
                    x = m_firstColumn + (blockIndex + 1) * kBlockColumns - 1; // on to the next block
                    continue;
                }
                const Column& column = m_columns[static_cast<std::size_t>(x - m_firstColumn)];
                const int top = std::max(column.top, rowFrom);
                const int bottom = std::min(column.bottom, rowTo);
                if (top > bottom) {
                    continue;
                }
                const std::uint8_t* alphas = m_alpha.data() + column.offset + (top - column.top);
                uchar* at = bits + static_cast<std::size_t>(top) * bytesPerLine + static_cast<std::size_t>(x) * 4;
                for (int y = top; y <= bottom; ++y, at += bytesPerLine) {
                    const std::uint32_t alpha = *alphas++;
                    if (alpha == 0) {
                        continue;
                    }
                    auto* pixel = reinterpret_cast<std::uint32_t*>(at);
                    *pixel = alpha >= 255 ? m_source : blendOpaqueAt(*pixel, m_source, alpha);
                }
            }
            continue;
        }
        for (int blockFrom = from; blockFrom <= to; blockFrom += kBlockColumns) {
            const int blockTo = std::min(to, blockFrom + kBlockColumns - 1);
            const Column* columns = m_columns.data() + (blockFrom - m_firstColumn);
            const int width = blockTo - blockFrom + 1;
            int blockTop = rowTo + 1;
            int blockBottom = rowFrom - 1;
            for (int i = 0; i < width; ++i) {
                if (columns[i].top <= columns[i].bottom) {
                    blockTop = std::min(blockTop, columns[i].top);
                    blockBottom = std::max(blockBottom, columns[i].bottom);
                }
            }
            blockTop = std::max(blockTop, rowFrom);
            blockBottom = std::min(blockBottom, rowTo);
            for (int y = blockTop; y <= blockBottom; ++y) {
                auto* line =
                    reinterpret_cast<std::uint32_t*>(bits + static_cast<std::size_t>(y) * bytesPerLine) + blockFrom;
                for (int i = 0; i < width; ++i) {
                    const Column& column = columns[i];
                    if (y < column.top || y > column.bottom) {
                        continue;
                    }
                    const std::uint32_t alpha = m_alpha[column.offset + static_cast<std::uint32_t>(y - column.top)];
                    if (alpha == 0) {
                        continue;
                    }
                    line[i] = alpha >= 255 ? m_source : blendOpaqueAt(line[i], m_source, alpha);
                }
            }
        }
    }
}

bool strokeTraceByColumns(QPainter& painter, const QPointF* points, int count, const QColor& colour, double width)
{
    thread_local EcgTraceCoverage coverage;
    if (!coverage.prepare(painter, points, count, colour, width)) {
        return false;
    }
    coverage.blendRows(std::numeric_limits<int>::min(), std::numeric_limits<int>::max());
    coverage.clear();
    return true;
}

} // namespace qv
