#pragma once

#include <cstdint>

namespace qv {

struct ReplayOnBedFields
{
    std::int64_t flag = 0;
    std::int64_t ts = 0;

    friend bool operator==(const ReplayOnBedFields&, const ReplayOnBedFields&) = default;
};

// Chooses between a record's two on-bed fields: a usable pair (ts ≥ 1, flag 0 or 1) wins over an
// unusable one; of two usable pairs A stands unless only B's time lies in the years 2000 to 2100.
[[nodiscard]] ReplayOnBedFields
resolveReplayOnBedFrameFields(std::int64_t flagA, std::int64_t tsA, std::int64_t flagB, std::int64_t tsB);

} // namespace qv
