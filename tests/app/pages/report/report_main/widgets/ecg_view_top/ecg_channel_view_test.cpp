#include "pages/report/report_main/widgets/ecg_review_panel/ecg_channel_toolbar.h"
#include "pages/report/report_main/widgets/ecg_view_top/ecg_channel_view.h"
#include "pages/report/report_main/widgets/util/ctrl_wheel_selection_region.h"
#include "paint_recorder.h"
#include "save_picture.h"
#include "scoped_clock.h"
#include "scoped_layer_caching.h"
#include "scripted_replay_cache_controller.h"
#include "test_support.h"
#include "toolkit/completion.h"
#include "toolkit/exception.h"

#include <QAbstractScrollArea>
#include <QApplication>
#include <QMouseEvent>
#include <QPaintEngine>
#include <QPaintEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPainterPathStroker>
#include <QRegion>
#include <QScrollBar>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <optional>

namespace qv {
namespace {

constexpr double kChannelT0 = 1'700'000'000;

// A row of samples as the cache reads it: a sine over the row's first `seconds`.
std::vector<float> rowPolyline(double seconds, double amplitude = 1)
{
    std::vector<float> points;
    const int n = static_cast<int>(seconds * 500);
    for (int i = 0; i < n; i += 50) {
        points.push_back(static_cast<float>(i));
        points.push_back(static_cast<float>(amplitude * std::sin(i / 200.0)));
    }
    return points;
}

class EcgTiledChannelViewTest : public ::testing::Test
{
protected:
    EcgTiledChannelViewTest()
    {
        m_controller.setSessionQuietly(QStringLiteral("S45"));
        m_controller.polylineReader =
            [this](int channel, int width, double rowStartTs) -> QCoro::Task<std::vector<float>> {
            ++m_reads;
            m_readWidths.push_back(width);
            m_readChannels.push_back(channel);
            const std::optional<Completion<void>> hold = m_hold;
            if (hold) {
                co_await hold->wait();
            }
            if (m_failNext || (m_failAlways && m_failAlways(rowStartTs))) {
                m_failNext = false;
                throw Exception(QStringLiteral("read failed"));
            }
            const std::optional<double> end = m_controller.timelineEnd();
            const double seconds = end ? std::clamp(*end - rowStartTs, 0.0, 90.0) : 0;
            co_return rowPolyline(seconds, m_amplitude(rowStartTs));
        };
    }

    std::unique_ptr<EcgTiledChannelView> makeView(double seconds, QSize size = {900, 400})
    {
        m_controller.setTimeline(kChannelT0, kChannelT0 + seconds);
        auto view = std::make_unique<EcgTiledChannelView>(m_controller, 2, 10, m_selection);
        view->setAutoScrollDuration(1);
        view->resize(size);
        view->show();
        return view;
    }

    static void paintNow(EcgTiledChannelView& view)
    {
        (void)view.rowList()->viewport()->grab();
        test::waitUntil([] { return false; }, std::chrono::milliseconds(10));
    }

