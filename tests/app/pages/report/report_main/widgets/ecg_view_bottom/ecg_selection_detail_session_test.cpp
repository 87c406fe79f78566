#include "common/utils/app_scale.h"
#include "common/utils/common_util.h"
#include "common/utils/logger_file.h"
#include "common/utils/storage_paths.h"
#include "fixtures/session_recorder.h"
#include "pages/report/report_main/widgets/ecg_view_bottom/ecg_selection_detail_view.h"
#include "pages/report/report_main/widgets/ecg_view_top/ecg_channel_view.h"
#include "pages/report/report_main/widgets/ecg_view_top/ecg_review_controller.h"
#include "registered_storage.h"
#include "replay_log.h"
#include "save_picture.h"
#include "test_support.h"

#include <QAbstractScrollArea>
#include <QDir>
#include <QImage>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>

// The review views over the real replay cache of a recorded session: what they read and draw is
// what the session recorded.

namespace qv {
namespace {

using namespace std::chrono_literals;

class ReviewViewsOverARecordedSession : public ::testing::Test
{
protected:
    ReviewViewsOverARecordedSession()
    {
        AppScale::setScreenSize(QSizeF(AppScale::kDesignWidth, AppScale::kDesignHeight));
        LoggerFile::flush(); // lines queued by earlier tests go to their own folders
        StoragePaths::setDataRootForTesting(m_root.path());
    }

    ~ReviewViewsOverARecordedSession() override
    {
        m_controller.dispose();
        test::waitUntil([] { return false; }, 50ms);
        StoragePaths::setDataRootForTesting(std::nullopt);
        AppScale::setScreenSize(std::nullopt);
    }

    // Builds the recorded session's caches and waits for every channel and the R-peaks.
    void openSession()
    {
        test::await(m_recorder.writeEncrypted(QDir(m_root.path()).filePath(QStringLiteral("downloads/S45"))), 60s);
        StorageSessionModel session;
        session.sessionId = QStringLiteral("SREC45"); // a name no other test logs under
        session.prefixKey = QStringLiteral("rec/ward3/S45/manifest.json");
        session.startTime = static_cast<std::int64_t>(m_recorder.startTs());
        const std::int64_t epoch = m_controller.setSession(session);
        ASSERT_TRUE(test::await(m_controller.waitBuildDone(epoch), 60s));
        ASSERT_TRUE(
            test::waitUntil([&] { return m_controller.allChannelCachesReady() && m_controller.rPeaks(); }, 30s));
    }

