/*
 * Records sessions to encrypted files in a temporary data root, has the real controller build
 * their caches, and checks what the review panel shows and logs. Each test sets the display mode,
 * writes a session and opens the panel before handing the session to the controller, so the panel
 * lives through the whole build. Waiting is done by polling with time limits, since caches, detail
 * data and log lines arrive at their own pace. The fixture owns the folder, the controller and the
 * window, and takes them down in an order that keeps each one alive for its users.
 */
#include "common/store/config_store.h"
#include "common/utils/app_scale.h"
#include "common/utils/logger_file.h"
#include "common/utils/storage_paths.h"
#include "common/widgets/dialogs/app_modal_dialog.h"
#include "fixtures/session_recorder.h"
#include "pages/report/report_main/widgets/ecg_review_panel/ecg_channel_toolbar.h"
#include "pages/report/report_main/widgets/ecg_review_panel/ecg_frame_issue_warning.h"
#include "pages/report/report_main/widgets/ecg_review_panel/ecg_review_panel.h"
#include "pages/report/report_main/widgets/ecg_review_panel/ecg_review_panel_widget.h"
#include "pages/report/report_main/widgets/ecg_review_panel/ecg_review_top_panel.h"
#include "pages/report/report_main/widgets/ecg_view_bottom/ecg_selection_detail_view.h"
#include "pages/report/report_main/widgets/ecg_view_top/ecg_channel_view.h"
#include "pages/report/report_main/widgets/ecg_view_top/ecg_review_controller.h"
#include "registered_storage.h"
#include "replay_log.h"
#include "save_picture.h"
#include "test_support.h"
#include "toolkit/service_registry.h"

#include <QDir>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

// The review panel over the real replay cache of recorded sessions, one of them with damaged frames.

namespace qv {
namespace {

using namespace std::chrono_literals;

// Gives each test its own data root, storage, controller and window. The members are constructed
// before the constructor body runs, so the controller already exists when the screen size and data
// root are set.
class EcgReviewPanelOverRecordedSessions : public ::testing::Test
{
protected:
    EcgReviewPanelOverRecordedSessions()
    {
        AppScale::setScreenSize(QSizeF(AppScale::kDesignWidth, AppScale::kDesignHeight));
        LoggerFile::flush(); // lines queued by earlier tests go to their own folders
        // The redirect comes before the ConfigStore is created and before any session is written,
        // so a test's files land in its temporary folder.
        StoragePaths::setDataRootForTesting(m_root.path());
        registry().put(std::make_shared<ConfigStore>(), {}, true);
    }

    ~EcgReviewPanelOverRecordedSessions() override
    {
        // The window goes first because its panel refers to the controller, which is disposed
        // next.
        m_window.reset();
        m_controller.dispose();
        // The condition is never true, so this simply lets 50 ms pass for work still under way to
        // finish while the data root is valid. The result is ignored on purpose.
        test::waitUntil([] { return false; }, 50ms);
        StoragePaths::setDataRootForTesting(std::nullopt);
        AppScale::setScreenSize(std::nullopt);
    }

    // Writes the recording below downloads/ and returns a model that describes it. The same folder
    // name goes into the path on disk and into the prefixKey: S46A gives downloads/S46A and
    // rec/ward3/S46A/manifest.json. Keep the two in step.
    StorageSessionModel writeSession(const QString& id, const QString& folder, const test::SessionRecorder& recorder)
    {
        test::await(recorder.writeEncrypted(QDir(m_root.path()).filePath(QStringLiteral("downloads/") + folder)), 60s);
        StorageSessionModel session;
        session.sessionId = id;
        session.prefixKey = QStringLiteral("rec/ward3/") + folder + QStringLiteral("/manifest.json");
        // The model holds whole seconds, so any fraction of the recorder's start is dropped. The
        // tests compare against recorder.startTs() instead.
        session.startTime = static_cast<std::int64_t>(recorder.startTs());
        return session;
    }

    // An ASSERT in here only leaves this helper, not the test that called it. Callers therefore
    // wrap the call in ASSERT_NO_FATAL_FAILURE to stop as well.
    void buildAndWait(const StorageSessionModel& session)
    {
        const std::int64_t epoch = m_controller.setSession(session);
        // The epoch ties the wait to the build started by this very call, not to one left from an
        // earlier session.
        ASSERT_TRUE(test::await(m_controller.waitBuildDone(epoch), 60s));
        // The end of the build is not enough: the channel caches and R peaks are waited for
        // separately, and the checks on the badge and dropdown need them.
        ASSERT_TRUE(
            test::waitUntil([&] { return m_controller.allChannelCachesReady() && m_controller.rPeaks(); }, 30s));
    }