    test::ScriptedReplayCacheController m_controller;
    EcgTimeSelectionNotifier m_selection;
    int m_reads = 0;
    bool m_failNext = false;
    std::function<bool(double rowStartTs)> m_failAlways; // rows whose reads keep failing
    std::optional<Completion<void>> m_hold;              // reads wait for it while set
    std::vector<int> m_readWidths;
    std::vector<int> m_readChannels;
    std::function<double(double rowStartTs)> m_amplitude = [](double) { return 1.0; };
};

TEST_F(EcgTiledChannelViewTest, RowsCoverTheTimelineInNinetySecondSteps)
{
    struct Case
    {
        double seconds;
        std::int64_t rows;
    };

    for (const Case c : {Case{90, 1}, Case{90.5, 2}, Case{100, 2}, Case{0, 0}}) {
        SCOPED_TRACE(c.seconds);
        const auto view = makeView(c.seconds);
        EXPECT_EQ(view->rowCount(), c.rows);
    }
}

TEST_F(EcgTiledChannelViewTest, APartialRowDrawsOnlyItsDataAndATapBeyondSelectsItsEnd)
{
    const auto view = makeView(100);
    paintNow(*view);
    paintNow(*view);
    ASSERT_TRUE(test::savePicture(*view, QStringLiteral("ecg_tiled_rows.png")));
    const QImage image = view->rowList()->viewport()->grab().toImage();
    const int width = image.width();
    const auto traced = [&](int x0, int x1, int row) {
        for (int x = x0; x < x1; ++x) {
            for (int y = row * 36 + 1; y < row * 36 + 35; ++y) {
                const QColor c = image.pixelColor(x, y);
                if (c.blue() > c.red() + 80) {
                    return true;
                }
            }
        }
        return false;
    };
    EXPECT_TRUE(traced(2, width / 9 - 2, 1));
    EXPECT_FALSE(traced(width / 9 + 3, width - 2, 1));

    view->selectAt(1, width - 5);
    ASSERT_NE(m_selection.value(), nullptr);
    EXPECT_DOUBLE_EQ(m_selection.value()->endTs(), kChannelT0 + 100);
    EXPECT_DOUBLE_EQ(m_selection.value()->startTs(), kChannelT0 + 80);

    view->selectAt(0, 0);
    EXPECT_DOUBLE_EQ(m_selection.value()->startTs(), kChannelT0);
    EXPECT_DOUBLE_EQ(m_selection.value()->centerTs(), kChannelT0 + 10);
}

TEST_F(EcgTiledChannelViewTest, AShortTimelineIsSelectedWhole)
{
    const auto view = makeView(15);
    view->selectAt(0, 300);
    EXPECT_DOUBLE_EQ(m_selection.value()->startTs(), kChannelT0);
    EXPECT_DOUBLE_EQ(m_selection.value()->endTs(), kChannelT0 + 15);
    EXPECT_DOUBLE_EQ(m_selection.value()->centerTs(), kChannelT0 + 7.5);
}

TEST_F(EcgTiledChannelViewTest, ReadsEachRowOnceAtLeastTwoHundredFortyWide)
{
    const auto view = makeView(900, {200, 400});
    paintNow(*view);
    ASSERT_FALSE(m_readWidths.empty());
    EXPECT_EQ(m_readWidths.front(), 240);
    const int reads = m_reads;
    paintNow(*view);
    EXPECT_EQ(m_reads, reads); // served from the cache
    EXPECT_EQ(reads, 10);      // every row of a 900 s session is within reach
}

TEST_F(EcgTiledChannelViewTest, TheLeastRecentlyStoredRowGoesFirst)
{
    const auto view = makeView(90.0 * 400, {900, 360});
    QScrollBar* bar = view->rowList()->verticalScrollBar();
    // Rows 0 to 49 first, then far enough down that 241 rows are stored.
    paintNow(*view);
    const std::vector<QString> first = view->cachedRowKeys();
    ASSERT_FALSE(first.empty());
    const QString oldest = first.front();
    for (const int row : {200, 300, 400}) {
        bar->setValue(row * 36);
        paintNow(*view);
    }
    const std::vector<QString> keys = view->cachedRowKeys();
    EXPECT_EQ(keys.size(), 240u);
    EXPECT_EQ(std::find(keys.begin(), keys.end(), oldest), keys.end());
}

TEST_F(EcgTiledChannelViewTest, ReadyCachesChannelSwitchesAndFailuresReadAgain)
{
    const auto view = makeView(270);
    paintNow(*view);
    EXPECT_EQ(m_reads, 3);

    // The channel's cache file became ready: every row is read again.
    m_controller.setChannelReady(2, true);
    m_controller.notifyChanged();
    paintNow(*view);
    EXPECT_EQ(m_reads, 6);

    // Another channel empties the cache; back again reads again.
    view->setChannel(3);
    paintNow(*view);
    view->setChannel(2);
    paintNow(*view);
    EXPECT_EQ(m_reads, 12);
    EXPECT_EQ(m_readChannels.back(), 2);
}

// Each failed read repainted its row and each repaint read the row again, for ever. A failed row
// now says so and waits: it is read again after a back-off, or at once when the rows are rebuilt.
TEST_F(EcgTiledChannelViewTest, AFailingRowSaysSoAndIsReadAgainOnlyAfterAWaitOrARebuild)
{
    FakeClock clock(SystemClock().now());
    const test::ScopedClock scoped(clock);
    m_failAlways = [](double rowStartTs) { return rowStartTs == kChannelT0 + 90; };
    const auto view = makeView(270);
    for (int i = 0; i < 5; ++i) {
        paintNow(*view);
    }
    EXPECT_EQ(m_reads, 3) << "the failed row is not read again by its own repaints";
    EXPECT_EQ(view->cachedRowKeys().size(), 2u);
    EXPECT_TRUE(view->rowReadFailed(1));
    EXPECT_FALSE(view->rowReadFailed(0));
    // The row's message: grey text on the row, where a trace would be.
    const QImage image = view->rowList()->viewport()->grab().toImage();
    int grey = 0;
    for (int y = 36 + 4; y < 72 - 4; ++y) {
        for (int x = 0; x < 300; ++x) {
            const QColor c = image.pixelColor(x, y);
            grey += c.lightness() < 200 && std::abs(c.red() - c.blue()) < 40 ? 1 : 0;
        }
    }
    EXPECT_GT(grey, 30);
    ASSERT_TRUE(test::savePicture(*view, QStringLiteral("ecg_tiled_row_failed.png")));

    // After the first wait: one more read, then a wait twice as long.
    clock.advance(EcgTiledChannelView::kFirstRetryWait);
    paintNow(*view);
    paintNow(*view);
    EXPECT_EQ(m_reads, 4);
    clock.advance(EcgTiledChannelView::kFirstRetryWait);
    paintNow(*view);
    EXPECT_EQ(m_reads, 4);
    clock.advance(EcgTiledChannelView::kFirstRetryWait);
    paintNow(*view);
    EXPECT_EQ(m_reads, 5);

    // The channel's cache became ready: every row at once, the failed one too; now it reads.
    m_failAlways = {};
    m_controller.setChannelReady(2, true);
    m_controller.notifyChanged();
    paintNow(*view);
    EXPECT_EQ(m_reads, 8);
    EXPECT_FALSE(view->rowReadFailed(1));
    EXPECT_EQ(view->cachedRowKeys().size(), 3u);
}

// Every left-button move selected the row under the pointer, so the list could not be dragged
// (nor scrolled by touch). A tap and a sideways drag select; a drag up or down scrolls.
TEST_F(EcgTiledChannelViewTest, ATapOrASidewaysDragSelectsAndAnUpwardDragScrolls)
{
    const auto view = makeView(90.0 * 100, {900, 360});
    paintNow(*view);
    QWidget* rows = view->rowList()->viewport();
    QScrollBar* bar = view->rowList()->verticalScrollBar();
    const auto send = [&](QEvent::Type type, QPointF at, Qt::MouseButton button, Qt::MouseButtons buttons) {
        QMouseEvent event(type, at, rows->mapToGlobal(at), button, buttons, Qt::NoModifier);
        QApplication::sendEvent(rows, &event);
    };
    const auto drag = [&](QPointF from, QPointF by) {
        send(QEvent::MouseButtonPress, from, Qt::LeftButton, Qt::LeftButton);
        for (int step = 1; step <= 10; ++step) {
            send(QEvent::MouseMove, from + by * (step / 10.0), Qt::NoButton, Qt::LeftButton);
        }
        send(QEvent::MouseButtonRelease, from + by, Qt::LeftButton, Qt::NoButton);
    };

    // Up by 200 px: the list scrolls by as much and nothing is selected.
    drag(QPointF(300, 300), QPointF(0, -200));
    EXPECT_EQ(bar->value(), 200);
    EXPECT_EQ(m_selection.value(), nullptr);

    // A tap selects in the row under it (row 10 now lies from 160 to 196), at its start.
    QTest::mouseClick(rows, Qt::LeftButton, {}, QPoint(0, 170));
    ASSERT_NE(m_selection.value(), nullptr);
    EXPECT_DOUBLE_EQ(m_selection.value()->centerTs(), kChannelT0 + 900);
    EXPECT_EQ(bar->value(), 200);

    // Sideways: the selection follows along the pressed row, also when the pointer drifts off it.
    const int width = view->readWidth();
    drag(QPointF(0, 170), QPointF(width / 2.0, 30));
    ASSERT_NE(m_selection.value(), nullptr);
    EXPECT_NEAR(m_selection.value()->centerTs(), kChannelT0 + 945, 0.5);
    EXPECT_EQ(bar->value(), 200);
}

TEST_F(EcgTiledChannelViewTest, RowsKeepTheirLastPointsOnlyForAsManyRowsAsTheCacheHolds)
{
    const auto view = makeView(90.0 * 2000, {900, 360});
    QScrollBar* bar = view->rowList()->verticalScrollBar();
    for (int row = 0; row <= 1000; row += 100) {
        bar->setValue(row * 36);
        paintNow(*view);
    }
    EXPECT_LE(view->shownRowPointCount(), static_cast<std::size_t>(EcgTiledChannelView::kMaxCachedRows));
    EXPECT_GT(view->shownRowPointCount(), 0u);
}

TEST_F(EcgTiledChannelViewTest, ASelectionElsewhereScrollsItsRowIntoViewOncePerRow)
{
    const auto view = makeView(90.0 * 100, {900, 360});
    paintNow(*view);
    QScrollBar* bar = view->rowList()->verticalScrollBar();
    ASSERT_EQ(bar->value(), 0);
    const double centre = kChannelT0 + 90 * 50 + 45;
    m_selection.setValue(std::make_shared<const EcgTimeSelection>(centre, centre - 10, centre + 10));
    paintNow(*view);
    ASSERT_TRUE(test::waitUntil([&] { return bar->value() != 0; }, std::chrono::seconds(2)));
    test::waitUntil([] { return false; }, std::chrono::milliseconds(30));
    EXPECT_EQ(bar->value(), 50 * 36 - 180 + 18);

    // The same row again: no second scroll.
    bar->setValue(0);
    m_selection.setValue(std::make_shared<const EcgTimeSelection>(centre + 1, centre - 9, centre + 11));
    paintNow(*view);
    test::waitUntil([] { return false; }, std::chrono::milliseconds(30));
    EXPECT_EQ(bar->value(), 0);
}

TEST_F(EcgTiledChannelViewTest, ARowReadAgainKeepsItsTraceUntilTheNewReadDelivers)
{
    const auto view = makeView(90, {900, 72});
    paintNow(*view);
    const auto tracedPixels = [&] {
        const QImage image = view->rowList()->viewport()->grab().toImage();
        int count = 0;
        for (int x = 0; x < image.width(); ++x) {
            for (int y = 1; y < 35; ++y) {
                const QColor c = image.pixelColor(x, y);
                count += c.blue() > c.red() + 80 ? 1 : 0;
            }
        }
        return count;
    };
    const int before = tracedPixels();
    ASSERT_GT(before, 100);

    const Completion<void> hold;
    m_hold = hold;
    m_controller.setChannelReady(2, true);
    m_controller.notifyChanged();
    paintNow(*view);
    ASSERT_TRUE(view->isPending(view->rowKey(0))); // read again under the channel's next generation
    EXPECT_EQ(tracedPixels(), before);
    hold.complete();
    ASSERT_TRUE(test::waitUntil([&] { return !view->isPending(view->rowKey(0)); }));
    EXPECT_EQ(m_reads, 2);
}

TEST_F(EcgTiledChannelViewTest, WithoutATimelineTwoLinesAskForASession)
{
    m_controller.setSessionQuietly(QString());
    const auto view = makeView(0, {600, 200});
    EXPECT_EQ(view->rowCount(), 0);
    const QImage image = view->rowList()->viewport()->grab().toImage();
    ASSERT_TRUE(test::savePicture(*view, QStringLiteral("ecg_tiled_placeholder.png")));
    const auto inkedRows = [&] {
        std::vector<int> rows;
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x) {
                if (image.pixelColor(x, y).lightness() < 200) {
                    rows.push_back(y);
                    break;
                }
            }
        }
        return rows;
    }();
    ASSERT_FALSE(inkedRows.empty());
    // Two lines of text around the middle: a gap of blank rows between two inked bands.
    int bands = 1;
    for (std::size_t i = 1; i < inkedRows.size(); ++i) {
        bands += inkedRows[i] > inkedRows[i - 1] + 1 ? 1 : 0;
    }
    EXPECT_EQ(bands, 2);
    EXPECT_LT(inkedRows.front(), 100);
    EXPECT_GT(inkedRows.back(), 100);
    EXPECT_EQ(m_reads, 0);
}

