/*
 * Checks a progress bar first through its static arithmetic and then as a live widget. Two tables
 * feed determinateWidthFactor and segmentAt with plain numbers, so range limits and the sliding
 * motion need no window. The later tests build bars from an options struct, watch the animation
 * switch as visibility and value change, and compare pixels of two grabbed bars.
 */
#include "common/widgets/progress/app_gradient_progress_bar.h"

#include <QImage>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using Bar = qv::AppGradientProgressBar;

namespace {

TEST(AppGradientProgressBar, FillShareKeepsTheValueInRangeAndShowsTheSliver)
{
    struct Case
    {
        const char* name;
        double value;
        double minVisible;
        double share;
    };

    // The value is held to 0..1 and then raised to the sliver, so -0.2 counts as 0 and comes out
    // as 0.02. The sliver has the same limit, which is why 1.5 gives 1.
    const std::vector<Case> cases = {
        {"half", 0.5, 0.02, 0.5},
        {"zero shows the sliver", 0, 0.02, 0.02},
        {"tiny value raised to the sliver", 0.005, 0.02, 0.02},
        {"zero without sliver shows nothing", 0, 0, 0},
        {"above one is full", 1.3, 0.02, 1},
        {"negative counts as zero", -0.2, 0.02, 0.02},
        {"not a number counts as zero", std::nan(""), 0.02, 0.02},
        {"sliver kept within 0..1", 0, 1.5, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_DOUBLE_EQ(Bar::determinateWidthFactor(c.value, c.minVisible), c.share);
    }
}

TEST(AppGradientProgressBar, RunningSegmentEntersFromTheLeftAndLeavesAtTheRight)
{
    struct Case
    {
        const char* name;
        double width;
        double share;
        double t;
        std::optional<qv::ProgressSegment> segment;
    };

    const double inf = std::numeric_limits<double>::infinity();
    // The left edge runs from minus the segment width to the bar width. For 100 and 0.34 the
    // segment is 34 wide, so t = 0.5 gives -34 + 0.5 * 134 = 33. On a 30 wide bar 0.34 would be
    // 10.2, which is raised to 16.
    const std::vector<Case> cases = {
        {"start: wholly left of the bar", 100, 0.34, 0, qv::ProgressSegment{-34, 34}},
        {"middle", 100, 0.34, 0.5, qv::ProgressSegment{33, 34}},
        {"end: just past the right edge", 100, 0.34, 1, qv::ProgressSegment{100, 34}},
        {"narrow bar: at least 16 wide", 30, 0.34, 0, qv::ProgressSegment{-16, 16}},
        {"share below 0.08 raised", 400, 0.01, 0, qv::ProgressSegment{-32, 32}},
        {"bar narrower than 16: the whole bar", 10, 0.34, 1, qv::ProgressSegment{10, 10}},
        {"unbounded width: nothing", inf, 0.34, 0.5, std::nullopt},
        {"no width: nothing", 0, 0.34, 0.5, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto segment = Bar::segmentAt(c.width, c.share, c.t);
        // A mismatch must end the test here, because the lines below dereference the expected
        // segment.
        ASSERT_EQ(segment.has_value(), c.segment.has_value());
        if (segment) {
            EXPECT_NEAR(segment->left, c.segment->left, 1e-9);
            EXPECT_NEAR(segment->width, c.segment->width, 1e-9);
        }
    }
}

TEST(AppGradientProgressBar, AnimatesOnlyWhileShownWithoutAValue)
{
    qv::AppGradientProgressBarOptions options;
    options.width = 200;
    Bar bar(options);
    EXPECT_FALSE(bar.isAnimating()) << "not on screen yet";
    EXPECT_EQ(bar.cycleLength(), std::chrono::milliseconds(1200));
    bar.show();
    EXPECT_TRUE(bar.isAnimating());
    bar.setValue(0.4);
    EXPECT_FALSE(bar.isAnimating());
    bar.setValue(std::nullopt);
    EXPECT_TRUE(bar.isAnimating());
    bar.hide();
    EXPECT_FALSE(bar.isAnimating());
}

// Drawn pixels: the fill covers its share, the shine brightens the right end of the fill.
TEST(AppGradientProgressBar, PaintsTheFillShareAndTheShine)
{
    qv::AppGradientProgressBarOptions options;
    options.width = 200;
    options.height = 12;
    options.value = 0.5;
    options.backgroundColor = QColor(0xEE, 0xEE, 0xEE);
    Bar plain(options);
    options.shine = true;
    Bar shiny(options);
    plain.resize(200, 12);
    shiny.resize(200, 12);
    // The samples below use image pixels, which match widget coordinates only at a device pixel
    // ratio of 1.
    const QImage plainImage = plain.grab().toImage();
    const QImage shinyImage = shiny.grab().toImage();

    EXPECT_EQ(plainImage.pixelColor(150, 6), QColor(0xEE, 0xEE, 0xEE)) << "beyond the fill: the track";
    const QColor start = plainImage.pixelColor(8, 6);
    EXPECT_LT(start.red(), 0x40) << "the fill starts blue (#1688DB)";
    EXPECT_GT(start.blue(), 0xC0);
    EXPECT_EQ(shinyImage.pixelColor(20, 6), plainImage.pixelColor(20, 6)) << "left of the shine unchanged";
    // The fill ends at 0.5 * 200 = 100, so x = 96 lies just inside its right end, where the shine
    // shows.
    EXPECT_GT(shinyImage.pixelColor(96, 6).lightness(), plainImage.pixelColor(96, 6).lightness());
}

} // namespace
