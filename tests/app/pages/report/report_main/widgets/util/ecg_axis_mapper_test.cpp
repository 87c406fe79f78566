/*
 * Checks the time selection value with its notifier, and the functions that convert between
 * seconds and pixels, format labels and shift a window by the wheel. Selections are immutable
 * objects behind shared pointers, so the tests tell "changed" from "unchanged" by comparing
 * pointers as well as times. Most mapping and shifting cases sit in tables whose names reach the
 * failure output through SCOPED_TRACE. A null result from the shift means that nothing changes.
 */
#include "pages/report/report_main/widgets/util/ecg_axis_mapper.h"
#include "pages/report/report_main/widgets/util/models/ecg_time_selection.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace qv {
namespace {

constexpr double kAxisNaN = std::numeric_limits<double>::quiet_NaN();

TEST(EcgTimeSelection, CopyWithKeepsOrClearsTheCursorAndIsAlwaysANewObject)
{
    // The arguments are centre, start, end and an optional pinned cursor. Calling copyWith with no
    // argument keeps the cursor, while an explicit nullopt clears it, so the two calls are not
    // interchangeable.
    const EcgTimeSelection pinned(50, 40, 60, 52.5);
    const EcgTimeSelectionPtr kept = pinned.copyWith();
    EXPECT_EQ(kept->cursorTs(), std::optional<double>(52.5));
    EXPECT_EQ(kept->startTs(), 40);
    EXPECT_EQ(pinned.copyWith(std::nullopt)->cursorTs(), std::nullopt);
    EXPECT_EQ(pinned.copyWith(55.0)->cursorTs(), std::optional<double>(55.0));
    // Compares the pointers, not the contents: two copies with equal fields must still be distinct
    // objects.
    EXPECT_NE(pinned.copyWith(), pinned.copyWith());
}

TEST(EcgTimeSelection, TheNotifierTellsEveryStoreEvenOfTheSameWindow)
{
    EcgTimeSelectionNotifier notifier;
    int calls = 0;
    const Subscription subscription = notifier.listen([&](const EcgTimeSelectionPtr&) { ++calls; });
    const auto selection = std::make_shared<const EcgTimeSelection>(10, 0, 20);
    notifier.setValue(selection);
    notifier.setValue(selection);
    // Storing null is announced like any other value, which makes this the third call.
    notifier.setValue(nullptr);
    EXPECT_EQ(calls, 3);
    EXPECT_EQ(notifier.value(), nullptr);
}

TEST(EcgAxisMapper, MapsBothWaysClampedAndFallsBackOnDegenerateSpans)
{
    struct Case
    {
        const char* name;
        double ts, start, span, left, width;
        double pixel;
    };

    // The middle case is 100 + (15 - 10) / 10 * 200 = 200. Times outside the span stop at the left
    // edge 100 or the right edge 300. With a span of 0, half a second is half the width, again
    // 200. A width of zero or less gives the left edge.
    const std::vector<Case> toPixel = {
        {"middle", 15, 10, 10, 100, 200, 200},
        {"before the span", 0, 10, 10, 100, 200, 100},
        {"after the span", 99, 10, 10, 100, 200, 300},
        {"span 0 counts as 1 s", 10.5, 10, 0, 100, 200, 200},
        {"span NaN counts as 1 s", 10.25, 10, kAxisNaN, 0, 100, 25},
        {"width 0", 15, 10, 10, 100, 0, 100},
        {"width negative", 15, 10, 10, 100, -5, 100},
    };
    for (const Case& c : toPixel) {
        SCOPED_TRACE(c.name);
        EXPECT_DOUBLE_EQ(ecgMapTimeToPixel(c.ts, c.start, c.span, c.left, c.width), c.pixel);
    }

    // The inverse of the middle case: (200 - 100) / 200 * 10 + 10 = 15. The next two positions lie
    // outside the 100 to 300 pixel range and stop at the span's ends, 10 and 20.
    EXPECT_DOUBLE_EQ(ecgMapPixelToTime(200, 100, 200, 10, 10), 15);
    EXPECT_DOUBLE_EQ(ecgMapPixelToTime(50, 100, 200, 10, 10), 10);
    EXPECT_DOUBLE_EQ(ecgMapPixelToTime(900, 100, 200, 10, 10), 20);
    // A degenerate span maps every position to the start, unlike the other direction.
    EXPECT_DOUBLE_EQ(ecgMapPixelToTime(250, 100, 200, 10, 0), 10);
    EXPECT_DOUBLE_EQ(ecgMapPixelToTime(250, 100, 200, 10, kAxisNaN), 10);
    // A degenerate width counts as 1 pixel.
    EXPECT_DOUBLE_EQ(ecgMapPixelToTime(100.5, 100, 0, 10, 10), 15);
}

TEST(EcgAxisMapper, FormatsBedStatesValueLabelsAndTicks)
{
    // Values are matched to 1 and 0 with a small tolerance: 0.9999995 counts as 1 and 1e-7 as 0,
    // but 0.99 is already too far off. Whatever matches neither, NaN included, returns the text
    // passed in.
    EXPECT_EQ(formatBedStatus(QStringLiteral("x"), 0.9999995), QStringLiteral("在床"));
    EXPECT_EQ(formatBedStatus(QStringLiteral("x"), 1e-7), QStringLiteral("离床"));
    EXPECT_EQ(formatBedStatus(QStringLiteral("x"), 0.99), QStringLiteral("x"));
    EXPECT_EQ(formatBedStatus(QStringLiteral("x"), 2), QStringLiteral("x"));
    EXPECT_EQ(formatBedStatus(QStringLiteral("x"), -1), QStringLiteral("x"));
    EXPECT_EQ(formatBedStatus(QStringLiteral("x"), kAxisNaN), QStringLiteral("x"));

    // Values are rounded to whole numbers before the unit is appended. In bed-state mode a value
    // that is neither state falls back to the plain number, as 2 does below.
    EXPECT_EQ(ecgFormatOverviewValueLabel(false, QStringLiteral("bpm"), 72.4), QStringLiteral("72bpm"));
    EXPECT_EQ(ecgFormatOverviewValueLabel(false, QString(), 12.6), QStringLiteral("13"));
    EXPECT_EQ(ecgFormatOverviewValueLabel(true, QString(), 1), QStringLiteral("在床"));
    EXPECT_EQ(ecgFormatOverviewValueLabel(true, QString(), 2), QStringLiteral("2"));

    // Ticks fall on the tens strictly between the limits, so 60 and 120 themselves get none. The
    // bed-state axis ignores the limits and has just its two states.
    EXPECT_EQ(ecgOverviewYAxisTicks(false, 120, 60), (std::vector<double>{70, 80, 90, 100, 110}));
    EXPECT_EQ(ecgOverviewYAxisTicks(true, 120, 60), (std::vector<double>{0, 1}));
}

TEST(EcgAxisMapper, CtrlWheelShiftsAQuarterWidthPerNotchWithinTheTimeline)
{
    const double t0 = 1'000'000;
    // 20 s long, so one notch of 120 moves it by 5 s. The pinned cursor is there to show that a
    // shift drops it.
    const auto window = std::make_shared<const EcgTimeSelection>(t0 + 50, t0 + 40, t0 + 60, t0 + 48);
    const auto atEnd = std::make_shared<const EcgTimeSelection>(t0 + 90, t0 + 80, t0 + 100);
    // The centre is 8 s away from the midpoint. The shift moves the centre to 47 and lays half the
    // length, 10 s, on either side, which gives 37 to 57 rather than 45 to 65.
    const auto offCentre = std::make_shared<const EcgTimeSelection>(t0 + 42, t0 + 40, t0 + 60);
    const auto longWindow = std::make_shared<const EcgTimeSelection>(t0 + 50, t0 - 10, t0 + 110, t0 + 5);

    struct Case
    {
        const char* name;
        EcgTimeSelectionPtr current;
        QPointF delta;
        std::optional<double> center; // none: nothing changes
        double start = 0, end = 0;
    };

    // A positive delta moves the window later, the reverse of Qt's sign for a wheel turned towards
    // the user. At the end, centre 95 would reach 105, so the window is pushed back to 80 to 100.
    // A window of 120 s cannot fit into the 100 s timeline and becomes the whole of it.
    const std::vector<Case> cases = {
        {"one notch later", window, {0, 120}, t0 + 55, t0 + 45, t0 + 65},
        {"two notches earlier", window, {0, -240}, t0 + 40, t0 + 30, t0 + 50},
        {"clamped at the end", atEnd, {0, 120}, t0 + 90, t0 + 80, t0 + 100},
        {"horizontal wins when larger", window, {120, 60}, t0 + 55, t0 + 45, t0 + 65},
        {"equal components use dy", window, {120, -120}, t0 + 45, t0 + 35, t0 + 55},
        {"below 0.01 does nothing", window, {0, 0.005}, std::nullopt},
        {"zero does nothing", window, {0, 0}, std::nullopt},
        {"rebuilt around the moved centre", offCentre, {0, 120}, t0 + 47, t0 + 37, t0 + 57},
        {"as long as the timeline: all of it", longWindow, {0, 120}, t0 + 50, t0, t0 + 100},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const EcgTimeSelectionPtr next = shiftEcgSelectionByCtrlWheel(c.current, t0, t0 + 100, c.delta);
        if (!c.center) {
            EXPECT_EQ(next, nullptr);
            continue;
        }
        ASSERT_NE(next, nullptr);
        // Holds for the clamped case too: the times are the same, yet a new object is returned.
        EXPECT_NE(next, c.current);
        EXPECT_DOUBLE_EQ(next->centerTs(), *c.center);
        EXPECT_DOUBLE_EQ(next->startTs(), c.start);
        EXPECT_DOUBLE_EQ(next->endTs(), c.end);
        EXPECT_EQ(next->cursorTs(), std::nullopt); // a pinned cursor never survives a shift
    }

    // No selection, a missing timeline bound, a timeline of zero length and a window of zero
    // length each give null, so callers must test the result before storing it.
    EXPECT_EQ(shiftEcgSelectionByCtrlWheel(nullptr, t0, t0 + 100, {0, 120}), nullptr);
    EXPECT_EQ(shiftEcgSelectionByCtrlWheel(window, std::nullopt, t0 + 100, {0, 120}), nullptr);
    EXPECT_EQ(shiftEcgSelectionByCtrlWheel(window, t0 + 100, t0 + 100, {0, 120}), nullptr);
    const auto empty = std::make_shared<const EcgTimeSelection>(t0 + 50, t0 + 50, t0 + 50);
    EXPECT_EQ(shiftEcgSelectionByCtrlWheel(empty, t0, t0 + 100, {0, 120}), nullptr);
}

} // namespace
} // namespace qv
