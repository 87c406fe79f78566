/*
 * Feeds made-up damage figures to a scripted cache controller and checks how they surface as
 * formatted text, as the warning strip in the review panel and as the details dialog behind its
 * button. Plain tests cover the formatting helpers and a lone strip, while fixture tests put a
 * whole panel in a window. In the panel tests the figures are set on the controller first,
 * notifyChanged comes next, and only then are the widgets read. Pixel expectations depend on the
 * process-wide screen size, which the fixture sets before a test and clears after it.
 */
#include "common/utils/app_scale.h"
#include "common/widgets/dialogs/app_dialog_frame.h"
#include "common/widgets/dialogs/app_modal_dialog.h"
#include "common/widgets/elided_label.h"
#include "pages/report/report_main/widgets/ecg_review_panel/ecg_frame_issue_warning.h"
#include "pages/report/report_main/widgets/ecg_review_panel/ecg_review_panel_widget.h"
#include "save_picture.h"
#include "scripted_replay_cache_controller.h"
#include "test_support.h"

#include <QLabel>
#include <QScrollArea>
#include <QTest>

#include <gtest/gtest.h>

#include <cstdlib>

namespace qv {
namespace {

AfeCacheInfo cache(std::int64_t index, const QString& path, AfeFrameIssueStats stats)
{
    AfeCacheInfo info;
    info.fileIndex = index;
    info.inputPath = path;
    info.frameIssueStats = stats;
    return info;
}

TEST(FrameIssueFormat, DurationsBytesAndNames)
{
    struct Duration
    {
        double seconds;
        const char* text;
    };

    // Inputs written as a count times 0.2 are padded packets, each standing for 0.2 seconds: 300
    // packets make 60 s, which is shown in minutes. Zero and negative durations both come out as a
    // bare "0 秒" without a decimal.
    for (const Duration& d : {Duration{0 * 0.2, "0 秒"},
                              Duration{1 * 0.2, "0.2 秒"},
                              Duration{300 * 0.2, "1.0 分钟"},
                              Duration{3, "3.0 秒"},
                              Duration{90, "1.5 分钟"},
                              Duration{-1, "0 秒"}}) {
        SCOPED_TRACE(d.seconds);
        EXPECT_EQ(frame_issue::formatDuration(d.seconds), QString::fromUtf8(d.text));
    }

    struct Bytes
    {
        std::int64_t bytes;
        const char* text;
    };

    // The unit is picked from the raw byte count, before rounding. So 1048575 is still KB and
    // prints as 1024.0 KB (1023.999 rounded), while one byte more switches to MB with two
    // decimals.
    for (const Bytes& b : {Bytes{0, "0 B"},
                           Bytes{512, "512 B"},
                           Bytes{1023, "1023 B"},
                           Bytes{1024, "1.0 KB"},
                           Bytes{2048, "2.0 KB"},
                           Bytes{1048575, "1024.0 KB"},
                           Bytes{1048576, "1.00 MB"},
                           Bytes{3145728, "3.00 MB"}}) {
        SCOPED_TRACE(b.bytes);
        EXPECT_EQ(frame_issue::formatBytes(b.bytes), QString::fromUtf8(b.text));
    }
    // Both separators have to be understood on whichever platform runs the test, and a path that
    // ends in a separator has an empty name.
    EXPECT_EQ(frame_issue::basename(QStringLiteral("C:\\data\\s1\\ecgdata_3.bin")), QStringLiteral("ecgdata_3.bin"));
    EXPECT_EQ(frame_issue::basename(QStringLiteral("/data/s1/")), QString());
    EXPECT_EQ(frame_issue::basename(QStringLiteral("ecgdata_1.bin")), QStringLiteral("ecgdata_1.bin"));
}

TEST(FrameIssueWarning, StripTextFollowsTheBuildAndThePaddedPackets)
{
    test::ScriptedReplayCacheController controller;

    struct Case
    {
        const char* name;
        bool building;
        int files;
        std::int64_t padded;
        const char* text;
    };

    // The building flag selects the wording and the file count is always given, but the packet
    // part is left out entirely when nothing was padded. The dropped frame count stays at 3
    // throughout and never appears in the text.
    const std::vector<Case> cases = {
        {"after the build", false, 2, 15, "检测到数据坏段，已自动跳过并补齐时间轴（2 个文件，补齐 15 包）"},
        {"while building", true, 2, 15, "检测到数据坏段，正在跳过并继续构建（2 个文件，补齐 15 包）"},
        {"no padded packets", false, 1, 0, "检测到数据坏段，已自动跳过并补齐时间轴（1 个文件）"},
        {"one padded packet", true, 1, 1, "检测到数据坏段，正在跳过并继续构建（1 个文件，补齐 1 包）"},
    };
    // One banner serves all cases, so each refresh must replace the previous text completely,
    // including dropping a packet part that no longer applies.
    FrameIssueWarningBanner banner(controller);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        controller.setBuilding(c.building);
        controller.setFrameIssues({.droppedFrames = 3, .paddedPackets = c.padded}, c.files);
        banner.refresh();
        EXPECT_EQ(banner.text(), QString::fromUtf8(c.text));
    }
}

class FrameIssuePanelTest : public ::testing::Test
{
protected:
    FrameIssuePanelTest()
    {
        // At the design size the layout figures apply unscaled, so the tests can compare against
        // plain pixel numbers such as 32 or 520.
        AppScale::setScreenSize(QSizeF(AppScale::kDesignWidth, AppScale::kDesignHeight));
    }

