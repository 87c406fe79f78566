/*
 * Checks when a marquee text stands still or scrolls, and how far, how long and from where it
 * scrolls. The plain tests call the static functions that turn a distance into a cycle length and
 * a progress into an offset. The fixture tests put a marquee in a shown host; where a distance
 * matters, they measure the text in the marquee's own font and resize to match, so the numbers
 * hold for whatever font is installed. Progress is set by hand and read back without running the
 * event loop, so results do not depend on elapsed time.
 */
#include "common/widgets/app_marquee_text.h"

#include <QFontMetricsF>

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

using namespace std::chrono_literals;

namespace {

constexpr int marqueeHeight = 24;

const QString longText = QStringLiteral("Cardiology ward east wing, second floor, beds one to forty");

// With both insets zero the available width equals the widget width, which keeps the distance sums
// below simple. The speed is in pixels per second, and the hold and scroll ends are fractions of
// one cycle.
qv::AppMarqueeTextOptions sidebarOptions(const QString& text)
{
    qv::AppMarqueeTextOptions options;
    options.text = text;
    options.alignment = Qt::AlignCenter;
    options.speed = 42;
    options.leftInset = 0;
    options.rightInset = 0;
    options.gap = 40;
    options.startHoldEnd = 0.16;
    options.scrollEnd = 0.78;
    return options;
}

// A shown host so the marquee lays out and animates like one on screen.
class AppMarqueeTextTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        host = std::make_unique<QWidget>();
        host->resize(2000, 200);
        host->show();
    }

    // The host owns the marquee, so tests hold a plain pointer and do not delete it. The host is
    // already visible by then, and Qt keeps a child added to a visible parent hidden until it is
    // shown, hence the explicit show.
    qv::AppMarqueeText* make(const qv::AppMarqueeTextOptions& options, int width)
    {
        auto* marquee = new qv::AppMarqueeText(options, host.get());
        marquee->setObjectName(QStringLiteral("wardNameMarqueeText"));
        marquee->setGeometry(0, 0, width, marqueeHeight);
        marquee->show();
        return marquee;
    }

    // The rounded width of the text as the marquee measures it.
    static int textWidth(const qv::AppMarqueeText& marquee, const QString& text)
    {
        // Rounding up matters: the exact distances expected below come out only if the test and
        // the marquee use the same whole number of pixels.
        return static_cast<int>(std::ceil(QFontMetricsF(marquee.font()).horizontalAdvance(text)));
    }

    std::unique_ptr<QWidget> host;
};

TEST(AppMarqueeTextCycle, LengthFollowsDistanceWithinBounds)
{
    struct Case
    {
        const char* name;
        double distance;
        std::chrono::milliseconds expected;
    };

    // At 42 pixels per second, 100 pixels take 100 / 42 s = 2381 ms. The bounds are 1800 and 8000
    // ms: 75 pixels would take 1786 ms and are raised, 76 give 1809.5 and round to 1810, and 336
    // land on 8000 exactly.
    const std::vector<Case> cases = {
        {"hundred pixels", 100, 2381ms},
        {"ten pixels, raised to the shortest", 10, 1800ms},
        {"five hundred pixels, cut to the longest", 500, 8000ms},
        {"just under the shortest", 75, 1800ms},
        {"just over the shortest", 76, 1810ms},
        {"just at the longest", 336, 8000ms},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(qv::AppMarqueeText::cycleLengthFor(c.distance, 42), c.expected);
    }
}

TEST(AppMarqueeTextCycle, OffsetHoldsMovesEvenlyAndRests)
{
    struct Case
    {
        double progress;
        double offset;
    };

    // The text rests until 0.16, moves linearly until 0.78 and then stays at the full distance.
    // Progress 0.47 is halfway through the move, (0.47 - 0.16) / 0.62 = 0.5, so the offset is -50
    // of 100.
    const std::vector<Case> cases = {
        {0, 0},
        {0.1, 0},
        {0.16, 0},
        {0.47, -50},
        {0.78, -100},
        {0.9, -100},
        {1, -100},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.progress);
        EXPECT_NEAR(qv::AppMarqueeText::scrollOffsetAt(c.progress, 100, 0.16, 0.78), c.offset, 1e-9);
    }
}

