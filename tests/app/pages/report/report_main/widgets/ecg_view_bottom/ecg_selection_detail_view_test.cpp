/*
 * Runs the selection detail view against a scripted cache controller and checks what it reads,
 * where its cursor lands and when it paints. The fixture serves synthetic samples and logs each
 * read with its channel, start and duration. A test sets the timeline through makeView, writes a
 * selection to the shared notifier, waits for the load and compares the log with the view's state.
 * The notifier works both ways, as the view writes clicks and drags back to it. Loads are
 * throttled and asynchronous, so a check that no read or paint followed first lets a fixed time
 * pass.
 */
#include "common/utils/app_scale.h"
#include "pages/report/report_main/widgets/ecg_view_bottom/ecg_selection_detail_view.h"
#include "save_picture.h"
#include "scoped_clock.h"
#include "scripted_replay_cache_controller.h"
#include "test_support.h"
#include "toolkit/completion.h"
#include "toolkit/exception.h"

#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>

#include <gtest/gtest.h>

#include <cmath>

namespace qv {
namespace {

using namespace std::chrono_literals;

// A whole number of seconds, so sums with whole offsets are exact in a double and can be compared
// with EXPECT_DOUBLE_EQ. At this size neighbouring doubles lie about 2.4e-7 apart, so R-peak times
// with fractions such as 0.3 are compared within 1e-6 instead.
constexpr double kDetailT0 = 1'700'000'000;

// At the design size a design unit is one logical pixel: rows 80 high under a 26 high R-peak lane.
class DetailDetailScale
{
public:
    DetailDetailScale()
    {
        // The override is static state, so it has to be in place before a view measures itself.
        AppScale::setScreenSize(QSizeF(AppScale::kDesignWidth, AppScale::kDesignHeight));
    }

    ~DetailDetailScale()
    {
        // Clears the override, or tests that run later in the same process would inherit this
        // screen size.
        AppScale::setScreenSize(std::nullopt);
    }
};

// One beat-like bump a second, so a trace has something to show.
std::vector<float> beats(double start, double duration)
{
    // 500 samples a second: 30 s give 15000. A negative duration is raised to 0 first, because
    // converting a negative double to an unsigned size is undefined.
    const auto n = static_cast<std::size_t>(std::max(0.0, std::floor(duration * 500)));
    std::vector<float> samples(n);
    for (std::size_t i = 0; i < n; ++i) {
        const double t = start + static_cast<double>(i) / 500;
        const double phase = t - std::floor(t) - 0.3;
        // The bump peaks 0.3 s into each second and is about 0.02 s wide. The slow sine depends on
        // absolute time, so windows a whole number of seconds apart still hold different samples.
        samples[i] = static_cast<float>(std::exp(-(phase * phase) / (2 * 0.02 * 0.02)) + 0.1 * std::sin(t));
    }
    return samples;
}

// Times from `from` up to but not including `to`. Each one is computed from k rather than added to
// the last, so rounding errors don't pile up over thousands of peaks. The step must be positive,
// or the loop would not end.
std::vector<double> peaksEvery(double from, double to, double step)
{
    std::vector<double> peaks;
    for (int k = 0; from + k * step < to; ++k) {
        peaks.push_back(from + k * step);
    }
    return peaks;
}

// Counts the paint events that reach one widget from the moment it is attached. Create it after
// the first load has settled, or the paints of that load are counted too.
class DetailPaintCounter : public QObject
{
public:
    explicit DetailPaintCounter(QWidget* widget)
    {
        widget->installEventFilter(this);
    }

    int paints = 0;

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Paint) {
            ++paints;
        }
        // False passes the event on, so the widget still paints as usual while it is watched.
        return false;
    }
};

// One logged call of the samples reader, in its argument order.
struct Read
{
    int channel;
    double start;
    double duration;
};