    ~FrameIssuePanelTest() override
    {
        // The screen size outlives the fixture, so it is cleared here to keep it out of later
        // tests.
        AppScale::setScreenSize(std::nullopt);
    }

    // The panels keep using this controller. It belongs to the fixture and therefore outlives the
    // windows, which are locals of the test bodies.
    test::ScriptedReplayCacheController m_controller;
};

TEST_F(FrameIssuePanelTest, TheStripTakesTheGapAndItsDialogListsOnlyBuiltFiles)
{
    QWidget window;
    window.resize(1300, 1000);
    // The window owns the panel and deletes it when it goes out of scope, so the test must not
    // delete it.
    auto* panel = new EcgReviewPanel(m_controller, 8, &window);
    panel->setGeometry(window.rect());
    window.show();
    FrameIssueWarningBanner* banner = panel->frameIssueBanner();
    EXPECT_FALSE(banner->isVisible());
    EXPECT_EQ(panel->currentLayout().gap, 4);

    // Issues in a file still being built count in the figures, but the dialog lists built files only.
    m_controller.setBuilding(true);
    // One file is counted but no cache entry is passed, which is how a file still being built
    // looks to the dialog.
    m_controller.setFrameIssues({.droppedFrames = 2, .paddedPackets = 4, .skippedBytes = 1024}, 1);
    m_controller.notifyChanged();
    ASSERT_TRUE(banner->isVisible());
    EXPECT_EQ(banner->height(), 32);
    EXPECT_EQ(banner->y(), 120);
    EXPECT_EQ(panel->currentLayout().gap, 0);
    EXPECT_EQ(banner->text(), QStringLiteral("检测到数据坏段，正在跳过并继续构建（1 个文件，补齐 4 包）"));
    {
        // The content can be made without a dialog and takes its figures from the controller. With
        // no built files the heading is not created at all, rather than hidden.
        FrameIssueDetailsContent content(m_controller);
        EXPECT_TRUE(content.fileRows().empty());
        EXPECT_EQ(content.findChild<QLabel*>(QStringLiteral("frameIssueFilesHeading")), nullptr);
    }

    // The two sets add up to 4 dropped frames, 305 padded packets, 1050624 skipped bytes and 1
    // resync, the totals that the strip and the tiles show below.
    const AfeFrameIssueStats first{.droppedFrames = 3, .paddedPackets = 5, .skippedBytes = 2048, .resyncCount = 1};
    const AfeFrameIssueStats second{.droppedFrames = 1, .paddedPackets = 300, .skippedBytes = 1048576};
    m_controller.setBuilding(false);
    m_controller.setFrameIssues(first + second,
                                2,
                                {cache(3, QStringLiteral("C:\\data\\s1\\ecgdata_3.bin"), first),
                                 cache(7, QStringLiteral("/data/s1/ecgdata_7.bin"), second)});
    m_controller.notifyChanged();
    EXPECT_EQ(banner->text(), QStringLiteral("检测到数据坏段，已自动跳过并补齐时间轴（2 个文件，补齐 305 包）"));
    ASSERT_TRUE(test::savePicture(*panel, QStringLiteral("ecg_review_panel_frame_issue_strip.png")));

    QTest::mouseClick(banner->detailsButton(), Qt::LeftButton);
    AppModalDialog* dialog = nullptr;
    // The dialog need not be open when the click returns, so the test polls for it. The lambda
    // also stores the pointer it finds, and the assertion ends the test if none turns up.
    ASSERT_TRUE(test::waitUntil([&] {
        const auto open = AppModalDialog::openDialogs(&window);
        dialog = open.isEmpty() ? nullptr : open.back();
        return dialog != nullptr;
    }));
    auto* content = dialog->findChild<FrameIssueDetailsContent*>();
    ASSERT_NE(content, nullptr);
    auto* title = dialog->findChild<ElidedLabel*>(QStringLiteral("dialogTitleLabel"));
    ASSERT_NE(title, nullptr);
    EXPECT_EQ(title->text(), QStringLiteral("数据坏段详情"));

    ASSERT_NE(dialog->findChild<AppDialogFrame*>(), nullptr);
    EXPECT_EQ(dialog->findChild<AppDialogFrame*>()->width(), 520);
    const auto& tiles = content->grid()->tiles();
    ASSERT_EQ(tiles.size(), 6u);
    // These are totals over both files: 1050624 bytes are 1.002 MB and print as 1.00 MB, and 305
    // packets of 0.2 s are 61 s, which rounds to 1.0 minutes.
    const std::vector<std::pair<QString, QString>> expected = {
        {QStringLiteral("异常文件"), QStringLiteral("2 个")},
        {QStringLiteral("跳过字节"), QStringLiteral("1.00 MB")},
        {QStringLiteral("坏帧/残帧"), QStringLiteral("4 帧")},
        {QStringLiteral("补齐数据包"), QStringLiteral("305 包")},
        {QStringLiteral("补齐时长"), QStringLiteral("1.0 分钟")},
        {QStringLiteral("重同步次数"), QStringLiteral("1 次")},
    };
    for (std::size_t i = 0; i < tiles.size(); ++i) {
        EXPECT_EQ(tiles[i]->label(), expected[i].first);
        EXPECT_EQ(tiles[i]->value(), expected[i].second);
        EXPECT_EQ(tiles[i]->width(), 150);
    }
    // Rows keep the order in which the caches were passed. Each duration comes from that file's
    // own padding: 5 packets give 1.0 s and 300 give 60 s, shown as 1.0 minutes.
    const std::vector<FrameIssueFileRow*> rows = content->fileRows();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0]->nameText(), QStringLiteral("ecgdata_3.bin"));
    EXPECT_EQ(rows[0]->figuresText(), QStringLiteral("坏帧 3 / 补齐 5 包 / 1.0 秒"));
    EXPECT_EQ(rows[1]->nameText(), QStringLiteral("ecgdata_7.bin"));
    EXPECT_EQ(rows[1]->figuresText(), QStringLiteral("坏帧 1 / 补齐 300 包 / 1.0 分钟"));
    auto* list = content->findChild<QScrollArea*>(QStringLiteral("frameIssueFileList"));
    ASSERT_NE(list, nullptr);
    // 180 is a ceiling, not a fixed height: two rows may take less, and the twelve-file case
    // further down reaches it exactly.
    EXPECT_LE(list->height(), 180);
    ASSERT_TRUE(test::savePicture(window, QStringLiteral("ecg_review_panel_frame_issue_dialog.png")));

    // An open dialog keeps the figures it was built with.
    m_controller.setFrameIssues(first, 1, {cache(3, QStringLiteral("C:\\data\\s1\\ecgdata_3.bin"), first)});
    m_controller.notifyChanged();
    // The tiles reference and the content pointer still refer to the open dialog, so these checks
    // have to come before it is closed.
    EXPECT_EQ(content->fileRows().size(), 2u);
    EXPECT_EQ(tiles[0]->value(), QStringLiteral("2 个"));

    auto* confirm = dialog->findChild<QWidget*>(QStringLiteral("infoDialogConfirmButton"));
    ASSERT_NE(confirm, nullptr);
    // Closing may delete the dialog, and the guard then turns null instead of dangling. From the
    // click on, the raw dialog, content, row and tile pointers must not be used.
    const QPointer<AppModalDialog> guard(dialog);
    QTest::mouseClick(confirm, Qt::LeftButton);
    EXPECT_TRUE(test::waitUntil([&] { return guard.isNull() || !guard->isVisible(); }));

    // Many files scroll inside 180.
    std::vector<AfeCacheInfo> many;
    for (int i = 1; i <= 12; ++i) {
        many.push_back(cache(i, QStringLiteral("/s/ecgdata_%1.bin").arg(i), first));
    }
    // The total is that of a single file although twelve are listed. Only the number of rows and
    // the list height matter here.
    m_controller.setFrameIssues(first, 12, many);
    FrameIssueDetailsContent crowded(m_controller);
    crowded.resize(472, crowded.sizeHint().height());
    auto* scroll = crowded.findChild<QScrollArea*>(QStringLiteral("frameIssueFileList"));
    ASSERT_NE(scroll, nullptr);
    EXPECT_EQ(scroll->height(), 180);
    EXPECT_EQ(crowded.fileRows().size(), 12u);
}

