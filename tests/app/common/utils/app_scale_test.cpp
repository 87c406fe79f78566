/*
 * Checks the scale factors that AppScale derives from the window size, and the helpers that apply
 * them to sizes, fonts, icons and gaps. The reported size is static state shared by all callers,
 * so a test sets it first and then reads the results. Width is measured against 2560 and height
 * against 1600, and the balanced factor is the smaller of the two. Helpers multiply by a factor
 * and then keep the result within an optional floor and ceiling.
 */
#include "common/utils/app_scale.h"

#include <QSizeF>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <vector>

namespace {

using qv::AppScale;

class AppScaleTest : public ::testing::Test
{
protected:
    // The size outlives a test because it is static. Clearing it lets the next test start from the
    // unknown state, which KeepsTheLastReportedSize checks in its first line.
    void TearDown() override
    {
        AppScale::setScreenSize(std::nullopt);
    }
};

TEST_F(AppScaleTest, ScalesByOneBeforeTheWindowSizeIsKnown)
{
    AppScale::setScreenSize(std::nullopt);
    EXPECT_DOUBLE_EQ(AppScale::widthScale(), 1.0);
    EXPECT_DOUBLE_EQ(AppScale::heightScale(), 1.0);
    EXPECT_DOUBLE_EQ(AppScale::balancedScale(), 1.0);
    EXPECT_DOUBLE_EQ(AppScale::balanced(40), 40.0);
    // The default floor of 14 applies even at scale 1, so 10 is raised.
    EXPECT_DOUBLE_EQ(AppScale::icon(10), 14.0);
    EXPECT_DOUBLE_EQ(AppScale::font(20, 12), 20.0);
    EXPECT_DOUBLE_EQ(AppScale::w(100), 100.0);
    EXPECT_DOUBLE_EQ(AppScale::sp(16), 16.0);
}

TEST_F(AppScaleTest, FactorsAtWindowSizes)
{
    struct Case
    {
        const char* name;
        QSizeF size;
        double width;
        double height;
        double balanced;
    };

    // Worked example: 1280 x 720 gives 1280/2560 = 0.5 and 720/1600 = 0.45, so balanced is 0.45. A
    // height of 600 is counted as 700, giving 700/1600 = 0.4375. Zero is treated differently per
    // axis: a zero width is unusable and scales by 1.0, while a zero height is raised to 700 like
    // other small heights.
    const std::vector<Case> cases = {
        {"design size", {2560, 1600}, 1.0, 1.0, 1.0},
        {"half size", {1280, 800}, 0.5, 0.5, 0.5},
        {"initial window 1440 x 900", {1440, 900}, 0.5625, 0.5625, 0.5625},
        {"minimum window 1280 x 720", {1280, 720}, 0.5, 0.45, 0.45},
        {"width 1.0, height 0.5", {2560, 800}, 1.0, 0.5, 0.5},
        {"split screen: heights below 700 count as 700", {1280, 600}, 0.5, 0.4375, 0.4375},
        {"4K", {3840, 2160}, 1.5, 1.35, 1.35},
        {"zero width is unusable", {0, 1600}, 1.0, 1.0, 1.0},
        {"zero size: width unusable, height split-screen", {0, 0}, 1.0, 0.4375, 0.4375},
        {"negative width is unusable", {-100, 800}, 1.0, 0.5, 0.5},
        {"infinite width is unusable", {std::numeric_limits<double>::infinity(), 800}, 1.0, 0.5, 0.5},
        {"NaN height is unusable", {1280, std::numeric_limits<double>::quiet_NaN()}, 0.5, 1.0, 0.5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        AppScale::setScreenSize(c.size);
        EXPECT_DOUBLE_EQ(AppScale::widthScale(), c.width);
        EXPECT_DOUBLE_EQ(AppScale::heightScale(), c.height);
        EXPECT_DOUBLE_EQ(AppScale::balancedScale(), c.balanced);
        EXPECT_DOUBLE_EQ(AppScale::w(100), 100 * c.width);
        EXPECT_DOUBLE_EQ(AppScale::h(100), 100 * c.height);
        EXPECT_DOUBLE_EQ(AppScale::r(100), 100 * c.balanced);
        EXPECT_DOUBLE_EQ(AppScale::sp(100), 100 * c.balanced); // minimum text adaptation
        EXPECT_DOUBLE_EQ(AppScale::textScale(), c.balanced);
    }
}

TEST_F(AppScaleTest, DocumentedExamples)
{
    AppScale::setScreenSize(QSizeF(1280, 800)); // factors 0.5 and 0.5
    EXPECT_DOUBLE_EQ(AppScale::balanced(40), 20.0);
    EXPECT_DOUBLE_EQ(AppScale::icon(16), 14.0); // floor
    // 10 scales to 5 and is raised to the minimum 6; 40 scales to 20 and passes unchanged.
    EXPECT_DOUBLE_EQ(AppScale::gap(10, 6), 6.0);
    EXPECT_DOUBLE_EQ(AppScale::gap(40, 6), 20.0);

    AppScale::setScreenSize(QSizeF(2560, 800)); // factors 1.0 and 0.5
    EXPECT_DOUBLE_EQ(AppScale::balancedScale(), 0.5);

    // When the ceiling lies below the floor, the floor wins: 100 is above both bounds and ends at
    // 50, not 40.
    AppScale::setScreenSize(QSizeF(2560, 1600));             // factors 1 and 1
    EXPECT_DOUBLE_EQ(AppScale::balanced(100, 50, 40), 50.0); // the bound 40 is raised to 50
}

TEST_F(AppScaleTest, ClampsToFloorAndCeiling)
{
    AppScale::setScreenSize(QSizeF(3840, 2160)); // balanced 1.35
    EXPECT_DOUBLE_EQ(AppScale::balanced(100), 135.0);
    EXPECT_DOUBLE_EQ(AppScale::balanced(100, 0, 120), 120.0);
    // 20 x 1.35 = 27 is cut to 24. The next line has no ceiling, so 16 x 1.35 = 21.6 stays.
    EXPECT_DOUBLE_EQ(AppScale::font(20, 12, 24), 24.0);
    EXPECT_DOUBLE_EQ(AppScale::font(16, 12), 21.6);
    // 40 x 1.35 = 54 lies between 32 and 60; the same 54 is cut to 48 for the icon below.
    EXPECT_DOUBLE_EQ(AppScale::controlHeight(40, 32, 60), 54.0);
    EXPECT_DOUBLE_EQ(AppScale::icon(40, 14, 48), 48.0);
    EXPECT_DOUBLE_EQ(AppScale::gap(10), 13.5);

    AppScale::setScreenSize(QSizeF(1280, 720)); // balanced 0.45
    // 56 x 0.45 = 25.2 is raised to 36.
    EXPECT_DOUBLE_EQ(AppScale::controlHeight(56, 36), 36.0);
    EXPECT_DOUBLE_EQ(AppScale::font(24, 12, 30), 12.0); // 10.8 raised to the floor
    EXPECT_DOUBLE_EQ(AppScale::balanced(-10), 0.0);     // default floor 0
    // NaN passes through instead of turning into the floor, so a caller can still notice it.
    EXPECT_TRUE(std::isnan(AppScale::balanced(std::numeric_limits<double>::quiet_NaN())));
}

TEST_F(AppScaleTest, KeepsTheLastReportedSize)
{
    EXPECT_EQ(AppScale::screenSize(), std::nullopt);
    AppScale::setScreenSize(QSizeF(1440, 900));
    ASSERT_TRUE(AppScale::screenSize().has_value());
    EXPECT_EQ(*AppScale::screenSize(), QSizeF(1440, 900));
    // A new size replaces the old one completely: 1920/2560 = 0.75 and 1080/1600 = 0.675.
    AppScale::setScreenSize(QSizeF(1920, 1080));
    EXPECT_DOUBLE_EQ(AppScale::widthScale(), 0.75);
    EXPECT_DOUBLE_EQ(AppScale::heightScale(), 0.675);
}

} // namespace