// Holds the controller, the notifier and the switches that steer the reads. Views are locals of
// the tests, so they are destroyed before the fixture members they refer to.
class EcgSelectionDetailViewTest : public ::testing::Test
{
protected:
    EcgSelectionDetailViewTest()
    {
        m_controller.setSessionQuietly(QStringLiteral("S45"));
        m_controller.setSessionDir(QStringLiteral("/data/S45"));
        m_controller.samplesReader =
            [this](int channel, double start, double duration) -> QCoro::Task<std::vector<float>> {
            // Logged before anything is awaited, so m_reads counts the reads that were started,
            // including those still held at a gate or about to fail.
            m_reads.push_back({channel, start, duration});
            // The gate and the failure switch are copied when the read starts. A test can then
            // change either one for later reads while earlier reads stay held at their own gate.
            const std::optional<Completion<void>> gate = m_gate;
            const bool fail = m_failReads;
            if (gate) {
                co_await gate->wait();
            }
            if (fail) {
                // Thrown inside the coroutine, so the error reaches whoever awaits the task, as a
                // failed file read would.
                throw Exception(QStringLiteral("read failed"));
            }
            co_return beats(start, duration);
        };
    }

    // Builds a view over a session of the given seconds. The timeline is set before the view
    // exists, and the view is shown and settled before it is returned, so that tests can turn its
    // geometry into mouse positions.
    std::unique_ptr<EcgSelectionDetailView> makeView(double seconds, int channels = 8, QSize size = {1200, 900})
    {
        m_controller.setTimeline(kDetailT0, kDetailT0 + seconds);
        auto view = std::make_unique<EcgSelectionDetailView>(
            m_controller, m_selection, [this](const EcgTimeSelectionPtr& s) { m_told.push_back(s); }, channels);
        view->setScoreFramesReader([this](QString folder) -> QCoro::Task<std::vector<ReplayScoreFrame>> {
            m_scoreReads << folder;
            // The frames are copied when the view asks for them, so m_scoreFrames must be filled
            // before that read.
            std::vector<ReplayScoreFrame> frames = m_scoreFrames;
            co_return frames;
        });
        // Keeps the waits short. The test of the throttle itself sets a longer one.
        view->setLoadThrottle(5ms);
        view->resize(size);
        view->show();
        settle();
        return view;
    }

    // Makes a new selection object on each call, so the same window can be offered again. A centre
    // of 3600 and a length of 10 give 3595 to 3605.
    void select(double centre, double length, std::optional<double> cursor = std::nullopt)
    {
        m_selection.setValue(
            std::make_shared<const EcgTimeSelection>(centre, centre - length / 2, centre + length / 2, cursor));
    }

    // Needs both conditions: the key is also empty before a load starts, and data of an earlier
    // window can still be there. With such data this can return true at once, so tests that load a
    // second window first wait for the read count to grow.
    static bool waitLoaded(const EcgSelectionDetailView& view)
    {
        return test::waitUntil([&] { return view.loadingDetailKey().isEmpty() && view.detailData() != nullptr; });
    }

    // A two-hour view showing the 10 s at its middle, loaded and settled; its canvas, where the
    // frames are painted (null when it never loaded).
    QWidget* loadedMiddleCanvas(EcgSelectionDetailView& view)
    {
        select(kDetailT0 + 3600, 10);
        if (!waitLoaded(view)) {
            return nullptr;
        }
        settle();
        return view.findChild<QWidget*>(QStringLiteral("ecgSelectionDetailCanvas"));
    }

    // The condition is never true, so the full time passes. Used to let layout, timers and loads
    // finish, and to give an unwanted read or paint the chance to show up.
    static void settle(std::chrono::milliseconds time = 20ms)
    {
        test::waitUntil([] { return false; }, time);
    }

    // The x of a time on the chart of the view's rows (the painter's plot starts 6 in).
    static int xOf(const EcgSelectionDetailView& view, double t)
    {
        // Maps the current window linearly onto the chart: in a 10 s window on a 1000 wide chart,
        // 2.5 s after the start is x = 250. It needs a selection, and after a pan it follows the
        // new window.
        const EcgTimeSelectionPtr& s = view.currentSelection();
        return static_cast<int>(std::lround((t - s->startTs()) / (s->endTs() - s->startTs()) * view.chartWidth()));
    }

    // The middle of a row. Rows count the visible channels, so once channel 0 is hidden, row 0 is
    // channel 1.
    static int rowY(const EcgSelectionDetailView& view, int row)
    {
        return static_cast<int>(view.headerHeight() + view.rowHeight() * (row + 0.5));
    }

