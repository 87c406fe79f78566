#pragma once

#include "models/ecg_time_selection.h"

#include <QPointF>
#include <QString>

#include <optional>
#include <vector>

namespace qv {

// Horizontal position of a time on an axis showing spanSec seconds from startTs across width
// pixels from left; times outside the span land on the nearer edge. A span not above 1e-9 s counts
// as 1 s, a width not above 0 as 0.
[[nodiscard]] double ecgMapTimeToPixel(double ts, double startTs, double spanSec, double left, double width);

// The inverse, clamped to the span. A width not above 1e-9 counts as 1; a span not above 1e-9 s as
// 0, so every position then maps to startTs.
[[nodiscard]] double ecgMapPixelToTime(double x, double left, double width, double startTs, double spanSec);

// A value label of the overview curve: "在床"/"离床" for the bed metric, else the value with no
// decimals followed directly by the unit.
[[nodiscard]] QString ecgFormatOverviewValueLabel(bool onBed, const QString& unit, double value);

// "在床" for a value within 1e-6 of 1, "离床" for one within 1e-6 of 0, the fallback otherwise.
[[nodiscard]] QString formatBedStatus(const QString& fallback, double value);

// [0, 1] for the bed metric, else the five sixths strictly between the bounds.
[[nodiscard]] std::vector<double> ecgOverviewYAxisTicks(bool onBed, double maxValue, double minValue);

// The selection after one Ctrl + wheel event (delta in wheel units, positive = later; 120 a notch,
// a notch moving the window a quarter of its width); nothing when the event changes nothing.
[[nodiscard]] EcgTimeSelectionPtr shiftEcgSelectionByCtrlWheel(const EcgTimeSelectionPtr& current,
                                                               std::optional<double> timelineStart,
                                                               std::optional<double> timelineEnd,
                                                               QPointF scrollDelta);

} // namespace qv