TEST_F(EcgTiledChannelViewTest, StoredRowPicturesGiveThePictureDrawingGavePixelForPixel)
{
    // Every third row overshoots ±1.5 and is cut at its edges, into its neighbours' pixels.
    m_amplitude = [](double rowStartTs) {
        return static_cast<std::int64_t>(std::llround((rowStartTs - kChannelT0) / 90)) % 3 == 1 ? 2.0 : 1.2;
    };
    const auto view = makeView(7200, {1300, 400});
    m_selection.setValue(std::make_shared<const EcgTimeSelection>(
        kChannelT0 + 400, kChannelT0 + 390, kChannelT0 + 410, kChannelT0 + 402.5));
    QWidget* rows = view->rowList()->viewport();
    QScrollBar* bar = view->rowList()->verticalScrollBar();
    for (const int offset : {0, 7, 36 * 3 + 20, 36 * 40}) {
        SCOPED_TRACE(offset);
        bar->setValue(offset);
        paintNow(*view);
        QImage drawn;
        {
            const test::ScopedLayerCaching off(false);
            drawn = rows->grab().toImage();
        }
        // Painted first onto the screen, then from the pictures the second paint draws.
        const QImage direct = rows->grab().toImage();
        const QImage copied = rows->grab().toImage();
        EXPECT_TRUE(direct == drawn);
        EXPECT_TRUE(copied == drawn);
        if (offset == 7) {
            EXPECT_TRUE(copied.save(test::pictureFolder() + QStringLiteral("/ecg_tiled_cached_rows.png")));
        }
    }
    EXPECT_GT(view->rowPictureRenders(), 0);
}