    QTemporaryDir m_root;
    test::RegisteredStorage m_storage;
    test::SessionRecorder m_recorder{{.seed = 45, .fileCount = 2, .framesPerFile = 300, .heartRate = 72}};
    EcgReviewController m_controller;
    EcgTimeSelectionNotifier m_selection;
};

// Whether a pixel near (x, y) has about the colour.
bool colourNear(const QImage& image, int x, int y, const QColor& colour, int reach = 2, int tolerance = 90)
{
    for (int dx = -reach; dx <= reach; ++dx) {
        for (int dy = -reach; dy <= reach; ++dy) {
            if (!image.valid(x + dx, y + dy)) {
                continue;
            }
            const QColor c = image.pixelColor(x + dx, y + dy);
            if (std::abs(c.red() - colour.red()) + std::abs(c.green() - colour.green())
                    + std::abs(c.blue() - colour.blue())
                < tolerance) {
                return true;
            }
        }
    }
    return false;
}

TEST_F(ReviewViewsOverARecordedSession, TheDetailViewDrawsTheRecordedSamplesRPeaksAndScores)
{
    ASSERT_NO_FATAL_FAILURE(openSession());
    const double start = m_recorder.startTs();

    // The review reads name the start first; the controller's own read the duration first.
    ReplayCacheController& seam = m_controller;
    const std::vector<float> viaSeam = test::await(seam.readChannelSamplesAt(3, start + 7, 2));
    ASSERT_EQ(viaSeam.size(), 1000u);
    EXPECT_EQ(viaSeam, test::await(m_controller.readChannelSamplesByUnixTs(3, 2, start + 7)));
    EXPECT_NE(viaSeam, test::await(m_controller.readChannelSamplesByUnixTs(3, 7, start + 2)));

    EcgSelectionDetailView view(m_controller, m_selection, {}, 8);
    view.resize(1300, 900);
    view.show();
    m_selection.setValue(std::make_shared<const EcgTimeSelection>(start + 40, start + 35, start + 45));
    ASSERT_TRUE(test::waitUntil([&] { return view.detailData() && view.loadingDetailKey().isEmpty(); }, 20s));
    const EcgDetailData& data = *view.detailData();
    EXPECT_DOUBLE_EQ(data.dataStartTs, start + 25);
    EXPECT_DOUBLE_EQ(data.dataEndTs, start + 55);
    for (int c = 0; c < 8; ++c) {
        EXPECT_EQ(data.samples8ch->at(c), test::await(m_controller.readChannelSamplesByUnixTs(c, 30, start + 25))) << c;
    }
    ASSERT_EQ(data.samples8ch->at(0).size(), 15000u);

    // The cursor sits on the recorded R-peak nearest the centre.
    const std::vector<double> peaks = m_recorder.rPeakTimes();
    double nearest = peaks.front();
    for (const double p : peaks) {
        nearest = std::abs(p - (start + 40)) < std::abs(nearest - (start + 40)) ? p : nearest;
    }
    ASSERT_TRUE(view.cursorTs());
    EXPECT_DOUBLE_EQ(*view.cursorTs(), nearest);

    test::waitUntil([] { return false; }, 30ms);
    QWidget* canvas = view.findChild<QWidget*>(QStringLiteral("ecgSelectionDetailCanvas"));
    ASSERT_NE(canvas, nullptr);
    const QImage image = canvas->grab().toImage();
    ASSERT_TRUE(test::savePicture(view, QStringLiteral("ecg_selection_detail_session.png")));
    const double plot = canvas->width() - 12.0;
    const auto xOf = [&](double t) { return static_cast<int>(std::lround(6 + (t - (start + 35)) / 10 * plot)); };
    const int laneY = 6 + 13;

    // A marker on every recorded R-peak of the window, the cursor's filled blue, nothing between.
    int markers = 0;
    for (const double p : peaks) {
        if (p < start + 35 || p > start + 45) {
            continue;
        }
        ++markers;
        if (p == nearest) {
            EXPECT_TRUE(colourNear(image, xOf(p), laneY, QColor(0x25, 0x63, 0xEB), 0));
        } else {
            EXPECT_TRUE(colourNear(image, xOf(p) + 5, laneY, QColor(0x11, 0x18, 0x27), 1)) << p - start;
            EXPECT_FALSE(colourNear(image, xOf(p + 0.4), laneY, QColor(0x11, 0x18, 0x27), 1)) << p - start;
        }
    }
    EXPECT_GE(markers, 11);

    // Channel 1's trace (row 1) runs through the samples it loaded, in its score's colour.
    const std::optional<std::vector<double>> scores = view.currentScores();
    ASSERT_TRUE(scores);
    const QColor trace = getScoreColor((*scores)[1]);
    const std::vector<float>& samples = data.samples8ch->at(1);
    const double top = 6 + 26 + 80;
    for (const double t : {36.0, 38.3, 40.05, 42.5, 44.9}) {
        const auto j = static_cast<std::size_t>((t - 25) * 500);
        const double y = std::clamp(top + 40 - (40 / 1.5) * samples[j], top + 1, top + 79);
        // Anti-aliased and one pixel wide: the nearest pixels are part paper, but far from paper and grid.
        EXPECT_TRUE(colourNear(image, xOf(start + t), static_cast<int>(std::lround(y)), trace, 2, 200)) << t;
    }

    // The score column shows the scores of the last record that had ended at the cursor.
    const int record = static_cast<int>(std::floor((*view.cursorTs() - start) / 10)) - 1;
    QStringList expected;
    for (const double score : m_recorder.scoresOfRecord(record)) {
        expected << QString::number(score, 'f', 1);
    }
    auto* column = view.findChild<EcgSelectionScoreColumn*>(QStringLiteral("ecgSelectionScoreColumn"));
    ASSERT_NE(column, nullptr);
    EXPECT_EQ(column->cellTexts(), expected);
}

TEST_F(ReviewViewsOverARecordedSession, TheTiledViewDrawsTheRecordedRowsAndLogsItsFirstRowOnce)
{
    ASSERT_NO_FATAL_FAILURE(openSession());
    EcgTiledChannelView tiled(m_controller, 0, 10, m_selection);
    tiled.resize(1200, 120);
    tiled.show();
    QWidget* rows = tiled.rowList()->viewport();
    (void)rows->grab();
    // 120 s: a full row and a row of 30 s.
    ASSERT_EQ(tiled.rowCount(), 2);
    ASSERT_TRUE(test::waitUntil([&] { return tiled.cachedRowKeys().size() == 2; }, 20s));
    (void)rows->grab();
    test::waitUntil([] { return false; }, 30ms);
    const QImage image = rows->grab().toImage();
    ASSERT_TRUE(test::savePicture(tiled, QStringLiteral("ecg_tiled_session.png")));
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
    const int width = image.width();
    EXPECT_TRUE(traced(2, width - 2, 0));
    EXPECT_TRUE(traced(2, width / 3 - 3, 1));
    EXPECT_FALSE(traced(width / 3 + 3, width - 2, 1));

    tiled.setChannel(1); // more rows read in the same session log nothing more
    (void)rows->grab();
    ASSERT_TRUE(test::waitUntil([&] { return tiled.cachedRowKeys().size() == 2; }, 20s));
    const QStringList lines =
        test::replayLogLines(m_root.path(), QStringLiteral("SREC45"), QStringLiteral("ui-first-row-ready "));
    ASSERT_EQ(lines.size(), 1) << lines.join(QLatin1Char('\n')).toStdString();
    const QRegularExpression form(QStringLiteral(
        R"(\[ReplayPerf\]\[[-0-9T:.]+\] sid=SREC45 epoch=-1 buildEpoch=-1 stage=ui-first-row-ready costMs=\d+ )"
        R"(channel=0 rowIndex=[01] widthPx=(\d+) pointCount=(\d+)$)"));
    const QRegularExpressionMatch match = form.match(lines[0].trimmed());
    ASSERT_TRUE(match.hasMatch()) << lines[0].toStdString();
    EXPECT_EQ(match.captured(1).toInt(), tiled.readWidth());
    EXPECT_GT(match.captured(2).toInt(), 100);

    // A moment picked in the rows is the window the detail view loads.
    EcgSelectionDetailView detail(m_controller, m_selection, {}, 8);
    detail.resize(1300, 700);
    detail.show();
    tiled.selectAt(1, tiled.readWidth() / 9.0); // 10 s into the second row
    const double start = m_recorder.startTs();
    EXPECT_NEAR(m_selection.value()->centerTs(), start + 100, 1e-6);
    ASSERT_TRUE(test::waitUntil([&] { return detail.detailData() && detail.loadingDetailKey().isEmpty(); }, 20s));
    // Three selection lengths, held inside the session's end.
    EXPECT_NEAR(detail.detailData()->dataStartTs, start + 60, 1e-6);
    EXPECT_DOUBLE_EQ(detail.detailData()->dataEndTs, start + 120);
    EXPECT_EQ(detail.detailData()->samples8ch->at(7).size(), 30000u);
}

} // namespace
} // namespace qv
