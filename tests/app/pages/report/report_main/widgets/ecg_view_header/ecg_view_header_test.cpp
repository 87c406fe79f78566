/*
 * Drives the review header bar through its loads, pointer selections and drawing. The first
 * fixture gives it a scripted controller and a loader whose replies the tests complete or fail by
 * hand, so a test decides when and in what order loads land. The second runs the real controller
 * over a session recorded into a temporary data root. Results reach the header through the event
 * loop, so a test spins it before it looks at the values. Both fixtures start at the design size,
 * on which the fixed pixel positions rest.
 */
#include "common/utils/app_scale.h"
#include "common/utils/storage_paths.h"
#include "fixtures/session_recorder.h"
#include "pages/report/report_main/widgets/ecg_view_header/ecg_view_header.h"
#include "pages/report/report_main/widgets/ecg_view_top/ecg_review_controller.h"
#include "pages/report/report_main/widgets/util/ctrl_wheel_selection_region.h"
#include "paint_recorder.h"
#include "registered_storage.h"
#include "replay_log.h"
#include "save_picture.h"
#include "scripted_replay_cache_controller.h"
#include "test_support.h"
#include "toolkit/completion.h"
#include "toolkit/exception.h"

#include <QApplication>
#include <QDir>
#include <QMouseEvent>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

namespace qv {
namespace {

// At the design size a design unit is one logical pixel. A header 1256 wide has a plot from x = 40,
// 1200 wide: on a 1000 to 5000 timeline a pixel is 10/3 s and 3000 lies on x = 640.
class HeaderScale
{
public:
    HeaderScale()
    {
        AppScale::setScreenSize(QSizeF(AppScale::kDesignWidth, AppScale::kDesignHeight));
    }

    ~HeaderScale()
    {
        // The scale is set by a static call and would outlast the test, so it is cleared here for
        // the tests that follow.
        AppScale::setScreenSize(std::nullopt);
    }
};

// One call of the series loader: what the header asked for, and the reply through which the test
// lets that load finish or fail.
struct LoadRequest
{
    EcgOverviewMetric metric;
    double start;
    double end;
    Completion<OverviewSeries> reply;
};

class EcgReviewHeaderTest : public ::testing::Test
{
protected:
    EcgReviewHeaderTest()
    {
        // Runs before any header exists. A test that wants another timeline sets it before
        // makeHeader, or calls refresh afterwards.
        m_controller.setTimeline(1000, 5000);
    }

    // A header whose loads wait until the test answers them.
    std::unique_ptr<EcgReviewHeaderBar> makeHeader(int width = 1256)
    {
        auto header = std::make_unique<EcgReviewHeaderBar>(m_controller, m_selection, 120, 10);
        // The loader captures the fixture. The headers are locals of the test bodies, so they are
        // gone before the fixture's members are.
        header->setSeriesLoader([this](OverviewSeriesSource, EcgOverviewMetric metric, double start, double end) {
            // The request is recorded before the wait, so a test can count and inspect loads that
            // have no answer yet.
            m_loads.push_back({metric, start, end, {}});
            return m_loads.back().reply.wait();
        });
        header->resize(width, 120);
        // Starts the first load when there is a timeline or a cache span: with the fixture's
        // timeline, m_loads holds one request on return.
        header->refresh();
        return header;
    }

    void click(EcgReviewHeaderBar& header, int x)
    {
        // The position is in the chart's coordinates, where the plot starts at 40, not in the
        // header's.
        QTest::mouseClick(header.chart(), Qt::LeftButton, {}, QPoint(x, 60));
    }

    static OverviewSeries series(std::vector<double> times, std::vector<double> values)
    {
        return {std::move(times), std::move(values)};
    }

