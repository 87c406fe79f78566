/*
 * Picks one of two flag and time pairs, falling back to the first even when neither is usable, so
 * a caller can still receive an unusable pair.
 */
#include "replay_on_bed_fields.h"

namespace qv {

namespace {

bool isUsable(std::int64_t flag, std::int64_t ts)
{
    return ts >= 1 && (flag == 0 || flag == 1);
}

bool isPlausibleTime(std::int64_t ts)
{
    return ts >= 946684800 && ts <= 4102444800;
}

} // namespace

ReplayOnBedFields
resolveReplayOnBedFrameFields(std::int64_t flagA, std::int64_t tsA, std::int64_t flagB, std::int64_t tsB)
{
    const bool aUsable = isUsable(flagA, tsA);
    const bool bUsable = isUsable(flagB, tsB);
    // With tsA 5 and tsB 1700000000, both flags valid, B is returned.
    if (bUsable && (!aUsable || (!isPlausibleTime(tsA) && isPlausibleTime(tsB)))) {
        return {flagB, tsB};
    }
    return {flagA, tsA};
}

} // namespace qv
