#include "ecg_selection_detail_painter.h"

#include "common/style/app_theme.h"
#include "common/utils/app_scale.h"
#include "common/utils/common_util.h"
#include "common/widgets/cached_layer.h"
#include "ecg_selection_detail_backdrop.h"
#include "pages/report/report_main/widgets/ecg_view_top/ecg_channel_view.h"
#include "pages/report/report_main/widgets/ecg_view_top/ecg_trace_stroke.h"
#include "pages/report/report_main/widgets/util/ecg_axis_mapper.h"

#include <QDateTime>
#include <QFontMetricsF>
#include <QImage>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace qv {

namespace {

const QColor kPainterMutedText{0x6B, 0x72, 0x80};
const QColor kCursorPeak{0x25, 0x63, 0xEB};
const QColor kPeak{0x11, 0x18, 0x27};
const QColor kNoScoreLabel{0x16, 0xA3, 0x4A};
const QColor kNoScoreTrace{0x25, 0x63, 0xEB};
const QColor kLowScoreGrey{0xD0, 0xD0, 0xD0};
const QColor kLowScoreTrace{0x74, 0x78, 0x8D};
const QColor kAxisLine{0xBD, 0xBD, 0xBD};

constexpr double kSampleRate = 500;

bool sameNumber(double a, double b)
{
    return a == b; // NaN is never equal to itself: a NaN input always repaints
}

bool sameOptional(const std::optional<double>& a, const std::optional<double>& b)
{
    if (a.has_value() != b.has_value()) {
        return false;
    }
    return !a || sameNumber(*a, *b);
}

bool rowBandsEnabled = true;
int bandedFrames = 0;

// Device rows a band of the frame is drawn in: as the cursor band's strips, few enough that Qt's
// engine blends a shape's rows on this thread, and few enough to stay in the cache between the
// copy of the paper's rows and what is drawn over them.
constexpr int kDetailBandRows = 24;

bool columnEnvelopeEnabled = true;

// The device pixel columns a logical x falls in, when the painter only scales and moves.
struct DeviceColumns
{
    double scale = 1;
    double offset = 0;
    double count = 0; // columns across the plot

