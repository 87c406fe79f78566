/*
 * Paints the trend of one metric over a whole record and holds the calculations behind it: axis
 * ranges, time mapping, segments, nearest-point lookup and label placement. EcgOverviewChart keeps
 * the inputs, asks for a repaint when they differ and emits the x of left-button presses and
 * drags; paintEcgOverview() does the drawing. A series is first split into segments of drawable
 * points, and from these come the no-data ranges and the polylines. These results and the time
 * labels are kept per thread, so a repaint that only moves the selection reuses them. Times are
 * unix seconds, and the lookups need them in ascending order.
 */
#include "ecg_overview_chart.h"

#include "common/style/app_theme.h"
#include "common/utils/app_scale.h"
#include "common/widgets/hairline_frame.h"
#include "pages/report/report_main/widgets/ecg_view_top/ecg_channel_view.h"
#include "pages/report/report_main/widgets/ecg_view_top/ecg_trace_stroke.h"
#include "pages/report/report_main/widgets/util/ecg_axis_mapper.h"
#include "pages/report/report_main/widgets/util/replay_resp_series.h"

#include <QDateTime>
#include <QFontMetricsF>
#include <QMouseEvent>
#include <QPaintEngine>
#include <QPainter>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <optional>

namespace qv {

namespace {

// Serves as "no limit" for gaps and as "nothing there" for distances.
constexpr double kInfinity = std::numeric_limits<double>::infinity();
const QColor kFrameGrey{0xE5, 0xE7, 0xEB};
const QColor kTextGrey{0x6B, 0x72, 0x80};
const QColor kNoDataFill{0xF5, 0xF7, 0xFB};
const QColor kGridColor{0xCB, 0xD5, 0xE1};
const QColor kLineColor{0x11, 0x18, 0x27};
const QColor kLabelFill{0x25, 0x63, 0xEB};
// The grid lines and the time labels are paired by index, so both loops have to step by this same
// value.
constexpr double kGridStepSec = 600;

// Turns away NaN, infinite, empty and reversed windows, so callers may divide by end - start.
bool windowIsValid(double start, double end)
{
    return std::isfinite(start) && std::isfinite(end) && end > start;
}

// The comparisons are strict: rectangles that merely share an edge do not overlap, so a label
// placed right against the avoided area counts as free.
bool overlaps(const QRectF& a, const QRectF& b)
{
    return a.right() > b.left() && b.right() > a.left() && a.bottom() > b.top() && b.bottom() > a.top();
}

// Pads but does not cut: 7 becomes "07" and 125 stays "125".
QString twoDigits(std::int64_t n)
{
    return QStringLiteral("%1").arg(n, 2, 10, QLatin1Char('0'));
}

// Y grows downwards, so yMin lies on the bottom edge: in a range of 0 to 180 on a plot 100 high,
// 45 lands 25 above the bottom. An empty or infinite range puts every value on the bottom edge.
// Values outside the range are not held back here.
double valueToY(const QRectF& plot, double value, double yMin, double yMax)
{
    const double span = yMax - yMin;
    const double ratio = span != 0 && std::isfinite(span) ? (value - yMin) / span : 0.0;
    return plot.bottom() - ratio * plot.height();
}

// Draws a bracket on the left or right edge of the plot, its ticks pointing inwards, and a text
// box beside it just above the bottom edge.
void drawRecordBoundary(QPainter& painter, const QRectF& plot, bool isStart, const QString& text)
{
    const QPen pen(kTextGrey, AppScale::w(1.5));
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    const double edge = isStart ? plot.left() : plot.right();
    const double tick = AppScale::w(8) * (isStart ? 1 : -1);
    painter.drawLine(QPointF(edge, plot.top()), QPointF(edge, plot.bottom()));
    painter.drawLine(QPointF(edge, plot.top()), QPointF(edge + tick, plot.top()));
    painter.drawLine(QPointF(edge, plot.bottom()), QPointF(edge + tick, plot.bottom()));

    const QFont font = AppTheme::font(AppScale::sp(10), QFont::Bold);
    const QFontMetricsF metrics(font);
    // The text wraps within the plot's width less the box's padding; the floor of 1 keeps the
    // measuring rectangle from turning empty on a very narrow plot.
    const double maxWidth = std::max(plot.width() - AppScale::w(10), 1.0);
    const QRectF textBounds = metrics.boundingRect(QRectF(0, 0, maxWidth, 1e6), Qt::AlignLeft | Qt::TextWordWrap, text);
    const double boxWidth = std::min(plot.width(), textBounds.width() + AppScale::w(10));
    const double boxHeight = textBounds.height() + AppScale::h(6);
    double left = isStart ? edge + AppScale::w(4) : edge - AppScale::w(4) - boxWidth;
    // The inner max keeps the upper bound from falling below the lower one, which std::clamp does
    // not allow.
    left = std::clamp(left, plot.left(), std::max(plot.left(), plot.right() - boxWidth));
    const double top = plot.bottom() - boxHeight - AppScale::h(4);
    const QRectF box(left, top, boxWidth, boxHeight);

    QColor fill = Qt::white;
    fill.setAlphaF(0.9f);
    painter.setBrush(fill);
    painter.drawRoundedRect(box, AppScale::r(5), AppScale::r(5));
    painter.setFont(font);
    painter.setPen(kTextGrey);
    painter.drawText(box, Qt::AlignCenter | Qt::TextWordWrap, text);
}

} // namespace

// A night of records puts a dozen points on every pixel column; the column's first, lowest,
// highest and last point draw the same pixels at a fraction of the stroking cost. The columns are
// those of the device: on a screen of two device pixels per logical one, a logical column holds
// two that show different values.
std::vector<QPointF> ecgThinOverviewToDeviceColumns(const std::vector<QPointF>& points, double devicePixelRatio)
{
    // An unusable ratio counts as 1, so columns are then those of logical pixels.
    const double ratio = std::isfinite(devicePixelRatio) && devicePixelRatio > 0 ? devicePixelRatio : 1.0;
    std::vector<QPointF> out;
    out.reserve(points.size());
    std::size_t i = 0;
    while (i < points.size()) {
        // With a ratio of 2, x = 10.2 and x = 10.7 fall into device columns 20 and 21 and are both
        // kept; with a ratio of 1 they share column 10.
        const double column = std::floor(points[i].x() * ratio);
        double low = points[i].y();
        double high = low;
        std::size_t j = i;
        while (j < points.size() && std::floor(points[j].x() * ratio) == column) {
            low = std::min(low, points[j].y());
            high = std::max(high, points[j].y());
            ++j;
        }
        out.push_back(points[i]);
        // A column of one or two points passes unchanged. From three on it becomes four: heights
        // 5, 9, 1, 4 become 5, 1, 9, 4. The first and last keep the joins to the neighbouring
        // columns right, and the extremes may take the first point's x since they share its
        // column.
        if (j - i > 2) {
            out.emplace_back(points[i].x(), low);
            out.emplace_back(points[i].x(), high);
        }
        if (j - i > 1) {
            out.push_back(points[j - 1]);
        }
        i = j;
    }
    return out;
}

double ecgOverviewTimeAxisReserve()
{
    // The header asks on every refresh, and a running cache build refreshes it many times a
    // second; measuring the digits' ink lays the text out, so the answer is kept per font.
    thread_local std::optional<QFont> measuredFor;
    // Only meaningful together with measuredFor, which is empty until the first call and so
    // differs from any font then.
    thread_local double inkBottom = 0;
    const QFont font = AppTheme::font(AppScale::sp(10), QFont::Bold);
    if (measuredFor != font) {
        const QFontMetricsF labels(font);
        // A label's box starts 2 h below the plot and its digits end at the baseline (the ascent
        // into the box); one pixel more keeps their antialiased foot.
        inkBottom = labels.ascent() + std::max(0.0, labels.tightBoundingRect(QStringLiteral("0123456789:")).bottom());
        measuredFor = font;
    }
    // Only the font's part is stored; the scaled distances are worked out on each call. The 2 h
    // here match the offset at which paintEcgOverview() places the time labels, so the two have to
    // change together.
    return std::max(AppScale::h(10), AppScale::h(2) + inkBottom + 1);
}

// Each entry holds name, unit and default Y range. The entries are static, so the returned
// reference stays valid.
const EcgOverviewMetricSpec& ecgOverviewMetricSpec(EcgOverviewMetric metric)
{
    static const EcgOverviewMetricSpec hr{QStringLiteral("HR"), QStringLiteral("bpm"), 0, 180};
    static const EcgOverviewMetricSpec resp{QStringLiteral("RESP"), QStringLiteral("rpm"), 0, 40};
    static const EcgOverviewMetricSpec motion{QStringLiteral("体动"), QString(), 0, 300};
    // Bed status is drawn at 0 and 1; half a unit beyond each keeps the line off the plot's edges.
    static const EcgOverviewMetricSpec onbed{QStringLiteral("在/离床"), QString(), -0.5, 1.5};
    switch (metric) {
    case EcgOverviewMetric::hr:
        return hr;
    case EcgOverviewMetric::resp:
        return resp;
    case EcgOverviewMetric::motion:
        return motion;
    case EcgOverviewMetric::onbed:
        return onbed;
    }
    return hr;
}

const std::vector<EcgOverviewMetric>& ecgOverviewMetrics()
{
    static const std::vector<EcgOverviewMetric> all{
        EcgOverviewMetric::hr, EcgOverviewMetric::resp, EcgOverviewMetric::motion, EcgOverviewMetric::onbed};
    return all;
}

// Rounds up to 1, 2, 3, 5, 6, 8 or 10 times a power of ten, so the step is not smaller than x. For
// 23 the power is 10, and 2.3 goes up to 3, giving 30; 700 gives 800. Anything up to 1, and
// anything not finite, gives 1.
double niceOverviewTickStep(double x)
{
    if (!std::isfinite(x) || x <= 1) {
        return 1;
    }
    const double p = std::pow(10.0, std::floor(std::log10(x)));
    for (const double f : {1.0, 2.0, 3.0, 5.0, 6.0, 8.0, 10.0}) {
        if (x / p <= f) {
            return f * p;
        }
    }
    // Reached only if rounding in the logarithm leaves x / p slightly above 10.
    return 10 * p;
}

// Six equal steps make up the axis: 331 / 6 is about 55.2, which rounds up to 60, so the maximum
// is 360.
double niceOverviewAxisMax(double x)
{
    if (!std::isfinite(x) || x <= 0) {
        return 6;
    }
    return niceOverviewTickStep(x / 6) * 6;
}

// Only motion fits its range to the values; the other metrics keep their defaults whatever the
// series holds. A largest motion value of 250 gets a tenth of headroom, 275, and the nice maximum
// above that is 300.
std::pair<double, double> ecgResolveOverviewYAxisRange(EcgOverviewMetric metric, const std::vector<double>& values)
{
    const EcgOverviewMetricSpec& spec = ecgOverviewMetricSpec(metric);
    if (metric != EcgOverviewMetric::motion) {
        return {spec.defaultYMin, spec.defaultYMax};
    }
    std::optional<double> largest;
    for (const double v : values) {
        if (std::isfinite(v)) {
            // Negative values count as 0, since the axis starts there; values that are not finite
            // are skipped.
            const double raised = std::max(v, 0.0);
            largest = largest ? std::max(*largest, raised) : raised;
        }
    }
    if (!largest) {
        return {spec.defaultYMin, spec.defaultYMax};
    }
    // A series of nothing but zeros still gets an axis of 0 to 6 rather than an empty range.
    const double raw = *largest > 0 ? *largest * 1.1 : 6;
    return {0, std::max(6.0, niceOverviewAxisMax(raw))};
}

// The axis labels take their width on the left, inside the side padding. A layout of 800 by 120
// with padding 10, label width 40, top 8 and bottom 20 gives a plot at (50, 8) of 740 by 92. Both
// sides stay at least 1, so later divisions by them hold up in a layout too small for a chart.
QRectF ecgResolveOverviewPlotRect(
    QSizeF layoutSize, double bottomReserve, double sidePadding, double topPadding, double axisLabelWidth)
{
    const double width = std::clamp(layoutSize.width() - 2 * sidePadding - axisLabelWidth, 1.0, 1e9);
    const double height = std::clamp(layoutSize.height() - topPadding - bottomReserve, 1.0, 1e9);
    return {sidePadding + axisLabelWidth, topPadding, width, height};
}

double ecgMapOverviewTimeToDx(const QRectF& plot, double start, double end, double t)
{
    return ecgMapTimeToPixel(t, start, end - start, plot.left(), plot.width());
}

double ecgMapOverviewPointerDxToTime(const QRectF& plot, double start, double end, double x)
{
    // A pointer beyond the plot, as happens in a drag, counts as being on the nearer edge.
    const double clamped = std::clamp(x, plot.left(), plot.right());
    return ecgMapPixelToTime(clamped, plot.left(), plot.width(), start, end - start);
}

// Decides both what is drawn and what the cursor may read. A heart rate of 0 counts as no reading,
// while 0 is an ordinary value for motion and bed status.
bool ecgOverviewValueIsDrawable(EcgOverviewMetric metric, double value)
{
    if (!std::isfinite(value)) {
        return false;
    }
    switch (metric) {
    case EcgOverviewMetric::hr:
        return value > 0;
    case EcgOverviewMetric::resp:
        return isValidRecordedRespValue(value);
    case EcgOverviewMetric::motion:
    case EcgOverviewMetric::onbed:
        return true;
    }
    return false;
}

// Takes the median step, so a few long gaps do not distort it: times 0, 10, 20, 80 have steps 10,
// 10, 60 and give 10. With an even number of steps it is the upper of the two middle ones. Without
// a usable step the answer is 10.
double ecgOverviewTypicalPointIntervalSec(const std::vector<double>& times)
{
    std::vector<double> steps;
    std::optional<double> previous;
    for (const double t : times) {
        if (!std::isfinite(t)) {
            continue;
        }
        if (previous) {
            const double d = t - *previous;
            // Repeated and backward times add no step, yet the next step is still measured from
            // them.
            if (std::isfinite(d) && d > 0) {
                steps.push_back(d);
            }
        }
        previous = t;
    }
    if (steps.empty()) {
        return 10;
    }
    const std::size_t middle = steps.size() / 2;
    // Partial sorting is enough to put the median in place; it reorders only the local list of
    // steps.
    std::nth_element(steps.begin(), steps.begin() + static_cast<std::ptrdiff_t>(middle), steps.end());
    return steps[middle];
}

// One and a half steps leave room for some jitter: a step of 10 s allows 15 s and a step of 2 s
// allows 3 s. The bounds hold it to 1 s for dense series and to 15 s for sparse ones.
double ecgOverviewNearestPointMaxDistanceSec(const std::vector<double>& times)
{
    return std::clamp(1.5 * ecgOverviewTypicalPointIntervalSec(times), 1.0, 15.0);
}

// Splits a series into runs of indices, in order, that can be drawn without a break. A point
// outside the window or not drawable ends a run, and so does a step that is too long. The segments
// hold indices, not values, so they only make sense with the lists they were built from. Lists of
// different lengths give no segments.
std::vector<EcgOverviewSegment> ecgBuildDrawableOverviewSegments(EcgOverviewMetric metric,
                                                                 const std::vector<double>& times,
                                                                 const std::vector<double>& values,
                                                                 double start,
                                                                 double end)
{
    std::vector<EcgOverviewSegment> segments;
    if (times.size() != values.size() || !windowIsValid(start, end)) {
        return segments;
    }
    // With points 10 s apart the limit is 2 * 15 = 30 s, so a step of 31 s starts a new segment.
    // Bed status has no limit: its last state holds until the next entry, however late that comes.
    const double gapLimit =
        metric == EcgOverviewMetric::onbed ? kInfinity : 2 * ecgOverviewNearestPointMaxDistanceSec(times);
    EcgOverviewSegment current;
    for (std::size_t i = 0; i < times.size(); ++i) {
        const double t = times[i];
        const bool drawable =
            std::isfinite(t) && t >= start && t <= end && ecgOverviewValueIsDrawable(metric, values[i]);
        if (!drawable) {
            if (!current.empty()) {
                segments.push_back(std::move(current));
                // A vector that was moved from has no promised content, so it is set to empty
                // before it is filled again.
                current = {};
            }
            continue;
        }
        if (!current.empty() && t - times[current.back()] > gapLimit) {
            segments.push_back(std::move(current));
            current = {};
        }
        current.push_back(i);
    }
    // The last run has no breaking point after it and is closed here.
    if (!current.empty()) {
        segments.push_back(std::move(current));
    }
    return segments;
}

// Returns what the segments leave uncovered in the window, for heart rate and respiration only.
// Segments have to come in time order. In a window of 0 to 100, segments 10 to 40 and 60 to 100
// give the ranges 0 to 10 and 40 to 60; no segments at all give the whole window.
std::vector<EcgOverviewNoDataRange> ecgBuildOverviewNoDataRanges(const std::vector<EcgOverviewSegment>& segments,
                                                                 EcgOverviewMetric metric,
                                                                 const std::vector<double>& times,
                                                                 double start,
                                                                 double end)
{
    std::vector<EcgOverviewNoDataRange> ranges;
    if ((metric != EcgOverviewMetric::hr && metric != EcgOverviewMetric::resp) || !windowIsValid(start, end)) {
        return ranges;
    }
    double cursor = start;
    for (const EcgOverviewSegment& segment : segments) {
        // A lone point draws no line, so its surroundings stay marked as having no data.
        if (segment.size() < 2 || segment.back() >= times.size()) {
            continue;
        }
        const double s = std::clamp(times[segment.front()], start, end);
        const double e = std::clamp(times[segment.back()], start, end);
        if (!std::isfinite(s) || !std::isfinite(e) || s >= e) {
            continue;
        }
        if (s > cursor) {
            ranges.push_back({cursor, s});
        }
        // The covered end moves only forward, so an overlapping segment cannot open a range twice.
        cursor = std::max(cursor, e);
    }
    if (cursor < end) {
        ranges.push_back({cursor, end});
    }
    return ranges;
}

// Finds the point a cursor at t should read. Bed status takes the latest entry at or before t,
// without a distance limit; the other metrics take the nearest drawable point on either side. The
// binary searches rely on ascending times.
std::optional<std::size_t> ecgFindNearestDrawableOverviewIndex(EcgOverviewMetric metric,
                                                               const std::vector<double>& times,
                                                               const std::vector<double>& values,
                                                               double segmentStart,
                                                               double segmentEnd,
                                                               double t,
                                                               std::optional<double> maxDistance)
{
    if (times.size() != values.size() || times.empty() || !std::isfinite(t)) {
        return std::nullopt;
    }
    const auto withinBounds = [&](std::size_t i) {
        return std::isfinite(times[i]) && times[i] >= segmentStart && times[i] <= segmentEnd;
    };
    if (metric == EcgOverviewMetric::onbed) {
        if (t < segmentStart || t > segmentEnd) {
            return std::nullopt;
        }
        // The first entry later than t; the one before it is the state in force. Among entries
        // with the same time this picks the last.
        const auto upper = std::upper_bound(times.begin(), times.end(), t);
        for (auto i = static_cast<std::ptrdiff_t>(upper - times.begin()) - 1; i >= 0; --i) {
            const auto index = static_cast<std::size_t>(i);
            if (withinBounds(index) && std::isfinite(values[index])) {
                return index;
            }
        }
        return std::nullopt;
    }

    const auto n = static_cast<std::ptrdiff_t>(times.size());
    const auto lower = std::lower_bound(times.begin(), times.end(), t);
    // The right cursor starts at the first time not before t and the left one just before it; they
    // walk outwards from there, passing over points that may not be used.
    std::ptrdiff_t right = lower - times.begin();
    std::ptrdiff_t left = right - 1;
    const auto distanceAt = [&](std::ptrdiff_t i) {
        if (i < 0 || i >= n || !std::isfinite(times[static_cast<std::size_t>(i)])) {
            return kInfinity;
        }
        return std::abs(times[static_cast<std::size_t>(i)] - t);
    };
    std::optional<std::size_t> candidate;
    double candidateDistance = kInfinity;
    while (left >= 0 || right < n) {
        const double leftDistance = distanceAt(left);
        const double rightDistance = distanceAt(right);
        // Distances grow outwards, so once neither side is nearer than the candidate, nothing
        // further can be.
        if (candidate && candidateDistance <= leftDistance && candidateDistance <= rightDistance) {
            break;
        }
        // A cursor past its end of the list cannot be taken, or the walk would never end.
        const bool takeLeft = right >= n || (left >= 0 && leftDistance < rightDistance);
        // On equal distances the right side goes first: for times 0, 10, 20 and t = 15 the point
        // at 20 is found, and the one at 10 is no nearer, so it stays.
        const std::ptrdiff_t index = takeLeft ? left : right;
        const double distance = takeLeft ? leftDistance : rightDistance;
        const auto i = static_cast<std::size_t>(index);
        if (withinBounds(i) && ecgOverviewValueIsDrawable(metric, values[i])) {
            candidate = i;
            candidateDistance = distance;
        }
        if (takeLeft) {
            --left;
        } else {
            ++right;
        }
    }
    // Without a limit from the caller the median step is worked out anew on this call, over the
    // whole list; paintEcgOverview() passes the stored one instead.
    if (candidate && candidateDistance <= (maxDistance ? *maxDistance : ecgOverviewNearestPointMaxDistanceSec(times))) {
        return candidate;
    }
    return std::nullopt;
}

// Reads a value only where a line is drawn: t has to lie within a segment of at least two points,
// so a cursor in a gap gets nothing even if a point is close by. The search is then confined to
// that segment's time span.
std::optional<std::size_t> ecgFindDrawableOverviewIndexAtTime(const std::vector<EcgOverviewSegment>& segments,
                                                              EcgOverviewMetric metric,
                                                              const std::vector<double>& times,
                                                              const std::vector<double>& values,
                                                              double t,
                                                              std::optional<double> maxDistance)
{
    if (times.size() != values.size() || !std::isfinite(t)) {
        return std::nullopt;
    }
    for (const EcgOverviewSegment& segment : segments) {
        if (segment.size() < 2 || segment.front() >= times.size() || segment.back() >= times.size()) {
            continue;
        }
        const double first = times[segment.front()];
        const double last = times[segment.back()];
        if (!std::isfinite(first) || !std::isfinite(last)) {
            continue;
        }
        if (first <= t && t <= last) {
            // The first segment that contains t settles the answer, also when nothing in it is
            // near enough.
            return ecgFindNearestDrawableOverviewIndex(metric, times, values, first, last, t, maxDistance);
        }
    }
    return std::nullopt;
}

// Places the selection's label in the plot, off the avoided rectangle where there is room. First
// choice is centred on the anchor near the top; then come below, above, left and right of the
// avoided area, in that order.
QRectF ecgResolveOverviewSelectionLabelRect(
    const QRectF& avoid, QSizeF labelSize, const QRectF& plot, double gap, double anchorX, double topInset)
{
    // The label is cut down to the plot's size if it is larger, and is at least 1 by 1.
    const double w = std::clamp(labelSize.width(), 1.0, std::max(1.0, plot.width()));
    const double h = std::clamp(labelSize.height(), 1.0, std::max(1.0, plot.height()));
    // std::clamp needs lo <= hi; a label as wide as the plot pins to its left edge
    const auto clampTo = [](double v, double lo, double hi) { return std::max(lo, std::min(v, hi)); };

    const double firstLeft = clampTo(anchorX - w / 2, plot.left(), plot.right() - w);
    const double firstTop = clampTo(plot.top() + topInset, plot.top(), plot.bottom() - h);
    const QRectF first(firstLeft, firstTop, w, h);
    if (!overlaps(first, avoid)) {
        return first;
    }

    double secondTop = firstTop;
    double secondLeft = firstLeft;
    // Moving down or up keeps the horizontal place, so the label stays at its cursor line. For an
    // avoided area ending at 40, a gap of 4, a height of 22 and a plot ending at 100, 66 fits and
    // the top becomes 44.
    if (avoid.bottom() + gap + h <= plot.bottom()) {
        secondTop = avoid.bottom() + gap;
    } else if (avoid.top() - gap - h >= plot.top()) {
        secondTop = avoid.top() - gap - h;
    } else if (avoid.left() - gap - w >= plot.left()) {
        secondLeft = avoid.left() - gap - w;
    } else if (avoid.right() + gap + w <= plot.right()) {
        secondLeft = avoid.right() + gap;
    }
    // If no side had room this is still the first rectangle. The overlap is then accepted, as the
    // label is not allowed to leave the plot.
    const QRectF second(secondLeft, secondTop, w, h);
    if (!overlaps(second, avoid)) {
        return second;
    }
    const double besideLeft = avoid.left() - gap - w;
    return {besideLeft >= plot.left() ? besideLeft : secondLeft, secondTop, w, h};
}

QString ecgFormatOverviewBoundaryElapsedTime(double seconds)
{
    // Negative and non-finite lengths are shown as 00:00.
    const double input = std::isfinite(seconds) && seconds >= 0 ? seconds : 0.0;
    // Rounded before it is split, so 59.6 s becomes 01:00 and not 00:60. Hours appear only when
    // there are any: 3725 s gives 01:02:05.
    const auto s = static_cast<std::int64_t>(std::round(input));
    const std::int64_t hours = s / 3600;
    const std::int64_t minutes = (s % 3600) / 60;
    const std::int64_t secs = s % 60;
    if (hours == 0) {
        return twoDigits(minutes) + QLatin1Char(':') + twoDigits(secs);
    }
    return twoDigits(hours) + QLatin1Char(':') + twoDigits(minutes) + QLatin1Char(':') + twoDigits(secs);
}

// Minutes run on past 60 instead of turning into hours: 3725 s after the start reads 62:05.
// Seconds are cut off, not rounded, and a centre outside the record counts as its nearer end.
QString ecgFormatOverviewSelectionElapsed(double centerTs, double start, double end)
{
    double d = centerTs - start;
    d = std::isfinite(d) ? std::clamp(d, 0.0, std::max(0.0, end - start)) : 0.0;
    const auto minutes = static_cast<std::int64_t>(std::trunc(d / 60));
    const auto secs = static_cast<std::int64_t>(std::trunc(std::fmod(d, 60)));
    return twoDigits(minutes) + QLatin1Char(':') + twoDigits(secs);
}

namespace {

// The curve of one series on one plot, with its gaps: it changes only with the series, the
// timeline, the plot and its Y range, while a drag across the header repaints it for every move
// of the selection.
struct OverviewCurve
{
    // Held weakly: a list freed and another made at its address is not taken for it.
    std::weak_ptr<const std::vector<double>> times;
    std::weak_ptr<const std::vector<double>> values;
    // The plain addresses are compared but not followed; they tell a list that was absent from one
    // that has been freed since.
    const std::vector<double>* timesSeen = nullptr;
    const std::vector<double>* valuesSeen = nullptr;
    bool filled = false;
    EcgOverviewMetric metric = EcgOverviewMetric::hr;
    double start = 0;
    double end = 0;
    double plotX = 0;
    double plotY = 0;
    double plotWidth = 0;
    double plotHeight = 0;
    double yMin = 0;
    double yMax = 0;
    // The device pixel ratio decides the thinning, so a move to a screen with another ratio has to
    // rebuild the curve.
    double ratio = 0;