    // Returns the panel found inside the built host widget, or null if there is none, so callers
    // check it. The window kept in m_window owns it, and opening another panel or resetting the
    // window invalidates the pointer.
    EcgReviewPanel* openPanel()
    {
        m_window = std::make_unique<QWidget>();
        m_window->resize(1400, 1000);
        QWidget* host = buildEcgReviewPanel(m_controller, m_window.get());
        host->setGeometry(m_window->rect());
        m_window->show();
        return host->findChild<EcgReviewPanel*>();
    }

    // Members are destroyed in reverse order, so the folder is removed last, after the window, the
    // controller and the storage.
    QTemporaryDir m_root;
    test::RegisteredStorage m_storage;
    EcgReviewController m_controller;
    std::unique_ptr<QWidget> m_window;
};

TEST_F(EcgReviewPanelOverRecordedSessions, ACleanSessionIsSeededLoadedAndLogged)
{
    // The mode is awaited before the panel opens, so the panel starts with the eight channels of
    // normal mode.
    ASSERT_TRUE(test::await(ConfigStore::to().setEcgDisplayMode(EcgDisplayMode::normal)));
    const test::SessionRecorder recorder({.seed = 46, .fileCount = 2, .framesPerFile = 300, .heartRate = 70});
    const StorageSessionModel session = writeSession(QStringLiteral("SREC46A"), QStringLiteral("S46A"), recorder);
    EcgReviewPanel* panel = openPanel();
    ASSERT_NE(panel, nullptr);
    EXPECT_EQ(panel->channelCount(), 8);

    ASSERT_NO_FATAL_FAILURE(buildAndWait(session));
    const double start = recorder.startTs();
    const EcgTimeSelectionPtr seeded = panel->selection().value();
    // The recording is longer than 20 s, so the seed is its first 20 s with the centre at 10.
    ASSERT_TRUE(seeded);
    EXPECT_DOUBLE_EQ(seeded->centerTs(), start + 10);
    EXPECT_DOUBLE_EQ(seeded->startTs(), start);
    EXPECT_DOUBLE_EQ(seeded->endTs(), start + 20);
    EXPECT_FALSE(panel->frameIssueBanner()->isVisible());
    EXPECT_FALSE(panel->topPanel()->cacheBadge()->isVisible());
    EXPECT_TRUE(panel->topPanel()->channelDropdown()->isEnabled());

    // The first row and the detail window of the seeded selection load from the real caches.
    EcgSelectionDetailView* detail = panel->detailView();
    // Having data is not sufficient, as a load may still be running. The empty loading key shows
    // that the detail view has settled.
    ASSERT_TRUE(test::waitUntil([&] { return detail->detailData() && detail->loadingDetailKey().isEmpty(); }, 20s));
    // This compares pointers: the detail view must hold the very selection the panel seeded, not
    // an equal copy.
    EXPECT_EQ(detail->currentSelection(), seeded);
    EXPECT_EQ(detail->detailData()->samples8ch->size(), 8u);
    EcgTiledChannelView* tiled = panel->topPanel()->channelView();
    ASSERT_TRUE(test::waitUntil([&] { return !tiled->cachedRowKeys().empty(); }, 20s));

    QStringList stages;
    ASSERT_TRUE(test::waitUntil(
        [&] {
            // Each poll reads the log again from the start, so the list is emptied first.
            // Otherwise lines would be counted repeatedly and the count of one below would fail.
            stages.clear();
            for (const QString& line :
                 test::replayLogLines(m_root.path(), QStringLiteral("SREC46A"), QStringLiteral("ui-"))) {
                // Takes the text after " stage=" and cuts it at the next space, so "...
                // stage=ui-selection-seeded costMs=0 ..." yields "ui-selection-seeded".
                stages << line.section(QStringLiteral(" stage="), 1).section(QLatin1Char(' '), 0, 0);
            }
            return stages.contains(QStringLiteral("ui-header-series-ready"))
                   && stages.contains(QStringLiteral("ui-first-row-ready"));
        },
        20s))
        << stages.join(QLatin1Char(',')).toStdString();
    EXPECT_EQ(stages.count(QStringLiteral("ui-selection-seeded")), 1);
    const QStringList seededLines =
        test::replayLogLines(m_root.path(), QStringLiteral("SREC46A"), QStringLiteral("ui-"))
            .filter(QStringLiteral("ui-selection"));
    ASSERT_EQ(seededLines.size(), 1);
    // Fixes the line's field order and the three decimals of each time. Both epochs are -1 in this
    // line. The pattern is anchored only at its end, which is why the line is trimmed before
    // matching.
    const QRegularExpression shape(
        QStringLiteral(R"(\[ReplayPerf\]\[[-0-9T:.]+\] sid=SREC46A epoch=-1 buildEpoch=-1 stage=ui-selection-seeded )"
                       R"(costMs=0 centerTs=(\d+\.\d{3}) startTs=(\d+\.\d{3}) endTs=(\d+\.\d{3})$)"));
    const QRegularExpressionMatch match = shape.match(seededLines.front().trimmed());
    ASSERT_TRUE(match.hasMatch()) << seededLines.front().toStdString();
    EXPECT_EQ(match.captured(1), QString::number(start + 10, 'f', 3));
    ASSERT_TRUE(test::savePicture(*m_window, QStringLiteral("ecg_review_panel_session.png")));

    // Child mode: four channels, the same selection and split; CH6 goes back to CH1.
    panel->topPanel()->channelDropdown()->activated(5);
    const double split = panel->split().bottomHeight;
    // The open panel follows the stored mode by itself. Index 5 does not exist among four
    // channels, so the choice falls back to 0, while the selection object and the split stay as
    // they were.
    ASSERT_TRUE(test::await(ConfigStore::to().setEcgDisplayMode(EcgDisplayMode::child)));
    EXPECT_EQ(panel->channelCount(), 4);
    EXPECT_EQ(panel->selectedChannel(), 0);
    EXPECT_EQ(panel->selection().value(), seeded);
    EXPECT_EQ(panel->split().bottomHeight, split);
    ASSERT_TRUE(test::savePicture(*m_window, QStringLiteral("ecg_review_panel_session_child.png")));
}

TEST_F(EcgReviewPanelOverRecordedSessions, ADamagedSessionShowsTheStripAndItsFile)
{
    ASSERT_TRUE(test::await(ConfigStore::to().setEcgDisplayMode(EcgDisplayMode::normal)));
    test::SessionRecorder damaged({.seed = 47, .fileCount = 3, .framesPerFile = 300, .heartRate = 66});
    // The fault has to be added before the session is written. It goes into file 2 of 3, the one
    // file the dialog lists below.
    damaged.addFault(2, 120, test::RawFrameFault::GapGoodCrc);
    const StorageSessionModel session = writeSession(QStringLiteral("SREC46B"), QStringLiteral("S46B"), damaged);
    EcgReviewPanel* panel = openPanel();
    ASSERT_NE(panel, nullptr);

    ASSERT_NO_FATAL_FAILURE(buildAndWait(session));
    FrameIssueWarningBanner* banner = panel->frameIssueBanner();
    ASSERT_TRUE(banner->isVisible());
    EXPECT_EQ(banner->text(), QStringLiteral("检测到数据坏段，已自动跳过并补齐时间轴（1 个文件，补齐 2 包）"));
    ASSERT_TRUE(panel->selection().value());
    ASSERT_TRUE(test::savePicture(*m_window, QStringLiteral("ecg_review_panel_damaged_session.png")));

    QTest::mouseClick(banner->detailsButton(), Qt::LeftButton);
    AppModalDialog* dialog = nullptr;
    ASSERT_TRUE(test::waitUntil([&] {
        const auto open = AppModalDialog::openDialogs(m_window.get());
        dialog = open.isEmpty() ? nullptr : open.back();
        return dialog != nullptr;
    }));
    auto* content = dialog->findChild<FrameIssueDetailsContent*>();
    ASSERT_NE(content, nullptr);
    const std::vector<FrameIssueFileRow*> rows = content->fileRows();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0]->nameText(), QStringLiteral("ecgdata_2.bin"));
    // This fault drops no frame but leaves a hole that is filled with 2 packets, and 2 times 0.2 s
    // gives the 0.4 s shown.
    EXPECT_EQ(rows[0]->figuresText(), QStringLiteral("坏帧 0 / 补齐 2 包 / 0.4 秒"));
    ASSERT_TRUE(test::savePicture(*m_window, QStringLiteral("ecg_review_panel_damaged_dialog.png")));
    // Closes the dialog through a widget inside it, before the session changes underneath. The
    // content and row pointers are not used after this.
    AppModalDialog::closeEnclosing(content);

    // Another session clears the selection at once and seeds its own once its timeline is known.
    const test::SessionRecorder clean({.seed = 48, .fileCount = 1, .framesPerFile = 300});
    const StorageSessionModel next = writeSession(QStringLiteral("SREC46C"), QStringLiteral("S46C"), clean);
    bool clearedFirst = false;
    // The subscription must stay in a named variable, as the listener is needed during the whole
    // build that follows. It is declared after the flag it captures by reference, so it is gone
    // before the flag is.
    const Subscription watch = panel->selection().listen([&](const EcgTimeSelectionPtr& s) {
        if (!s && !clearedFirst) {
            clearedFirst = true;
        }
    });
    ASSERT_NO_FATAL_FAILURE(buildAndWait(next));
    // The selection is set again by the time the build is over, so only the listener can show that
    // it was empty in between.
    EXPECT_TRUE(clearedFirst);
    ASSERT_TRUE(panel->selection().value());
    EXPECT_DOUBLE_EQ(panel->selection().value()->startTs(), clean.startTs());
    // The same banner is still in place for the new session and must hide again, as that recording
    // has no faults.
    EXPECT_FALSE(banner->isVisible());
}

} // namespace
} // namespace qv
