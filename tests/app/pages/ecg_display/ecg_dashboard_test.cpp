/*
 * Drives a real dashboard widget and its controller without a device and checks what the user
 * would see. A laid-out widget derives its cell size from its height and resizes the controller's
 * rings to the sweep that fits, so the tests show the widget before they feed samples. Samples,
 * scores and impedances then enter through the controller, and the results are read back from
 * child widgets found by object name or from rendered pixels. The geometry and calibration bar
 * checks call plain functions and need no shown widget.
 */
#include "pages/ecg_display/dashboard/ecg_dashboard_controller.h"
#include "pages/ecg_display/widgets/ecg_dashboard/ecg_dashboard.h"
#include "pages/ecg_display/widgets/ecg_dashboard/ecg_dashboard_parts.h"
#include "pages/ecg_display/widgets/ecg_dashboard/wave_views.h"
#include "save_picture.h"
#include "synthetic_ecg.h"

#include <QApplication>
#include <QPainter>

#include <gtest/gtest.h>

#include <cmath>

namespace qv {
namespace {

// Forwards to the shared synthetic signal. A caller that feeds in several steps passes the seconds
// already fed as from, so that the signal carries on where it stopped; without a color the samples
// go in unmarked.
void feed(EcgDashboardController& controller, double seconds, double from = 0, std::optional<QRgb> color = {})
{
    test::feedSyntheticEcg(controller, seconds, from, color);
}

// Shown at the size and laid out, as a page shows it.
void showLaidOut(QWidget& dashboard, QSize size)
{
    dashboard.resize(size);
    dashboard.show();
    // Delivers the pending show and layout events; before this the children may not have their
    // final geometry and the rings may not have their final size.
    QApplication::processEvents();
}

// Both sample rates must give the same picture and the same sweep time. With 500 cells across, 20
// points per cell make 10000 points and 8 per cell make 4000, which is 20 s at 500 and at 200
// samples per second. At a cell of 2 px a row is 30 cells (60 px) and a band 20 cells (40 px).
TEST(EcgDashboard, CellSizeComesFromTheHeightAndSetsTheSweepLength)
{
    struct Case
    {
        int sps;
        int chunk;
        int totalPoints;
    };

    for (const auto& c : std::vector<Case>{{500, 20, 10000}, {200, 8, 4000}}) {
        SCOPED_TRACE(c.sps);
        EcgDashboardController controller(c.chunk, c.sps, 1234);
        const auto g = EcgDashboard::computeGeometry(QSizeF(1272, 724), 8, 1234, controller.pointsPerCell());
        EXPECT_EQ(g.cellSize, 2.0);
        EXPECT_EQ(g.cellsAcross, 500);
        EXPECT_EQ(g.totalPoints, c.totalPoints);
        EXPECT_EQ(g.rowHeight, 60.0);
        EXPECT_EQ(g.bandHeight, 40.0);
    }
    // Unbounded height keeps the current sweep: 10000 points at 20 per cell over 1000 px.
    EXPECT_EQ(EcgDashboard::computeGeometry(QSizeF(1272, 0), 8, 10000, 20).cellSize, 2.0);
}

TEST(EcgDashboard, FourAndEightRowsGiveTheSameCardAndOnlyALaidOutCardResizesTheRings)
{
    // The starting length of 1234 equals none of the computed sweeps, so a resize that comes too
    // early shows up as a changed number.
    EcgDashboardController controller(20, 500, 1234);
    EcgDashboard unshown(controller, 8, false);
    EXPECT_EQ(controller.totalPoints(), 1234) << "a default size before layout must not resize the rings";

    for (const int rows : {4, 8}) {
        SCOPED_TRACE(rows);
        EcgDashboard dashboard(controller, rows, false);
        showLaidOut(dashboard, QSize(1272, 724));
        EXPECT_EQ(controller.totalPoints(), 10000);
        EXPECT_EQ(dashboard.geometry().cellSize, 2.0);
        auto* axis = dashboard.findChild<QWidget*>(QStringLiteral("ecg-dashboard-time-axis"));
        ASSERT_NE(axis, nullptr);
        // The rows start 40 px down and are 60 px each, so the axis sits at 520 for eight rows and
        // at 280 for four.
        EXPECT_EQ(axis->y(), 40 + rows * 60);
        auto* band = dashboard.findChild<QWidget*>(QStringLiteral("ecg-dashboard-sensor-grid-2"));
        ASSERT_NE(band, nullptr);
        // QRect::bottom() is the last row inside the rectangle, hence the + 1 to get the edge. It
        // must be 714 for both row counts: the bands take up the height that the missing rows
        // leave.
        EXPECT_EQ(band->geometry().bottom() + 1, 724 - 10) << "the sensor bands end at the same place";
        EXPECT_NE(dashboard.findChild<QWidget*>(QStringLiteral("ecg-dashboard-ecg-grid")), nullptr);
        EXPECT_NE(dashboard.findChild<QWidget*>(QStringLiteral("ecg-dashboard-ecg-wave")), nullptr);
    }
}

TEST(EcgDashboard, ScoresImpedancesAndLabelsFollowTheController)
{
    EcgDashboardController controller(20, 500, 1234);
    EcgDashboard dashboard(controller, 8, false);
    showLaidOut(dashboard, QSize(1272, 724));
    auto* score = dashboard.findChild<ecg_dashboard::ValueCell*>(QStringLiteral("ecg-dashboard-score-0"));
    auto* imped = dashboard.findChild<ecg_dashboard::ValueCell*>(QStringLiteral("ecg-dashboard-imped-0"));
    auto* label = dashboard.findChild<ecg_dashboard::EcgRowLabel*>(QStringLiteral("ecg-dashboard-label-0"));
    ASSERT_NE(score, nullptr);
    ASSERT_NE(imped, nullptr);
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(score->text(), QStringLiteral("-"));
    EXPECT_EQ(imped->text(), QStringLiteral("-"));
    EXPECT_EQ(label->color(), QColor(0xFFD0D0D0));
    // The lists hold a single value, enough for the first row. No events are processed before the
    // checks, so the cells must change within the refresh calls themselves. 6.24 is shown with one
    // decimal as 6.2.
    controller.refreshScores({6.24});
    controller.refreshImpeds({12});
    EXPECT_EQ(score->text(), QStringLiteral("6.2"));
    EXPECT_EQ(score->color(), QColor(0xFF2E7D32));
    EXPECT_EQ(imped->text(), QStringLiteral("12"));
}

// The bar is ten cells high, 20 px at a cell of 2 and 30 px at a cell of 3. In the 60 px row its
// top at 20 puts its middle at 30, the centre of the row.
TEST(EcgDashboard, CalibrationBarFollowsTheRowHeight)
{
    const auto small = ecg_dashboard::MiniMvRuler::forRow(60, 2);
    EXPECT_DOUBLE_EQ(small.barHeight, 20);
    EXPECT_DOUBLE_EQ(small.barWidth, 10.8);
    EXPECT_DOUBLE_EQ(small.lineWidth, 1.08);
    EXPECT_DOUBLE_EQ(small.barTop, 20);
    EXPECT_DOUBLE_EQ(small.fontSize, 8);
    EXPECT_DOUBLE_EQ(small.labelTop, 10.5);
    const auto large = ecg_dashboard::MiniMvRuler::forRow(90, 3);
    EXPECT_DOUBLE_EQ(large.barHeight, 30);
    EXPECT_DOUBLE_EQ(large.barWidth, 14);
    EXPECT_DOUBLE_EQ(large.lineWidth, 1.3);
    EXPECT_DOUBLE_EQ(large.fontSize, 10);
}

TEST(EcgDashboard, ATickRepaintsOnlyTheColumnsItWrote)
{
    EcgDashboardController controller(20, 500, 1234);
    EcgDashboard dashboard(controller, 8, false);
    showLaidOut(dashboard, QSize(2560, 1600));
    feed(controller, 4);
    // Paints what was fed so far, so that the strips read below belong to the one frame pushed
    // next.
    QApplication::processEvents();
    auto* wave = dashboard.findChild<BandsWaveView*>(QStringLiteral("ecg-dashboard-ecg-wave"));
    ASSERT_NE(wave, nullptr);
    auto blocks = std::make_shared<EcgFrameBlocks>();
    // One chunk as the controller was set up: 20 samples for each of the eight rows, 40 ms at 500
    // samples per second. They are written side by side, so one narrow strip must cover them.
    blocks->ecg.assign(8, std::vector<float>(20, 0.5F));
    controller.pushFrame(blocks);
    controller.flushAdaptiveChunks();
    ASSERT_EQ(wave->lastStrips().size(), 1U);
    EXPECT_LT(wave->lastStrips().front().width(), 16);
}

// The sweep redraws a narrow column many times a second and the dashboard leaves out the texts and
// rulers the column does not reach: each column, also at the labels and at the separator's ends,
// comes out as a whole drawing shows it.
TEST(EcgDashboard, ANarrowRepaintDrawsWhatAWholeDrawingShows)
{
    EcgDashboardController controller(20, 500, 1234);
    EcgDashboard dashboard(controller, 8, false);
    showLaidOut(dashboard, QSize(1920, 1080));
    feed(controller, 6);
    controller.refreshScores({8.1, 7.4, 6.2, 5.0, 2.0, 9.0, 7.7, 3.3});
    QApplication::processEvents();
    // The reference is taken after the pending repaints are done; nothing changes the controller
    // afterwards, so a difference can only come from how a column is drawn.
    const QImage whole = dashboard.grab().toImage();
    for (const int x : {0, 20, 60, 90, 400, 1200, 1500, 1700, 1900}) {
        SCOPED_TRACE(x);
        const QRect column = QRect(x, 0, 12, dashboard.height()) & dashboard.rect();
        QImage drawn = whole.copy();
        {
            // Magenta marks the column, so a pixel the repaint leaves out stays visible in the
            // comparison. The inner block ends this painter before render() opens its own on the
            // same image.
            QPainter scribble(&drawn);
            scribble.fillRect(column, Qt::magenta);
        }
        // The target offset equals the region's corner, so the column lands where it was cut out
        // and the rest of the image must stay as it was.
        dashboard.render(&drawn, column.topLeft(), QRegion(column));
        EXPECT_EQ(drawn, whole);
    }
}

// Writes one picture for each row count to be looked at; the test itself checks just that saving
// works. The three feeds join up at 10 s and 10.4 s, which leaves a 0.4 s run in the gap colour
// inside a trace of 14.4 s.
TEST(EcgDashboard, PicturesOfTheDashboard)
{
    for (const int rows : {8, 4}) {
        EcgDashboardController controller(20, 500, 1234);
        EcgDashboard dashboard(controller, rows, true);
        showLaidOut(dashboard, QSize(2560, 1600));
        feed(controller, 10);
        feed(controller, 0.4, 10, EcgDashboardController::gapColor);
        feed(controller, 4, 10.4);
        controller.refreshScores({8.1, 7.4, 6.2, 5.0, 2.0, 9.0, 7.7, 3.3});
        controller.refreshImpeds({12, 15, 9, 30, 11, 14, 10, 8});
        QApplication::processEvents();
        ASSERT_TRUE(test::savePicture(dashboard, QStringLiteral("ecg_dashboard_%1_rows.png").arg(rows)));
    }
}

} // namespace
} // namespace qv