    // Indices into the lists the curve was built from; usable only while those are the lists being
    // painted.
    std::vector<EcgOverviewSegment> segments;
    std::vector<EcgOverviewNoDataRange> ranges;
    std::vector<std::vector<QPointF>> lines; // each piece's points, in order
    std::optional<double> nearestMaxDistance;

    // The nearest-point distance asks for the median step of the whole list: worked out once.
    double maxDistance()
    {
        // Filled at the first request, so a chart painted without a selection does not pay for it.
        // A list that is gone counts as empty and gives 15 s, from the default step of 10 s.
        if (!nearestMaxDistance) {
            const std::shared_ptr<const std::vector<double>> list = times.lock();
            static const std::vector<double> none;
            nearestMaxDistance = ecgOverviewNearestPointMaxDistanceSec(list ? *list : none);
        }
        return *nearestMaxDistance;
    }
};

// A freed list and a list that was null both lock to null, so the address seen at the time has to
// match as well.
bool sameList(const std::weak_ptr<const std::vector<double>>& held,
              const std::vector<double>* seen,
              const EcgOverviewSeriesList& list)
{
    return seen == list.get() && held.lock() == list;
}

// Returns the stored curve when everything it depends on is unchanged and rebuilds it otherwise.
// Both timeline ends have to be set, as they are read unchecked. The reference stays good until
// the next call on this thread, which may overwrite the curve.
OverviewCurve& overviewCurveFor(const EcgOverviewPainterInputs& in, double ratio)
{
    // One header shows at a time, so one stored curve serves.
    thread_local OverviewCurve curve;
    const QRectF& plot = in.plot;
    const double start = *in.timelineStart;
    const double end = *in.timelineEnd;
    // The selection, the avoided area and the unit are left out of the comparison, since nothing
    // stored depends on them. Any new input that shapes the curve has to be added here and stored
    // below, or an outdated curve is shown.
    if (curve.filled && sameList(curve.times, curve.timesSeen, in.times)
        && sameList(curve.values, curve.valuesSeen, in.values) && curve.metric == in.metric && curve.start == start
        && curve.end == end && curve.plotX == plot.x() && curve.plotY == plot.y() && curve.plotWidth == plot.width()
        && curve.plotHeight == plot.height() && curve.yMin == in.yMin && curve.yMax == in.yMax
        && curve.ratio == ratio) {
        return curve;
    }
    // Replaced as a whole, so the distance worked out for the former list is dropped too.
    curve = OverviewCurve{};
    curve.times = in.times;
    curve.values = in.values;
    curve.timesSeen = in.times.get();
    curve.valuesSeen = in.values.get();
    curve.metric = in.metric;
    curve.start = start;
    curve.end = end;
    curve.plotX = plot.x();
    curve.plotY = plot.y();
    curve.plotWidth = plot.width();
    curve.plotHeight = plot.height();
    curve.yMin = in.yMin;
    curve.yMax = in.yMax;
    curve.ratio = ratio;
    curve.filled = true;

    static const std::vector<double> none;
    const std::vector<double>& times = in.times ? *in.times : none;
    const std::vector<double>& values = in.values ? *in.values : none;
    // Lists of different lengths, or of fewer than two points, leave the segments empty; for heart
    // rate and respiration the whole timeline then becomes one no-data range.
    if (times.size() == values.size() && times.size() > 1) {
        curve.segments = ecgBuildDrawableOverviewSegments(in.metric, times, values, start, end);
    }
    curve.ranges = ecgBuildOverviewNoDataRanges(curve.segments, in.metric, times, start, end);

    const bool onBed = in.metric == EcgOverviewMetric::onbed;
    for (const EcgOverviewSegment& segment : curve.segments) {
        if (segment.size() < 2) {
            continue;
        }
        std::vector<QPointF> points;
        points.reserve(segment.size());
        for (const std::size_t i : segment) {
            const double x = std::clamp(ecgMapOverviewTimeToDx(plot, start, end, times[i]), plot.left(), plot.right());
            // A value beyond the axis is drawn on its edge: a heart rate of 200 lies on the line
            // of 180.
            const double v = std::clamp(values[i], in.yMin, in.yMax);
            points.emplace_back(x, std::clamp(valueToY(plot, v, in.yMin, in.yMax), plot.top(), plot.bottom()));
        }
        // Bed status keeps all its points. Thinning puts a column's lowest value before its
        // highest, whatever their real order, and the steps below depend on that order.
        if (!onBed) {
            points = ecgThinOverviewToDeviceColumns(points, ratio);
        }
        std::vector<QPointF> line;
        line.reserve(onBed ? 2 * points.size() : points.size());
        line.push_back(points.front());
        for (std::size_t k = 1; k < points.size(); ++k) {
            // A status is drawn as steps: level to the new time at the old value, then straight up
            // or down. Points (0, a) and (10, b) become (0, a), (10, a), (10, b), so n points make
            // 2n - 1.
            if (onBed) {
                line.emplace_back(points[k].x(), points[k - 1].y());
            }
            line.push_back(points[k]);
        }
        curve.lines.push_back(std::move(line));
    }
    return curve;
}

// The width is kept with the text so that painting can centre the label without measuring it
// again.
struct OverviewTimeLabel
{
    QString text;
    double width = 0;
};

// "HH:mm" of every whole 10 minutes of the timeline: each asks the time zone, and a night has 144.
// Kept while the timeline, the label font and the zone's offsets at both ends stay.
const std::vector<OverviewTimeLabel>& overviewTimeLabelsFor(double firstGrid, double end, const QFontMetricsF& metrics)
{
    struct Stored
    {
        bool filled = false;
        double firstGrid = 0;
        double end = 0;
        QFont font;
        int offsetAtStart = 0;
        int offsetAtEnd = 0;
        std::vector<OverviewTimeLabel> labels;
    };

    thread_local Stored stored;
    const auto localAt = [](double t) {
        return QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(t * 1000)).toLocalTime();
    };
    // The offsets stand in for the time zone in the key: when the zone changes, so normally do
    // they, and the texts are made anew.
    const int offsetAtStart = localAt(firstGrid).offsetFromUtc();
    const int offsetAtEnd = localAt(end).offsetFromUtc();
    // The widths come from `metrics`, which is of this font; the font stands for them in the key.
    const QFont font = AppTheme::font(AppScale::sp(10), QFont::Bold);
    if (stored.filled && stored.firstGrid == firstGrid && stored.end == end && stored.font == font
        && stored.offsetAtStart == offsetAtStart && stored.offsetAtEnd == offsetAtEnd) {
        return stored.labels;
    }
    stored = Stored{};
    // Runs over the same start, end and step as the loop that paints the labels, so entry k
    // belongs to grid line k.
    for (double t = firstGrid; t < end; t += kGridStepSec) {
        QString text = localAt(t).toString(QStringLiteral("HH:mm"));
        const double width = metrics.horizontalAdvance(text);
        stored.labels.push_back({std::move(text), width});
    }
    stored.filled = true;
    stored.firstGrid = firstGrid;
    stored.end = end;
    stored.font = font;
    stored.offsetAtStart = offsetAtStart;
    stored.offsetAtEnd = offsetAtEnd;
    return stored.labels;
}

// The grid's dashes are 4 w long with gaps of 3 w.
double dashLength()
{
    // The floor, here and for the gap, makes each round of appendDashes() advance by at least 1
    // however small the scale gets.
    return std::max(AppScale::w(4), 0.5);
}

double dashGap()
{
    return std::max(AppScale::w(3), 0.5);
}

// Dashes from `from`; the last dash is cut at `to`.
void appendDashes(std::vector<QLineF>& lines, QPointF from, QPointF to)
{
    const QPointF d = to - from;
    const double length = std::hypot(d.x(), d.y());
    // Written as a negation so that a NaN length is turned away too; the direction below divides
    // by the length.
    if (!(length > 0.1)) {
        return;
    }
    const double dash = dashLength();
    const double gap = dashGap();
    const QPointF unit = d / length;
    // A line of 10 with dashes of 4 and gaps of 3 gives 0 to 4 and 7 to 10.
    for (double at = 0; at < length; at += dash + gap) {
        const double stop = std::min(at + dash, length);
        lines.emplace_back(from + unit * at, from + unit * stop);
    }
}

// On a screen scaled above 100 % the pen is wider than a device pixel, and Qt strokes each line
// through its outline stroker. What it makes of a level or upright line under a solid square-capped
// pen is the rectangle around it, half the pen's width beyond its ends: those are filled instead,
// each on its own as each line was. False (nothing drawn) when that does not hold.
bool overviewGridRectsEnabled = true;

bool drawAxisLinesAsRects(QPainter& painter, const std::vector<QLineF>& lines)
{
    if (!overviewGridRectsEnabled) {
        return false;
    }
    const QPen pen = painter.pen();
    const QTransform device = painter.deviceTransform();
    const double width = pen.widthF();
    // The rectangle matches the stroke only for a plain solid pen under an unrotated scale that is
    // equal on both axes and makes the pen wider than one device pixel. Anything else is left to
    // the ordinary stroking.
    if (pen.isCosmetic() || pen.style() != Qt::SolidLine || pen.capStyle() != Qt::SquareCap
        || pen.brush().style() != Qt::SolidPattern || device.type() > QTransform::TxScale || !(device.m11() > 0)
        || device.m11() != device.m22() || !(width * device.m11() > 1) || !std::isfinite(width * device.m11())) {
        return false;
    }
    std::vector<QRectF> rects;
    rects.reserve(lines.size());
    const double h = width / 2;
    for (const QLineF& line : lines) {
        // One slanted line turns down the whole batch. This happens before anything is painted, so
        // the caller can still draw all the lines itself without doubling any.
        if (line.y1() != line.y2() && line.x1() != line.x2()) {
            return false;
        }
        // Normalized, because a line may run leftwards or upwards. A line from (0, 5) to (4, 5)
        // with a pen of 2 fills the area from (-1, 4) to (5, 6).
        const QRectF box = QRectF(line.p1(), line.p2()).normalized();
        rects.push_back(box.adjusted(-h, -h, h, h));
    }
    // Pen and brush are put back afterwards, as the caller goes on drawing with its own.
    painter.save();
    painter.setPen(Qt::NoPen);
    painter.setBrush(pen.brush());
    painter.drawRects(rects.data(), static_cast<int>(rects.size()));
    painter.restore();
    return true;
}

// Draws each line on its own, as one drawLine call each would. The raster engine draws a pen of
// at most one device pixel line by line even when handed many at once, which spares it the setup
// of every call; a wider pen it would stroke as one shape, so those go one by one.
void drawSeparateLines(QPainter& painter, const std::vector<QLineF>& lines)
{
    const QPaintEngine* engine = painter.paintEngine();
    if (engine != nullptr && engine->type() == QPaintEngine::Raster && drawAxisLinesAsRects(painter, lines)) {
        return;
    }
    // The batch call is kept to the raster engine, a transform that at most shifts, and a pen of
    // at most 1.
    const bool oneByOne = engine == nullptr || engine->type() != QPaintEngine::Raster
                          || painter.deviceTransform().type() > QTransform::TxTranslate
                          || !(painter.pen().widthF() <= 1.0);
    if (oneByOne) {
        for (const QLineF& line : lines) {
            painter.drawLine(line);
        }
        return;
    }
    painter.drawLines(lines.data(), static_cast<int>(lines.size()));
}

} // namespace