    [[nodiscard]] double columnOf(double x) const
    {
        return ecgFloor(x * scale + offset);
    }
};

std::optional<DeviceColumns> deviceColumnsOf(const QPainter& painter, double plotWidth)
{
    const QTransform transform = painter.deviceTransform();
    if (!columnEnvelopeEnabled || transform.type() > QTransform::TxScale || !(transform.m11() > 0)
        || !(plotWidth > 0)) {
        return std::nullopt; // turned, sheared or mirrored: every sample is drawn
    }
    return DeviceColumns{transform.m11(), transform.dx(), plotWidth * transform.m11()};
}

// With several samples to a device pixel column, the polyline through a column's first, highest,
// lowest and last sample (in sample order) covers the same pixels as the one through all of them,
// a one-sample spike included: it is its column's highest or lowest. `ends` holds, column by
// column from sample a, the first sample of the next column; a value drawn higher is a larger one.
// The points go into `points` from its start, which holds room for four per column; the count is
// returned.
template <typename PointOf>
std::size_t putColumnEnvelope(QPointF* points,
                              const std::vector<float>& values,
                              std::int64_t a,
                              const std::vector<std::int64_t>& ends,
                              const PointOf& pointOf)
{
    const float* v = values.data();
    std::size_t count = 0;
    std::int64_t j = a;
    for (const std::int64_t end : ends) {
        std::int64_t highAt = j;
        std::int64_t lowAt = j;
        float high = v[j];
        float low = v[j];
        for (std::int64_t k = j + 1; k < end; ++k) {
            const float x = v[k];
            highAt = x > high ? k : highAt;
            high = x > high ? x : high;
            lowAt = x < low ? k : lowAt;
            low = x < low ? x : low;
        }
        // Each sample once, in sample order: the four are in order, so a repeat follows its first.
        const std::array<std::int64_t, 4> kept{j, std::min(highAt, lowAt), std::max(highAt, lowAt), end - 1};
        std::int64_t previous = -1;
        for (const std::int64_t at : kept) {
            points[count] = pointOf(at);
            count += at != previous ? 1 : 0;
            previous = at;
        }
        j = end;
    }
    return count;
}

// The traces' points of the last frame. A click that moves the cursor, a scroll of the rows or a
// window shown again repaints the same window of the same samples; working the points out again
// is a good share of such a frame.
struct DetailTracePoints
{
    // Held weakly: samples freed and others loaded at their address are not taken for them.
    std::weak_ptr<const std::vector<std::vector<float>>> samples;
    const std::vector<std::vector<float>>* samplesSeen = nullptr;
    std::vector<double> key;
    std::vector<int> channels;
    // By row: room for its points, grown only (a drag works out a new window every frame), and
    // how many of them are its trace's.
    std::vector<std::vector<QPointF>> rows;
    std::vector<std::size_t> rowCounts;
    std::vector<bool> rowWorkedOut; // by row: its points are in `rows`
    // By row: its stroke's coverage, kept for the next frame of the same points where they land on
    // the same device pixels.
    std::vector<EcgTraceCoverage> coverage;
    std::vector<bool> pointsUnchanged; // by row: its points are those its coverage was worked out for
    bool filled = false;
};

QColor traceColourOf(const std::optional<QColor>& scoreColor)
{
    if (scoreColor) {
        return scoreColor->rgb() == kLowScoreGrey.rgb() ? kLowScoreTrace : *scoreColor;
    }
    return kNoScoreTrace;
}

// One channel row of a frame: its label and, when it has one, its trace.
struct DetailRowPaint
{
    QString label;
    QPointF labelAt;
    QColor labelColour;
    const QPointF* trace = nullptr; // with traceCount points
    int traceCount = 0;
    QColor traceColour;
    EcgTraceCoverage* coverage = nullptr; // with the trace: its stroke's coverage, kept between frames
    bool samePoints = false;              // the trace's points are those of the coverage's last prepare
};

// The device rows a label's ink may touch, [first, end).
std::pair<int, int> labelDeviceRows(const DetailRowPaint& row, const QFontMetricsF& metrics, const QTransform& device)
{
    const double top = (row.labelAt.y() - metrics.ascent() - 2) * device.m22() + device.dy();
    const double bottom = (row.labelAt.y() + metrics.descent() + 2) * device.m22() + device.dy();
    return {static_cast<int>(std::floor(top)), static_cast<int>(std::ceil(bottom)) + 1};
}

// What Qt's stroker makes of a rectangle's outline under a solid pen `width` wide with its default
// bevel joins: the ring between the rectangle grown and shrunk by half the width, its outer corners
// cut off.
QPainterPath detailBandOutline(const QRectF& rect, double width)
{
    const double h = width / 2;
    const QRectF outer = rect.adjusted(-h, -h, h, h);
    QPainterPath path;
    path.setFillRule(Qt::OddEvenFill);
    path.moveTo(outer.left() + h, outer.top());
    path.lineTo(outer.right() - h, outer.top());
    path.lineTo(outer.right(), outer.top() + h);
    path.lineTo(outer.right(), outer.bottom() - h);
    path.lineTo(outer.right() - h, outer.bottom());
    path.lineTo(outer.left() + h, outer.bottom());
    path.lineTo(outer.left(), outer.bottom() - h);
    path.lineTo(outer.left(), outer.top() + h);
    path.closeSubpath();
    path.addRect(rect.adjusted(h, h, -h, -h));
    return path;
}

std::vector<double>& detailColumnStarts()
{
    thread_local std::vector<double> starts;
    return starts;
}

std::vector<std::int64_t>& detailColumnEnds()
{
    thread_local std::vector<std::int64_t> ends;
    return ends;
}

DetailTracePoints& detailTracePoints()
{
    thread_local DetailTracePoints points;
    return points;
}

} // namespace

bool ecgSelectionDetailShouldRepaint(const EcgSelectionDetailInputs& before, const EcgSelectionDetailInputs& after)
{
    const bool same = before.selection == after.selection && sameOptional(before.cursor, after.cursor)
                      && before.samples8ch == after.samples8ch && sameOptional(before.dataStartTs, after.dataStartTs)
                      && sameOptional(before.dataEndTs, after.dataEndTs)
                      && sameNumber(before.rowHeight, after.rowHeight)
                      && sameNumber(before.headerHeight, after.headerHeight) && before.rPeaks == after.rPeaks
                      && before.channels == after.channels && before.scores == after.scores;
    return !same;
}

