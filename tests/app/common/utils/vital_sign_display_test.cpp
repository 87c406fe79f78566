/*
 * Checks how vital signs are shown: which values count as valid, their text and range test, and
 * the filter that bridges a single bad respiration sample. The filter keeps a run of invalid
 * samples for each device, while the caller keeps the value on screen and hands it back with the
 * next sample. `show` plays that caller for a whole list of samples.
 */
#include "common/utils/consecutive_invalid_resp_display_filter.h"
#include "common/utils/vital_sign_display.h"

#include <gtest/gtest.h>

#include <vector>

namespace qv {
namespace {

TEST(VitalSignDisplay, ValidityFormatAndRange)
{
    struct Case
    {
        const char* name;
        std::optional<int> value;
        bool isValid;
        QString text;
        bool isOutOfRange60To100;
    };

    // Values below 2 count as no reading: they give "-" and are not out of range, although 0 and 1
    // lie below 60. Both limits belong to the range.
    const std::vector<Case> cases = {
        {"absent", std::nullopt, false, "-", false},
        {"zero", 0, false, "-", false},
        {"one", 1, false, "-", false},
        {"negative", -5, false, "-", false},
        {"two", 2, true, "2", true},
        {"on the lower limit", 60, true, "60", false},
        {"on the upper limit", 100, true, "100", false},
        {"just above", 101, true, "101", true},
        {"just below", 59, true, "59", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(isValidVitalSignValue(c.value), c.isValid);
        EXPECT_EQ(formatVitalSignValue(c.value), c.text);
        EXPECT_EQ(isVitalSignOutOfRange(c.value, 60, 100), c.isOutOfRange60To100);
    }
}

// Feeds samples to one device the way an owner does: the shown value is what the filter gave last.
std::vector<int> show(ConsecutiveInvalidRespDisplayFilter& filter, const QString& sn, const std::vector<int>& samples)
{
    std::vector<int> shown;
    // Empty before the first sample, so a leading 0 has nothing to hold and is shown as 0.
    std::optional<int> current;
    for (const int sample : samples) {
        current = filter.resolve(current, sn, sample);
        shown.push_back(*current);
    }
    return shown;
}

TEST(ConsecutiveInvalidRespDisplayFilter, HoldsOneInvalidSampleOnly)
{
    struct Case
    {
        const char* name;
        std::vector<int> samples;
        std::vector<int> shown;
    };

    // In 15, 1, 99, 18, 1 the first 1 is held at 15, 99 drops to 0 without grace, and 18 is shown.
    // The last 1 counts as a first invalid sample again, so 18 stays.
    const std::vector<Case> cases = {
        {"one invalid sample keeps the value", {15, 0, 16}, {15, 15, 16}},
        {"second invalid sample drops to 0", {15, 0, 0, 16}, {15, 15, 0, 16}},
        {"99 drops at once", {15, 99}, {15, 0}},
        {"99 resets the run", {15, 1, 99, 18, 1}, {15, 15, 0, 18, 18}},
        {"nothing to hold at the start", {0, 20}, {0, 20}},
        {"a valid value restarts the grace", {15, 0, 0, 16, 1, 1}, {15, 15, 0, 16, 16, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ConsecutiveInvalidRespDisplayFilter filter;
        EXPECT_EQ(show(filter, QStringLiteral("A1"), c.samples), c.shown);
    }
}

TEST(ConsecutiveInvalidRespDisplayFilter, CountsPerDeviceUntilResetOrCleared)
{
    ConsecutiveInvalidRespDisplayFilter filter;
    const QString a = QStringLiteral("A1");
    const QString b = QStringLiteral("B2");

    EXPECT_EQ(filter.resolve(15, a, 0), 15);
    EXPECT_EQ(filter.resolve(20, b, 0), 20) << "another device's run does not count";
    // The second invalid sample in a row for A1, although one of B2 came between.
    EXPECT_EQ(filter.resolve(15, a, 0), 0);

    filter.reset(a);
    EXPECT_EQ(filter.resolve(15, a, 0), 15) << "reset forgets the run";
    // B2's run from before the reset goes on, so this is its second invalid sample.
    EXPECT_EQ(filter.resolve(20, b, 0), 0) << "reset leaves other devices alone";

    filter.clear();
    EXPECT_EQ(filter.resolve(15, a, 0), 15);
    EXPECT_EQ(filter.resolve(20, b, 0), 20);
}

} // namespace
} // namespace qv
