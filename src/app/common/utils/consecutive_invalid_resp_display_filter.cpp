/*
 * Picks the respiration number to display from the newest sample and the value on screen, using a
 * per-device run length of invalid samples that a valid reading, a 99 or a reset clears.
 */
#include "consecutive_invalid_resp_display_filter.h"

#include "vital_sign_display.h"

namespace qv {

namespace {

// A reported 99 clears the display at once, without the one-sample grace.
constexpr int unmeasurableRespiration = 99;

} // namespace

int ConsecutiveInvalidRespDisplayFilter::resolve(std::optional<int> shownValue, const QString& deviceSn, int newValue)
{
    if (newValue == unmeasurableRespiration) {
        m_invalidCounts.remove(deviceSn);
        return 0;
    }
    if (isValidVitalSignValue(newValue)) {
        m_invalidCounts.remove(deviceSn);
        return newValue;
    }
    // A device not yet in the hash starts at 0, so its first bad sample counts 1. With 18 shown,
    // two invalid samples in a row give 18, then 0.
    const int count = ++m_invalidCounts[deviceSn];
    if (count == 1 && isValidVitalSignValue(shownValue)) {
        return *shownValue;
    }
    return 0;
}

void ConsecutiveInvalidRespDisplayFilter::reset(const QString& deviceSn)
{
    m_invalidCounts.remove(deviceSn);
}

void ConsecutiveInvalidRespDisplayFilter::clear()
{
    m_invalidCounts.clear();
}

} // namespace qv