TEST_F(EcgTiledChannelViewTest, AScrollStepDrawsOnlyTheRowItUncovers)
{
    const auto view = makeView(7200, {1300, 36 * 10});
    QScrollBar* bar = view->rowList()->verticalScrollBar();
    QWidget* rows = view->rowList()->viewport();
    const int fullRows = rows->height() / 36;
    paintNow(*view);
    paintNow(*view);
    const int settled = view->rowPictureRenders();
    EXPECT_EQ(settled, fullRows);
    paintNow(*view);
    EXPECT_EQ(view->rowPictureRenders(), settled);
    bar->setValue(36);
    // The row uncovered is drawn onto the screen, and so is a narrow part of it painted again
    // (under what floats over it): only a second paint across the row is worth its picture.
    QCoreApplication::processEvents();
    EXPECT_EQ(view->rowPictureRenders(), settled);
    rows->repaint(QRect(rows->width() - 150, rows->height() - 30, 120, 30));
    EXPECT_EQ(view->rowPictureRenders(), settled);
    paintNow(*view);
    paintNow(*view);
    EXPECT_EQ(view->rowPictureRenders(), settled + 1);
    // A new width draws every row again.
    view->resize(1200, 36 * 10);
    paintNow(*view);
    paintNow(*view);
    EXPECT_EQ(view->rowPictureRenders(), settled + 1 + fullRows);
}

TEST_F(EcgTiledChannelViewTest, RowsReadAgainUnchangedAreNotDrawnAgainAndChangedOnesAre)
{
    const auto view = makeView(7200, {1300, 36 * 10});
    paintNow(*view);
    ASSERT_TRUE(test::waitUntil([&] { return m_reads >= 10; }));
    paintNow(*view);
    paintNow(*view);
    const int renders = view->rowPictureRenders();
    const int readsBefore = m_reads;
    ASSERT_GT(renders, 0);

    // The channel's file finished: every row is read again and comes back as it was.
    m_controller.setChannelReady(2, true);
    m_controller.notifyChanged();
    ASSERT_TRUE(test::waitUntil([&] { return m_reads >= readsBefore + 10; }));
    paintNow(*view);
    paintNow(*view);
    EXPECT_EQ(view->rowPictureRenders(), renders);

    // Read again once more with the third row changed: only that one is drawn again.
    m_amplitude = [](double rowStartTs) { return rowStartTs == kChannelT0 + 2 * 90 ? 0.5 : 1.0; };
    m_controller.setChannelReady(2, false);
    m_controller.notifyChanged();
    m_controller.setChannelReady(2, true);
    m_controller.notifyChanged();
    ASSERT_TRUE(test::waitUntil([&] { return m_reads >= readsBefore + 20; }));
    paintNow(*view);
    paintNow(*view);
    EXPECT_EQ(view->rowPictureRenders(), renders + 1);
}

// Counts the paints of a widget and the area they covered.
class PaintCounter : public QObject
{
public:
    explicit PaintCounter(QWidget* widget)
    {
        widget->installEventFilter(this);
    }

    int paints = 0;
    QRegion painted;

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Paint) {
            ++paints;
            painted += static_cast<QPaintEvent*>(event)->region();
        }
        return false;
    }
};