    // Declared first, so the screen size is set before the other members are built and reset after
    // they are gone.
    DetailDetailScale m_scale;
    test::ScriptedReplayCacheController m_controller;
    EcgTimeSelectionNotifier m_selection;
    std::vector<Read> m_reads;
    // When empty, reads finish without waiting. Otherwise new reads hold until the test completes
    // the gate it put here.
    std::optional<Completion<void>> m_gate;
    bool m_failReads = false;
    QStringList m_scoreReads;
    std::vector<ReplayScoreFrame> m_scoreFrames;
    // The selections the view reported through its callback, oldest first.
    std::vector<EcgTimeSelectionPtr> m_told;
};

// A loaded window is kept while the selection has half its length to spare. The selection around
// 3605 ends at 3610, 5 s before the window's end at 3615, and reads nothing. The one around 3594
// starts at 3589, only 4 s after 3585, so 3579 to 3609 is read.
TEST_F(EcgSelectionDetailViewTest, LoadsThreeSelectionLengthsAndReadsAgainOnlyNearTheirEdge)
{
    const auto view = makeView(7200);
    select(kDetailT0 + 3600, 10);
    ASSERT_TRUE(waitLoaded(*view));
    // All eight channels, each from the window's start for its length: start and length differ,
    // so a read that took them the other way round would show here.
    ASSERT_EQ(m_reads.size(), 8u);
    for (int c = 0; c < 8; ++c) {
        EXPECT_EQ(m_reads[c].channel, c);
        EXPECT_DOUBLE_EQ(m_reads[c].start, kDetailT0 + 3585);
        EXPECT_DOUBLE_EQ(m_reads[c].duration, 30);
    }
    EXPECT_DOUBLE_EQ(view->detailData()->dataStartTs, kDetailT0 + 3585);
    EXPECT_DOUBLE_EQ(view->detailData()->dataEndTs, kDetailT0 + 3615);
    EXPECT_EQ(view->detailData()->samples8ch->at(5).size(), 15000u);

    select(kDetailT0 + 3605, 10); // 5 s later: still half a selection inside
    settle();
    EXPECT_EQ(m_reads.size(), 8u);

    select(kDetailT0 + 3594, 10); // its start 4 s after the window's start
    ASSERT_TRUE(test::waitUntil([&] { return m_reads.size() == 16; }));
    EXPECT_DOUBLE_EQ(m_reads[8].start, kDetailT0 + 3579);
    ASSERT_TRUE(waitLoaded(*view));

    // 4000 s: only the hour around its centre, and the same hour again reads nothing.
    select(kDetailT0 + 3600, 4000);
    // Three lengths would be 12000 s, but the window is held to 3600 s around the centre: 1800 to
    // 5400.
    ASSERT_TRUE(test::waitUntil([&] { return m_reads.size() == 24; }));
    EXPECT_DOUBLE_EQ(m_reads[16].start, kDetailT0 + 1800);
    EXPECT_DOUBLE_EQ(m_reads[16].duration, 3600);
    ASSERT_TRUE(waitLoaded(*view));
    select(kDetailT0 + 3600, 4000);
    settle();
    EXPECT_EQ(m_reads.size(), 24u);
    EXPECT_EQ(m_scoreReads, QStringList{QStringLiteral("/data/S45")}); // one score read for the session
}

// Three lengths around 10 would run from -5 to 25, which the timeline cuts to 0 to 20.
TEST_F(EcgSelectionDetailViewTest, AShortSessionLoadsWholeAndNoTimelineLoadsNothing)
{
    const auto view = makeView(20);
    select(kDetailT0 + 10, 10);
    ASSERT_TRUE(waitLoaded(*view));
    EXPECT_DOUBLE_EQ(m_reads.front().start, kDetailT0);
    EXPECT_DOUBLE_EQ(m_reads.front().duration, 20);

    m_controller.setTimeline(std::nullopt, std::nullopt);
    select(kDetailT0 + 500, 10);
    settle();
    // Still the eight reads of the first window.
    EXPECT_EQ(m_reads.size(), 8u);
    EXPECT_DOUBLE_EQ(view->detailData()->dataStartTs, kDetailT0); // what was loaded stays
}