TEST_F(FrameIssuePanelTest, TheDetailsPillSitsCentredInsideTheStripOnEveryScreen)
{
    struct Case
    {
        const char* name;
        QSizeF screen;
        QSize panel;
    };

    const std::vector<Case> cases = {
        {"design screen", {AppScale::kDesignWidth, AppScale::kDesignHeight}, {1300, 1000}},
        {"full HD", {1920, 1080}, {1300, 900}},
        {"small laptop", {1366, 768}, {900, 640}},
        {"narrow review area", {1920, 1080}, {520, 900}},
    };
    m_controller.setFrameIssues({.droppedFrames = 1, .paddedPackets = 305}, 2);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The screen size is set before the panel is built, so that its first layout already uses
        // the scale of this case.
        AppScale::setScreenSize(c.screen);
        // Each case gets its own window, which takes its panel along at the end of the iteration,
        // so no widget carries sizes over from the previous screen.
        QWidget window;
        window.resize(c.panel);
        auto* panel = new EcgReviewPanel(m_controller, 8, &window);
        panel->setGeometry(window.rect());
        window.show();
        m_controller.notifyChanged();
        FrameIssueWarningBanner* banner = panel->frameIssueBanner();
        ASSERT_TRUE(banner->isVisible());
        QWidget* pill = banner->detailsButton();
        const QRect strip = banner->rect();
        const QRect placed = pill->geometry();
        // The strip is shrunk by a pixel on each side, so a pill that touches the strip's edge
        // fails as well as one that sticks out.
        EXPECT_TRUE(strip.adjusted(1, 1, -1, -1).contains(placed))
            << "strip " << strip.width() << "x" << strip.height() << ", pill at " << placed.x() << "," << placed.y()
            << " " << placed.width() << "x" << placed.height();
        // This compares the space above the pill with the space below it. An odd remainder cannot
        // be halved: a 23 high pill in a 32 high strip leaves 4 and 5, hence the tolerance of 1.
        EXPECT_LE(std::abs(placed.top() - (strip.bottom() - placed.bottom())), 1) << "vertically centred";
        EXPECT_EQ(pill->childrenRect(), QRect(QPoint(), placed.size())) << "its face fills it, nothing cut off";
        // QRect::right() is the last pixel inside the rectangle, so even equality would mean an
        // overlap of one column at most.
        EXPECT_LE(banner->findChild<ElidedLabel*>(QStringLiteral("frameIssueWarningText"))->geometry().right(),
                  placed.left())
            << "the text stops before the pill";
        ASSERT_TRUE(test::savePicture(*banner, QStringLiteral("ecg_review_frame_issue_strip_%1.png").arg(c.name)));
    }
}

} // namespace
} // namespace qv
