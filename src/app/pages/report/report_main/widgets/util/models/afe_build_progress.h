#pragma once

#include "afe_cache_info.h"

#include <cstdint>
#include <optional>

namespace qv {

// What the caller of one AFE cache build hears while the file is being built.
struct AfeBuildProgress
{
    double p01 = 0; // share of the file done, 0 to 1
    std::int64_t processedPackets = 0;
    std::optional<double> fileStartTs;
    AfeFrameIssueStats frameIssueStats;
};

} // namespace qv