    // Declared first, so the design size is in force before the other members are built and is
    // cleared after they are gone.
    HeaderScale m_scale;
    test::ScriptedReplayCacheController m_controller;
    EcgTimeSelectionNotifier m_selection;
    // A deque, because push_back leaves references to its earlier elements valid while their loads
    // may still be waiting.
    std::deque<LoadRequest> m_loads;
};

TEST_F(EcgReviewHeaderTest, APressSelectsAWindowAroundItsTimeInsideTheTimeline)
{
    const auto header = makeHeader();
    const QRectF plot = header->plotRect();
    // The height is replaced by 1 on purpose: only the left edge, the top and the width are
    // compared.
    ASSERT_EQ(QRectF(plot.left(), plot.top(), plot.width(), 1), QRectF(40, 2, 1200, 1));

    struct Case
    {
        const char* name;
        int x;
        double center, start, end;
    };

    // The window is 20 s wide and is shifted, not cut, at the ends; its centre moves along. A
    // press at 42 means 1000 + 2 * 10/3 = 1006.7, whose window would start at 996.7, so it becomes
    // 1000 to 1020 around 1010. A press outside the plot counts as one on its nearer edge.
    const std::vector<Case> cases = {
        {"near the start", 42, 1010, 1000, 1020},
        {"near the end", 1238, 4990, 4980, 5000},
        {"in the middle", 640, 3000, 2990, 3010},
        {"on the Y labels", 10, 1010, 1000, 1020},
        {"right of the plot", 1250, 4990, 4980, 5000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from a selection with a pinned cursor and a centre that no case
        // expects, so a click that did nothing, or kept the cursor, fails.
        m_selection.setValue(std::make_shared<const EcgTimeSelection>(2000, 1990, 2010, 2001.5));
        click(*header, c.x);
        const EcgTimeSelectionPtr s = m_selection.value();
        ASSERT_NE(s, nullptr);
        EXPECT_DOUBLE_EQ(s->centerTs(), c.center);
        EXPECT_DOUBLE_EQ(s->startTs(), c.start);
        EXPECT_DOUBLE_EQ(s->endTs(), c.end);
        EXPECT_EQ(s->cursorTs(), std::nullopt); // a pointer selection unpins the cursor
    }

    // A horizontal drag follows the pointer.
    QTest::mousePress(header->chart(), Qt::LeftButton, {}, QPoint(340, 60));
    // A move has no button of its own; the held left button is in the button state, which makes it
    // a drag. The pointer goes from 340, which is 2000 s, to 640, which is 3000 s.
    QMouseEvent move(QEvent::MouseMove,
                     QPointF(640, 60),
                     header->chart()->mapToGlobal(QPointF(640, 60)),
                     Qt::NoButton,
                     Qt::LeftButton,
                     Qt::NoModifier);
    QApplication::sendEvent(header->chart(), &move);
    // Checked before the release: the move itself must already have changed the selection.
    EXPECT_DOUBLE_EQ(m_selection.value()->centerTs(), 3000);
    QTest::mouseRelease(header->chart(), Qt::LeftButton, {}, QPoint(640, 60));
}

// On a 1440x900 screen the reserve below the plot scaled to half a label's height: the clock
// times under the chart lost their lower half.
TEST_F(EcgReviewHeaderTest, TheTimeAxisLabelsAreWholeOnCommonScreens)
{
    for (const QSizeF screen : {QSizeF(1440, 900), QSizeF(1920, 1080), QSizeF(2560, 1600)}) {
        SCOPED_TRACE(screen.width());
        // Set before the header is built, in place of the fixture's design size; the fixture's
        // destructor clears it.
        AppScale::setScreenSize(screen);
        const auto header = makeHeader(static_cast<int>(screen.width() * 0.7));
        // makeHeader gives a fixed height of 120, so the height is scaled here as the screen would
        // have it.
        header->resize(header->width(), static_cast<int>(std::lround(AppScale::h(120))));
        QCoreApplication::processEvents();
        const QImage image = header->chart()->grab().toImage();
        // The first row past the ticks, rounded up and one further, so that a tick's edge is not
        // taken for label ink. Picture rows are compared with widget units, which needs a device
        // pixel ratio of 1.
        const int below = static_cast<int>(std::ceil(header->plotRect().bottom() + AppScale::h(3))) + 1;
        // One pixel darker than 200 of 255 anywhere across the width makes a row inked.
        const auto inked = [&](int y) {
            for (int x = 0; x < image.width(); ++x) {
                if (image.pixelColor(x, y).lightness() < 200) {
                    return true;
                }
            }
            return false;
        };
        int inkedRows = 0;
        for (int y = below; y < image.height(); ++y) {
            inkedRows += inked(y) ? 1 : 0;
        }
        EXPECT_GE(inkedRows, 3) << "the labels are drawn below the ticks";
        // Ink in the very last row would mean that the text goes on past the edge and is cut.
        EXPECT_FALSE(inked(image.height() - 1)) << "no label runs into the chart's bottom edge";
        if (screen.width() == 1440) {
            ASSERT_TRUE(test::savePicture(*header, QStringLiteral("ecg_header_time_axis_1440.png")));
        }
    }
}

TEST_F(EcgReviewHeaderTest, ShortTimelinesNarrowPlotsAndMissingTimelines)
{
    // 15 s is less than the 20 s window, so any press selects the whole timeline, with its middle,
    // 1007.5, as the centre.
    m_controller.setTimeline(1000, 1015);
    const auto header = makeHeader();
    click(*header, 300);
    ASSERT_NE(m_selection.value(), nullptr);
    EXPECT_DOUBLE_EQ(m_selection.value()->startTs(), 1000);
    EXPECT_DOUBLE_EQ(m_selection.value()->endTs(), 1015);
    EXPECT_DOUBLE_EQ(m_selection.value()->centerTs(), 1007.5);

    // A plot 2 px wide or less takes no input.
    m_selection.setValue(nullptr);
    // The plot is 56 narrower than the header (1256 gives 1200), so 58 leaves just the 2 px that
    // must still be refused.
    header->resize(58, 120);
    ASSERT_LE(header->plotRect().width(), 2);
    click(*header, 45);
    EXPECT_EQ(m_selection.value(), nullptr);

    // Without a timeline: no load, no selection, no wheel shifting.
    m_controller.setTimeline(std::nullopt, std::nullopt);
    // Wide again, so that only the missing timeline can be what stops the load and the click.
    header->resize(1256, 120);
    const std::size_t loads = m_loads.size();
    header->refresh();
    EXPECT_EQ(m_loads.size(), loads);
    click(*header, 640);
    EXPECT_EQ(m_selection.value(), nullptr);
    EXPECT_FALSE(header->selectionRegion()->isShiftEnabled());
}

TEST_F(EcgReviewHeaderTest, TheCacheSpanStandsInForAMissingTimeline)
{
    m_controller.setTimeline(std::nullopt, std::nullopt);
    m_controller.setCacheSpan(2000, 2600);
    const auto header = makeHeader();
    ASSERT_FALSE(m_loads.empty());
    EXPECT_EQ(m_loads.back().start, 2000);
    EXPECT_EQ(m_loads.back().end, 2600);
    EXPECT_TRUE(header->selectionRegion()->isShiftEnabled());
    // The middle of the plot is the middle of the span: 2000 + 600 / 1200 * 600 = 2300.
    click(*header, 640);
    EXPECT_DOUBLE_EQ(m_selection.value()->centerTs(), 2300);
}

TEST_F(EcgReviewHeaderTest, RefreshesReloadOnlyWhenTheSourceChangedOrTheLoadFailed)
{
    const auto header = makeHeader();
    ASSERT_EQ(m_loads.size(), 1u);
    // The first load is still unanswered here, and a pending load for the same source must not be
    // started twice.
    header->refresh();
    header->refresh();
    EXPECT_EQ(m_loads.size(), 1u); // a build's progress notifications read nothing again

    m_controller.setTimeline(1000, 6000);
    header->refresh();
    EXPECT_EQ(m_loads.size(), 2u);
    // The timeline stays as it is: a new session folder alone counts as another source.
    m_controller.setSessionDir(QStringLiteral("/data/S1"));
    header->refresh();
    EXPECT_EQ(m_loads.size(), 3u);

    m_loads.back().reply.fail(std::make_exception_ptr(Exception(QStringLiteral("hrlist.bin vanished"))));
    // The condition never holds, so this only runs the event loop for 20 ms, long enough for the
    // failure to reach the header.
    test::waitUntil([] { return false; }, std::chrono::milliseconds(20));
    header->refresh();
    EXPECT_EQ(m_loads.size(), 4u); // the failed load is tried again
}

TEST_F(EcgReviewHeaderTest, OnlyTheLatestLoadIsApplied)
{
    const auto header = makeHeader();
    ASSERT_EQ(m_loads.size(), 1u);
    // Each choice starts its load at once while the older ones still wait, which leaves three
    // open.
    header->chooseMetric(EcgOverviewMetric::resp);
    header->chooseMetric(EcgOverviewMetric::motion);
    header->chooseMetric(EcgOverviewMetric::motion); // the same again: nothing
    ASSERT_EQ(m_loads.size(), 3u);
    EXPECT_EQ(m_loads[1].metric, EcgOverviewMetric::resp);
    EXPECT_EQ(m_loads[2].metric, EcgOverviewMetric::motion);
    EXPECT_EQ(header->metricDropdown()->currentText(), QStringLiteral("体动"));

    // Answered newest first, so the outdated replies land last and would overwrite the motion
    // values if they were applied.
    m_loads[2].reply.complete(series({1000, 2000}, {3, 4}));
    m_loads[1].reply.complete(series({1000}, {15}));
    m_loads[0].reply.complete(series({1000}, {70}));
    test::waitUntil([] { return false; }, std::chrono::milliseconds(20));
    EXPECT_EQ(*header->values(), (std::vector<double>{3, 4}));
    EXPECT_EQ(header->chart()->inputs().metric, EcgOverviewMetric::motion);
    EXPECT_EQ(header->chart()->inputs().yMax, 6);

    // The dropdown itself.
    header->metricDropdown()->setCurrentIndex(3);
    // Qt emits activated only for a user's choice, not for setCurrentIndex, so the test emits it
    // itself.
    emit header->metricDropdown()->activated(3);
    EXPECT_EQ(header->metric(), EcgOverviewMetric::onbed);
    EXPECT_EQ(m_loads.back().metric, EcgOverviewMetric::onbed);
}

TEST_F(EcgReviewHeaderTest, DrawsHeartRateGapsTheSelectionLabelAndTheBedMetric)
{
    const auto header = makeHeader();
    std::vector<double> times;
    std::vector<double> values;
    // 401 points, 10 s apart. The 40 from 2200 to 2590 are zero, which the header must treat as
    // missing heart rate rather than as a value.
    for (double t = 1000; t <= 5000; t += 10) {
        times.push_back(t);
        const bool gap = t >= 2200 && t < 2600;
        values.push_back(gap ? 0 : 68 + 10 * std::sin(t / 300));
    }
    m_loads.back().reply.complete(series(times, values));
    test::waitUntil([&] { return !header->values()->empty(); });
    // x = 340 is 2000 s, left of the gap, which starts at x = 400, so the line and the shading can
    // be checked apart.
    click(*header, 340);
    header->show();
    ASSERT_TRUE(test::savePicture(*header, QStringLiteral("ecg_header_hr_gap_selection.png")));
    const QImage image = header->grab().toImage();
    // The gap is shaded (box offset 6, 4), the selection line is dark.
    const double gapX = 6 + 40 + (2300.0 - 1000) / 4000 * 1200;
    // 2300 s lies at 40 + 0.325 * 1200 = 430 in the chart and 436 in the header, well inside the
    // gap.
    EXPECT_EQ(image.pixelColor(static_cast<int>(gapX), 4 + 78), QColor(0xF5, 0xF7, 0xFB));
    // The line may fall on either side of the pixel boundary at 340 or be spread over both
    // columns, so the darker one is taken.
    const int lineLightness =
        std::min(image.pixelColor(6 + 339, 4 + 95).lightness(), image.pixelColor(6 + 340, 4 + 95).lightness());
    EXPECT_LT(lineLightness, 160);
    // 40 px left of the line, while the selected 10 s on either side take only 3 px: the ground
    // there must be plain white.
    EXPECT_EQ(image.pixelColor(6 + 300, 4 + 95).lightness(), 255);
    EXPECT_EQ(header->findChild<QWidget*>(QStringLiteral("ecgReviewHeaderMetricDropdown")), header->metricDropdown());
    EXPECT_EQ(header->findChild<QWidget*>(QStringLiteral("ecgReviewHeaderChart")), header->chart());
    EXPECT_EQ(header->findChild<QWidget*>(QStringLiteral("ecgReviewHeaderSelectionRegion")), header->selectionRegion());

    header->chooseMetric(EcgOverviewMetric::onbed);
    m_loads.back().reply.complete(series({1000, 1800, 3300, 5000}, {1, 0, 1, 1}));
    // Waits for the exact size, as the 401 heart rate values would satisfy a mere check for not
    // empty.
    test::waitUntil([&] { return header->values()->size() == 4; });
    ASSERT_TRUE(test::savePicture(*header, QStringLiteral("ecg_header_bed.png")));
}

// The strip paints every pixel of itself: the chart's repaints (a new selection, a new series) do
// not paint the window under the strip first, and the window shows what the strip draws.
TEST_F(EcgReviewHeaderTest, TheChartRepaintsOverTheStripAloneAndLooksAsDrawn)
{
    QWidget window;
    window.resize(1300, 160);
    auto header = makeHeader();
    header->setParent(&window);
    header->move(20, 20);
    window.show();
    ASSERT_TRUE(test::waitUntil([&] { return header->isVisible(); }));
    // Lets the paints caused by showing the window pass, so that the recorder installed next sees
    // only those of the click.
    test::waitUntil([] { return false; }, std::chrono::milliseconds(40));

    test::PaintRecorder paints;
    window.installEventFilter(&paints);
    header->chart()->installEventFilter(&paints);
    click(*header, 340);
    ASSERT_TRUE(test::waitUntil([&] { return paints.paints(header->chart()) > 0; }));
    EXPECT_EQ(paints.paints(&window), 0);
    // QImage compares formats as well as pixels, so the grabbed picture is converted first.
    EXPECT_TRUE(test::shownPixels(*header) == header->grab().toImage().convertToFormat(QImage::Format_RGB32));
    // As a child the header has two owners, the window and the unique_ptr; taking it out leaves
    // the pointer alone.
    header->setParent(nullptr);
}

// ---- against the real replay cache ----

class EcgReviewHeaderSession : public ::testing::Test
{
protected:
    EcgReviewHeaderSession()
    {
        // The members are already built when this runs; what matters is that the root is set
        // before a test sets a session.
        StoragePaths::setDataRootForTesting(m_root.path());
    }

    ~EcgReviewHeaderSession() override
    {
        m_controller.dispose();
        // Work still under way after dispose gets time to end while the members, the temporary
        // folder and the data root are still there.
        test::waitUntil([] { return false; }, std::chrono::milliseconds(50));
        StoragePaths::setDataRootForTesting(std::nullopt);
    }

    // This session's lines only: lines queued by earlier tests of the process are flushed into
    // whichever data root is current when the queue empties.
    QStringList headerLogLines()
    {
        return test::replayLogLines(m_root.path(), QStringLiteral("S44"), QStringLiteral("ui-header-series-ready"));
    }

    HeaderScale m_scale;
    QTemporaryDir m_root;
    test::RegisteredStorage m_storage;
    EcgReviewController m_controller;
    EcgTimeSelectionNotifier m_selection;
};

TEST_F(EcgReviewHeaderSession, LoadsTheRecordedHeartRateAndLogsOncePerSession)
{
    test::SessionRecorder recorder({.seed = 9, .fileCount = 2, .framesPerFile = 300, .heartRate = 64});
    test::await(recorder.writeEncrypted(QDir(m_root.path()).filePath(QStringLiteral("downloads/S44"))),
                std::chrono::seconds(60));
    StorageSessionModel session;
    session.sessionId = QStringLiteral("S44");
    session.prefixKey = QStringLiteral("rec/ward3/S44/manifest.json");
    session.startTime = static_cast<std::int64_t>(recorder.startTs());

    EcgReviewHeaderBar header(m_controller, m_selection, 120);
    header.resize(1256, 120);
    // Connected before setSession, so that no notification of the build is missed. Each one
    // refreshes the header, as its owner would.
    QObject::connect(&m_controller, &ReplayCacheController::changed, &header, &EcgReviewHeaderBar::refresh);
    // The epoch names this session's build, and the wait below is for that one.
    const std::int64_t epoch = m_controller.setSession(session);
    ASSERT_TRUE(test::await(m_controller.waitBuildDone(epoch), std::chrono::seconds(60)));
    // Refreshes during the build may deliver only part of the records, so the full count is
    // awaited.
    ASSERT_TRUE(test::waitUntil([&] { return header.values()->size() == std::size_t(recorder.hrRecordCount()); },
                                std::chrono::seconds(20)));
    EXPECT_EQ(header.values()->front(), 64);
    EXPECT_DOUBLE_EQ(*header.timelineStart(), recorder.startTs());

    // One more refresh of an unchanged, loaded source: the single line expected below shows that
    // it does not log again.
    header.refresh();
    test::waitUntil([] { return false; }, std::chrono::milliseconds(50));
    const QStringList lines = headerLogLines();
    ASSERT_EQ(lines.size(), 1) << lines.join(QLatin1Char('\n')).toStdString();
    EXPECT_TRUE(lines[0].contains(QStringLiteral("sid=S44 epoch=-1 buildEpoch=-1 stage=ui-header-series-ready")));
    // The start is compared with three decimals, as the log writes it; the end is left open, since
    // only its label is matched.
    EXPECT_TRUE(lines[0].contains(QStringLiteral(" points=%1 startTs=%2 endTs=")
                                      .arg(recorder.hrRecordCount())
                                      .arg(QString::number(recorder.startTs(), 'f', 3))))
        << lines[0].toStdString();

    // Another metric writes nothing.
    header.chooseMetric(EcgOverviewMetric::resp);
    // A changed number of values shows that the new metric's series has replaced the heart rate,
    // so the log is read after that load.
    ASSERT_TRUE(test::waitUntil([&] { return header.values()->size() != std::size_t(recorder.hrRecordCount()); }));
    EXPECT_EQ(headerLogLines().size(), 1);
}

} // namespace
} // namespace qv
