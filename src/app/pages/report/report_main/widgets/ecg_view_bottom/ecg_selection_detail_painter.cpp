#include "ecg_selection_detail_painter.h"

#include "common/style/app_theme.h"
#include "common/utils/app_scale.h"
#include "common/utils/common_util.h"
#include "common/widgets/cached_layer.h"
#include "pages/report/report_main/widgets/util/ecg_axis_mapper.h"

#include <QDateTime>
#include <QFontMetricsF>
#include <QPainter>

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <vector>

namespace qv {

namespace {

const QColor kLaneFill{0xF3, 0xF4, 0xF6};
const QColor kLaneLine{0xE5, 0xE7, 0xEB};
const QColor kPainterMutedText{0x6B, 0x72, 0x80};
const QColor kPaper{0xFF, 0xFA, 0xFA};
const QColor kGridThin = QColor::fromRgba(0x30FF3B30);
const QColor kGridThick = QColor::fromRgba(0x55FF3B30);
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

QFont boldFont(double size)
{
    return AppTheme::font(AppScale::sp(size), QFont::Bold);
}

// The lane with its title, the paper and its grid on a white ground: all of a frame that depends
// only on the canvas size, the screen scale and the lane height.
void paintBackdropDirect(QPainter& painter, QSizeF size, double headerHeight)
{
    painter.setRenderHint(QPainter::Antialiasing);
    const double x0 = AppScale::w(6);
    const double x1 = size.width() - AppScale::w(6);
    const double laneTop = AppScale::h(6);
    const double yb = laneTop + headerHeight;
    const double y1 = size.height() - AppScale::h(6);
    painter.fillRect(QRectF(QPointF(0, 0), size), Qt::white);

    // R-peak lane.
    painter.fillRect(QRectF(QPointF(x0, laneTop), QPointF(x1, yb)), kLaneFill);
    painter.setPen(QPen(kLaneLine, AppScale::w(1)));
    painter.drawLine(QPointF(x0, yb), QPointF(x1, yb));
    const QFont titleFont = boldFont(10);
    painter.setFont(titleFont);
    painter.setPen(kPainterMutedText);
    const QFontMetricsF titleMetrics(titleFont);
    painter.drawText(QPointF(x0 + AppScale::w(6), laneTop + AppScale::h(4) + titleMetrics.ascent()),
                     QStringLiteral("R"));

    // ECG paper with its decorative grid.
    painter.fillRect(QRectF(QPointF(x0, yb), QPointF(x1, y1)), kPaper);
    const double g = AppScale::w(7);
    if (g > 0) {
        const QPen thin(kGridThin, AppScale::w(0.7));
        const QPen thick(kGridThick, AppScale::w(1.0));
        painter.setPen(thin);
        for (double x = x0; x <= x1 + 0.5; x += g) {
            painter.drawLine(QPointF(x, yb), QPointF(x, y1));
        }
        painter.setPen(thick);
        for (double x = x0; x <= x1 + 0.5; x += 5 * g) {
            painter.drawLine(QPointF(x, yb), QPointF(x, y1));
        }
        painter.setPen(thin);
        for (double y = yb; y <= y1 + 0.5; y += g) {
            painter.drawLine(QPointF(x0, y), QPointF(x1, y));
        }
        painter.setPen(thick);
        for (double y = yb; y <= y1 + 0.5; y += 5 * g) {
            painter.drawLine(QPointF(x0, y), QPointF(x1, y));
        }
    }
}

// One detail view shows at a time, so one stored picture serves.
CachedLayer& backdropLayer()
{
    thread_local CachedLayer layer;
    return layer;
}

void paintBackdrop(QPainter& painter, QSizeF size, double headerHeight)
{
    const std::vector<double> key{headerHeight, AppScale::widthScale(), AppScale::heightScale(), AppScale::sp(10)};
    backdropLayer().paint(painter, size, key, [&](QPainter& p) { paintBackdropDirect(p, size, headerHeight); });
}

bool columnEnvelopeEnabled = true;

// The device pixel columns a logical x falls in, when the painter only scales and moves.
struct DeviceColumns
{
    double scale = 1;
    double offset = 0;
    double count = 0; // columns across the plot

