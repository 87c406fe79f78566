/*
 * Exercises a filter that follows the slow baseline of a signal with an exponential average and
 * outputs the negated distance from it, both directly and through a manager that keeps one filter
 * for each of the channels 0 to 7. The first finite sample sets the baseline, which then carries
 * over from block to block until it is reset. Channels without a filter are just negated.
 */
#include "core/filter/dc_baseline_filter.h"
#include "core/filter/dc_baseline_filter_manager.h"
#include "toolkit/argument_error.h"
#include "toolkit/exception.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace qv {
namespace {

TEST(DcBaselineFilter, TracksTheBaselineAndInvertsTheSignal)
{
    // This is 1 - exp(-1 / (fs * time constant)) for 500 Hz and 1 s, that is 1 - exp(-0.002).
    EXPECT_DOUBLE_EQ(DcBaselineFilter::calculateAlpha(500), 0.001998001332666921);
    auto manager = createEcgDcBaselineFilterManager();
    EXPECT_EQ(manager.fs(), 500.0);
    EXPECT_EQ(manager.timeConstant(), std::chrono::seconds(1));

    const std::vector<float> input = {0.0f, 1.0f, 1.0f, 1.0f};
    std::vector<float> output(input.size(), 99.0f);
    manager.processChannelBlockF32(0, input, output);
    EXPECT_EQ(output[0], 0.0f);
    // The first sample becomes the baseline, so the difference is +0 and its negation -0.
    // EXPECT_EQ treats both zeros as equal, hence the separate sign check.
    EXPECT_TRUE(std::signbit(output[0])); // a negative zero
    // The baseline moves before the output is taken: 0 + 0.001998 * (1 - 0) = 0.001998, so the
    // output is -(1 - 0.001998) = -0.998002. The next step brings the baseline to 0.003992 and the
    // output to -0.996008.
    EXPECT_NEAR(output[1], -0.998002, 1e-6);
    EXPECT_NEAR(output[2], -0.996008, 1e-6);
    EXPECT_GT(output[3], output[2]); // approaching 0

    // The baseline carries over between blocks: two halves equal one block.
    auto whole = createEcgDcBaselineFilterManager();
    auto halves = createEcgDcBaselineFilterManager();
    std::vector<float> signal(1000);
    for (std::size_t i = 0; i < signal.size(); ++i) {
        signal[i] = 100.0f + std::sin(static_cast<float>(i) * 0.1f);
    }
    std::vector<float> a(signal.size()), b(signal.size());
    whole.processChannelBlockF32(3, signal, a);
    halves.processChannelBlockF32(3, std::span(signal).first(400), std::span(b).first(400));
    halves.processChannelBlockF32(3, std::span(signal).subspan(400), std::span(b).subspan(400));
    // The comparison is exact, so the split at sample 400 must not lose any precision of the
    // baseline.
    EXPECT_EQ(a, b);

    // After reset the next sample starts a new baseline.
    manager.reset();
    std::vector<float> again(1);
    const std::vector<float> five = {5.0f};
    manager.processChannelBlockF32(0, five, again);
    EXPECT_EQ(again[0], 0.0f);
    EXPECT_EQ(manager.filter(0)->baseline(), std::optional<double>(5.0));
    // Setting the filters again also drops the baseline of 5 just learned.
    manager.setFilters();
    EXPECT_EQ(manager.filter(0)->baseline(), std::nullopt);
    EXPECT_EQ(manager.filter(8), nullptr);
}

TEST(DcBaselineFilter, NegatesChannelsWithoutAFilter)
{
    auto manager = createEcgDcBaselineFilterManager(250);
    const std::vector<float> input = {1.5f, -2.0f, 0.0f};
    for (const int channel : {8, 15, -1}) {
        SCOPED_TRACE(channel);
        // The output is one longer than the input; its last element must keep the 7.
        std::vector<float> output(4, 7.0f);
        manager.processChannelBlockF32(channel, input, output);
        EXPECT_EQ(output, (std::vector<float>{-1.5f, 2.0f, -0.0f, 7.0f}));
    }
}

TEST(DcBaselineFilter, RefusesShortOutputsAndBadRates)
{
    auto manager = createEcgDcBaselineFilterManager();
    const std::vector<float> input(4, 1.0f);
    std::vector<float> output(3);
    // Channel 0 has a filter and channel 9 has none: both paths must check the length.
    for (const int channel : {0, 9}) {
        try {
            manager.processChannelBlockF32(channel, input, output);
            ADD_FAILURE() << "must fail";
        } catch (const StateError& e) {
            EXPECT_EQ(e.text(), QStringLiteral("Bad state: out.length < input.length"));
        }
    }
    // NaN compares false with everything, so a plain test for fs <= 0 would let it through.
    for (const double fs : {0.0, -500.0, std::numeric_limits<double>::quiet_NaN()}) {
        SCOPED_TRACE(fs);
        try {
            (void)createEcgDcBaselineFilterManager(fs);
            ADD_FAILURE() << "must fail";
        } catch (const ArgumentError& e) {
            EXPECT_EQ(e.text(), QStringLiteral("Invalid argument(s): fs and timeS must be greater than 0"));
        }
    }
}

TEST(DcBaselineFilter, ANonFiniteSampleIsAGapAndLeavesTheBaseline)
{
    constexpr float nan = std::numeric_limits<float>::quiet_NaN();
    constexpr float inf = std::numeric_limits<float>::infinity();
    DcBaselineFilter clean(DcBaselineFilter::calculateAlpha(500));
    DcBaselineFilter gapped(DcBaselineFilter::calculateAlpha(500));
    std::vector<float> cleanOut(3);
    std::vector<float> gappedOut(5);
    clean.processSamplesF32(std::vector<float>{1.0f, 2.0f, 3.0f}, cleanOut);
    // The leading NaN must not set the baseline, and the infinity must not enter the average,
    // where it would spoil every later output. Without its two gaps this input equals the clean
    // one, so outputs and final baseline have to match exactly.
    gapped.processSamplesF32(std::vector<float>{nan, 1.0f, inf, 2.0f, 3.0f}, gappedOut);
    EXPECT_TRUE(std::isnan(gappedOut[0]));
    EXPECT_TRUE(std::isnan(gappedOut[2]));
    EXPECT_EQ(gappedOut[1], cleanOut[0]);
    EXPECT_EQ(gappedOut[3], cleanOut[1]);
    EXPECT_EQ(gappedOut[4], cleanOut[2]);
    EXPECT_EQ(gapped.baseline(), clean.baseline());
}

} // namespace
} // namespace qv
