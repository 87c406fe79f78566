/*
 * Checks the chart that summarises a whole recording, working up from its pure helpers to painted
 * pixels and the widget's repaint count. The helper tests feed short lists with hand-computed
 * results: axis ranges, segments, gaps, nearest points, label places and texts, in which points
 * are named by their index in the time list. The painting tests build inputs with heartRateInputs,
 * render them into a QImage and compare colours or whole frames. Screen scale and the grid drawing
 * mode are set through global calls, so the tests that change them put them back before the next
 * test runs.
 */
#include "common/utils/app_scale.h"
#include "pages/report/report_main/widgets/ecg_view_header/ecg_overview_chart.h"

#include <QImage>
#include <QPainter>

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

namespace qv {
namespace {

// Goes in only as input, for a missing value or time. NaN compares unequal even to itself, so it
// could not serve as an expected result.
constexpr double kChartNaN = std::numeric_limits<double>::quiet_NaN();
using Metric = EcgOverviewMetric;

// Unscaled drawing: design units are logical pixels at 2560 × 1600.
class OverviewScale
{
public:
    OverviewScale()
    {
        AppScale::setScreenSize(QSizeF(AppScale::kDesignWidth, AppScale::kDesignHeight));
    }

    ~OverviewScale()
    {
        // The size is set through a static call and outlives this object, so it is cleared here,
        // also when a failed ASSERT leaves the test early.
        AppScale::setScreenSize(std::nullopt);
    }
};

TEST(EcgOverviewChart, YRangesFollowTheMetricAndTheMotionPeak)
{
    struct Case
    {
        const char* name;
        Metric metric;
        std::vector<double> values;
        double min, max;
    };

    // Heart rate, respiration and bed keep fixed ranges: a rate of 300 still gives 0 to 180.
    // Motion grows with its largest finite value, and the maxima 6, 120 and 1200 are six steps of
    // 1, 20 and 200. Without any finite value it falls back to 300, which differs from the 6 given
    // for values that are all zero or below.
    const std::vector<Case> cases = {
        {"heart rate default", Metric::hr, {300}, 0, 180},
        {"respiration default", Metric::resp, {}, 0, 40},
        {"bed default", Metric::onbed, {1}, -0.5, 1.5},
        {"motion peak 95", Metric::motion, {3, 95, kChartNaN}, 0, 120},
        {"motion all zero or below", Metric::motion, {0, -4}, 0, 6},
        {"motion without a finite value", Metric::motion, {kChartNaN}, 0, 300},
        {"motion of 1000", Metric::motion, {1000}, 0, 1200},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto [min, max] = ecgResolveOverviewYAxisRange(c.metric, c.values);
        EXPECT_DOUBLE_EQ(min, c.min);
        EXPECT_DOUBLE_EQ(max, c.max);
    }
    // A raw step goes up to the next round one, never down to a nearer one below: 71 becomes 80,
    // not 70. The smallest input here, 0.5, becomes a whole 1.
    EXPECT_DOUBLE_EQ(niceOverviewTickStep(17.42), 20);
    EXPECT_DOUBLE_EQ(niceOverviewTickStep(0.5), 1);
    EXPECT_DOUBLE_EQ(niceOverviewTickStep(71), 80);
}

TEST(EcgOverviewChart, TypicalIntervalIsTheUpperMedianAndBoundsTheNearestDistance)
{
    // With no positive step to measure, whether the list is empty or repeats a single time, the
    // interval falls back to 10 s.
    EXPECT_DOUBLE_EQ(ecgOverviewTypicalPointIntervalSec({}), 10);
    EXPECT_DOUBLE_EQ(ecgOverviewTypicalPointIntervalSec({0, 0, 0}), 10);
    // Steps 1, 2, 4, 8 (a NaN skipped, a repeat not counted): the upper median is 4.
    EXPECT_DOUBLE_EQ(ecgOverviewTypicalPointIntervalSec({0, 1, kChartNaN, 3, 3, 7, 15}), 4);
    // The distance is one and a half typical intervals, held between 1 s and 15 s: 5 s gives 7.5,
    // 0.1 s would give 0.15 and is raised to 1, and 60 s would give 90 and is cut to 15.
    EXPECT_DOUBLE_EQ(ecgOverviewNearestPointMaxDistanceSec({0, 10, 20}), 15);
    EXPECT_DOUBLE_EQ(ecgOverviewNearestPointMaxDistanceSec({0, 5, 10}), 7.5);
    EXPECT_DOUBLE_EQ(ecgOverviewNearestPointMaxDistanceSec({0, 0.1, 0.2}), 1);
    EXPECT_DOUBLE_EQ(ecgOverviewNearestPointMaxDistanceSec({0, 60, 120}), 15);
}

TEST(EcgOverviewChart, SegmentsBreakAtGapMarkersAndTimeJumpsButNeverForTheBed)
{
    // Records every 10 s: a jump of more than 30 s splits the line.
    const std::vector<double> times{0, 10, 20, 30, 40, 50, 90, 100, 110};

    struct Case
    {
        const char* name;
        Metric metric;
        std::vector<double> values;
        std::vector<EcgOverviewSegment> segments;
    };

    // Indices 5 and 6 are the jump from 50 s to 90 s, where each row but the bed's breaks. What
    // marks a gap depends on the metric: 0 for heart rate and 99 for respiration, while a motion
    // of 0 is an ordinary value. The marker's own index belongs to no segment, and a point left
    // alone, such as index 0 before the 99, still forms a segment of one.
    const std::vector<Case> cases = {
        {"heart rate zero", Metric::hr, {70, 71, 0, 72, 73, 74, 75, 76, 77}, {{0, 1}, {3, 4, 5}, {6, 7, 8}}},
        {"respiration 99", Metric::resp, {15, 99, 16, 17, 18, 19, 20, 21, 22}, {{0}, {2, 3, 4, 5}, {6, 7, 8}}},
        {"motion split by time only", Metric::motion, {0, 0, 0, 0, 0, 0, 0, 0, 0}, {{0, 1, 2, 3, 4, 5}, {6, 7, 8}}},
        {"bed never split", Metric::onbed, {1, 1, 0, 0, 1, 1, 0, 0, 1}, {{0, 1, 2, 3, 4, 5, 6, 7, 8}}},
        {"NaN value", Metric::motion, {1, kChartNaN, 1, 1, 1, 1, 1, 1, 1}, {{0}, {2, 3, 4, 5}, {6, 7, 8}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ecgBuildDrawableOverviewSegments(c.metric, times, c.values, 0, 110), c.segments);
    }
    // Outside the window and of differing lengths.
    EXPECT_EQ(ecgBuildDrawableOverviewSegments(Metric::hr, times, std::vector<double>(9, 70), 15, 45),
              (std::vector<EcgOverviewSegment>{{2, 3, 4}}));
    // Nine times but one value: the lists cannot be paired by index, so nothing is returned, not
    // even a segment for the first pair.
    EXPECT_TRUE(ecgBuildDrawableOverviewSegments(Metric::hr, times, {70}, 0, 110).empty());
    // A window of zero width yields nothing, even though a record lies exactly at 10 s.
    EXPECT_TRUE(ecgBuildDrawableOverviewSegments(Metric::hr, times, std::vector<double>(9, 70), 10, 10).empty());
}

TEST(EcgOverviewChart, NoDataRangesCoverWhatNoDrawnSegmentCovers)
{
    const std::vector<double> times{0, 10, 20, 30, 40, 50, 60};
    // Index 3 is a segment of one point, which has no width to draw. It covers nothing, so the gap
    // below runs straight through it, from 20 s to 40 s.
    const std::vector<EcgOverviewSegment> segments{{1, 2}, {3}, {4, 5}};
    using R = EcgOverviewNoDataRange;
    EXPECT_EQ(ecgBuildOverviewNoDataRanges(segments, Metric::hr, times, 0, 60),
              (std::vector<R>{{0, 10}, {20, 40}, {50, 60}}));
    // Without segments the whole window counts as missing for respiration. Motion reports no
    // missing ranges for the same input, and a window whose end precedes its start gives none
    // either.
    EXPECT_EQ(ecgBuildOverviewNoDataRanges({}, Metric::resp, times, 0, 60), (std::vector<R>{{0, 60}}));
    EXPECT_TRUE(ecgBuildOverviewNoDataRanges({}, Metric::motion, times, 0, 60).empty());
    EXPECT_TRUE(ecgBuildOverviewNoDataRanges({}, Metric::hr, times, 60, 0).empty());
    // A segment reaching past the window is clamped to it.
    EXPECT_EQ(ecgBuildOverviewNoDataRanges({{0, 6}}, Metric::hr, times, 5, 30), (std::vector<R>{}));
}

TEST(EcgOverviewChart, TheLabelPointIsTheNearestDrawableOneOrTheLatestBedState)
{
    const std::vector<double> times{0, 10, 20, 30, 80, 90};
    const std::vector<double> hr{60, 0, 70, 80, 90, 100};
    const auto segments = ecgBuildDrawableOverviewSegments(Metric::hr, times, hr, 0, 90);
    // The zero at 10 s and the 50 s jump after 30 s make the two breaks. The lookups below depend
    // on exactly these segments, hence an ASSERT.
    ASSERT_EQ(segments, (std::vector<EcgOverviewSegment>{{0}, {2, 3}, {4, 5}}));
    const auto at = [&](double t) { return ecgFindDrawableOverviewIndexAtTime(segments, Metric::hr, times, hr, t); };
    EXPECT_EQ(at(25), std::optional<std::size_t>(3)); // halfway: the later point
    EXPECT_EQ(at(22), std::optional<std::size_t>(2));
    EXPECT_EQ(at(50), std::nullopt); // in the gap
    EXPECT_EQ(at(5), std::nullopt);  // a one-point segment is no segment
    EXPECT_EQ(at(95), std::nullopt); // after the last segment
    EXPECT_EQ(at(kChartNaN), std::nullopt);

    // Too far from any drawable point within the bounds: none.
    EXPECT_EQ(ecgFindNearestDrawableOverviewIndex(Metric::hr, times, hr, 0, 90, 50), std::nullopt);
    // 40 s is 10 s away from index 3, within the 15 s that a typical interval of 10 s allows,
    // while 50 s is 20 s from the closest point. Unlike the lookup by segments, this one also
    // accepts a point standing alone, as index 0 does in the next check.
    EXPECT_EQ(ecgFindNearestDrawableOverviewIndex(Metric::hr, times, hr, 0, 90, 40), std::optional<std::size_t>(3));
    // A zero heart rate is passed over for the next drawable point.
    EXPECT_EQ(ecgFindNearestDrawableOverviewIndex(Metric::hr, times, hr, 0, 90, 9), std::optional<std::size_t>(0));

    const std::vector<double> bedTimes{0, 100, 5000};
    const std::vector<double> bed{1, 0, 1};
    // A bed state holds until the next record, so distance plays no part: 4999 s is one second
    // short of index 2 yet still belongs to index 1, recorded at 100 s. The new state counts from
    // its own second on, and a time past the window's end has none.
    EXPECT_EQ(ecgFindNearestDrawableOverviewIndex(Metric::onbed, bedTimes, bed, 0, 5000, 4999),
              std::optional<std::size_t>(1));
    EXPECT_EQ(ecgFindNearestDrawableOverviewIndex(Metric::onbed, bedTimes, bed, 0, 5000, 5000),
              std::optional<std::size_t>(2));
    EXPECT_EQ(ecgFindNearestDrawableOverviewIndex(Metric::onbed, bedTimes, bed, 0, 5000, 6000), std::nullopt);
}

TEST(EcgOverviewChart, TheSelectionLabelAvoidsTheDropdown)
{
    const QSizeF size(100, 22);

    struct Case
    {
        const char* name;
        QRectF plot;
        QRectF avoid;
        // The x the label is centred on before any clamping: 300 with a width of 100 puts its left
        // edge at 250.
        double anchor;
        // Distance from the plot's top to the label's first choice of place; the plot starts at y
        // 2, so an inset of 4 gives 6.
        double topInset;
        QRectF expected;
    };

    const QRectF plot(40, 2, 1000, 100);
    const QRectF dropdown(880, 6, 142, 56);
    // Places are tried in order: top, below, above, beside. Below is 6 + 56 + 4 = 66, which fits a
    // plot ending at 102. In the third row below would end at 96, past the plot's 86, so the label
    // goes above at 40 - 4 - 22 = 14. In the fourth neither fits, so it moves left to 880 - 4 -
    // 100 = 776. The last row has an empty rectangle to avoid, and the plot's edge alone limits x
    // to 1040 - 100 = 940.
    const std::vector<Case> cases = {
        {"free at the top", plot, dropdown, 300, 4, {250, 6, 100, 22}},
        {"below the dropdown", plot, dropdown, 900, 4, {850, 66, 100, 22}},
        {"above the dropdown", QRectF(40, 2, 1000, 84), QRectF(880, 40, 142, 30), 900, 30, {850, 14, 100, 22}},
        {"beside the dropdown", QRectF(40, 2, 1000, 70), dropdown, 900, 4, {776, 6, 100, 22}},
        {"clamped to the plot's right edge", plot, QRectF(), 1030, 4, {940, 6, 100, 22}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ecgResolveOverviewSelectionLabelRect(c.avoid, size, c.plot, 4, c.anchor, c.topInset), c.expected);
    }
}

TEST(EcgOverviewChart, ElapsedTextsRoundToSecondsAndShowHoursFromOneHour)
{
    EXPECT_EQ(ecgFormatOverviewBoundaryElapsedTime(0), QStringLiteral("00:00"));
    EXPECT_EQ(ecgFormatOverviewBoundaryElapsedTime(3599), QStringLiteral("59:59"));
    EXPECT_EQ(ecgFormatOverviewBoundaryElapsedTime(3599.4), QStringLiteral("59:59"));
    EXPECT_EQ(ecgFormatOverviewBoundaryElapsedTime(3600), QStringLiteral("01:00:00"));
    // Negative and NaN input both read as zero, so no minus sign or garbage reaches the axis.
    EXPECT_EQ(ecgFormatOverviewBoundaryElapsedTime(-5), QStringLiteral("00:00"));
    EXPECT_EQ(ecgFormatOverviewBoundaryElapsedTime(kChartNaN), QStringLiteral("00:00"));
    // The selection text drops the fraction: 754.9 s is 12 min 34.9 s and shows 12:34, where
    // rounding would give 12:35.
    EXPECT_EQ(ecgFormatOverviewSelectionElapsed(1000 + 754.9, 1000, 9000), QStringLiteral("12:34"));
    // Minutes run on past 60 here, while the boundary text switches to hours at 3600 s.
    EXPECT_EQ(ecgFormatOverviewSelectionElapsed(1000 + 7200, 1000, 9000), QStringLiteral("120:00"));
    // A time before the timeline's start is held at zero.
    EXPECT_EQ(ecgFormatOverviewSelectionElapsed(900, 1000, 9000), QStringLiteral("00:00"));
}

// One frame of the chart at the design size.
QImage paintFrame(const EcgOverviewPainterInputs& inputs, QSize size = {1200, 120})
{
    QImage image(size, QImage::Format_ARGB32);
    // Grey shows wherever the painter leaves a pixel alone, so a test that expects white proves
    // the plot was really filled.
    image.fill(Qt::lightGray);
    QPainter painter(&image);
    paintEcgOverview(painter, inputs);
    return image;
}

EcgOverviewPainterInputs heartRateInputs(std::vector<double> times, std::vector<double> values)
{
    EcgOverviewPainterInputs in;
    in.timelineStart = 0;
    in.timelineEnd = 1000;
    // The lists are shared and constant. A test changes them by putting in a new pointer, so
    // copies of the inputs never disturb one another.
    in.times = std::make_shared<const std::vector<double>>(std::move(times));
    in.values = std::make_shared<const std::vector<double>>(std::move(values));
    in.metric = Metric::hr;
    in.yMin = 0;
    in.yMax = 180;
    in.unit = QStringLiteral("bpm");
    // 1100 px for 1000 s gives the 1.1 px per second that the pixel checks count on.
    in.plot = QRectF(40, 2, 1100, 100);
    in.avoid = QRectF(1000, 6, 142, 56);
    return in;
}

TEST(EcgOverviewChart, PaintsTheGapShadedAndTheSelectionLine)
{
    const OverviewScale scale;
    std::vector<double> times;
    std::vector<double> values;
    for (int t = 0; t <= 1000; t += 10) {
        times.push_back(t);
        values.push_back(t >= 400 && t <= 600 ? 0 : 72); // 400 s to 600 s without a heart rate
    }
    EcgOverviewPainterInputs in = heartRateInputs(times, values);
    in.selection = std::make_shared<const EcgTimeSelection>(200, 190, 210);
    const QImage image = paintFrame(in);
    // x of time t: 40 + t × 1.1
    EXPECT_EQ(image.pixelColor(40 + 500 * 1.1, 40), QColor(0xF5, 0xF7, 0xFB));
    // Row 40 stands for about 112 bpm, clear of the curve, which runs near row 62 for 72 bpm. The
    // pixel therefore shows the background alone.
    EXPECT_EQ(image.pixelColor(40 + 300 * 1.1, 40), Qt::white);
    // The 1 px line falls between two pixel columns: the darker of them carries it.
    const auto darkest = [](const QImage& frame, int x, int y) {
        return std::min({frame.pixelColor(x - 1, y).lightness(),
                         frame.pixelColor(x, y).lightness(),
                         frame.pixelColor(x + 1, y).lightness()});
    };
    EXPECT_LT(darkest(image, static_cast<int>(40 + 200 * 1.1), 90), 160);
    // Pure white at the same row away from the selection shows that the dark pixel above comes
    // from the line and not from the curve.
    EXPECT_EQ(darkest(image, static_cast<int>(40 + 300 * 1.1), 90), 255);

    // Without a timeline only the frame and the Y axis: the plot stays white.
    in.timelineEnd.reset();
    const QImage bare = paintFrame(in);
    // The values and the selection are still in the inputs, but without an end there is no time
    // scale to place them on, so neither the shading nor the line appears.
    EXPECT_EQ(bare.pixelColor(40 + 500 * 1.1, 40), Qt::white);
    EXPECT_EQ(darkest(bare, static_cast<int>(40 + 200 * 1.1), 90), 255);
}

// The curve and its gaps are kept from one frame to the next; every input that moves them must
// still draw them where a first frame would.
TEST(EcgOverviewChart, AFrameAfterAnotherShowsWhatAFirstFrameWould)
{
    const OverviewScale scale;
    std::vector<double> times;
    std::vector<double> values;
    for (int t = 0; t <= 1000; t += 2) {
        times.push_back(t);
        values.push_back(t >= 400 && t <= 600 ? 0 : 70 + 20 * std::sin(t / 30.0));
    }
    EcgOverviewPainterInputs base = heartRateInputs(times, values);
    base.selection = std::make_shared<const EcgTimeSelection>(200, 190, 210);
    // Differs from the base and from each changed case in its lists and timeline, so painting it
    // leaves nothing kept that those frames could reuse.
    EcgOverviewPainterInputs other = heartRateInputs({0, 500, 1000}, {60, 61, 62});
    other.timelineEnd = 2000;

    struct Case
    {
        const char* name;
        std::function<void(EcgOverviewPainterInputs&)> change;
    };

    // Each row changes one input. Switching to motion also removes the gap, since a motion of zero
    // is a value.
    const std::vector<Case> cases = {
        {"the same inputs", [](EcgOverviewPainterInputs&) {}},
        {"the selection",
         [](EcgOverviewPainterInputs& in) { in.selection = std::make_shared<const EcgTimeSelection>(700, 690, 710); }},
        {"the values",
         [&](EcgOverviewPainterInputs& in) {
             // A rate of 90 throughout fills the stretch from 400 s to 600 s as well, so the kept
             // gaps have to go along with the kept curve.
             in.values = std::make_shared<const std::vector<double>>(std::vector<double>(times.size(), 90));
         }},
        {"the times",
         [&](EcgOverviewPainterInputs& in) {
             std::vector<double> later = times;
             for (double& t : later) {
                 // Moves the gap to 500 s to 700 s and pushes the last records past the timeline's
                 // end.
                 t += 100;
             }
             in.times = std::make_shared<const std::vector<double>>(std::move(later));
         }},
        {"the metric", [](EcgOverviewPainterInputs& in) { in.metric = Metric::motion; }},
        {"the timeline", [](EcgOverviewPainterInputs& in) { in.timelineEnd = 1500; }},
        {"the plot", [](EcgOverviewPainterInputs& in) { in.plot = QRectF(40, 2, 900, 80); }},
        {"the Y range", [](EcgOverviewPainterInputs& in) { in.yMax = 120; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EcgOverviewPainterInputs changed = base;
        c.change(changed);
        (void)paintFrame(other);
        // Follows the unrelated inputs, so it has to be worked out afresh and serves as the
        // reference.
        const QImage first = paintFrame(changed);
        (void)paintFrame(other);
        (void)paintFrame(base);
        // Follows the base, which differs in just the one input. If that input were left out when
        // deciding whether to reuse the curve, the base's curve would show here and the frames
        // would differ.
        const QImage after = paintFrame(changed);
        EXPECT_TRUE(after == first);
    }
}

TEST(EcgOverviewChart, TheGridLooksTheSameFilledAsStrokedAtEveryScale)
{
    const OverviewScale scale;
    std::vector<double> times;
    std::vector<double> values;
    for (int t = 0; t <= 1000; t += 2) {
        times.push_back(t);
        values.push_back(70 + 20 * std::sin(t / 30.0));
    }
    EcgOverviewPainterInputs in = heartRateInputs(times, values);
    in.timelineEnd = 6000; // ten grid lines down
    for (const qreal ratio : {1.0, 1.25, 1.5, 2.0}) {
        SCOPED_TRACE(ratio);
        const auto paint = [&](bool rects) {
            ecgSetOverviewGridRectsEnabled(rects);
            // The image is sized in device pixels and the ratio set on it next, so the painter
            // keeps working in logical units at each scale.
            QImage image(QSize(1200, 110) * ratio, QImage::Format_ARGB32_Premultiplied);
            image.setDevicePixelRatio(ratio);
            image.fill(Qt::white);
            QPainter painter(&image);
            paintEcgOverview(painter, in);
            // Painting must be finished before the image is handed back.
            painter.end();
            // The switch is global, so filled rectangles are turned on again for whatever paints
            // next.
            ecgSetOverviewGridRectsEnabled(true);
            return image;
        };
        const QImage stroked = paint(false);
        const QImage filled = paint(true);
        int largest = 0;
        for (int y = 0; y < stroked.height(); ++y) {
            for (int x = 0; x < stroked.width(); ++x) {
                const QRgb a = stroked.pixel(x, y);
                const QRgb b = filled.pixel(x, y);
                largest = std::max({largest,
                                    std::abs(qRed(a) - qRed(b)),
                                    std::abs(qGreen(a) - qGreen(b)),
                                    std::abs(qBlue(a) - qBlue(b))});
            }
        }
        // At ratio 1 both ways must agree exactly. At the other ratios a colour channel may differ
        // by up to 2 of 255 levels.
        EXPECT_LE(largest, ratio == 1.0 ? 0 : 2);
    }
}

// The curve was thinned per logical pixel: on a screen of two device pixels per logical one, a
// column's second device pixel lost its own low and high.
TEST(EcgOverviewChart, TheCurveIsThinnedPerDevicePixelColumn)
{
    // Two device columns in logical column 10 at ratio 2: 10.0 to 10.4 and 10.5 to 10.9.
    const std::vector<QPointF> points = {{10.0, 50},
                                         {10.1, 20},
                                         {10.2, 40},
                                         {10.3, 45},
                                         {10.4, 48},
                                         {10.5, 50},
                                         {10.6, 90},
                                         {10.7, 60},
                                         {10.8, 58},
                                         {10.9, 55}};
    // Y grows downwards, so the lowest point on screen has the largest y. The range excludes its
    // end, and -1 means no point fell inside.
    const auto lowestIn = [](const std::vector<QPointF>& thinned, double from, double to) {
        double low = -1;
        for (const QPointF& p : thinned) {
            if (p.x() >= from && p.x() < to) {
                low = std::max(low, p.y());
            }
        }
        return low;
    };
    // At ratio 2 a point's column is its doubled x without the fraction: 10.4 falls in column 20
    // and 10.6 in column 21, so the y of 90 must survive in the second.
    const std::vector<QPointF> sharp = ecgThinOverviewToDeviceColumns(points, 2);
    EXPECT_EQ(lowestIn(sharp, 10.5, 11), 90) << "the second device column keeps its own extreme";
    EXPECT_LT(sharp.size(), points.size());
    const std::vector<QPointF> plain = ecgThinOverviewToDeviceColumns(points, 1);
    // At ratio 1 all ten points share column 10, leaving those at x 10.0, 10.1 (y 20), 10.6 (y 90)
    // and 10.9.
    EXPECT_EQ(plain.size(), 4u); // first, lowest, highest, last of the one column
    EXPECT_EQ(plain.front(), points.front());
    EXPECT_EQ(plain.back(), points.back());
    // Columns of one or two points stay as they are.
    const std::vector<QPointF> sparse = {{1.2, 5}, {2.2, 6}, {2.7, 7}};
    EXPECT_EQ(ecgThinOverviewToDeviceColumns(sparse, 1), sparse);
}

TEST(EcgOverviewChart, RepaintsOnlyWhenAnInputChanges)
{
    EcgOverviewChart chart;
    EcgOverviewPainterInputs in = heartRateInputs({0, 10}, {70, 71});
    chart.setInputs(in);
    // Later checks count from here, so it does not matter how many requests the first inputs
    // caused.
    const int first = chart.repaintRequests();
    chart.setInputs(in); // the same lists and selection
    EXPECT_EQ(chart.repaintRequests(), first);

    EcgOverviewPainterInputs equalCopy = in;
    equalCopy.times = std::make_shared<const std::vector<double>>(*in.times); // equal numbers, new list
    chart.setInputs(equalCopy);
    // Lists are compared by identity, not by content: an equal copy costs a repaint, and numbers
    // altered inside the same list would go unnoticed.
    EXPECT_EQ(chart.repaintRequests(), first + 1);

    equalCopy.selection = std::make_shared<const EcgTimeSelection>(5, 0, 10);
    chart.setInputs(equalCopy);
    EXPECT_EQ(chart.repaintRequests(), first + 2);
    chart.setInputs(equalCopy);
    EXPECT_EQ(chart.repaintRequests(), first + 2);
}

} // namespace
} // namespace qv