    [[nodiscard]] double columnOf(double x) const
    {
        return std::floor(x * scale + offset);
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
// a one-sample spike included: it is its column's highest or lowest. columnEnd(j) is the first
// sample after j in a later column; a value drawn higher is a larger one.
template <typename ColumnEnd, typename PointOf>
void appendColumnEnvelope(std::vector<QPointF>& points,
                          const std::vector<float>& values,
                          std::int64_t a,
                          std::int64_t b,
                          const ColumnEnd& columnEnd,
                          const PointOf& pointOf)
{
    std::int64_t j = a;
    while (j < b) {
        const std::int64_t end = columnEnd(j);
        std::int64_t highAt = j;
        std::int64_t lowAt = j;
        for (std::int64_t k = j + 1; k < end; ++k) {
            const float v = values[static_cast<std::size_t>(k)];
            if (v > values[static_cast<std::size_t>(highAt)]) {
                highAt = k;
            }
            if (v < values[static_cast<std::size_t>(lowAt)]) {
                lowAt = k;
            }
        }
        // Each sample once, in sample order.
        const std::array<std::int64_t, 4> kept{j, std::min(highAt, lowAt), std::max(highAt, lowAt), end - 1};
        std::int64_t previous = -1;
        for (const std::int64_t at : kept) {
            if (at != previous) {
                points.push_back(pointOf(at));
                previous = at;
            }
        }
        j = end;
    }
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
    std::vector<std::vector<QPointF>> rows; // by row; empty for a row without a trace
    bool filled = false;
};

void strokeTrace(QPainter& painter, const std::vector<QPointF>& points, const std::optional<QColor>& scoreColor)
{
    QColor trace = kNoScoreTrace;
    if (scoreColor) {
        trace = scoreColor->rgb() == kLowScoreGrey.rgb() ? kLowScoreTrace : *scoreColor;
    }
    QPen pen(trace, AppScale::w(1));
    pen.setCapStyle(Qt::RoundCap);
    pen.setJoinStyle(Qt::RoundJoin);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    // One polyline strokes exactly as the path through the same points, without building it.
    painter.drawPolyline(points.data(), static_cast<int>(points.size()));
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

int backdropRenderCount()
{
    return backdropLayer().renderCount();
}

void setColumnEnvelopeEnabled(bool enabled)
{
    columnEnvelopeEnabled = enabled;
}

void paintInRowStrips(QPainter& painter, QRectF area, const std::function<void()>& draw)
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
    const int firstRow = static_cast<int>(std::floor(area.top() * sy + dy));
    const int endRow = static_cast<int>(std::ceil(area.bottom() * sy + dy));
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

void paintEcgSelectionDetail(QPainter& painter, QSizeF size, const EcgSelectionDetailInputs& in)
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

    paintBackdrop(painter, size, in.headerHeight);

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
    ecg_detail::paintInRowStrips(painter, band.adjusted(-bandPen - 1, -bandPen - 1, bandPen + 1, bandPen + 1), [&] {
        painter.setPen(QPen(bandLine, bandPen));
        painter.setBrush(bandFill);
        painter.drawRect(band);
    });

    // R-peak markers, at most one per 0.25 s.
    if (in.rPeaks && !in.rPeaks->empty()) {
        const std::vector<double>& peaks = *in.rPeaks;
        const std::size_t from = ecg_detail::lowerBound(peaks, s);
        const std::size_t to = ecg_detail::upperBound(peaks, e);
        const double y = laneTop + in.headerHeight / 2;
        double lastDrawn = -1e18;
        for (std::size_t i = from; i < to && i < peaks.size(); ++i) {
            const double v = peaks[i];
            if (v - lastDrawn < 0.25) {
                continue;
            }
            lastDrawn = v;
            const QPointF centre(xOf(v), y);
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
    }

    // Channel rows.
    if (!in.samples8ch || in.samples8ch->empty()) {
        return;
    }
    const std::vector<std::vector<float>>& samples = *in.samples8ch;
    static const std::vector<int> firstChannelOnly{0};
    const std::vector<int>& channels = in.channels && !in.channels->empty() ? *in.channels : firstChannelOnly;
    const QFont labelFont = AppTheme::font(9, QFont::Bold); // the row labels keep their size at any scale
    const QFontMetricsF labelMetrics(labelFont);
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
        stored = DetailTracePoints{};
        stored.samples = in.samples8ch;
        stored.samplesSeen = in.samples8ch.get();
        stored.key = traceKey;
        stored.channels = channels;
        stored.rows.resize(channels.size());
        stored.filled = true;
    }
    for (std::size_t r = 0; r < channels.size(); ++r) {
        const int h = channels[r];
        if (h < 0 || static_cast<std::size_t>(h) >= samples.size() || samples[static_cast<std::size_t>(h)].empty()) {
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
        std::optional<QColor> scoreColor;
        if (in.scores && static_cast<std::size_t>(h) < in.scores->size()) {
            const double score = (*in.scores)[static_cast<std::size_t>(h)];
            if (std::isfinite(score)) {
                scoreColor = getScoreColor(std::max(score, 0.0));
            }
        }
        painter.setFont(labelFont);
        painter.setPen(scoreColor.value_or(kNoScoreLabel));
        painter.drawText(QPointF(x0 + 4 * ws, top + 2 * hs + labelMetrics.ascent()), QStringLiteral("CH%1").arg(h + 1));

        if (!in.dataStartTs || !in.dataEndTs) {
            continue;
        }
        const auto [a, b] = resolveEcgVisibleSampleRange(
            static_cast<std::int64_t>(channel.size()), *in.dataStartTs, *in.dataEndTs, s, e);
        if (b - a < 2) {
            continue;
        }
        std::vector<QPointF>& points = stored.rows[r];
        if (reuse) {
            strokeTrace(painter, points, scoreColor);
            continue;
        }
        const double yLow = top + hs;
        const double yHigh = std::max(yLow, bottom - hs);
        const auto yOf = [&](std::int64_t j) {
            return std::clamp(
                mid - (half / 1.5) * static_cast<double>(channel[static_cast<std::size_t>(j)]), yLow, yHigh);
        };
        const auto pointOf = [&](std::int64_t j) { return QPointF(sampleX(j), yOf(j)); };
        points.clear();
        if (columns && static_cast<double>(b - a) > columns->count) {
            const auto columnEnd = [&](std::int64_t j) {
                // x is linear in j: the next column starts at the first sample at or past its left edge.
                const double nextLeft = (columns->columnOf(sampleX(j)) + 1 - columns->offset) / columns->scale;
                const double next = std::ceil((nextLeft - xAtFirst) / xPerSample);
                if (!(next > static_cast<double>(j))) {
                    return j + 1; // a sample held at the plot's edge is a column of its own
                }
                return next < static_cast<double>(b) ? static_cast<std::int64_t>(next) : b;
            };
            points.reserve(static_cast<std::size_t>(4 * (columns->count + 2)));
            appendColumnEnvelope(points, channel, a, b, columnEnd, pointOf);
        } else {
            points.reserve(static_cast<std::size_t>(b - a));
            for (std::int64_t j = a; j < b; ++j) {
                points.push_back(pointOf(j));
            }
        }
        strokeTrace(painter, points, scoreColor);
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
