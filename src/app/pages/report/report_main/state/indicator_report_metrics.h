#pragma once

#include <cstdint>
#include <optional>

namespace qv {

// Statistics of one vital sign over the valid values of all chosen sessions; all absent when empty.
struct IndicatorStat
{
    std::optional<double> avg;
    std::optional<double> min;
    std::optional<double> max;
    // Population standard deviation around avg.
    std::optional<double> variability;

    friend bool operator==(const IndicatorStat&, const IndicatorStat&) = default;
};

// The staged report's figures; the empty value has every figure absent and two empty statistics.
struct IndicatorReportMetrics
{
    std::optional<std::int64_t> motionCount;
    std::optional<double> motionPerMinute;
    std::optional<std::int64_t> onBedSeconds;
    std::optional<std::int64_t> offBedSeconds;
    std::optional<std::int64_t> durationSeconds;
    IndicatorStat hrStat;
    IndicatorStat respStat;

    friend bool operator==(const IndicatorReportMetrics&, const IndicatorReportMetrics&) = default;
};

} // namespace qv
