#pragma once

#include "common/utils/unit_share.h"
#include "pages/report/report_main/state/indicator_report_metrics.h"

#include <QString>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

namespace qv {

// The arithmetic of the staged report: plain values in, plain values out.

// One bed-state point of a heart-rate file.
struct OnBedPoint
{
    std::int64_t ts = 0;
    int onBed = 0; // 1 on the bed, 0 off
};

struct MotionAggregate
{
    std::optional<std::int64_t> motionCount;
    std::optional<std::int64_t> motionSeconds;
};

// Mean, extremes and population standard deviation of the finite values; empty without any.
[[nodiscard]] IndicatorStat buildIndicatorStat(const std::vector<double>& values);

// "hh:mm:ss" with at least two hour digits; "--" for absent or negative seconds.
[[nodiscard]] QString formatReportDurationSec(std::optional<std::int64_t> seconds);

// Every fifth movement value, from the fifth, each standing for 10 s.
[[nodiscard]] MotionAggregate extractMotionMetricsFromSeries(const std::vector<std::int64_t>& motionValues);

// On-bed and off-bed seconds within the session's window; both absent without points or window.
// Without a start time the window opens at the first point in this century: a record whose time
// is unknown reads as a point near 1970 and would otherwise stretch the window over decades.
[[nodiscard]] std::optional<std::pair<std::int64_t, std::int64_t>> calcOnOffBedSeconds(
    std::vector<OnBedPoint> points, std::optional<std::int64_t> endTime, std::optional<std::int64_t> startTime);

struct HrParseResult
{
    std::vector<double> hrValues;
    std::optional<std::int64_t> motionCount;
    std::optional<std::int64_t> motionSeconds;
    std::vector<OnBedPoint> onBedPoints;
};

// Heart rates (finite, above 0, below 300), sampled movement and bed points of "hrlist.bin": the
// shared record reader first, else the fixed layouts by length (154, 150, 120, 152 bytes). Frames of
// 154 bytes carry magics; when none of them is intact the length is read in the next layout it
// fits, since 150-byte records of a count that is a multiple of 77 have the same length.
[[nodiscard]] HrParseResult parseHrValues(std::span<const std::uint8_t> bytes);

// Respiration values of "resplist.bin": 90-byte frames with both magics and payload length 56;
// values above 0, below 120 and not 99.
[[nodiscard]] std::vector<double> parseRespValues(std::span<const std::uint8_t> bytes);

} // namespace qv