TEST_F(EcgSelectionDetailViewTest, AnOlderLoadLandingLastIsDroppedAndAFailedOneKeepsTheData)
{
    const auto view = makeView(7200);
    const Completion<void> first;
    // The gate is in place before the selection changes, since each read takes its copy when it
    // starts.
    m_gate = first;
    select(kDetailT0 + 1000, 10);
    ASSERT_TRUE(test::waitUntil([&] { return m_reads.size() == 8; }));
    const Completion<void> second;
    // The first eight reads keep waiting at the old gate; only the next eight wait at this one.
    m_gate = second;
    select(kDetailT0 + 5000, 10);
    ASSERT_TRUE(test::waitUntil([&] { return m_reads.size() == 16; }));
    second.complete();
    ASSERT_TRUE(waitLoaded(*view));
    // The older load finishes after the newer one is shown, and must not replace it.
    first.complete();
    settle();
    EXPECT_DOUBLE_EQ(view->detailData()->dataStartTs, kDetailT0 + 4985);
    const QString loaded = view->loadedDetailKey();
    // The key ends in the window's edges in milliseconds: 4985 s after the base time is
    // 1700004985000.
    EXPECT_TRUE(loaded.endsWith(QStringLiteral("|1700004985000|1700005015000"))) << loaded.toStdString();

    m_gate.reset();
    m_failReads = true;
    select(kDetailT0 + 2000, 10);
    // The read count shows that the failing load has started; the empty key alone could also mean
    // that it had not begun.
    ASSERT_TRUE(test::waitUntil([&] { return m_reads.size() == 24 && view->loadingDetailKey().isEmpty(); }));
    EXPECT_EQ(view->loadedDetailKey(), loaded);
    EXPECT_DOUBLE_EQ(view->detailData()->dataStartTs, kDetailT0 + 4985);

    // A failed window isn't remembered as loaded, so selecting it again reads it again.
    m_failReads = false; // the same window is tried again at its next scheduling
    select(kDetailT0 + 2000, 10);
    ASSERT_TRUE(test::waitUntil([&] { return view->detailData()->dataStartTs == kDetailT0 + 1985; }));
}

TEST_F(EcgSelectionDetailViewTest, ScoresShowAtTheCursorAndANewSessionFolderStartsOver)
{
    // Each frame is a start, a duration and eight scores. The view here has four channels, so the
    // last four scores are not shown. The texts are rounded to one decimal: 1.04 gives 1.0 and
    // 6.96 gives 7.0.
    m_scoreFrames = {{kDetailT0 + 3580, 10, {1.04, 2.5, 3, 6.96, -2, 8, 9, 10}},
                     {kDetailT0 + 3600, 10, {9, 9, 9, 9, 9, 9, 9, 9}}};
    const auto view = makeView(7200, 4);
    select(kDetailT0 + 3600, 10);
    ASSERT_TRUE(waitLoaded(*view));
    auto* column = view->findChild<EcgSelectionScoreColumn*>(QStringLiteral("ecgSelectionScoreColumn"));
    ASSERT_NE(column, nullptr);
    // At 3600 the frame 3580..3590 has ended, 3600..3610 not yet.
    EXPECT_EQ(column->cellTexts(), (QStringList{"1.0", "2.5", "3.0", "7.0"}));
    QTest::mouseClick(view->rowsArea()->viewport(), Qt::RightButton, {}, QPoint(50, rowY(*view, 1)));
    // Row 1 was channel 1, so its 2.5 leaves the column and the others close up.
    EXPECT_EQ(column->cellTexts(), (QStringList{"1.0", "3.0", "7.0"}));

    m_scoreFrames.clear();
    m_controller.setSessionDir(QStringLiteral("/data/S46"));
    m_controller.notifyChanged();
    // Checked without waiting: the hidden channels and the old data are dropped during the
    // notification itself.
    EXPECT_TRUE(view->hiddenChannels().empty());
    EXPECT_EQ(view->detailData(), nullptr);
    ASSERT_TRUE(waitLoaded(*view)); // the new session's window, after the frame
    EXPECT_EQ(m_scoreReads, (QStringList{"/data/S45", "/data/S46"}));
    // The new folder has no score frames, so each cell shows a dash rather than a score of the old
    // session.
    EXPECT_EQ(column->cellTexts(), (QStringList{"-", "-", "-", "-"}));
    // Two loads of eight reads: all eight channels are read even though the view shows four.
    EXPECT_EQ(m_reads.size(), 16u);
}

