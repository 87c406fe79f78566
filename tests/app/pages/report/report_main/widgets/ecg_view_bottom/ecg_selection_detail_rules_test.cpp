/*
 * Checks the rules that turn a selected stretch of ECG time into a detail window, a cache-style
 * key, edge checks, a snapped cursor and a dragged selection. Each test calls the free functions
 * in ecg_detail directly with hand-built selections, so no widget or stored data is involved.
 * Times are seconds in doubles, mostly written as offsets from one shared base. Refusals matter as
 * much as results: missing, NaN or empty bounds must give an empty optional, false or a null
 * pointer, depending on the function.
 */
#include "pages/report/report_main/widgets/ecg_view_bottom/ecg_selection_detail_rules.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace qv {
namespace {

// Doubles of this size are about 0.24 microseconds apart, so offsets that get subtracted back out
// compare cleanly only when, like the whole seconds in the case table, they are exactly
// representable.
constexpr double kRulesT0 = 1'700'000'000;
constexpr double kRulesNaN = std::numeric_limits<double>::quiet_NaN();

// Builds a selection symmetric about its centre; a length of 0 gives equal start and end. Cases
// needing an off-centre or reversed selection call the constructor directly.
EcgTimeSelection around(double centre, double length, std::optional<double> cursor = std::nullopt)
{
    return EcgTimeSelection(centre, centre - length / 2, centre + length / 2, cursor);
}

TEST(EcgSelectionDetailRules, DetailWindowsAreThreeSelectionsLongWithinTheTimelineAndAnHour)
{
    struct Case
    {
        const char* name;
        EcgTimeSelection selection;
        double timeline;
        std::optional<std::pair<double, double>> window; // seconds after kT0
    };

    // Three lengths are centred on the selection, then slid back inside the timeline without
    // shrinking: 10 s at the end wants 7180 to 7210 and gets 7170 to 7200. 1500 s would want 4500
    // s, so the hour cap leaves 1800 to 5400.
    const std::vector<Case> cases = {
        {"10 s in 2 h", around(kRulesT0 + 3600, 10), 7200, std::pair{3585.0, 3615.0}},
        {"10 s from the start", EcgTimeSelection(kRulesT0 + 5, kRulesT0, kRulesT0 + 10), 7200, std::pair{0.0, 30.0}},
        {"10 s at the end", around(kRulesT0 + 7195, 10), 7200, std::pair{7170.0, 7200.0}},
        {"1500 s in 2 h", around(kRulesT0 + 3600, 1500), 7200, std::pair{1800.0, 5400.0}},
        {"4000 s in 2 h", around(kRulesT0 + 3600, 4000), 7200, std::pair{1800.0, 5400.0}},
        {"10 s in a 20 s session", around(kRulesT0 + 10, 10), 20, std::pair{0.0, 20.0}},
        {"no length", around(kRulesT0 + 10, 0), 20, std::nullopt},
        {"reversed", EcgTimeSelection(kRulesT0 + 10, kRulesT0 + 15, kRulesT0 + 5), 20, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto window = ecg_detail::detailWindowFor(c.selection, kRulesT0, kRulesT0 + c.timeline);
        // Stops the test on a mismatch, so both optionals are known to hold a value inside the
        // branch below.
        ASSERT_EQ(window.has_value(), c.window.has_value());
        if (window) {
            EXPECT_DOUBLE_EQ(window->start - kRulesT0, c.window->first);
            EXPECT_DOUBLE_EQ(window->end - kRulesT0, c.window->second);
        }
    }
    const EcgTimeSelection s = around(kRulesT0 + 10, 10);
    // The selection is valid here, so the refusals come from the timeline alone: a missing start,
    // a NaN end, then zero length.
    EXPECT_FALSE(ecg_detail::detailWindowFor(s, std::nullopt, kRulesT0 + 20));
    EXPECT_FALSE(ecg_detail::detailWindowFor(s, kRulesT0, kRulesNaN));
    EXPECT_FALSE(ecg_detail::detailWindowFor(s, kRulesT0 + 20, kRulesT0 + 20));
}

TEST(EcgSelectionDetailRules, KeysCoverageAndEdges)
{
    // Times enter the key as rounded milliseconds: 1030.0006 s is 1030000.6 ms and becomes
    // 1030001.
    EXPECT_EQ(ecg_detail::detailKeyOf(QStringLiteral("/d/S1"), 500, {1000.0004, 1030.0006}),
              QStringLiteral("/d/S1|fs=500|1000000|1030001"));
    EXPECT_EQ(ecg_detail::detailKeyOf(std::nullopt, 500, {1, 2}), QStringLiteral("|fs=500|1000|2000"));

    EcgDetailData data;
    data.dataStartTs = kRulesT0 + 3585;
    data.dataEndTs = kRulesT0 + 3615;
    // Captures data by reference, so the bounds changed further down apply to the later calls.
    const auto near = [&](double start, double end) {
        return ecg_detail::selectionNearDetailDataEdge(
            data, EcgTimeSelection((start + end) / 2, start, end), kRulesT0, kRulesT0 + 7200);
    };
    // An overrun of 1 ms at the end is tolerated, while 0.1 s before the start is not. The centre
    // of 0 shows that only start and end count.
    EXPECT_TRUE(
        ecg_detail::detailDataCoversSelection(data, EcgTimeSelection(0, kRulesT0 + 3585.001, kRulesT0 + 3615.001)));
    EXPECT_FALSE(
        ecg_detail::detailDataCoversSelection(data, EcgTimeSelection(0, kRulesT0 + 3584.9, kRulesT0 + 3594.9)));
    EXPECT_FALSE(near(kRulesT0 + 3595, kRulesT0 + 3605)); // 10 s from each edge
    EXPECT_FALSE(near(kRulesT0 + 3590, kRulesT0 + 3600)); // exactly half a selection from the start
    // Starts 4.9 s after the data does, just under half of the 10 s selection.
    EXPECT_TRUE(near(kRulesT0 + 3589.9, kRulesT0 + 3599.9));
    EXPECT_TRUE(near(kRulesT0 + 3600.1, kRulesT0 + 3610.1));

    // An edge that is the timeline's own never counts.
    data.dataStartTs = kRulesT0;
    data.dataEndTs = kRulesT0 + 30;
    EXPECT_FALSE(near(kRulesT0, kRulesT0 + 10));
    // The data end at 30 s is not the timeline's end, and it is only 4 s from the selection's end.
    EXPECT_TRUE(near(kRulesT0 + 16, kRulesT0 + 26));
    EXPECT_FALSE(ecg_detail::selectionNearDetailDataEdge(data, around(kRulesT0 + 5, 10), std::nullopt, kRulesT0 + 20));
}

TEST(EcgSelectionDetailRules, CursorsSnapToTheNearestRPeakInsideTheWindow)
{
    const std::vector<double> peaks{100.0, 100.8, 101.6, 102.4, 103.2, 104.0};
    const EcgTimeSelection window(102, 100.5, 103.5);
    const auto nearest = [&](double t) { return ecg_detail::findNearestRPeakInWindow(&peaks, window, t); };
    EXPECT_EQ(nearest(101.9), 101.6);
    EXPECT_EQ(nearest(102.0), 101.6); // a tie goes to the earlier R-peak
    EXPECT_EQ(nearest(100.0), 100.8); // 100.0 lies outside the window
    EXPECT_EQ(nearest(200.0), 103.2); // past every value: searched from the last
    EXPECT_EQ(ecg_detail::findNearestRPeakInWindow(nullptr, window, 102), std::nullopt);
    const EcgTimeSelection empty(105.5, 105.1, 105.9);
    EXPECT_EQ(ecg_detail::findNearestRPeakInWindow(&peaks, empty, 105.5), std::nullopt);
    // With no R-peak in the window, snapping falls back to clamping the time to the window, so 107
    // becomes 105.9.
    EXPECT_EQ(ecg_detail::snapToNearestRPeakInWindow(&peaks, empty, 107), 105.9);

    // Only the thirteen values around t's place are looked at: 10 lies in the window but too far back.
    std::vector<double> crowded{10};
    for (int v = 51; v <= 64; ++v) {
        crowded.push_back(v);
    }
    // From 65 the search starts at the last value, index 14, and reaches back six places to index
    // 8. From 30 it starts near index 1, so index 0 is within reach.
    EXPECT_EQ(ecg_detail::findNearestRPeakInWindow(&crowded, EcgTimeSelection(25, 0, 50), 65), std::nullopt);
    EXPECT_EQ(ecg_detail::findNearestRPeakInWindow(&crowded, EcgTimeSelection(25, 0, 50), 30), 10);

    EXPECT_EQ(ecg_detail::inferCursorFromSelectionCenter(&peaks, EcgTimeSelection(102, 100.5, 103.5, 103.2)), 103.2);
    // A cursor outside the window is dropped and the R-peak nearest the centre is used. Without
    // peaks, the centre itself is clamped to the window.
    EXPECT_EQ(ecg_detail::inferCursorFromSelectionCenter(&peaks, EcgTimeSelection(102, 100.5, 103.5, 99.0)), 101.6);
    EXPECT_EQ(ecg_detail::inferCursorFromSelectionCenter(nullptr, EcgTimeSelection(102, 100.5, 103.5)), 102);
    EXPECT_EQ(ecg_detail::inferCursorFromSelectionCenter(nullptr, EcgTimeSelection(110, 100.5, 103.5)), 103.5);

    // Reversed bounds are put in order first, NaN becomes the lower bound, and a NaN bound leaves
    // the value unchanged.
    EXPECT_EQ(ecg_detail::safeClamp(5, 10, 0), 5);
    EXPECT_EQ(ecg_detail::safeClamp(kRulesNaN, 10, 0), 0);
    EXPECT_EQ(ecg_detail::safeClamp(12, 0, kRulesNaN), 12);
}

TEST(EcgSelectionDetailRules, DragsMoveThreeQuartersOfThePointerAndStopAtTheTimeline)
{
    const EcgTimeSelection tenSeconds = around(kRulesT0 + 50, 10, 48.0);
    const auto moved = ecg_detail::shiftSelectionByDeltaDx(tenSeconds, 100, 1000, kRulesT0, kRulesT0 + 100);
    ASSERT_NE(moved, nullptr);
    // 100 of 1000 pixels across 10 s is 1 s, and three quarters of that is 0.75 s. A positive drag
    // moves the selection earlier, from 50 to 49.25, and the old cursor is not carried over.
    EXPECT_DOUBLE_EQ(moved->centerTs(), kRulesT0 + 49.25);
    EXPECT_DOUBLE_EQ(moved->endTs() - moved->startTs(), 10);
    EXPECT_FALSE(moved->cursorTs());

    const auto atStart =
        ecg_detail::shiftSelectionByDeltaDx(around(kRulesT0 + 5.5, 10), 100, 1000, kRulesT0, kRulesT0 + 100);
    EXPECT_DOUBLE_EQ(atStart->startTs(), kRulesT0);
    EXPECT_DOUBLE_EQ(atStart->endTs(), kRulesT0 + 10);
    const auto atEnd =
        ecg_detail::shiftSelectionByDeltaDx(around(kRulesT0 + 95, 10), -400, 1000, kRulesT0, kRulesT0 + 100);
    // Dragging by -400 moves the centre 3 s later to 98, so the end would be 103; the selection
    // slides back and keeps its 10 s.
    EXPECT_DOUBLE_EQ(atEnd->endTs(), kRulesT0 + 100);
    EXPECT_DOUBLE_EQ(atEnd->startTs(), kRulesT0 + 90);

    // A width of 2 is refused with a null pointer, as is a missing timeline start.
    EXPECT_EQ(ecg_detail::shiftSelectionByDeltaDx(tenSeconds, 10, 2, kRulesT0, kRulesT0 + 100), nullptr);
    EXPECT_EQ(ecg_detail::shiftSelectionByDeltaDx(tenSeconds, 10, 1000, std::nullopt, kRulesT0 + 100), nullptr);

    // A window longer than the timeline becomes the whole timeline.
    const auto whole = ecg_detail::buildFixedWindowSelection(kRulesT0 + 10, 30, kRulesT0 + 20, kRulesT0);
    EXPECT_DOUBLE_EQ(whole->startTs(), kRulesT0);
    EXPECT_DOUBLE_EQ(whole->endTs(), kRulesT0 + 20);
    EXPECT_DOUBLE_EQ(whole->centerTs(), kRulesT0 + 10);
}

} // namespace
} // namespace qv