std::pair<std::int64_t, std::int64_t> resolveEcgVisibleSampleRange(
    std::int64_t n, double dataStartTs, double dataEndTs, double visibleStart, double visibleEnd)
{
    if (!std::isfinite(visibleStart) || !std::isfinite(visibleEnd) || !std::isfinite(dataStartTs)
        || !std::isfinite(dataEndTs) || !(visibleEnd > visibleStart) || !(dataEndTs > dataStartTs) || n <= 0) {
        return {0, 0};
    }
    const double from = std::max(visibleStart, dataStartTs);
    const double to = std::min(visibleEnd, dataEndTs);
    if (!(from < to)) {
        return {0, 0};
    }
    const auto nd = static_cast<double>(n);
    const double start = std::clamp(std::floor((from - dataStartTs) * kSampleRate + 0.000001), 0.0, nd);
    const double end = std::clamp(std::ceil((to - dataStartTs) * kSampleRate - 0.000001), start, nd);
    return {static_cast<std::int64_t>(start), static_cast<std::int64_t>(end)};
}

namespace ecg_detail {

void setColumnEnvelopeEnabled(bool enabled)
{
    columnEnvelopeEnabled = enabled;
}

void setRowBandsEnabled(bool enabled)
{
    rowBandsEnabled = enabled;
}

int bandedFrameCount()
{
    return bandedFrames;
}

void paintCursorBand(QPainter& painter,
                     const QRectF& band,
                     double penWidth,
                     const QColor& fill,
                     const QColor& line,
                     int fromRow,
                     int toRow)
{
    const QTransform device = painter.deviceTransform();
    const QRectF area = band.adjusted(-penWidth - 1, -penWidth - 1, penWidth + 1, penWidth + 1);
    // A pen wider than one device pixel goes through Qt's outline stroker, in every strip; the
    // outline it makes of a rectangle is filled instead, once over the filled strips: per pixel the
    // fill still comes first. The shape's rows cost the rasterizer in every strip it is cut into.
    if (device.type() <= QTransform::TxScale && device.m11() > 0 && device.m11() == device.m22()
        && penWidth * device.m11() > 1) {
        paintInRowStrips(
            painter,
            area,
            [&] {
                painter.setPen(Qt::NoPen);
                painter.setBrush(fill);
                painter.drawRect(band);
            },
            fromRow,
            toRow);
        // Each strip of the outline is filled on its own, cut to the strip's rows (whole device
        // rows, so the cut adds no partly covered pixel): filled at once, its two edges down the
        // band's height would be handed to the engine's worker threads.
        const QPainterPath outline = detailBandOutline(band, penWidth);
        paintInRowStrips(
            painter,
            area,
            [&] {
                const QRectF stripRect = painter.clipBoundingRect();
                // Rows between the band's ends (most of them): the outline there is the band's two
                // sides, each a bar the pen wide, filled as such within the strip's rows, where the
                // engine blends it on this thread. Cutting the outline to the strip and filling it
                // through a clip per piece cost far more than the blending.
                const double h = penWidth / 2;
                const QRectF inner = band.adjusted(h, h, -h, -h);
                if (inner.isValid() && stripRect.top() >= inner.top() && stripRect.bottom() <= inner.bottom()) {
                    const QRectF outer = band.adjusted(-h, -h, h, h);
                    for (const QRectF& side :
                         {QRectF(QPointF(outer.left(), stripRect.top()), QPointF(inner.left(), stripRect.bottom())),
                          QRectF(QPointF(inner.right(), stripRect.top()),
                                 QPointF(outer.right(), stripRect.bottom()))}) {
                        QPainterPath bar;
                        bar.addRect(side);
                        painter.fillPath(bar, line);
                    }
                    return;
                }
                QPainterPath strip;
                strip.addRect(stripRect);
                const QPainterPath part = outline.intersected(strip);
                // Filled in pieces of a few rows, its two sides apart (split on a whole device
                // column, each piece on whole device rows): a strip's antialiased edges at once
                // make more spans than the engine blends on this thread.
                const double sx = device.m11();
                const double sy = device.m22();
                const double split = (std::round(band.center().x() * sx + device.dx()) - device.dx()) / sx;
                const double wide = area.width() + 2;
                const int pieceFrom = static_cast<int>(std::round(stripRect.top() * sy + device.dy()));
                const int pieceEnd = static_cast<int>(std::round(stripRect.bottom() * sy + device.dy()));
                constexpr int pieceRows = 8;
                for (int row = pieceFrom; row < pieceEnd; row += pieceRows) {
                    const double top = (row - device.dy()) / sy;
                    const double bottom = (std::min(row + pieceRows, pieceEnd) - device.dy()) / sy;
                    for (const QRectF& side : {QRectF(QPointF(split - wide, top), QPointF(split, bottom)),
                                               QRectF(QPointF(split, top), QPointF(split + wide, bottom))}) {
                        painter.save();
                        painter.setClipRect(side, Qt::IntersectClip);
                        painter.fillPath(part, line);
                        painter.restore();
                    }
                }
            },
            fromRow,
            toRow);
        return;
    }
    paintInRowStrips(
        painter,
        area,
        [&] {
            painter.setPen(QPen(line, penWidth));
            painter.setBrush(fill);
            painter.drawRect(band);
        },
        fromRow,
        toRow);
}

void paintInRowStrips(QPainter& painter, QRectF area, const std::function<void()>& draw, int fromRow, int toRow)
{
    const QTransform transform = painter.deviceTransform();
    if (transform.type() > QTransform::TxScale || !(transform.m22() > 0) || !area.isValid()) {
        draw();
        return;
    }
    // The engine shares out a blend of 96 spans or more, and an anti-aliased shape makes up to three
    // spans a row.
    constexpr int stripRows = 24;
    const double sy = transform.m22();
    const double dy = transform.dy();
    const int firstRow = std::max(static_cast<int>(std::floor(area.top() * sy + dy)), fromRow);
    const int endRow = std::min(static_cast<int>(std::ceil(area.bottom() * sy + dy)), toRow);
    for (int row = firstRow; row < endRow; row += stripRows) {
        // Whole device rows: the engine rounds the clip to the nearest ones, so the strips tile.
        const double top = (row - dy) / sy;
        const double bottom = (std::min(row + stripRows, endRow) - dy) / sy;
        painter.save();
        painter.setClipRect(QRectF(QPointF(area.left(), top), QPointF(area.right(), bottom)), Qt::IntersectClip);
        draw();
        painter.restore();
    }
}

std::size_t lowerBound(const std::vector<double>& list, double t)
{
    std::size_t lo = 0;
    std::size_t hi = list.size();
    while (lo < hi) {
        const std::size_t mid = lo + (hi - lo) / 2;
        if (list[mid] < t) { // false for NaN: a NaN counts as not less
            lo = mid + 1;
        } else {
            hi = mid;
        }
    }
    return lo;
}

std::size_t upperBound(const std::vector<double>& list, double t)
{
    std::size_t lo = 0;
    std::size_t hi = list.size();
    while (lo < hi) {
        const std::size_t mid = lo + (hi - lo) / 2;
        const double v = list[mid];
        if (!std::isnan(v) && v <= t) {
            lo = mid + 1;
        } else {
            hi = mid;
        }
    }
    return lo;
}

double chooseTickInterval(int budget, double span)
{
    for (const double i : {1.0, 2.0, 5.0, 10.0, 15.0, 30.0, 60.0, 120.0, 300.0, 600.0, 900.0, 1800.0, 3600.0}) {
        if (budget >= std::ceil(span / i) + 1) {
            return i;
        }
    }
    return 3600;
}

std::vector<double> buildTicks(double startTs, double endTs, double width)
{
    const double raw = std::floor((width - AppScale::w(12)) / AppScale::w(72));
    const int budget = std::isfinite(raw) ? static_cast<int>(std::clamp(raw, 3.0, 13.0)) : 3;
    const double interval = chooseTickInterval(budget, endTs - startTs);
    std::vector<double> ticks{startTs};
    for (double t = std::ceil(startTs / interval) * interval; t < endTs; t += interval) {
        if (t - startTs >= interval / 2 && endTs - t >= interval / 2) {
            ticks.push_back(t);
        }
    }
    ticks.push_back(endTs);
    return ticks;
}

QString formatTime(double t)
{
    const auto ms = static_cast<qint64>(std::llround(t * 1000));
    return QDateTime::fromMSecsSinceEpoch(ms).toLocalTime().toString(QStringLiteral("HH:mm:ss"));
}

} // namespace ecg_detail