TEST_F(EcgSelectionDetailViewTest, RightClicksHideChannelsDownToTheLastOne)
{
    const auto view = makeView(7200, 4);
    select(kDetailT0 + 3600, 10);
    ASSERT_TRUE(waitLoaded(*view));
    QWidget* rows = view->rowsArea()->viewport();
    const auto rightClick = [&](QPoint at) { QTest::mouseClick(rows, Qt::RightButton, {}, at); };

    rightClick({50, 10}); // the R-peak lane is no row
    // With four channels the rows are 0 to 3, so this point lies below the last one.
    rightClick({50, rowY(*view, 4)});
    EXPECT_TRUE(view->hiddenChannels().empty());
    rightClick({static_cast<int>(view->chartWidth()) + 20, rowY(*view, 2)}); // the score column counts too
    EXPECT_EQ(view->visibleChannels(), (std::vector<int>{0, 1, 3}));
    rightClick({50, rowY(*view, 0)});
    rightClick({50, rowY(*view, 0)});
    // The three clicks meet channels 0, 1 and 3 in turn, as the rows move up each time. The third
    // would leave nothing to show and is ignored.
    rightClick({50, rowY(*view, 0)}); // the last one stays
    EXPECT_EQ(view->visibleChannels(), std::vector<int>{3});
    EXPECT_EQ(view->contentHeight(), 80 + 26 + 12);

    auto* count = view->findChild<QLabel*>(QStringLiteral("ecgSelectionHiddenCountLabel"));
    ASSERT_NE(count, nullptr);
    EXPECT_EQ(count->text(), QStringLiteral("已隐藏 3 个通道"));
    EXPECT_TRUE(count->isVisible());
    settle();
    ASSERT_TRUE(test::savePicture(*view, QStringLiteral("ecg_selection_detail_hidden.png")));
    QTest::mouseClick(view->findChild<QWidget*>(QStringLiteral("ecgSelectionClearFilterButton")), Qt::LeftButton);
    ASSERT_TRUE(test::waitUntil([&] { return view->visibleChannels().size() == 4; }));
    EXPECT_FALSE(count->isVisible());

    rightClick({50, rowY(*view, 0)});
    view->setChannelCount(8);
    // Setting another channel count also drops the hidden channels: all eight show, although one
    // was hidden just before.
    EXPECT_EQ(view->visibleChannels().size(), 8u);
}