// The switch is shared by all charts of the process and takes effect at the next paint. When off,
// wide grid lines are stroked with the pen.
void ecgSetOverviewGridRectsEnabled(bool enabled)
{
    overviewGridRectsEnabled = enabled;
}

// Paints in layers, each over the one before: plot and Y axis, no-data areas, grid, curve, record
// boundaries, selection with its label, and time axis. The order decides what stays visible, so
// the selection's label lies on top of the curve.
void paintEcgOverview(QPainter& painter, const EcgOverviewPainterInputs& in)
{
    const QRectF plot = in.plot;
    painter.setRenderHint(QPainter::Antialiasing);

    // Plot, frame, Y axis.
    const QPen framePen(kFrameGrey, AppScale::w(1));
    painter.fillRect(plot, Qt::white);
    painter.setPen(framePen);
    painter.setBrush(Qt::NoBrush);
    strokeHairlineFrame(painter, plot);
    painter.drawLine(plot.topLeft(), plot.bottomLeft());

    const bool onBed = in.metric == EcgOverviewMetric::onbed;
    const std::vector<double> ticks = ecgOverviewYAxisTicks(onBed, in.yMax, in.yMin);
    const QFont tickFont = AppTheme::font(AppScale::sp(11), QFont::Bold);
    const QFontMetricsF tickMetrics(tickFont);
    painter.setFont(tickFont);
    for (const double v : ticks) {
        const double y = valueToY(plot, v, in.yMin, in.yMax);
        painter.setPen(framePen);
        painter.drawLine(QPointF(plot.left() - AppScale::w(2), y), QPointF(plot.left(), y));
        // Whole numbers from 10 up and one decimal below: 180 reads "180" and 6 reads "6.0".
        const QString label =
            onBed ? formatBedStatus(QString(), v) : QString::number(v, 'f', std::abs(v) >= 10 ? 0 : 1);
        const double width = tickMetrics.horizontalAdvance(label);
        const double height = tickMetrics.height();
        const double left = std::max(0.0, std::min(plot.left() - AppScale::w(2) - width, plot.left() - AppScale::w(1)));
        // The labels of the highest and lowest tick are pushed inwards so they stay within the
        // plot's height.
        const double top = std::max(plot.top(), std::min(y - height / 2, plot.bottom() - height));
        painter.setPen(kTextGrey);
        painter.drawText(QRectF(left, top, width, height), Qt::AlignLeft | Qt::AlignVCenter, label);
    }

    // Without a usable timeline the chart ends here, with frame and Y axis but no data. A NaN at
    // either end also fails the comparison.
    if (!in.timelineStart || !in.timelineEnd || !(*in.timelineEnd > *in.timelineStart)) {
        return;
    }
    const double start = *in.timelineStart;
    const double end = *in.timelineEnd;
    static const std::vector<double> none;
    const std::vector<double>& times = in.times ? *in.times : none;
    const std::vector<double>& values = in.values ? *in.values : none;
    const auto xOf = [&](double t) { return ecgMapOverviewTimeToDx(plot, start, end, t); };

    // Taken from the device being painted, so an image with its own ratio is thinned for its own
    // pixels.
    const double ratio = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
    // Not const, because maxDistance() fills its value at the first request.
    OverviewCurve& curve = overviewCurveFor(in, ratio);
    const std::vector<EcgOverviewSegment>& segments = curve.segments;
    const std::vector<EcgOverviewNoDataRange>& ranges = curve.ranges;

    painter.save();
    const double inset = AppScale::w(1);
    // Clipped a little inside the plot so the fill does not cover the frame. The clip ends with
    // the restore, and the grid and curve are drawn without it.
    painter.setClipRect(plot.adjusted(inset, inset, -inset, -inset));
    for (const EcgOverviewNoDataRange& range : ranges) {
        const double x0 = xOf(range.startTs);
        const double x1 = xOf(range.endTs);
        painter.fillRect(QRectF(QPointF(x0, plot.top()), QPointF(x1, plot.bottom())), kNoDataFill);
    }
    painter.restore();

    // Grid: each Y tick across, each whole 10 minutes of unix time down.
    painter.setPen(QPen(kGridColor, AppScale::w(1)));
    std::vector<QLineF> dashes;
    // The dashes are built as single lines only when the hairline routine declines; the list is
    // then reused from call to call.
    const auto drawDashes = [&](QPointF from, QPointF to) {
        if (!strokeHairlineDashes(painter, from, to, dashLength(), dashGap())) {
            dashes.clear();
            appendDashes(dashes, from, to);
            drawSeparateLines(painter, dashes);
        }
    };
    for (const double v : ticks) {
        const double y = valueToY(plot, v, in.yMin, in.yMax);
        drawDashes(QPointF(plot.left(), y), QPointF(plot.right(), y));
    }
    // A start of 1000 gives ceil(1000 / 600) * 600 = 1200. A start on a whole step gets a line on
    // the left edge itself.
    const double firstGrid = std::ceil(start / kGridStepSec) * kGridStepSec;
    for (double t = firstGrid; t < end; t += kGridStepSec) {
        const double x = xOf(t);
        drawDashes(QPointF(x, plot.top()), QPointF(x, plot.bottom()));
    }

    // The curve. Its pieces are stroked column by column; a piece that cannot be (a pen thinner
    // than a device pixel among them) is stroked as a line through its points.
    std::vector<std::size_t> asLines;
    for (std::size_t k = 0; k < curve.lines.size(); ++k) {
        const std::vector<QPointF>& line = curve.lines[k];
        if (!strokeTraceByColumns(painter, line.data(), static_cast<int>(line.size()), kLineColor, AppScale::w(1))) {
            asLines.push_back(k);
        }
    }
    if (!asLines.empty()) {
        strokeThinLines(painter, QPen(kLineColor, AppScale::w(1)), [&] {
            for (const std::size_t k : asLines) {
                painter.drawPolyline(curve.lines[k].data(), static_cast<int>(curve.lines[k].size()));
            }
        });
    }

    // The same two metrics that have no-data ranges also get the marks for the record's start and
    // end; the start reads 00:00.
    if (in.metric == EcgOverviewMetric::hr || in.metric == EcgOverviewMetric::resp) {
        drawRecordBoundary(painter, plot, true, QStringLiteral("开始  ") + ecgFormatOverviewBoundaryElapsedTime(0));
        drawRecordBoundary(
            painter, plot, false, QStringLiteral("结束  ") + ecgFormatOverviewBoundaryElapsedTime(end - start));
    }

    if (in.selection) {
        // The selection is shown by its centre, held within the plot, and the value beside it is
        // read at that same time.
        const double centre = in.selection->centerTs();
        const double x = std::clamp(xOf(centre), plot.left(), plot.right());
        painter.setPen(QPen(kLineColor, AppScale::w(1)));
        painter.drawLine(QPointF(x, plot.top()), QPointF(x, plot.bottom()));

        std::optional<std::size_t> index;
        if (!times.empty() && times.size() == values.size()) {
            index = ecgFindDrawableOverviewIndexAtTime(segments, in.metric, times, values, centre, curve.maxDistance());
        }
        // Without a drawable point near the centre a dash stands for the value, so the elapsed
        // time is still shown.
        const QString valueText =
            index ? ecgFormatOverviewValueLabel(onBed, in.unit, values[*index])
                  : (in.metric == EcgOverviewMetric::resp ? QStringLiteral("-") : QStringLiteral("--"));
        const QString text = ecgFormatOverviewSelectionElapsed(centre, start, end) + QStringLiteral("  ") + valueText;
        const QFont labelFont = AppTheme::font(AppScale::sp(14), QFont::Bold);
        const QFontMetricsF labelMetrics(labelFont);
        const double boxWidth =
            std::clamp(labelMetrics.horizontalAdvance(text) + AppScale::w(14), AppScale::w(60), AppScale::w(180));
        const QRectF box = ecgResolveOverviewSelectionLabelRect(
            in.avoid, QSizeF(boxWidth, AppScale::h(22)), plot, AppScale::h(4), x, AppScale::h(4));
        painter.setPen(Qt::NoPen);
        painter.setBrush(kLabelFill);
        painter.drawRoundedRect(box, AppScale::r(3), AppScale::r(3));
        painter.setFont(labelFont);
        painter.setPen(Qt::white);
        painter.drawText(box, Qt::AlignCenter, text);
    }

    // Time axis: local clock time at each whole 10 minutes.
    const QFont timeFont = AppTheme::font(AppScale::sp(10), QFont::Bold);
    const QFontMetricsF timeMetrics(timeFont);
    painter.setFont(timeFont);
    const std::vector<OverviewTimeLabel>& labels = overviewTimeLabelsFor(firstGrid, end, timeMetrics);
    std::size_t at = 0;
    // The label count is checked as well, so the index cannot run past the stored list.
    for (double t = firstGrid; t < end && at < labels.size(); t += kGridStepSec, ++at) {
        const double x = xOf(t);
        painter.setPen(framePen);
        painter.drawLine(QPointF(x, plot.bottom()), QPointF(x, plot.bottom() + AppScale::h(3)));
        const OverviewTimeLabel& label = labels[at];
        painter.setPen(kTextGrey);
        painter.drawText(QRectF(x - label.width / 2, plot.bottom() + AppScale::h(2), label.width, timeMetrics.height()),
                         Qt::AlignCenter,
                         label.text);
    }
}

