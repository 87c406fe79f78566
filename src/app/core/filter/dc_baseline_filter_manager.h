#pragma once

#include "dc_baseline_filter.h"

#include <array>
#include <chrono>
#include <optional>
#include <span>

namespace qv {

// One DC baseline filter for each ECG channel 0 to 7.
class DcBaselineFilterManager
{
public:
    static constexpr int filteredChannels = 8;

    // ArgumentError unless fs is a positive number.
    explicit DcBaselineFilterManager(double fs = 500.0);

    // Channels 0 to 7 through their filter; any other channel comes out negated, unfiltered, so
    // that every channel has the same polarity. output must be at least as long as input.
    void processChannelBlockF32(int channel, std::span<const float> input, std::span<float> output);

    // Every filter forgets its baseline.
    void reset();

    // Throws the filters away and makes 8 new ones from the current fs.
    void setFilters();

    [[nodiscard]] double fs() const
    {
        return m_fs;
    }

    [[nodiscard]] std::chrono::seconds timeConstant() const
    {
        return m_timeConstant;
    }

    [[nodiscard]] const DcBaselineFilter* filter(int channel) const;

private:
    double m_fs;
    std::chrono::seconds m_timeConstant{1};
    std::array<std::optional<DcBaselineFilter>, filteredChannels> m_filters;
};

[[nodiscard]] DcBaselineFilterManager createEcgDcBaselineFilterManager(double fs = 500.0);

} // namespace qv