TEST_F(EcgSelectionDetailViewTest, ClicksPinTheNearestRPeakInsideTheChartOnly)
{
    // Installed before the view is made, so that the length of a press is measured on a clock the
    // test moves by hand.
    FakeClock fake;
    const test::ScopedClock clockScope(fake);
    m_controller.setRPeaks(peaksEvery(kDetailT0 + 0.3, kDetailT0 + 7200, 0.8));
    const auto view = makeView(7200);
    select(kDetailT0 + 3600, 10);
    ASSERT_TRUE(waitLoaded(*view));
    // The peaks around 3600 are 3599.5 and 3600.3, so the later one is nearer.
    EXPECT_NEAR(*view->cursorTs(), kDetailT0 + 3600.3, 1e-6); // the R-peak nearest the centre
    QWidget* rows = view->rowsArea()->viewport();

    QTest::mouseClick(rows, Qt::LeftButton, {}, QPoint(xOf(*view, kDetailT0 + 3602.2), rowY(*view, 3)));
    // The click at 3602.2 lies between the peaks 3601.9 and 3602.7 and is nearer the first.
    EXPECT_NEAR(*view->cursorTs(), kDetailT0 + 3601.9, 1e-6);
    ASSERT_TRUE(m_selection.value()->cursorTs());
    EXPECT_NEAR(*m_selection.value()->cursorTs(), kDetailT0 + 3601.9, 1e-6);
    EXPECT_EQ(m_told.back(), m_selection.value());
    EXPECT_DOUBLE_EQ(m_selection.value()->startTs(), kDetailT0 + 3595); // the window stays

    // The three presses that follow must leave the very same selection object in the notifier: one
    // right of the chart, one below the rows and one held too long.
    const EcgTimeSelectionPtr before = m_selection.value();
    QTest::mouseClick(rows, Qt::LeftButton, {}, QPoint(static_cast<int>(view->chartWidth()) + 10, rowY(*view, 0)));
    QTest::mouseClick(rows, Qt::LeftButton, {}, QPoint(100, static_cast<int>(view->contentHeight()) + 20));
    // A press held past the long-press time is no click.
    QTest::mousePress(rows, Qt::LeftButton, {}, QPoint(xOf(*view, kDetailT0 + 3597), rowY(*view, 0)));
    fake.advance(600ms);
    QTest::mouseRelease(rows, Qt::LeftButton, {}, QPoint(xOf(*view, kDetailT0 + 3597), rowY(*view, 0)));
    EXPECT_EQ(m_selection.value(), before);

    // No R-peak in the window: the pinned cursor goes and the cursor sits on the centre.
    m_controller.setRPeaks(std::vector<double>{kDetailT0 + 10});
    QTest::mouseClick(rows, Qt::LeftButton, {}, QPoint(xOf(*view, kDetailT0 + 3597), rowY(*view, 0)));
    EXPECT_FALSE(m_selection.value()->cursorTs());
    EXPECT_DOUBLE_EQ(*view->cursorTs(), kDetailT0 + 3600);
}

TEST_F(EcgSelectionDetailViewTest, HorizontalDragsPanTheSelectionAndVerticalOnesScroll)
{
    m_controller.setRPeaks(peaksEvery(kDetailT0 + 0.3, kDetailT0 + 100, 0.8));
    const auto view = makeView(100);
    const int scrollBar = view->rowsArea()->verticalScrollBar()->sizeHint().width();
    // Sized so that the chart is exactly 1000 wide, which makes 100 pixels one second of the 10 s
    // window.
    view->resize(1000 + 88 + scrollBar, 900);
    settle();
    ASSERT_EQ(view->chartWidth(), 1000);
    select(kDetailT0 + 50, 10);
    ASSERT_TRUE(waitLoaded(*view));
    QWidget* rows = view->rowsArea()->viewport();
    const QPoint from(300, rowY(*view, 1));

    QTest::mousePress(rows, Qt::LeftButton, {}, from);
    QTest::mouseMove(rows, from + QPoint(10, 2)); // past the slop: a horizontal drag starts here
    EXPECT_TRUE(view->isHorizontalDragging());
    QTest::mouseMove(rows, from + QPoint(110, 2));
    // The pointer has moved 110 pixels, worth 1.1 s on this chart, while the centre goes back 0.75
    // s, from 50 to 49.25. Dragging right shows earlier time.
    EXPECT_DOUBLE_EQ(m_selection.value()->centerTs(), kDetailT0 + 49.25);
    EXPECT_DOUBLE_EQ(m_selection.value()->endTs() - m_selection.value()->startTs(), 10);
    EXPECT_FALSE(m_selection.value()->cursorTs()); // no cursor is pinned while dragging
    QTest::mouseRelease(rows, Qt::LeftButton, {}, from + QPoint(110, 2));
    EXPECT_FALSE(view->isHorizontalDragging());
    ASSERT_TRUE(m_selection.value()->cursorTs());
    // The peaks around 49.25 are 49.1 and 49.9. Letting go pins the nearer one.
    EXPECT_NEAR(*m_selection.value()->cursorTs(), kDetailT0 + 49.1, 1e-6); // the R-peak nearest the centre

    // Far to the right: the window stops at the session's start and keeps its length.
    QTest::mousePress(rows, Qt::LeftButton, {}, from);
    QTest::mouseMove(rows, from + QPoint(10, 0));
    QTest::mouseMove(rows, from + QPoint(6010, 0));
    QTest::mouseRelease(rows, Qt::LeftButton, {}, from + QPoint(6010, 0));
    EXPECT_DOUBLE_EQ(m_selection.value()->startTs(), kDetailT0);
    EXPECT_DOUBLE_EQ(m_selection.value()->endTs(), kDetailT0 + 10);

    // A mostly vertical drag scrolls the rows and leaves the selection alone.
    view->resize(view->width(), 400);
    settle();
    const EcgTimeSelectionPtr before = m_selection.value();
    QScrollBar* bar = view->rowsArea()->verticalScrollBar();
    ASSERT_GT(bar->maximum(), 100);
    ASSERT_EQ(bar->value(), 0);
    QTest::mousePress(rows, Qt::LeftButton, {}, QPoint(300, 300));
    QTest::mouseMove(rows, QPoint(303, 280));
    QTest::mouseMove(rows, QPoint(303, 200));
    QTest::mouseRelease(rows, Qt::LeftButton, {}, QPoint(303, 200));
    // The first move, 20 pixels up, only decides that the drag is vertical. The 80 pixels from 280
    // to 200 then scroll the rows one to one.
    EXPECT_EQ(bar->value(), 80);
    EXPECT_EQ(m_selection.value(), before);
}