void paintEcgSelectionDetail(QPainter& painter, QSizeF size, const EcgSelectionDetailInputs& in, const QRectF& shown)
{
    if (!in.selection) {
        return;
    }
    painter.setRenderHint(QPainter::Antialiasing);
    const double ws = AppScale::widthScale();
    const double hs = AppScale::heightScale();
    const double x0 = AppScale::w(6);
    const double x1 = size.width() - AppScale::w(6);
    const double plotWidth = x1 - x0;
    const double laneTop = AppScale::h(6);
    const double yb = laneTop + in.headerHeight;
    const double y1 = size.height() - AppScale::h(6);
    const double s = in.selection->startTs();
    const double e = in.selection->endTs();
    const double span = std::clamp(e - s, 0.000001, 1e18);
    const auto xOf = [&](double t) { return ecgMapTimeToPixel(t, s, span, x0, plotWidth); };

    // Cursor band.
    const double u = std::clamp(in.cursor.value_or(in.selection->centerTs()), std::min(s, e), std::max(s, e));
    const double xc = xOf(u);
    const double bandWidth = AppScale::w(10);
    const double bandLeft = x1 - bandWidth < x0 ? x0 : std::clamp(xc - AppScale::w(5), x0, x1 - bandWidth);
    QColor bandFill = Qt::white;
    bandFill.setAlphaF(0.7f);
    QColor bandLine = Qt::white;
    bandLine.setAlphaF(0.9f);
    const QRectF band(QPointF(bandLeft, yb), QPointF(bandLeft + bandWidth, y1));
    const double bandPen = AppScale::w(1);

    // R-peak markers, at most one per 0.25 s.
    const double markerY = laneTop + in.headerHeight / 2;
    const auto paintMarkers = [&] {
        if (!in.rPeaks || in.rPeaks->empty()) {
            return;
        }
        const std::vector<double>& peaks = *in.rPeaks;
        const std::size_t from = ecg_detail::lowerBound(peaks, s);
        const std::size_t to = ecg_detail::upperBound(peaks, e);
        double lastDrawn = -1e18;
        for (std::size_t i = from; i < to && i < peaks.size(); ++i) {
            const double v = peaks[i];
            if (v - lastDrawn < 0.25) {
                continue;
            }
            lastDrawn = v;
            const QPointF centre(xOf(v), markerY);
            if (std::abs(v - u) <= 0.03) {
                const double radius = AppScale::w(7.0);
                painter.setPen(QPen(kCursorPeak, AppScale::w(2.4)));
                painter.setBrush(Qt::NoBrush);
                painter.drawEllipse(centre, radius, radius);
                const double inner = radius - 2.4 * ws;
                painter.setPen(Qt::NoPen);
                painter.setBrush(kCursorPeak);
                painter.drawEllipse(centre, inner, inner);
            } else {
                const double radius = AppScale::w(5.5);
                painter.setPen(QPen(kPeak, AppScale::w(2.0)));
                painter.setBrush(Qt::NoBrush);
                painter.drawEllipse(centre, radius, radius);
            }
        }
    };

    // Where the traces are stroked column by column straight into the image: every trace's coverage
    // is worked out, row by row after its points, before anything is drawn.
    bool stroked = rowBandsEnabled;
    // Channel rows: their labels and traces' points, worked out before anything is drawn.
    const QFont labelFont = AppTheme::font(9, QFont::Bold); // the row labels keep their size at any scale
    const QFontMetricsF labelMetrics(labelFont);
    std::vector<DetailRowPaint> rowPaints;
    if (in.samples8ch && !in.samples8ch->empty()) {
        const std::vector<std::vector<float>>& samples = *in.samples8ch;
        static const std::vector<int> firstChannelOnly{0};
        const std::vector<int>& channels = in.channels && !in.channels->empty() ? *in.channels : firstChannelOnly;
        // xOf of sample j is linear in j: its guards and divisions are settled once for the window.
        const double sampleSpan = std::isfinite(span) && span > 1e-9 ? span : 1.0;
        const double sampleWidth = std::isfinite(plotWidth) && plotWidth > 0 ? plotWidth : 0.0;
        const double xAtFirst = x0 + (in.dataStartTs.value_or(s) - s) / sampleSpan * sampleWidth;
        const double xPerSample = sampleWidth / (sampleSpan * kSampleRate);
        const double xMax = x0 + sampleWidth;
        const auto sampleX = [&](std::int64_t j) {
            return std::clamp(xAtFirst + static_cast<double>(j) * xPerSample, x0, xMax);
        };
        const std::optional<DeviceColumns> columns = deviceColumnsOf(painter, plotWidth);
        DetailTracePoints& stored = detailTracePoints();
        const std::vector<double> traceKey{s,
                                           e,
                                           in.dataStartTs.value_or(std::numeric_limits<double>::quiet_NaN()),
                                           in.dataEndTs.value_or(std::numeric_limits<double>::quiet_NaN()),
                                           in.dataStartTs.has_value() ? 1.0 : 0.0,
                                           in.dataEndTs.has_value() ? 1.0 : 0.0,
                                           x0,
                                           plotWidth,
                                           yb,
                                           y1,
                                           in.rowHeight,
                                           ws,
                                           hs,
                                           columns ? 1.0 : 0.0,
                                           columns ? columns->scale : 0.0,
                                           columns ? columns->offset : 0.0};
        // NaN never equals itself, so a frame with a NaN anywhere in its key works its points out anew.
        const bool reuse = stored.filled && stored.samplesSeen == in.samples8ch.get()
                           && stored.samples.lock() == in.samples8ch && stored.key == traceKey
                           && stored.channels == channels;
        if (!reuse) {
            // The rows' buffers stay for the new points: a drag works out a new window every frame.
            stored.samples = in.samples8ch;
            stored.samplesSeen = in.samples8ch.get();
            stored.key = traceKey;
            stored.channels = channels;
            stored.rows.resize(channels.size());
            stored.rowCounts.assign(channels.size(), 0);
            stored.rowWorkedOut.assign(channels.size(), false);
            stored.coverage.resize(channels.size());
            stored.pointsUnchanged.assign(channels.size(), false);
            stored.filled = true;
        }
        // The columns' groups of samples depend on the window and the samples' range alone: the rows
        // of channels loaded alike share them.
        std::int64_t groupsFrom = -1;
        std::int64_t groupsTo = -1;
        const auto putColumnGroups = [&](std::int64_t a, std::int64_t b) {
            groupsFrom = a;
            groupsTo = b;
            // Where each column's successor starts, in samples (not yet rounded up), worked out
            // for all the columns first: taken group by group, the two divisions held up each
            // next group.
            const double firstColumn = columns->columnOf(sampleX(a));
            const double lastColumn = columns->columnOf(sampleX(b - 1));
            std::vector<double>& nextStarts = detailColumnStarts();
            nextStarts.clear();
            if (lastColumn >= firstColumn && lastColumn - firstColumn < 1e7) {
                nextStarts.resize(static_cast<std::size_t>(lastColumn - firstColumn) + 1);
                std::size_t c = 0;
#if defined(__SSE2__)
                // Two columns at a time: each lane rounds as the scalar operations below do.
                const __m128d lanes = _mm_set_pd(1, 0);
                const __m128d offset = _mm_set1_pd(columns->offset);
                const __m128d scale = _mm_set1_pd(columns->scale);
                const __m128d first = _mm_set1_pd(xAtFirst);
                const __m128d perSample = _mm_set1_pd(xPerSample);
                for (; c + 2 <= nextStarts.size(); c += 2) {
                    const __m128d column =
                        _mm_add_pd(_mm_set1_pd(firstColumn), _mm_add_pd(_mm_set1_pd(static_cast<double>(c)), lanes));
                    const __m128d nextLeft =
                        _mm_div_pd(_mm_sub_pd(_mm_add_pd(column, _mm_set1_pd(1.0)), offset), scale);
                    _mm_storeu_pd(nextStarts.data() + c, _mm_div_pd(_mm_sub_pd(nextLeft, first), perSample));
                }
#endif
                for (; c < nextStarts.size(); ++c) {
                    const double nextLeft =
                        (firstColumn + static_cast<double>(c) + 1 - columns->offset) / columns->scale;
                    nextStarts[c] = (nextLeft - xAtFirst) / xPerSample;
                }
            }
            const auto columnEnd = [&](std::int64_t j) {
                // x is linear in j: the next column starts at the first sample at or past its left edge.
                const double column = columns->columnOf(sampleX(j));
                double start = 0;
                if (column >= firstColumn && column - firstColumn < static_cast<double>(nextStarts.size())) {
                    start = nextStarts[static_cast<std::size_t>(column - firstColumn)];
                } else {
                    start = ((column + 1 - columns->offset) / columns->scale - xAtFirst) / xPerSample;
                }
                const double next = ecgCeil(start);
                if (!(next > static_cast<double>(j))) {
                    return j + 1; // a sample held at the plot's edge is a column of its own
                }
                return next < static_cast<double>(b) ? static_cast<std::int64_t>(next) : b;
            };
            std::vector<std::int64_t>& ends = detailColumnEnds();
            ends.clear();
            for (std::int64_t j = a; j < b;) {
                j = columnEnd(j);
                ends.push_back(j);
            }
        };
        // Rows outside the part shown are neither labelled nor stroked; their points wait for a frame
        // that shows them.
        const QRectF shownRows = shown.isEmpty() ? QRectF(QPointF(0, 0), size) : shown;
        const double reach = AppScale::w(1) + 2; // a trace's antialiased edge and a label's ink past the row
        for (std::size_t r = 0; r < channels.size(); ++r) {
            const int h = channels[r];
            if (h < 0 || static_cast<std::size_t>(h) >= samples.size()
                || samples[static_cast<std::size_t>(h)].empty()) {
                continue;
            }
            const std::vector<float>& channel = samples[static_cast<std::size_t>(h)];
            const double top = yb + static_cast<double>(r) * in.rowHeight;
            const double bottom = y1 < yb ? yb : std::clamp(top + in.rowHeight, yb, y1);
            const double half = (bottom - top) / 2;
            const double mid = top + half;
            if (bottom <= yb || top >= y1) {
                continue;
            }
            if (bottom + reach <= shownRows.top() || top - reach >= shownRows.bottom()) {
                continue;
            }
            std::optional<QColor> scoreColor;
            if (in.scores && static_cast<std::size_t>(h) < in.scores->size()) {
                const double score = (*in.scores)[static_cast<std::size_t>(h)];
                if (std::isfinite(score)) {
                    scoreColor = getScoreColor(std::max(score, 0.0));
                }
            }
            DetailRowPaint& row = rowPaints.emplace_back();
            row.label = QStringLiteral("CH%1").arg(h + 1);
            row.labelAt = QPointF(x0 + 4 * ws, top + 2 * hs + labelMetrics.ascent());
            row.labelColour = scoreColor.value_or(kNoScoreLabel);
            row.traceColour = traceColourOf(scoreColor);

            if (!in.dataStartTs || !in.dataEndTs) {
                continue;
            }
            const auto [a, b] = resolveEcgVisibleSampleRange(
                static_cast<std::int64_t>(channel.size()), *in.dataStartTs, *in.dataEndTs, s, e);
            if (b - a < 2) {
                continue;
            }
            std::vector<QPointF>& points = stored.rows[r];
            row.coverage = &stored.coverage[r];
            row.samePoints = stored.pointsUnchanged[r];
            stored.pointsUnchanged[r] = true;
            if (!stored.rowWorkedOut[r]) {
                stored.rowWorkedOut[r] = true;
                const double yLow = top + hs;
                const double yHigh = std::max(yLow, bottom - hs);
                const auto yOf = [&](std::int64_t j) {
                    return std::clamp(
                        mid - (half / 1.5) * static_cast<double>(channel[static_cast<std::size_t>(j)]), yLow, yHigh);
                };
                const auto pointOf = [&](std::int64_t j) { return QPointF(sampleX(j), yOf(j)); };
                std::size_t& count = stored.rowCounts[r];
                if (columns && static_cast<double>(b - a) > columns->count) {
                    if (groupsFrom != a || groupsTo != b) {
                        putColumnGroups(a, b);
                    }
                    const std::vector<std::int64_t>& ends = detailColumnEnds();
                    if (points.size() < 4 * ends.size()) {
                        points.resize(4 * ends.size());
                    }
                    count = putColumnEnvelope(points.data(), channel, a, ends, pointOf);
                } else {
                    const auto n = static_cast<std::size_t>(b - a);
                    if (points.size() < n) {
                        points.resize(n);
                    }
                    for (std::size_t i = 0; i < n; ++i) {
                        points[i] = pointOf(a + static_cast<std::int64_t>(i));
                    }
                    count = n;
                }
            }
            row.trace = points.data();
            row.traceCount = static_cast<int>(stored.rowCounts[r]);
            // Worked out while its points are still in the cache.
            stroked = stroked
                      && row.coverage->prepare(
                          painter, row.trace, row.traceCount, row.traceColour, AppScale::w(1), row.samePoints);
        }
    }

    const auto paintLabel = [&](const DetailRowPaint& row) {
        painter.setFont(labelFont);
        painter.setPen(row.labelColour);
        painter.drawText(row.labelAt, row.label);
    };

    // Where the traces are stroked column by column straight into the image, the frame is drawn
    // band by band of device rows: the paper's rows copied, then the cursor band, the labels and
    // the traces over them, while those rows are still in the cache. Per pixel the order stays
    // that of drawing each part over the whole frame in turn. The markers lie above all of it and
    // are drawn after.
    bool banded = false;
    const QTransform device = painter.deviceTransform();
    if (stroked && device.type() <= QTransform::TxScale && device.m22() > 0) {
        const double sy = device.m22();
        const double dy = device.dy();
        // The lowest device row a marker's ring may touch, and the highest the rest may.
        const double markerReach = markerY + AppScale::w(7.0) + AppScale::w(2.4) / 2;
        const int markersEnd = static_cast<int>(std::floor(markerReach * sy + dy)) + 2;
        int othersTop = static_cast<int>(std::floor((band.top() - bandPen / 2) * sy + dy));
        for (const DetailRowPaint& row : rowPaints) {
            othersTop = std::min(othersTop, labelDeviceRows(row, labelMetrics, device).first);
            if (row.trace != nullptr && row.coverage->endRow() > row.coverage->topRow()) {
                othersTop = std::min(othersTop, row.coverage->topRow());
            }
        }
        if (markersEnd <= othersTop) {
            const auto paintBand = [&](int fromRow, int toRow) {
                painter.save();
                painter.setClipRect(
                    QRectF(QPointF(-1, (fromRow - dy) / sy), QPointF(size.width() + 1, (toRow - dy) / sy)),
                    Qt::IntersectClip);
                ecg_detail::paintCursorBand(painter, band, bandPen, bandFill, bandLine, fromRow, toRow);
                for (const DetailRowPaint& row : rowPaints) {
                    const auto [labelFrom, labelTo] = labelDeviceRows(row, labelMetrics, device);
                    if (labelFrom < toRow && labelTo > fromRow) {
                        paintLabel(row);
                    }
                    if (row.trace != nullptr) {
                        row.coverage->blendRows(fromRow, toRow);
                    }
                }
                painter.restore();
            };
            banded = ecg_detail::backdropLayer().paintInBands(
                painter,
                size,
                ecg_detail::backdropKey(in.headerHeight),
                [&](QPainter& p) { ecg_detail::paintBackdropInto(p, size, in.headerHeight); },
                kDetailBandRows,
                paintBand);
            if (banded) {
                ++bandedFrames;
                paintMarkers();
            }
        }
    }
    if (!banded) {
        ecg_detail::paintBackdrop(painter, size, in.headerHeight);
        ecg_detail::paintCursorBand(painter, band, bandPen, bandFill, bandLine);
        paintMarkers();
        for (std::size_t i = 0; i < rowPaints.size(); ++i) {
            paintLabel(rowPaints[i]);
            const QPointF* trace = rowPaints[i].trace;
            if (trace == nullptr) {
                continue;
            }
            if (stroked) {
                rowPaints[i].coverage->blendRows(std::numeric_limits<int>::min(), std::numeric_limits<int>::max());
            } else {
                strokeEcgTrace(painter, trace, rowPaints[i].traceCount, rowPaints[i].traceColour, AppScale::w(1));
            }
        }
    }
    for (const DetailRowPaint& row : rowPaints) {
        if (row.coverage != nullptr) {
            row.coverage->release(); // it points into this frame's image
        }
    }
}