TEST_F(AppMarqueeTextTest, OverflowingTextScrollsWithTheGapAfterIt)
{
    auto* marquee = make(sidebarOptions(longText), 100);
    const int t = textWidth(*marquee, longText);
    // The width used next is t - 60, so a text this long also keeps that width well above zero.
    ASSERT_GT(t, 200) << "the test text must be much wider than the test widths";

    // Distance = text + gap - available; choose the width so that it is exactly 100.
    marquee->resize(t + 40 - 100, marqueeHeight);
    EXPECT_TRUE(marquee->isOverflowing());
    EXPECT_TRUE(marquee->isScrolling());
    EXPECT_DOUBLE_EQ(marquee->scrollDistance(), 100);
    EXPECT_EQ(marquee->cycleLength(), 2381ms);
    EXPECT_EQ(marquee->shownText(), longText);

    marquee->setProgress(0.1);
    EXPECT_DOUBLE_EQ(marquee->scrollOffset(), 0);
    marquee->setProgress(0.47);
    EXPECT_NEAR(marquee->scrollOffset(), -50, 1e-9);
    marquee->setProgress(0.9);
    EXPECT_DOUBLE_EQ(marquee->scrollOffset(), -100);
    EXPECT_TRUE(marquee->isScrolling());
}

TEST_F(AppMarqueeTextTest, CycleLengthIsBoundedForShortAndLongDistances)
{
    const QString veryLong = longText + QLatin1Char(' ') + longText;
    auto* marquee = make(sidebarOptions(veryLong), 100);
    const int t = textWidth(*marquee, veryLong);
    ASSERT_GT(t, 600);

    // The shortest overflow still scrolls the gap: 41 pixels take less than the shortest cycle.
    marquee->resize(t - 1, marqueeHeight);
    EXPECT_DOUBLE_EQ(marquee->scrollDistance(), 41);
    EXPECT_EQ(marquee->cycleLength(), 1800ms);
    marquee->resize(t + 40 - 500, marqueeHeight);
    EXPECT_DOUBLE_EQ(marquee->scrollDistance(), 500);
    EXPECT_EQ(marquee->cycleLength(), 8000ms);
}

// The text needs t pixels and has t - 0.5, an overflow of exactly 0.5, which still counts as
// fitting. At one pixel less the overflow is 1.5 and scrolling starts.
TEST_F(AppMarqueeTextTest, OverflowOfHalfAPixelOrLessStaysStill)
{
    auto options = sidebarOptions(longText);
    options.rightInset = 0.5;
    auto* marquee = make(options, 100);
    const int t = textWidth(*marquee, longText);

    // Available = t - 0.5: the text is at most half a pixel too wide.
    marquee->resize(t, marqueeHeight);
    EXPECT_FALSE(marquee->isOverflowing());
    EXPECT_FALSE(marquee->isScrolling());
    EXPECT_EQ(marquee->scrollOffset(), 0);

    // One pixel less and it scrolls.
    marquee->resize(t - 1, marqueeHeight);
    EXPECT_TRUE(marquee->isOverflowing());
    EXPECT_TRUE(marquee->isScrolling());
}

TEST_F(AppMarqueeTextTest, FittingTextIsStill)
{
    auto* marquee = make(sidebarOptions(QStringLiteral("Ward 3")), 400);
    EXPECT_FALSE(marquee->isOverflowing());
    EXPECT_FALSE(marquee->isScrolling());
    EXPECT_EQ(marquee->shownText(), "Ward 3");
}