TEST_F(EcgTiledChannelViewTest, BuildStepsThatChangeNothingShownAndReadsOffScreenPaintNothing)
{
    // Rows from the twelfth on wait for `late`: below the ten in view and the one whose top edge
    // a neighbour's trace may reach.
    const Completion<void> late;
    m_controller.polylineReader = [&](int, int, double rowStartTs) -> QCoro::Task<std::vector<float>> {
        ++m_reads;
        if (rowStartTs >= kChannelT0 + 11 * 90) {
            co_await late.wait();
        }
        co_return rowPolyline(90);
    };
    const auto view = makeView(7200, {1300, 36 * 10});
    QWidget* rows = view->rowList()->viewport();
    paintNow(*view);
    ASSERT_TRUE(test::waitUntil([&] { return m_reads > 11; }));
    paintNow(*view);
    test::waitUntil([] { return false; }, std::chrono::milliseconds(50));

    PaintCounter counter(rows);
    for (int step = 1; step <= 5; ++step) {
        m_controller.setBuildProgress(step / 10.0); // notifies
    }
    m_controller.setCacheSpan(kChannelT0, kChannelT0 + 600);
    m_controller.notifyChanged();
    late.complete();
    test::waitUntil([] { return false; }, std::chrono::milliseconds(50));
    EXPECT_EQ(counter.paints, 0);
    counter.paints = 0;
    counter.painted = QRegion();

    // What the rows show does move them: a longer timeline, and the channel's cache getting ready.
    m_controller.setTimeline(kChannelT0, kChannelT0 + 7300);
    m_controller.notifyChanged();
    ASSERT_TRUE(test::waitUntil([&] { return counter.paints > 0; }));
    EXPECT_TRUE((QRegion(rows->rect()) - counter.painted).isEmpty());
    counter.paints = 0;
    counter.painted = QRegion();
    m_controller.setChannelReady(2, true);
    m_controller.notifyChanged();
    EXPECT_TRUE(test::waitUntil([&] { return counter.paints > 0; }));
}

// The channel's file finished: every row is read again. Until the reads are in the rows show what
// they showed; then they are painted once, or only those that came back changed.
TEST_F(EcgTiledChannelViewTest, RowsReadAgainForTheirFinishedFileArePaintedOnceTheirReadsAreIn)
{
    const auto view = makeView(7200, {1300, 36 * 10});
    QWidget* rows = view->rowList()->viewport();
    paintNow(*view);
    ASSERT_TRUE(test::waitUntil([&] { return m_reads >= 10; }));
    paintNow(*view);
    test::waitUntil([] { return false; }, std::chrono::milliseconds(50));
    PaintCounter counter(rows);

    const Completion<void> held;
    m_hold = held;
    const int readsBefore = m_reads;
    m_controller.setChannelReady(2, true);
    m_controller.notifyChanged();
    EXPECT_GE(m_reads, readsBefore + 10);
    test::waitUntil([] { return false; }, std::chrono::milliseconds(50));
    EXPECT_EQ(counter.paints, 0);
    m_hold.reset();
    held.complete();
    ASSERT_TRUE(test::waitUntil([&] { return counter.paints > 0; }));
    test::waitUntil([] { return false; }, std::chrono::milliseconds(50));
    EXPECT_EQ(counter.paints, 1);
    EXPECT_TRUE((QRegion(rows->rect()) - counter.painted).isEmpty());

    // Read again once more with the third row changed: only its band is painted.
    counter.paints = 0;
    counter.painted = QRegion();
    m_amplitude = [](double rowStartTs) { return rowStartTs == kChannelT0 + 2 * 90 ? 0.5 : 1.0; };
    m_controller.setChannelReady(2, false);
    m_controller.notifyChanged();
    m_controller.setChannelReady(2, true);
    m_controller.notifyChanged();
    ASSERT_TRUE(test::waitUntil([&] { return counter.paints > 0; }));
    test::waitUntil([] { return false; }, std::chrono::milliseconds(50));
    EXPECT_TRUE((counter.painted - QRegion(0, 2 * 36 - 3, rows->width(), 36 + 6)).isEmpty());
}

// A selection moved from one row to another repaints the rows it leaves and those it reaches, not
// all of them; what the screen then holds is the view drawn afresh, old marks gone.
TEST_F(EcgTiledChannelViewTest, AMovedSelectionRepaintsOnlyTheRowsItsMarksLeaveAndReach)
{
    const auto view = makeView(7200, {900, 36 * 10});
    QWidget* rows = view->rowList()->viewport();
    const auto select = [&](int row, double second, std::optional<double> cursor = std::nullopt) {
        const double centre = kChannelT0 + 90 * row + second;
        m_selection.setValue(std::make_shared<const EcgTimeSelection>(centre, centre - 10, centre + 10, cursor));
    };
    const auto band = [&](int first, int last) {
        return QRegion(0, first * 36 - 3, rows->width(), (last - first + 1) * 36 + 6);
    };
    select(2, 45);
    ASSERT_TRUE(test::waitUntil([&] { return m_reads >= 10; }));
    test::waitUntil([] { return false; }, std::chrono::milliseconds(50));
    PaintCounter counter(rows);

    struct Move
    {
        int row;
        double second;
        std::optional<double> cursor;
        QRegion reached; // painted at least
        QRegion within;  // painted at most
    };

    const double cursorInRow8 = kChannelT0 + 90 * 8 + 30;
    const std::vector<Move> moves{
        {5, 45, std::nullopt, band(2, 2) + band(5, 5), band(1, 2) + band(4, 5)},
        {5, 5, std::nullopt, band(4, 5), band(3, 5)}, // reaches back into row 4
        {5, 45, cursorInRow8, band(4, 5) + band(8, 8), band(3, 8)},
        {7, 45, std::nullopt, band(5, 5) + band(7, 8), band(4, 8)},
    };
    for (const Move& move : moves) {
        counter.paints = 0;
        counter.painted = QRegion();
        select(move.row, move.second, move.cursor);
        ASSERT_TRUE(test::waitUntil([&] { return counter.paints > 0; }));
        test::waitUntil([] { return false; }, std::chrono::milliseconds(30));
        EXPECT_TRUE((move.reached - counter.painted).isEmpty()) << "row " << move.row;
        EXPECT_TRUE((counter.painted - move.within).isEmpty()) << "row " << move.row;
        EXPECT_TRUE(test::shownPixels(*rows) == rows->grab().toImage().convertToFormat(QImage::Format_RGB32))
            << "row " << move.row;
    }
}