bool ecgSelectionTimeAxisShouldRepaint(double oldStart, double oldEnd, double startTs, double endTs)
{
    return !sameNumber(oldStart, startTs) || !sameNumber(oldEnd, endTs);
}

void paintEcgSelectionTimeAxis(QPainter& painter, QSizeF size, double startTs, double endTs)
{
    const double width = size.width();
    if (width <= 1 || size.height() <= 1 || !std::isfinite(startTs) || !std::isfinite(endTs) || endTs <= startTs) {
        return;
    }
    const double ws = AppScale::widthScale();
    const double hs = AppScale::heightScale();
    const double y0 = AppScale::h(4);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(kAxisLine, AppScale::w(1)));
    painter.drawLine(QPointF(AppScale::w(6), y0), QPointF(width - AppScale::w(6), y0));

    const QFont font = AppTheme::font(10, QFont::Bold); // labels keep their size at any scale
    const QFontMetricsF metrics(font);
    painter.setFont(font);
    const double inner = std::isfinite(width - 12 * ws) && width - 12 * ws > 0 ? width - 12 * ws : 0.0;
    const double span = endTs - startTs > 1e-9 ? endTs - startTs : 1.0;
    const double minX = 6 * ws;
    const double maxX = width - 6 * ws;
    for (const double t : ecg_detail::buildTicks(startTs, endTs, width)) {
        const double f = std::clamp((t - startTs) / span, 0.0, 1.0);
        const double x = maxX < minX ? minX : std::clamp(minX + f * inner, minX, maxX);
        painter.setPen(QPen(kAxisLine, AppScale::w(1)));
        painter.drawLine(QPointF(x, y0), QPointF(x, y0 + 5 * hs));
        const QString label = ecg_detail::formatTime(t);
        const double labelWidth = metrics.horizontalAdvance(label);
        const double left = labelWidth > width ? 0.0 : std::clamp(x - labelWidth / 2, 0.0, width - labelWidth);
        painter.setPen(kPainterMutedText);
        painter.drawText(QPointF(left, y0 + 7 * hs + metrics.ascent()), label);
    }
}

} // namespace qv
