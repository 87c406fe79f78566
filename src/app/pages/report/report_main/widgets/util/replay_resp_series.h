#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace qv {

struct ReplayRespPoint
{
    double ts = 0; // unix seconds
    double value = 0;

    friend bool operator==(const ReplayRespPoint&, const ReplayRespPoint&) = default;
};

// 90-byte respiration frames of "resplist.bin"; values 1 to 119 at a time above 0, one per time (a
// later frame replaces an earlier one), ascending by time.
[[nodiscard]] std::vector<ReplayRespPoint> parseReplayRespSeries(std::span<const std::uint8_t> bytes);

// Whether a recorded respiration value can be drawn: finite, above 0, below 120 and not the 99 the
// device writes when it has no value.
[[nodiscard]] bool isValidRecordedRespValue(double value);

} // namespace qv