// Reads landing one by one, each in its own turn of the event loop, are painted together in the
// next frame rather than each on its own (the clock stands still: they all land within a frame).
TEST_F(EcgTiledChannelViewTest, RowsLandingWithinAFrameArePaintedTogether)
{
    FakeClock clock(SystemClock().now());
    const test::ScopedClock scoped(clock);
    std::map<int, Completion<void>> gates;
    m_controller.polylineReader = [&](int, int, double rowStartTs) -> QCoro::Task<std::vector<float>> {
        ++m_reads;
        const Completion<void> gate = gates[static_cast<int>(std::lround((rowStartTs - kChannelT0) / 90))];
        co_await gate.wait();
        co_return rowPolyline(90);
    };
    const auto view = makeView(7200, {900, 36 * 10});
    QWidget* rows = view->rowList()->viewport();
    paintNow(*view);
    ASSERT_TRUE(test::waitUntil([&] { return m_reads > 10; }));
    PaintCounter counter(rows);
    for (int row = 0; row < 10; ++row) {
        gates[row].complete();
        QCoreApplication::processEvents();
    }
    ASSERT_TRUE(test::waitUntil([&] { return counter.paints > 0; }));
    test::waitUntil([] { return false; }, std::chrono::milliseconds(50));
    EXPECT_LE(counter.paints, 3) << "ten rows landed within a frame or two";
    EXPECT_TRUE((QRegion(0, 0, rows->width(), 36 * 10) - counter.painted).isEmpty());
    EXPECT_TRUE(test::shownPixels(*rows) == rows->grab().toImage().convertToFormat(QImage::Format_RGB32));
    for (auto& [row, gate] : gates) {
        gate.complete();
    }
    test::waitUntil([] { return false; }, std::chrono::milliseconds(20));
}

TEST_F(EcgTiledChannelViewTest, TheRowsAndTheBadgeOverThemRepaintInOnePassAFrame)
{
    FakeClock clock(SystemClock().now());
    const test::ScopedClock scoped(clock);
    // The top row's read waits for `late`.
    const Completion<void> late;
    m_controller.polylineReader = [&](int, int, double rowStartTs) -> QCoro::Task<std::vector<float>> {
        ++m_reads;
        if (rowStartTs == kChannelT0) {
            co_await late.wait();
        }
        co_return rowPolyline(90);
    };
    const auto view = makeView(7200, {900, 36 * 10});
    QWidget* rows = view->rowList()->viewport();
    m_controller.setChannelBuild(true, 0.41);
    ChannelCacheProgressBadge badge(m_controller, view.get());
    badge.move(rows->mapTo(view.get(), QPoint(rows->width() - 200, rows->height() - 46)));
    badge.show();
    ASSERT_TRUE(test::waitUntil([&] { return m_reads >= 10; }));
    test::waitUntil([] { return false; }, std::chrono::milliseconds(40));

    // The badge (and the rows under it) painted half a frame before the top row alone did.
    badge.repaint();
    clock.advance(std::chrono::milliseconds(8));
    rows->repaint(QRect(0, 0, rows->width(), 36));
    PaintCounter rowPaints(rows);
    PaintCounter badgePaints(&badge);

    // A pass paints the window's dirty widgets together: the rows may get a paint event for
    // their own part and one for the part under the badge.
    test::UpdateRequestCounter window;

    view->installEventFilter(&window);

    // Within that frame the top row's read lands and the badge gets a new figure.
    late.complete();
    QCoreApplication::processEvents();
    m_controller.setChannelBuild(true, 0.42);
    badge.refresh();
    QCoreApplication::processEvents();
    EXPECT_EQ(rowPaints.paints, 0);
    EXPECT_EQ(badgePaints.paints, 0);
    ASSERT_TRUE(test::waitUntil([&] { return rowPaints.paints > 0 && badgePaints.paints > 0; }));
    test::waitUntil([] { return false; }, std::chrono::milliseconds(40));
    EXPECT_EQ(window.count, 1);
    EXPECT_EQ(badgePaints.paints, 1);
    EXPECT_TRUE(QRegion(0, 0, rows->width(), 36).subtracted(rowPaints.painted).isEmpty());
    EXPECT_EQ(badge.text(), QStringLiteral("缓存生成 42%"));
}

// While the build runs the rows are read before their samples are written, and come back
// without a trace: they look as they did while being read, so they neither repaint nor keep a
// picture; the trace that comes later does both.
TEST_F(EcgTiledChannelViewTest, RowsReadBackWithoutATraceRepaintNothingAndKeepNoPicture)
{
    const Completion<void> written;
    bool traced = false;
    m_controller.polylineReader = [&](int, int, double) -> QCoro::Task<std::vector<float>> {
        ++m_reads;
        co_await written.wait();
        co_return traced ? rowPolyline(90) : std::vector<float>{};
    };
    const auto view = makeView(7200, {1300, 36 * 10});
    QWidget* rows = view->rowList()->viewport();
    paintNow(*view);
    ASSERT_GT(m_reads, 10);
    QImage reading;
    {
        const test::ScopedLayerCaching off(false);
        reading = rows->grab().toImage();
    }
    PaintCounter counter(rows);
    written.complete();
    test::waitUntil([] { return false; }, std::chrono::milliseconds(50));
    EXPECT_EQ(counter.paints, 0);
    EXPECT_TRUE(rows->grab().toImage() == reading);
    EXPECT_EQ(view->rowPictureRenders(), 0);

    traced = true;
    m_controller.setChannelReady(2, true);
    m_controller.notifyChanged();
    ASSERT_TRUE(test::waitUntil([&] { return view->rowTraceDraws() >= 10; }));
    EXPECT_GT(counter.paints, 0);
    EXPECT_FALSE(rows->grab().toImage() == reading);
}