TEST_F(AppMarqueeTextTest, InsetsNarrowTheAvailableWidth)
{
    auto options = sidebarOptions(QStringLiteral("Ward 3"));
    auto* probe = make(options, 400);
    const int t = textWidth(*probe, options.text);

    options.leftInset = 10;
    options.rightInset = 10;
    // Of t + 10 pixels the insets take 20, leaving t - 10. The text would fit without the insets,
    // so the overflow comes from them alone, and the distance is 10 + 40 = 50.
    auto* marquee = make(options, t + 10);
    EXPECT_TRUE(marquee->isOverflowing());
    EXPECT_DOUBLE_EQ(marquee->scrollDistance(), t + 40 - (t + 10 - 20));
}

// A width of zero counts as not laid out yet rather than as a huge overflow. Shrinking a scrolling
// marquee to zero must also stop it and put its progress back to the start.
TEST_F(AppMarqueeTextTest, ZeroWidthShowsTheStillText)
{
    auto* marquee = make(sidebarOptions(longText), 0);
    EXPECT_FALSE(marquee->isOverflowing());
    EXPECT_FALSE(marquee->isScrolling());

    marquee->resize(100, marqueeHeight);
    EXPECT_TRUE(marquee->isScrolling());
    marquee->resize(0, marqueeHeight);
    EXPECT_FALSE(marquee->isScrolling());
    EXPECT_EQ(marquee->progress(), 0);
}

TEST_F(AppMarqueeTextTest, NewTextRestartsTheCycleWithItsLength)
{
    auto* marquee = make(sidebarOptions(longText), 100);
    const int t = textWidth(*marquee, longText);
    marquee->resize(t + 40 - 100, marqueeHeight);
    // Progress 0.5 lies inside the moving part, so the offset is already negative and a later zero
    // proves a restart.
    marquee->setProgress(0.5);
    ASSERT_LT(marquee->scrollOffset(), 0);

    // Same layout, same distance: the running cycle goes on.
    marquee->resize(marquee->width(), marqueeHeight + 4);
    EXPECT_DOUBLE_EQ(marquee->progress(), 0.5);

    const QString longer = longText + QStringLiteral(" and the corridor");
    const int longerWidth = textWidth(*marquee, longer);
    marquee->setText(longer);
    EXPECT_TRUE(marquee->isScrolling());
    EXPECT_EQ(marquee->progress(), 0);
    EXPECT_EQ(marquee->scrollOffset(), 0);
    // The width is still t - 60, so the distance is longerWidth + 40 - (t - 60), that is 100 plus
    // the growth of the text.
    EXPECT_DOUBLE_EQ(marquee->scrollDistance(), 100 + longerWidth - t);
    EXPECT_EQ(marquee->cycleLength(), qv::AppMarqueeText::cycleLengthFor(100 + longerWidth - t, 42));

    // A text that fits stops the scrolling.
    marquee->setText(QStringLiteral("Ward 3"));
    EXPECT_FALSE(marquee->isScrolling());
    EXPECT_EQ(marquee->shownText(), "Ward 3");
}

TEST_F(AppMarqueeTextTest, NewFontRestartsTheCycle)
{
    auto* marquee = make(sidebarOptions(longText), 100);
    const int t = textWidth(*marquee, longText);
    marquee->resize(t + 40 - 100, marqueeHeight);
    marquee->setProgress(0.5);

    QFont bigger = marquee->font();
    // Doubling the size widens the text while the widget keeps its width, so the distance must
    // exceed the earlier 100. This relies on a font sized in points, as pointSizeF gives -1 for
    // one sized in pixels.
    bigger.setPointSizeF(bigger.pointSizeF() * 2);
    marquee->setFont(bigger);
    EXPECT_EQ(marquee->progress(), 0);
    EXPECT_TRUE(marquee->isScrolling());
    EXPECT_GT(marquee->scrollDistance(), 100);
}

TEST_F(AppMarqueeTextTest, HiddenMarqueeDoesNotAnimate)
{
    auto* marquee = make(sidebarOptions(longText), 100);
    ASSERT_TRUE(marquee->isScrolling());
    marquee->hide();
    EXPECT_FALSE(marquee->isScrolling());
    marquee->show();
    EXPECT_TRUE(marquee->isScrolling());
    EXPECT_EQ(marquee->progress(), 0);
}

} // namespace