TEST_F(EcgSelectionDetailViewTest, DragsThrottleTheirLoadsAndCachesReadyMidDragReloadAtItsEnd)
{
    const auto view = makeView(7200);
    // Longer than the 10 ms between the drag steps below, so a timer restarted by each step would
    // not run out during the drag.
    view->setLoadThrottle(40ms);
    select(kDetailT0 + 3600, 10);
    ASSERT_TRUE(waitLoaded(*view));
    // From here on the log holds only the reads caused by the drag and by the caches becoming
    // ready.
    m_reads.clear();
    QWidget* rows = view->rowsArea()->viewport();
    QPoint at(600, rowY(*view, 0));
    QTest::mousePress(rows, Qt::LeftButton, {}, at);
    at += QPoint(-10, 0);
    QTest::mouseMove(rows, at);

    // The last channel cache becomes ready mid-drag: nothing is read for it yet.
    m_controller.setReadyChannelCacheCount(8);
    m_controller.notifyChanged();
    settle();
    EXPECT_TRUE(m_reads.empty());

    // Steps closer together than the throttle still load while the drag goes on: the timer is not
    // started again by each step.
    for (int step = 0; step < 40 && m_reads.empty(); ++step) {
        // The 60 pixel steps carry the selection towards the edge of the loaded window, where a
        // new read is due. The loop ends at the first reads or after 40 steps, about 400 ms.
        at += QPoint(-60, 0);
        QTest::mouseMove(rows, at);
        settle(10ms);
    }
    EXPECT_EQ(m_reads.size(), 8u);
    ASSERT_TRUE(waitLoaded(*view));
    const std::size_t duringDrag = m_reads.size();
    QTest::mouseRelease(rows, Qt::LeftButton, {}, at);
    // The drag's end reloads the selection once, for every channel, although it is loaded.
    ASSERT_TRUE(test::waitUntil([&] { return m_reads.size() == duringDrag + 8; }));
    ASSERT_TRUE(waitLoaded(*view));
    settle();
    EXPECT_EQ(m_reads.size(), duringDrag + 8);

    // Without a drag the same event reloads at once.
    m_controller.setReadyChannelCacheCount(3);
    m_controller.notifyChanged();
    m_controller.setReadyChannelCacheCount(8);
    m_controller.notifyChanged();
    ASSERT_TRUE(test::waitUntil([&] { return m_reads.size() == duringDrag + 16; }));
}

TEST_F(EcgSelectionDetailViewTest, ANotificationThatChangesNothingShownRepaintsNothing)
{
    const auto view = makeView(7200);
    QWidget* canvas = loadedMiddleCanvas(*view);
    ASSERT_NE(canvas, nullptr);
    // Attached after the load has settled, so the paints of the load are not counted.
    DetailPaintCounter counter(canvas);
    m_controller.setBuildProgress(0.4);
    m_controller.setBuildProgress(0.6);
    settle();
    EXPECT_EQ(counter.paints, 0);

    m_controller.setRPeaks(peaksEvery(kDetailT0 + 0.3, kDetailT0 + 7200, 0.8));
    m_controller.notifyChanged();
    ASSERT_TRUE(test::waitUntil([&] { return counter.paints > 0; }));
    EXPECT_NEAR(*view->cursorTs(), kDetailT0 + 3600.3, 1e-6); // the centred cursor moved onto an R-peak
}