TEST_F(EcgTiledChannelViewTest, RowsWithoutATraceCopyOnePictureAPieceAsDrawingGivesIt)
{
    // Every row reads back empty: its ground and mid line, with a selection marked over two rows
    // and the last row in view cut by the edge.
    m_controller.polylineReader = [&](int, int, double) -> QCoro::Task<std::vector<float>> {
        ++m_reads;
        co_return std::vector<float>{};
    };
    const auto view = makeView(7200, {1300, 36 * 10 + 18});
    m_selection.setValue(std::make_shared<const EcgTimeSelection>(
        kChannelT0 + 180, kChannelT0 + 170, kChannelT0 + 190, kChannelT0 + 185));
    QWidget* rows = view->rowList()->viewport();
    QScrollBar* bar = view->rowList()->verticalScrollBar();
    ASSERT_TRUE(test::waitUntil([&] { return m_reads >= 11; }));

    struct Case
    {
        const char* name;
        int offset;
        int width;
    };

    for (const Case& c : {Case{"top", 0, 1300},
                          Case{"cut at both edges", 7, 1300},
                          Case{"further", 36 * 40, 1300},
                          Case{"narrower", 36 * 40 + 5, 1100}}) {
        SCOPED_TRACE(c.name);
        view->resize(c.width, view->height());
        bar->setValue(c.offset);
        paintNow(*view);
        QImage drawn;
        {
            const test::ScopedLayerCaching off(false);
            drawn = rows->grab().toImage();
        }
        const QImage copied = rows->grab().toImage();
        EXPECT_TRUE(copied == drawn);
    }
    // One picture per ground and width, however many rows and paints.
    EXPECT_EQ(view->tracelessPictureRenders(), 4);
    EXPECT_EQ(view->rowPictureRenders(), 0);
}

TEST_F(EcgTiledChannelViewTest, WhatFloatsOverARowCutByTheEdgeRepaintsOnlyItselfAndCopiesTheRow)
{
    // Ten rows and half of an eleventh in view; a translucent pill, as the cache badge is, over
    // the lower right corner, on the cut row.
    const auto view = makeView(7200, {1300, 36 * 10 + 18});
    QWidget* rows = view->rowList()->viewport();
    ASSERT_EQ(rows->height() % 36, 18);
    QWidget pill(view.get());
    const QPoint corner = rows->mapTo(view.get(), QPoint(rows->width() - 200, rows->height() - 30));
    pill.setGeometry(corner.x(), corner.y(), 180, 26);
    pill.show();
    ASSERT_TRUE(test::waitUntil([&] { return m_reads >= 11; }));
    view->repaint();
    test::waitUntil([] { return false; }, std::chrono::milliseconds(20));
    view->repaint();
    const int draws = view->rowTraceDraws();
    PaintCounter counter(rows);
    for (int change = 0; change < 3; ++change) {
        pill.repaint();
    }
    EXPECT_EQ(counter.paints, 3);
    const QRect under(rows->mapFrom(view.get(), pill.geometry().topLeft()), pill.size());
    EXPECT_TRUE((counter.painted - QRegion(under)).isEmpty());
    EXPECT_EQ(view->rowTraceDraws(), draws);
}

// Per device column, the topmost and bottommost pixel the trace covers strongly (more than half)
// and weakly (more than a quarter), and the trace's ink over the picture.
struct TraceExtent
{
    struct Reach
    {
        int top = -1;
        int bottom = -1;
    };

    std::vector<Reach> strong;
    std::vector<Reach> weak;
    double ink = 0;
};

TraceExtent traceExtent(const QImage& picture)
{
    TraceExtent extent;
    const auto note = [](TraceExtent::Reach& reach, int y) {
        reach.top = reach.top < 0 ? y : reach.top;
        reach.bottom = y;
    };
    for (int x = 0; x < picture.width(); ++x) {
        TraceExtent::Reach strong;
        TraceExtent::Reach weak;
        for (int y = 0; y < picture.height(); ++y) {
            // The trace's blue has little red, the mid line's grey and white much: the coverage
            // of a pixel is how far its red has gone from white to the trace's.
            const int red = qRed(picture.pixel(x, y));
            const double coverage = (255.0 - red) / (255.0 - 0x25);
            extent.ink += red < 0xE2 ? coverage : 0;
            if (coverage > 0.5) {
                note(strong, y);
            }
            if (coverage > 0.25) {
                note(weak, y);
            }
        }
        extent.strong.push_back(strong);
        extent.weak.push_back(weak);
    }
    return extent;
}

// Whether what `outer` covers weakly reaches, within a device pixel, as far as `inner` covers strongly.
bool reachesAsFar(const TraceExtent::Reach& outer, const TraceExtent::Reach& inner)
{
    return inner.top < 0 || (outer.top >= 0 && outer.top <= inner.top + 1 && outer.bottom >= inner.bottom - 1);
}

