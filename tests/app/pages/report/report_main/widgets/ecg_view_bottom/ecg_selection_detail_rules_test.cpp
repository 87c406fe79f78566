#include "pages/report/report_main/widgets/ecg_view_bottom/ecg_selection_detail_rules.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace qv {
namespace {

constexpr double kT0 = 1'700'000'000;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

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

    const std::vector<Case> cases = {
        {"10 s in 2 h", around(kT0 + 3600, 10), 7200, std::pair{3585.0, 3615.0}},
        {"10 s from the start", EcgTimeSelection(kT0 + 5, kT0, kT0 + 10), 7200, std::pair{0.0, 30.0}},
        {"10 s at the end", around(kT0 + 7195, 10), 7200, std::pair{7170.0, 7200.0}},
        {"1500 s in 2 h", around(kT0 + 3600, 1500), 7200, std::pair{1800.0, 5400.0}},
        {"4000 s in 2 h", around(kT0 + 3600, 4000), 7200, std::pair{1800.0, 5400.0}},
        {"10 s in a 20 s session", around(kT0 + 10, 10), 20, std::pair{0.0, 20.0}},
        {"no length", around(kT0 + 10, 0), 20, std::nullopt},
        {"reversed", EcgTimeSelection(kT0 + 10, kT0 + 15, kT0 + 5), 20, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto window = ecg_detail::detailWindowFor(c.selection, kT0, kT0 + c.timeline);
        ASSERT_EQ(window.has_value(), c.window.has_value());
        if (window) {
            EXPECT_DOUBLE_EQ(window->start - kT0, c.window->first);
            EXPECT_DOUBLE_EQ(window->end - kT0, c.window->second);
        }
    }
    const EcgTimeSelection s = around(kT0 + 10, 10);
    EXPECT_FALSE(ecg_detail::detailWindowFor(s, std::nullopt, kT0 + 20));
    EXPECT_FALSE(ecg_detail::detailWindowFor(s, kT0, kNaN));
    EXPECT_FALSE(ecg_detail::detailWindowFor(s, kT0 + 20, kT0 + 20));
}

TEST(EcgSelectionDetailRules, KeysCoverageAndEdges)
{
    EXPECT_EQ(ecg_detail::detailKeyOf(QStringLiteral("/d/S1"), 500, {1000.0004, 1030.0006}),
              QStringLiteral("/d/S1|fs=500|1000000|1030001"));
    EXPECT_EQ(ecg_detail::detailKeyOf(std::nullopt, 500, {1, 2}), QStringLiteral("|fs=500|1000|2000"));

    EcgDetailData data;
    data.dataStartTs = kT0 + 3585;
    data.dataEndTs = kT0 + 3615;
    const auto near = [&](double start, double end) {
        return ecg_detail::selectionNearDetailDataEdge(
            data, EcgTimeSelection((start + end) / 2, start, end), kT0, kT0 + 7200);
    };
    EXPECT_TRUE(ecg_detail::detailDataCoversSelection(data, EcgTimeSelection(0, kT0 + 3585.001, kT0 + 3615.001)));
    EXPECT_FALSE(ecg_detail::detailDataCoversSelection(data, EcgTimeSelection(0, kT0 + 3584.9, kT0 + 3594.9)));
    EXPECT_FALSE(near(kT0 + 3595, kT0 + 3605)); // 10 s from each edge
    EXPECT_FALSE(near(kT0 + 3590, kT0 + 3600)); // exactly half a selection from the start
    EXPECT_TRUE(near(kT0 + 3589.9, kT0 + 3599.9));
    EXPECT_TRUE(near(kT0 + 3600.1, kT0 + 3610.1));

    // An edge that is the timeline's own never counts.
    data.dataStartTs = kT0;
    data.dataEndTs = kT0 + 30;
    EXPECT_FALSE(near(kT0, kT0 + 10));
    EXPECT_TRUE(near(kT0 + 16, kT0 + 26));
    EXPECT_FALSE(ecg_detail::selectionNearDetailDataEdge(data, around(kT0 + 5, 10), std::nullopt, kT0 + 20));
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
    EXPECT_EQ(ecg_detail::snapToNearestRPeakInWindow(&peaks, empty, 107), 105.9);

    // Only the thirteen values around t's place are looked at: 10 lies in the window but too far back.
    std::vector<double> crowded{10};
    for (int v = 51; v <= 64; ++v) {
        crowded.push_back(v);
    }
    EXPECT_EQ(ecg_detail::findNearestRPeakInWindow(&crowded, EcgTimeSelection(25, 0, 50), 65), std::nullopt);
    EXPECT_EQ(ecg_detail::findNearestRPeakInWindow(&crowded, EcgTimeSelection(25, 0, 50), 30), 10);

    EXPECT_EQ(ecg_detail::inferCursorFromSelectionCenter(&peaks, EcgTimeSelection(102, 100.5, 103.5, 103.2)), 103.2);
    EXPECT_EQ(ecg_detail::inferCursorFromSelectionCenter(&peaks, EcgTimeSelection(102, 100.5, 103.5, 99.0)), 101.6);
    EXPECT_EQ(ecg_detail::inferCursorFromSelectionCenter(nullptr, EcgTimeSelection(102, 100.5, 103.5)), 102);
    EXPECT_EQ(ecg_detail::inferCursorFromSelectionCenter(nullptr, EcgTimeSelection(110, 100.5, 103.5)), 103.5);

    EXPECT_EQ(ecg_detail::safeClamp(5, 10, 0), 5);
    EXPECT_EQ(ecg_detail::safeClamp(kNaN, 10, 0), 0);
    EXPECT_EQ(ecg_detail::safeClamp(12, 0, kNaN), 12);
}

TEST(EcgSelectionDetailRules, DragsMoveThreeQuartersOfThePointerAndStopAtTheTimeline)
{
    const EcgTimeSelection tenSeconds = around(kT0 + 50, 10, 48.0);
    const auto moved = ecg_detail::shiftSelectionByDeltaDx(tenSeconds, 100, 1000, kT0, kT0 + 100);
    ASSERT_NE(moved, nullptr);
    EXPECT_DOUBLE_EQ(moved->centerTs(), kT0 + 49.25);
    EXPECT_DOUBLE_EQ(moved->endTs() - moved->startTs(), 10);
    EXPECT_FALSE(moved->cursorTs());

    const auto atStart = ecg_detail::shiftSelectionByDeltaDx(around(kT0 + 5.5, 10), 100, 1000, kT0, kT0 + 100);
    EXPECT_DOUBLE_EQ(atStart->startTs(), kT0);
    EXPECT_DOUBLE_EQ(atStart->endTs(), kT0 + 10);
    const auto atEnd = ecg_detail::shiftSelectionByDeltaDx(around(kT0 + 95, 10), -400, 1000, kT0, kT0 + 100);
    EXPECT_DOUBLE_EQ(atEnd->endTs(), kT0 + 100);
    EXPECT_DOUBLE_EQ(atEnd->startTs(), kT0 + 90);

    EXPECT_EQ(ecg_detail::shiftSelectionByDeltaDx(tenSeconds, 10, 2, kT0, kT0 + 100), nullptr);
    EXPECT_EQ(ecg_detail::shiftSelectionByDeltaDx(tenSeconds, 10, 1000, std::nullopt, kT0 + 100), nullptr);

    // A window longer than the timeline becomes the whole timeline.
    const auto whole = ecg_detail::buildFixedWindowSelection(kT0 + 10, 30, kT0 + 20, kT0);
    EXPECT_DOUBLE_EQ(whole->startTs(), kT0);
    EXPECT_DOUBLE_EQ(whole->endTs(), kT0 + 20);
    EXPECT_DOUBLE_EQ(whole->centerTs(), kT0 + 10);
}

} // namespace
} // namespace qv