// The channel files finish their build: the window is read again, and only what changed in it
// is painted again.
TEST_F(EcgSelectionDetailViewTest, AReloadThatReadsTheSameSamplesRepaintsNothing)
{
    const auto view = makeView(7200);
    QWidget* canvas = loadedMiddleCanvas(*view);
    ASSERT_NE(canvas, nullptr);
    DetailPaintCounter counter(canvas);
    // Holding the old data keeps its address from being reused, so comparing the pointers below
    // shows whether the view kept this very object.
    const std::shared_ptr<const EcgDetailData> shown = view->detailData();
    m_reads.clear();

    m_controller.setReadyChannelCacheCount(8);
    m_controller.notifyChanged();
    // Waits for the reads first: the old data is still there, so waitLoaded alone could return
    // before the reload starts.
    ASSERT_TRUE(test::waitUntil([&] { return m_reads.size() == 8u; }));
    ASSERT_TRUE(waitLoaded(*view));
    settle();
    EXPECT_EQ(view->detailData(), shown);
    EXPECT_EQ(counter.paints, 0);

    // A channel that was built short reads longer now: that reload is shown.
    const auto reader = m_controller.samplesReader;
    // Wraps a copy of the earlier reader, which the lambda owns, so replacing the controller's
    // reader doesn't destroy the one called here.
    m_controller.samplesReader =
        [reader](int channel, double start, double duration) -> QCoro::Task<std::vector<float>> {
        std::vector<float> samples = co_await reader(channel, start, duration);
        if (channel == 3) {
            // The sample count stays the same and only the values of channel 3 change, so the view
            // has to compare contents to notice it.
            std::fill(samples.begin(), samples.end(), 0.5f);
        }
        co_return samples;
    };
    m_controller.setReadyChannelCacheCount(3);
    m_controller.notifyChanged();
    m_controller.setReadyChannelCacheCount(8);
    m_controller.notifyChanged();
    ASSERT_TRUE(test::waitUntil([&] { return view->detailData() != shown && view->loadingDetailKey().isEmpty(); }));
    ASSERT_TRUE(test::waitUntil([&] { return counter.paints > 0; }));
    EXPECT_EQ((*view->detailData()->samples8ch)[3].front(), 0.5f);
}

TEST_F(EcgSelectionDetailViewTest, WithoutASelectionOnlyTheHintShows)
{
    m_scoreFrames = {{kDetailT0 + 3580, 10, {2, 5, 8, 1, 6.5, 7.5, 9.9, 0}}};
    m_controller.setRPeaks(peaksEvery(kDetailT0 + 0.3, kDetailT0 + 7200, 0.8));
    const auto view = makeView(7200);
    auto* hint = view->findChild<QLabel*>(QStringLiteral("ecgSelectionEmptyHint"));
    ASSERT_NE(hint, nullptr);
    EXPECT_TRUE(hint->isVisible());
    EXPECT_EQ(hint->text(), QStringLiteral("点击上方概览或主图选择时间点"));
    EXPECT_FALSE(view->rowsArea()->isVisible());

    // The peak nearest the centre is 3600.3, so a cursor still at 3602.7 shows that the pinned one
    // was not replaced.
    select(kDetailT0 + 3600, 10, kDetailT0 + 3602.7);
    ASSERT_TRUE(waitLoaded(*view));
    settle();
    EXPECT_FALSE(hint->isVisible());
    EXPECT_DOUBLE_EQ(*view->cursorTs(), kDetailT0 + 3602.7); // a pinned cursor inside the window stays
    ASSERT_TRUE(test::savePicture(*view, QStringLiteral("ecg_selection_detail_view.png")));

    // Clearing the selection takes effect at once: the hint is back and the data and the cursor
    // are gone without any wait.
    m_selection.setValue(nullptr);
    EXPECT_TRUE(hint->isVisible());
    EXPECT_EQ(view->detailData(), nullptr);
    EXPECT_FALSE(view->cursorTs());
}

} // namespace
} // namespace qv