// The trace is one line through the row's points: it must keep the width of Qt's stroke of the
// path through the same points and the reach of every device column, so that no peak is cut or
// lost, at every screen scale; with gaps and values past the edges. At 100 % Qt draws the pen as
// a hairline, thinner than the pen where the trace slopes: there the pen's outline is filled, and
// the trace must still reach in every column as far as the hairline did.
TEST(EcgRowTrace, TheTraceKeepsTheWidthAndPeaksOfThePathsStrokeAtEveryScale)
{
    auto points = std::make_shared<std::vector<float>>();
    for (int i = 0; i < 45'000; i += 20) {
        const double spike = i % 4000 < 40 ? 2.4 : 0.0;
        points->push_back(static_cast<float>(i));
        points->push_back(static_cast<float>(0.6 * std::sin(i / 90.0) + spike - (i % 7000 < 20 ? 3.0 : 0.0)));
    }
    (*points)[801] = std::numeric_limits<float>::quiet_NaN(); // a value the cache could not give
    EcgRowPainterInputs in;
    in.points = points;
    in.rowDurationSec = 90;
    const QRectF row(0, 3, 1101, 36);
    for (const qreal ratio : {1.0, 1.25, 1.5, 2.0}) {
        SCOPED_TRACE(ratio);
        const auto image = [&] {
            QImage picture(QSize(1101, 42) * ratio, QImage::Format_ARGB32_Premultiplied);
            picture.setDevicePixelRatio(ratio);
            picture.fill(Qt::white);
            return picture;
        };
        QImage polyline = image();
        {
            QPainter painter(&polyline);
            paintEcgRowTrace(painter, row, in);
        }
        // Qt's stroke of the path through the same points; its hairline's at 100 %.
        const auto stroke = [&](bool filledOutline) {
            QImage picture = image();
            QPainter painter(&picture);
            painter.translate(row.topLeft());
            painter.setRenderHint(QPainter::Antialiasing);
            const double m = row.height() / 2;
            painter.setPen(QPen(QColor(0xE2, 0xE8, 0xF0), 1));
            painter.drawLine(QPointF(0, m), QPointF(row.width(), m));
            QPainterPath trace;
            bool started = false;
            for (std::size_t i = 0; i + 1 < points->size(); i += 2) {
                const double x = std::clamp((*points)[i] / 45'000.0, 0.0, 1.0) * row.width();
                const double y = m - (m / 1.5) * (*points)[i + 1];
                if (std::isnan(y)) {
                    continue;
                }
                const QPointF point(x, std::clamp(y, 0.0, row.height()));
                if (started) {
                    trace.lineTo(point);
                } else {
                    trace.moveTo(point);
                    started = true;
                }
            }
            QPen pen(QColor(0x25, 0x63, 0xEB), 1);
            pen.setCapStyle(Qt::RoundCap);
            pen.setJoinStyle(Qt::RoundJoin);
            if (filledOutline) {
                painter.fillPath(QPainterPathStroker(pen).createStroke(trace), pen.color());
            } else {
                painter.setPen(pen);
                painter.drawPath(trace);
            }
            return picture;
        };
        const QImage path = stroke(ratio == 1.0);
        const TraceExtent drawn = traceExtent(polyline);
        const TraceExtent stroked = traceExtent(path);
        EXPECT_NEAR(drawn.ink / stroked.ink, 1.0, 0.15);
        // No peak cut or lost, none grown.
        const auto columnsOff = [&](const TraceExtent& reference) {
            int off = 0;
            for (std::size_t x = 0; x < drawn.strong.size(); ++x) {
                const bool same = reachesAsFar(drawn.weak[x], reference.strong[x])
                                  && reachesAsFar(reference.weak[x], drawn.strong[x]);
                off += same ? 0 : 1;
            }
            return off;
        };
        EXPECT_EQ(columnsOff(stroked), 0);
        if (ratio == 1.0) {
            EXPECT_EQ(columnsOff(traceExtent(stroke(false))), 0);
        }
    }
}

// What floats over the rows (the cache badge) repaints a small part of a row whose trace is drawn
// directly: the part strokes only the trace near it, and must show the pixels the whole trace
// gives there, at every screen scale, also where the part's edge cuts through a spike.
TEST(EcgRowTrace, APartOfTheRowShowsTheWholeTracesPixels)
{
    auto points = std::make_shared<std::vector<float>>();
    for (int i = 0; i < 45'000; i += 20) {
        const double spike = i % 4000 < 40 ? 2.4 : 0.0;
        points->push_back(static_cast<float>(i));
        points->push_back(static_cast<float>(0.6 * std::sin(i / 90.0) + spike));
    }
    EcgRowPainterInputs in;
    in.points = points;
    in.rowDurationSec = 90;
    const QRectF row(0, 3, 1101, 36);
    const QRect parts[] = {{0, 0, 110, 42}, {500, 0, 110, 42}, {587, 0, 3, 42}, {990, 0, 111, 42}};
    for (const qreal ratio : {1.0, 1.25, 2.0}) {
        const auto deviceRect = [&](const QRect& part) {
            return QRect(
                QPoint(static_cast<int>(std::ceil(part.left() * ratio)), 0),
                QPoint(static_cast<int>(std::floor((part.right() + 1) * ratio)) - 1, static_cast<int>(42 * ratio) - 1));
        };
        const auto paint = [&](std::optional<QRect> part) {
            QImage picture(QSize(1101, 42) * ratio, QImage::Format_ARGB32_Premultiplied);
            picture.setDevicePixelRatio(ratio);
            picture.fill(Qt::white);
            QPainter painter(&picture);
            if (part) {
                // As a widget's paint is clipped to its exposed part, in device pixels.
                painter.paintEngine()->setSystemClip(QRegion(deviceRect(*part)));
                paintEcgRowTrace(painter, row, in, part->left(), part->right() + 1.0);
            } else {
                paintEcgRowTrace(painter, row, in);
            }
            return picture;
        };
        const QImage whole = paint(std::nullopt);
        for (const QRect& part : parts) {
            SCOPED_TRACE(testing::Message() << ratio << " at " << part.left());
            const QImage shown = paint(part);
            const QRect device = deviceRect(part);
            int differing = 0;
            for (int y = device.top(); y <= device.bottom(); ++y) {
                for (int x = device.left(); x <= device.right(); ++x) {
                    differing += whole.pixel(x, y) != shown.pixel(x, y) ? 1 : 0;
                }
            }
            EXPECT_EQ(differing, 0);
        }
    }
}

} // namespace
} // namespace qv