EcgOverviewChart::EcgOverviewChart(QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("ecgOverviewChart"));
    // The paint covers the plot and its labels, not the whole widget, so Qt has to go on clearing
    // the background first.
    setAttribute(Qt::WA_OpaquePaintEvent, false);
}

void EcgOverviewChart::setInputs(EcgOverviewPainterInputs inputs)
{
    // Equal inputs ask for no repaint. The counter counts requests, not paints, since Qt may merge
    // several updates into one.
    if (inputs == m_inputs) {
        return;
    }
    m_inputs = std::move(inputs);
    ++m_repaintRequests;
    update();
}

void EcgOverviewChart::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    paintEcgOverview(painter, m_inputs);
}

void EcgOverviewChart::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton) {
        QWidget::mousePressEvent(event);
        return;
    }
    event->accept();
    // The x is in widget coordinates, the same ones the plot rectangle uses;
    // ecgMapOverviewPointerDxToTime() can turn it into a time.
    emit pointerPressed(event->position().x());
}

void EcgOverviewChart::mouseMoveEvent(QMouseEvent* event)
{
    // A move event names no button of its own, so the held buttons are asked. While the button is
    // held Qt keeps sending moves from outside the widget, so x may be negative or beyond its
    // width.
    if (!event->buttons().testFlag(Qt::LeftButton)) {
        QWidget::mouseMoveEvent(event);
        return;
    }
    event->accept();
    emit pointerDragged(event->position().x());
}

} // namespace qv
