/*
 * Converts between time and horizontal pixels, prepares value labels and ticks for an overview
 * axis, and computes where a wheel step moves a time selection. The functions keep no state.
 * Unusable spans, widths or selections give fallback results instead of errors, with a null
 * selection meaning no change.
 */
#include "ecg_axis_mapper.h"

#include <algorithm>
#include <cmath>

namespace qv {

// With startTs 100, spanSec 10, left 20 and width 200, a time of 105 maps to 120, and 130 is
// clamped to 220.
double ecgMapTimeToPixel(double ts, double startTs, double spanSec, double left, double width)
{
    const double span = std::isfinite(spanSec) && spanSec > 1e-9 ? spanSec : 1.0;
    const double w = std::isfinite(width) && width > 0 ? width : 0.0;
    const double ratio = (ts - startTs) / span;
    // NaN compares false both ways: a time that is not a number lands on the left edge
    const double clamped = std::isnan(ratio) ? 0.0 : std::clamp(ratio, 0.0, 1.0);
    return left + clamped * w;
}

// Width is the divisor here, so it falls back to 1, while a bad span becomes 0 and yields startTs.
double ecgMapPixelToTime(double x, double left, double width, double startTs, double spanSec)
{
    const double w = std::isfinite(width) && width > 1e-9 ? width : 1.0;
    const double span = std::isfinite(spanSec) && spanSec > 1e-9 ? spanSec : 0.0;
    const double ratio = (x - left) / w;
    const double clamped = std::isnan(ratio) ? 0.0 : std::clamp(ratio, 0.0, 1.0);
    return startTs + clamped * span;
}

QString formatBedStatus(const QString& fallback, double value)
{
    if (!std::isfinite(value)) {
        return fallback;
    }
    const double whole = std::round(value);
    if (std::abs(value - whole) > 1e-6) {
        return fallback;
    }
    if (whole == 1.0) {
        return QStringLiteral("在床");
    }
    if (whole == 0.0) {
        return QStringLiteral("离床");
    }
    return fallback;
}

QString ecgFormatOverviewValueLabel(bool onBed, const QString& unit, double value)
{
    const QString number = QString::number(value, 'f', 0);
    if (onBed) {
        return formatBedStatus(number, value);
    }
    return unit.isEmpty() ? number : number + unit;
}

std::vector<double> ecgOverviewYAxisTicks(bool onBed, double maxValue, double minValue)
{
    if (onBed) {
        return {0.0, 1.0};
    }
    // Five inner ticks at sixths of the range, without its ends: 0 to 60 gives 10, 20, 30, 40 and
    // 50.
    std::vector<double> ticks;
    ticks.reserve(5);
    for (int k = 1; k <= 5; ++k) {
        ticks.push_back(minValue + (maxValue - minValue) * k / 6.0);
    }
    return ticks;
}

EcgTimeSelectionPtr shiftEcgSelectionByCtrlWheel(const EcgTimeSelectionPtr& current,
                                                 std::optional<double> timelineStart,
                                                 std::optional<double> timelineEnd,
                                                 QPointF scrollDelta)
{
    if (!current || !timelineStart || !timelineEnd || !(*timelineEnd > *timelineStart)) {
        return nullptr;
    }
    const double dx = scrollDelta.x();
    const double dy = scrollDelta.y();
    const double delta = std::abs(dy) >= std::abs(dx) ? dy : dx;
    // The negated comparison also rejects NaN.
    if (delta == 0 || !(std::abs(delta) >= 0.01)) {
        return nullptr;
    }
    const double width = current->endTs() - current->startTs();
    if (!(width > 0)) {
        return nullptr;
    }
    const double start = *timelineStart;
    const double end = *timelineEnd;
    // This check keeps the lower clamp bound below the upper one, as std::clamp requires. A delta
    // of 120 moves a selection of width 10 by 2.5, and clamping the centre preserves the width at
    // the timeline's ends.
    if (end - start > width) {
        const double half = width / 2;
        const double moved = current->centerTs() + 0.25 * width * (delta / 120.0);
        const double center = std::clamp(moved, start + half, end - half);
        return std::make_shared<const EcgTimeSelection>(center, center - half, center + half);
    }
    // With no room to shift, the whole timeline becomes the selection.
    return std::make_shared<const EcgTimeSelection>((start + end) / 2, start, end);
}

} // namespace qv
