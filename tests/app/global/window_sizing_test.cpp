/*
 * Checks the initial and minimum window sizes that resolveWindowsWindowSizing derives from a
 * screen size, running one table of cases through a single loop.
 */
#include "global/window_sizing.h"

#include <gtest/gtest.h>

#include <limits>

namespace {

TEST(WindowSizing, FitsTheVisibleAreaLessTheMargin)
{
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();

    struct Case
    {
        const char* name;
        QSizeF screen;
        QSizeF initial;
        QSizeF minimum;
    };

    // 1366 x 768 loses 8 on each axis and gives 1358 x 760, still above the 1280 x 720 minimum.
    // 1280 x 720 gives 1272 x 712, so the minimum drops to match. Unusable axes end at 1 without
    // affecting the other axis.
    const Case cases[] = {
        {"large screen caps at 1440 x 900", {1920, 1040}, {1440, 900}, {1280, 720}},
        {"laptop screen keeps the margin", {1366, 768}, {1358, 760}, {1280, 720}},
        {"minimum never exceeds initial", {1280, 720}, {1272, 712}, {1272, 712}},
        {"zero width counts as 1", {0, 1040}, {1, 900}, {1, 720}},
        {"negative width counts as 1", {-5, 1040}, {1, 900}, {1, 720}},
        {"infinite width counts as 1", {inf, 1040}, {1, 900}, {1, 720}},
        {"NaN height counts as 1", {1920, nan}, {1440, 1}, {1280, 1}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto sizing = qv::resolveWindowsWindowSizing(c.screen);
        EXPECT_EQ(sizing.initialSize, c.initial);
        EXPECT_EQ(sizing.minimumSize, c.minimum);
    }
}

} // namespace
