#include "common/style/app_theme.h"
#include "common/utils/app_scale.h"
#include "pages/report/report_main/widgets/ecg_review_panel/ecg_channel_toolbar.h"
#include "pages/report/report_main/widgets/ecg_review_panel/ecg_review_fold_hints.h"
#include "pages/report/report_main/widgets/ecg_review_panel/ecg_review_panel_layout.h"
#include "pages/report/report_main/widgets/ecg_review_panel/ecg_review_panel_widget.h"
#include "pages/report/report_main/widgets/ecg_review_panel/ecg_review_split_handle.h"
#include "pages/report/report_main/widgets/ecg_review_panel/ecg_review_top_panel.h"
#include "pages/report/report_main/widgets/ecg_view_bottom/ecg_selection_detail_view.h"
#include "pages/report/report_main/widgets/ecg_view_header/ecg_view_header.h"
#include "pages/report/report_main/widgets/ecg_view_top/ecg_channel_view.h"
#include "paint_recorder.h"
#include "save_picture.h"
#include "scoped_clock.h"
#include "scoped_layer_caching.h"
#include "scripted_replay_cache_controller.h"
#include "test_support.h"

#include <QAbstractItemView>
#include <QFontMetricsF>
#include <QPaintEvent>
#include <QScrollBar>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>

// The review panel's split, handle, toggle, seeding and toolbar, over a scripted replay cache at
// screen scale 1.

namespace qv {
namespace {

struct DesignScale
{
    DesignScale()
    {
        AppScale::setScreenSize(QSizeF(AppScale::kDesignWidth, AppScale::kDesignHeight));
    }

    ~DesignScale()
    {
        AppScale::setScreenSize(std::nullopt);
    }
};

TEST(EcgReviewPanelLayout, SplitsTheOfferedHeight)
{
    const DesignScale scale;

    struct Case
    {
        const char* name;
        double height;
        int channels;
        bool issues;
        double maxBottom;
        double bottom;
        double top;
    };

    const double infinity = std::numeric_limits<double>::infinity();
    const std::vector<Case> cases = {
        {"eight channels", 1000, 8, false, 724, 362, 492},
        {"four channels", 1000, 4, false, 404, 202, 652},
        {"frame issues take the gap and 32 more", 1000, 8, true, 724, 362, 464},
        {"unbounded counts as 800", infinity, 8, false, 654, 327, 327},
        {"not a number counts as 800", std::nan(""), 8, false, 654, 327, 327},
        {"no room at all", 100, 8, false, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EcgReviewPanelSplit split;
        const EcgReviewPanelLayout l = layoutEcgReviewPanel({c.height, c.channels, c.issues}, split);
        EXPECT_DOUBLE_EQ(l.maxBottom, c.maxBottom);
        EXPECT_DOUBLE_EQ(l.bottomHeight, c.bottom);
        EXPECT_DOUBLE_EQ(l.topHeight, c.top);
        EXPECT_DOUBLE_EQ(split.restoreBottomHeight, c.bottom);
    }

    // A later layout keeps the split and clamps it into the new bounds.
    EcgReviewPanelSplit split;
    (void)layoutEcgReviewPanel({1000, 8, false}, split);
    split.bottomHeight = 700;
    const EcgReviewPanelLayout child = layoutEcgReviewPanel({1000, 4, false}, split);
    EXPECT_DOUBLE_EQ(child.bottomHeight, 404);
    EXPECT_DOUBLE_EQ(split.bottomHeight, 404);
}

TEST(EcgReviewPanelLayout, SnapAndToggleRules)
{
    struct Snap
    {
        const char* name;
        double bottom;
        double vy;
        double expected;
    };

    const std::vector<Snap> snaps = {
        {"slow release in the middle stays", 262, 200, 262},
        {"near the top opens", 600, 0, 724},
        {"152 from the top opens", 572, 0, 724},
        {"153 from the top stays", 571, 0, 571},
        {"28 closes", 28, 0, 0},
        {"29 stays", 29, 0, 29},
        {"downward fling closes", 500, 1000, 0},
        {"fling at exactly 900 counts", 500, 900, 0},
        {"upward fling opens", 100, -900, 724},
        {"899 px/s is slow", 500, 899, 500},
    };
    for (const Snap& s : snaps) {
        SCOPED_TRACE(s.name);
        EXPECT_DOUBLE_EQ(snapEcgReviewBottom(s.bottom, 724, s.vy), s.expected);
    }

    EcgReviewPanelSplit split{.bottomHeight = 362, .restoreBottomHeight = 100, .initialized = true};
    toggleEcgReviewBottom(split, 724);
    EXPECT_EQ(split.bottomHeight, 0);
    EXPECT_EQ(split.restoreBottomHeight, 362);
    toggleEcgReviewBottom(split, 724);
    EXPECT_EQ(split.bottomHeight, 362);
    // Nearly full is not remembered; what was remembered before comes back.
    split.bottomHeight = 700;
    toggleEcgReviewBottom(split, 724);
    EXPECT_EQ(split.restoreBottomHeight, 362);
    toggleEcgReviewBottom(split, 724);
    EXPECT_EQ(split.bottomHeight, 362);
    // Nor is nearly closed.
    split.bottomHeight = 30;
    toggleEcgReviewBottom(split, 724);
    EXPECT_EQ(split.restoreBottomHeight, 362);
}

TEST(EcgReviewPanelLayout, SeedWindowStaysInsideTheSession)
{
    struct Case
    {
        const char* name;
        double length;
        double centre;
        double start;
        double end;
    };

    const double t = 1'700'000'000;
    const std::vector<Case> cases = {
        {"an hour", 3600, 10, 0, 20},
        {"exactly 20 s", 20, 10, 0, 20},
        {"15 s", 15, 10, 0, 15},
        {"10 s", 10, 10, 0, 10},
        {"6 s", 6, 3, 0, 6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::optional<EcgSeedWindow> w = defaultEcgSeedWindow(t, t + c.length);
        ASSERT_TRUE(w);
        EXPECT_DOUBLE_EQ(w->centreTs, t + c.centre);
        EXPECT_DOUBLE_EQ(w->startTs, t + c.start);
        EXPECT_DOUBLE_EQ(w->endTs, t + c.end);
    }
    EXPECT_FALSE(defaultEcgSeedWindow(t, t));
    EXPECT_FALSE(defaultEcgSeedWindow(std::nullopt, t));
    EXPECT_FALSE(defaultEcgSeedWindow(t, std::nullopt));
}

class EcgReviewPanelTest : public ::testing::Test
{
protected:
    static constexpr double kT = 1'700'000'000;

    void open(int channels = 8, int height = 1000)
    {
        m_panel = std::make_unique<EcgReviewPanel>(m_controller, channels);
        m_panel->resize(1200, height);
        m_panel->show();
        m_panel->handleBar()->setLookDuration(std::chrono::milliseconds(1));
    }

    // Presses the handle, moves it by dy in steps of stepPx every stepMs and releases releaseMs
    // after the last move. Move and release times are the events' own stamps: nothing waits.
    void drag(int dy, int stepPx, int stepMs, int releaseMs)
    {
        press();
        moveTo(dy, stepPx, stepMs);
        release(releaseMs);
    }

    void press()
    {
        AlwaysHandleBar* handle = m_panel->handleBar();
        m_pressGlobal = handle->mapToGlobal(handle->rect().center());
        m_offset = 0;
        QTest::mousePress(handle, Qt::LeftButton, {}, handle->rect().center());
    }

    // Moves the pressed pointer to an offset from where it was pressed. The handle moves with the
    // panes, so every point is taken from the press, not from the handle's new place.
    void moveTo(int offset, int stepPx, int stepMs)
    {
        AlwaysHandleBar* handle = m_panel->handleBar();
        while (m_offset != offset) {
            m_offset = offset > m_offset ? std::min(offset, m_offset + stepPx) : std::max(offset, m_offset - stepPx);
            QTest::mouseMove(handle, handle->mapFromGlobal(m_pressGlobal + QPoint(0, m_offset)), stepMs);
        }
    }

    void release(int releaseMs)
    {
        AlwaysHandleBar* handle = m_panel->handleBar();
        QTest::mouseRelease(
            handle, Qt::LeftButton, {}, handle->mapFromGlobal(m_pressGlobal + QPoint(0, m_offset)), releaseMs);
    }

    [[nodiscard]] double bottom() const
    {
        return m_panel->currentLayout().bottomHeight;
    }

    [[nodiscard]] double top() const
    {
        return m_panel->currentLayout().topHeight;
    }

    test::ScriptedReplayCacheController m_controller;
    DesignScale m_scale;
    std::unique_ptr<EcgReviewPanel> m_panel;
    QPoint m_pressGlobal;
    int m_offset = 0;
};

TEST_F(EcgReviewPanelTest, DragsSnapsAndHintsFollowTheHandle)
{
    open();
    EXPECT_EQ(bottom(), 362);
    EXPECT_EQ(top(), 492);
    EXPECT_EQ(m_panel->topPanel()->height(), 492);
    EXPECT_EQ(m_panel->findChild<QWidget*>(QStringLiteral("ecgReviewBottomPane"))->height(), 362);

    // A slow drag down by 100 moves the split by 100; the release changes nothing.
    drag(100, 10, 50, 20);
    EXPECT_EQ(bottom(), 262);
    EXPECT_EQ(top(), 592);
    EXPECT_FALSE(m_panel->isHandleDragging());

    // Up to 600 and released slowly: the lower pane opens to 724 and the upper one folds.
    drag(-338, 10, 50, 20);
    EXPECT_EQ(bottom(), 724);
    EXPECT_EQ(top(), 130);
    EXPECT_FALSE(m_panel->topPanel()->isVisible());
    ASSERT_TRUE(m_panel->topHint()->isVisible());
    EXPECT_EQ(m_panel->topHint()->text(), QStringLiteral("上方已折叠（拖动分割条恢复）"));
    m_controller.setBuilding(true);
    m_controller.notifyChanged();
    EXPECT_EQ(m_panel->topHint()->text(), QStringLiteral("上方已折叠（生成中…）"));
    m_controller.setBuilding(false);
    m_controller.notifyChanged();

    // Down to 25: the lower pane shows its hint; below 20 the detail view again; released at 25 it
    // closes.
    press();
    moveTo(699, 10, 50);
    EXPECT_EQ(bottom(), 25);
    EXPECT_TRUE(m_panel->isHandleDragging());
    ASSERT_TRUE(m_panel->bottomHint()->isVisible());
    EXPECT_EQ(m_panel->bottomHint()->text(), QStringLiteral("下方已折叠（拖动分割条恢复）"));
    EXPECT_TRUE(m_panel->bottomHint()->showsPill());
    moveTo(709, 10, 50);
    EXPECT_EQ(bottom(), 15);
    EXPECT_FALSE(m_panel->bottomHint()->isVisible());
    EXPECT_TRUE(m_panel->detailView()->isVisible());
    EXPECT_FALSE(m_panel->bottomFloatingHint()->isVisible());

    // Held at 0 the floating note sits 34 above the handle's centre, over everything, taking no input.
    moveTo(724, 5, 50);
    EXPECT_EQ(bottom(), 0);
    FloatingFoldHint* floating = m_panel->bottomFloatingHint();
    ASSERT_TRUE(floating->isVisible());
    EXPECT_EQ(floating->text(), QStringLiteral("下方已折叠（拖动分割条恢复）"));
    EXPECT_EQ(floating->y(), qRound(m_panel->currentLayout().handleCentre() - 34));
    EXPECT_TRUE(floating->testAttribute(Qt::WA_TransparentForMouseEvents));
    ASSERT_TRUE(test::savePicture(*m_panel, QStringLiteral("ecg_review_panel_floating_hint.png")));
    moveTo(714, 10, 50);
    EXPECT_EQ(bottom(), 10);
    moveTo(699, 5, 50);
    EXPECT_EQ(bottom(), 25);
    release(60);
    EXPECT_EQ(bottom(), 0);
    EXPECT_FALSE(floating->isVisible());
    EXPECT_FALSE(m_panel->isHandleDragging());
    EXPECT_EQ(m_panel->topPanel()->toggleButton()->text(), QStringLiteral("显示底部"));
    ASSERT_TRUE(test::savePicture(*m_panel, QStringLiteral("ecg_review_panel_bottom_closed.png")));
}

TEST_F(EcgReviewPanelTest, AFlingClosesAndTheToggleRemembersOnlyAMiddleHeight)
{
    open();
    ToolbarToggleButton* toggle = m_panel->topPanel()->toggleButton();
    EXPECT_EQ(toggle->text(), QStringLiteral("隐藏底部"));
    QTest::mouseClick(toggle, Qt::LeftButton);
    EXPECT_EQ(bottom(), 0);
    EXPECT_EQ(m_panel->split().restoreBottomHeight, 362);
    EXPECT_EQ(toggle->text(), QStringLiteral("显示底部"));
    m_panel->toggleBottomQuick();
    EXPECT_EQ(bottom(), 362);

    // 10 px every 10 ms: 1000 px/s downwards, released at once.
    drag(60, 10, 10, 5);
    EXPECT_EQ(bottom(), 0);
    EXPECT_EQ(toggle->text(), QStringLiteral("显示底部"));
    // The layout remembered the last height it showed with both panes open.
    m_panel->toggleBottomQuick();
    EXPECT_EQ(bottom(), 302);

    // Opened to 724 the upper pane is compact, so 724 is not remembered; the toggle hides the pane
    // and brings back the height remembered on the way up.
    drag(-338, 10, 50, 20);
    EXPECT_EQ(bottom(), 724);
    EXPECT_EQ(m_panel->split().restoreBottomHeight, 640);
    m_panel->toggleBottomQuick();
    EXPECT_EQ(bottom(), 0);
    m_panel->toggleBottomQuick();
    EXPECT_EQ(bottom(), 640);

    // A pause before the release is no fling.
    drag(100, 10, 10, 100);
    EXPECT_EQ(bottom(), 540);
}

TEST_F(EcgReviewPanelTest, ChildModeNeverGrowsPastItsRows)
{
    open(4);
    EXPECT_EQ(bottom(), 202);
    drag(-500, 25, 50, 20);
    EXPECT_EQ(bottom(), 404);
    drag(-100, 25, 10, 5);
    EXPECT_EQ(bottom(), 404);
}

TEST_F(EcgReviewPanelTest, ACancelledDragEndsWithoutAFlingAndTheLookFollowsTheState)
{
    open();
    AlwaysHandleBar* handle = m_panel->handleBar();
    EXPECT_EQ(handle->cursor().shape(), Qt::SizeVerCursor);
    EXPECT_EQ(handle->height(), 14);
    EXPECT_DOUBLE_EQ(handle->targetLook().trackWidth, 78);
    EXPECT_DOUBLE_EQ(handle->targetLook().gripStrength, 0.60);

    press();
    EXPECT_TRUE(handle->isPressing());
    EXPECT_DOUBLE_EQ(handle->targetLook().trackWidth, 96);
    EXPECT_DOUBLE_EQ(handle->targetLook().gripHeight, 13 * 0.44);
    EXPECT_DOUBLE_EQ(handle->targetLook().gripStrength, 0.90);
    ASSERT_TRUE(test::waitUntil([&] { return handle->currentLook().trackWidth == 96; }));
    moveTo(40, 10, 5); // fast enough for a fling, were it released
    EXPECT_EQ(bottom(), 322);
    handle->cancelDrag();
    EXPECT_EQ(bottom(), 322);
    EXPECT_FALSE(m_panel->isHandleDragging());
    EXPECT_FALSE(handle->isPressing());

    // Folded panes make the idle grip stronger.
    m_panel->toggleBottomQuick();
    EXPECT_DOUBLE_EQ(handle->targetLook().trackWidth, 78);
    EXPECT_DOUBLE_EQ(handle->targetLook().gripStrength, 0.72);
}

// A panel settles its first layout before it is shown: the handle must not ease, frame by frame
// and repainting all the while, from a look nobody saw. Shown, it eases as before.
TEST(AlwaysHandleBar, TakesANewLookAtOnceWhileHiddenAndEasesIntoItWhenShown)
{
    AlwaysHandleBar handle({});
    handle.setCollapsed(true, true);
    EXPECT_DOUBLE_EQ(handle.currentLook().gripStrength, 0.72);
    handle.setCollapsed(false, false);
    EXPECT_DOUBLE_EQ(handle.currentLook().gripStrength, 0.60);

    handle.resize(400, 14);
    handle.show();
    handle.setCollapsed(true, false);
    EXPECT_LT(handle.currentLook().gripStrength, 0.72);
    ASSERT_TRUE(test::waitUntil([&] { return handle.currentLook().gripStrength == 0.72; }));
}

TEST_F(EcgReviewPanelTest, SeedsEachSessionOnceAndClearsOnAChange)
{
    open();
    // No seeding before the controller speaks.
    m_controller.setSessionQuietly(QStringLiteral("S1"));
    m_controller.setTimeline(kT, kT + 3600);
    EXPECT_FALSE(m_panel->selection().value());

    m_controller.notifyChanged();
    ASSERT_TRUE(m_panel->selection().value());
    EXPECT_DOUBLE_EQ(m_panel->selection().value()->centerTs(), kT + 10);
    EXPECT_DOUBLE_EQ(m_panel->selection().value()->startTs(), kT);
    EXPECT_DOUBLE_EQ(m_panel->selection().value()->endTs(), kT + 20);
    EXPECT_FALSE(m_panel->selection().value()->cursorTs());

    // A selection the user made stays through later notifications of the same session.
    auto chosen = std::make_shared<const EcgTimeSelection>(kT + 100, kT + 90, kT + 110);
    m_panel->selection().setValue(chosen);
    m_controller.setReadyChannelCacheCount(8);
    m_controller.notifyChanged();
    EXPECT_EQ(m_panel->selection().value(), chosen);
    m_panel->topPanel()->channelDropdown()->activated(2);
    EXPECT_EQ(m_panel->selectedChannel(), 2);
    EXPECT_EQ(m_panel->topPanel()->channelView()->channel(), 2);

    // Another session: cleared and back to CH1 until its bounds are known; the cache span serves
    // when the timeline is missing.
    int cleared = 0;
    const Subscription watch = m_panel->selection().listen([&](const EcgTimeSelectionPtr& s) { cleared += !s; });
    m_controller.setSessionQuietly(QStringLiteral("S2"));
    m_controller.setTimeline(std::nullopt, std::nullopt);
    m_controller.notifyChanged();
    EXPECT_EQ(cleared, 1);
    EXPECT_FALSE(m_panel->selection().value());
    EXPECT_EQ(m_panel->selectedChannel(), 0);
    EXPECT_EQ(m_panel->topPanel()->channelDropdown()->currentText(), QStringLiteral("CH1"));
    m_controller.setCacheSpan(kT, kT + 6);
    m_controller.notifyChanged();
    ASSERT_TRUE(m_panel->selection().value());
    EXPECT_DOUBLE_EQ(m_panel->selection().value()->centerTs(), kT + 3);
    EXPECT_EQ(cleared, 1);

    // The split is the panel's, not the session's.
    EXPECT_EQ(bottom(), 362);
    EXPECT_EQ(m_panel->seededSessionId(), QStringLiteral("S2"));

    // An empty session id seeds nothing.
    m_controller.setSessionQuietly(QString());
    m_panel->selection().setValue(nullptr);
    m_controller.notifyChanged();
    EXPECT_FALSE(m_panel->selection().value());
}

TEST_F(EcgReviewPanelTest, ADisplayModeChangeKeepsTheStateAndAValidChannel)
{
    m_controller.setReadyChannelCacheCount(8);
    open();
    m_controller.setSessionQuietly(QStringLiteral("S1"));
    m_controller.setTimeline(kT, kT + 3600);
    m_controller.notifyChanged();
    const EcgTimeSelectionPtr seeded = m_panel->selection().value();
    drag(100, 10, 50, 20);

    struct Case
    {
        const char* name;
        int chosen;
        int after;
    };

    for (const Case& c : {Case{"CH6 resets to CH1", 5, 0}, Case{"CH3 stays", 2, 2}}) {
        SCOPED_TRACE(c.name);
        m_panel->setChannelCount(8);
        m_panel->topPanel()->channelDropdown()->activated(c.chosen);
        ASSERT_EQ(m_panel->selectedChannel(), c.chosen);
        m_panel->setChannelCount(4);
        EXPECT_EQ(m_panel->selectedChannel(), c.after);
        EXPECT_EQ(m_panel->topPanel()->channelDropdown()->count(), 4);
        EXPECT_EQ(m_panel->detailView()->displayedChannelCount(), 4);
        EXPECT_EQ(m_panel->selection().value(), seeded);
        EXPECT_EQ(m_panel->split().bottomHeight, 262);
    }
}

TEST_F(EcgReviewPanelTest, TheDropdownWaitsForEveryChannelAndTheBadgeForTheBuild)
{
    open();
    EcgChannelDropdown* dropdown = m_panel->topPanel()->channelDropdown();
    ChannelCacheProgressBadge* badge = m_panel->topPanel()->cacheBadge();
    badge->setAnimationDuration(1);
    ASSERT_EQ(dropdown->count(), 8);
    EXPECT_EQ(dropdown->itemText(0), QStringLiteral("CH1"));
    EXPECT_EQ(dropdown->itemText(7), QStringLiteral("CH8"));

    struct Step
    {
        const char* name;
        bool building;
        bool channelBuilding;
        double channelProgress;
        int ready;
        bool dropdownEnabled;
        std::optional<QString> badge; // none: hidden
        bool ring;
    };

    const std::vector<Step> steps = {
        {"primary build", true, false, 0, 0, false, std::nullopt, false},
        {"built, channels waiting", false, false, 0, 1, false, QStringLiteral("缓存待生成"), false},
        {"channels building", false, true, 0.125, 1, false, QStringLiteral("缓存生成 12%"), true},
        {"seven ready", false, true, 0.999, 7, false, QStringLiteral("缓存生成 99%"), true},
        {"all ready", false, false, 1, 8, true, std::nullopt, false},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.name);
        m_controller.setBuilding(s.building);
        m_controller.setChannelBuild(s.channelBuilding, s.channelProgress);
        m_controller.setReadyChannelCacheCount(s.ready);
        m_controller.notifyChanged();
        EXPECT_EQ(dropdown->isEnabled(), s.dropdownEnabled);
        EXPECT_EQ(badge->isVisible(), s.badge.has_value());
        if (s.badge) {
            EXPECT_EQ(badge->text(), *s.badge);
            EXPECT_EQ(badge->showsRing(), s.ring);
            ASSERT_TRUE(test::waitUntil([&] { return badge->width() == badge->sizeHint().width(); }));
            // In the rows' corner: 12 from their right edge, clear of their scrollbar.
            EcgReviewTopPanel* card = m_panel->topPanel();
            const QWidget* bar = card->channelView()->rowList()->verticalScrollBar();
            const QRect barRect(bar->mapTo(card, QPoint(0, 0)), bar->size());
            EXPECT_EQ(badge->geometry().right(), barRect.left() - 1 - 12);
            EXPECT_EQ(badge->geometry().bottom(), card->rect().bottom() - 12);
            EXPECT_EQ(badge->height(), 34);
        }
        if (s.ring) {
            ASSERT_TRUE(test::savePicture(*m_panel->topPanel(), QStringLiteral("ecg_review_panel_badge.png")));
        }
    }

    // A disabled dropdown cannot be opened; an enabled one hands the choice to the panel.
    m_controller.setReadyChannelCacheCount(7);
    m_controller.notifyChanged();
    QTest::mouseClick(dropdown, Qt::LeftButton);
    EXPECT_FALSE(dropdown->view()->isVisible());
    m_controller.setReadyChannelCacheCount(8);
    m_controller.notifyChanged();
    dropdown->activated(4);
    EXPECT_EQ(m_panel->selectedChannel(), 4);
    EXPECT_EQ(dropdown->currentText(), QStringLiteral("CH5"));
}

// Opened inside a window already shown, the panel leaves the window to lay its ground only where
// the panel's own parts let it show (the top card's rounded corners, the handle's sides):
// never under the tiled rows nor under the header, whose own grounds cover them, or every paint
// that reaches the window (the panel's first, each push of the frame-issue strip) would fill
// those twice.
TEST_F(EcgReviewPanelTest, TheWindowLaysItsGroundOnlyWhereThePanelLetsItShow)
{
    QWidget window;
    window.resize(1200, 1000);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    test::PaintRecorder paints;
    window.installEventFilter(&paints);
    // The window's own child, as in the station: it goes with the window.
    auto* panel = new EcgReviewPanel(m_controller, 8, &window);
    panel->setGeometry(window.rect());
    panel->show();
    QWidget* rows = panel->topPanel()->channelView()->rowList()->viewport();
    rows->installEventFilter(&paints);
    ASSERT_TRUE(test::waitUntil([&] { return paints.paints(rows) > 0; }));

    const QRegion ground = paints.region(&window);
    ASSERT_FALSE(ground.isEmpty()) << "the window lays the ground around the top card's rounded corners";
    const auto onWindow = [&](const QWidget* part) { return QRect(part->mapTo(&window, QPoint()), part->size()); };
    EXPECT_TRUE(ground.intersected(onWindow(rows)).isEmpty());
    EXPECT_TRUE(ground.intersected(onWindow(panel->headerBar())).isEmpty());
}

// The badge floats over the rows, not under them nor over their scrollbar: it hides none of the
// bar, and its repaints (every new figure of a channel build) do not paint the bar again.
TEST_F(EcgReviewPanelTest, TheBadgeStandsOverTheRowsClearOfTheirScrollbar)
{
    m_controller.setBuilding(false);
    m_controller.setChannelBuild(true, 0.25);
    open();
    EcgReviewTopPanel* card = m_panel->topPanel();
    ChannelCacheProgressBadge* badge = card->cacheBadge();
    QScrollBar* bar = card->channelView()->rowList()->verticalScrollBar();
    ASSERT_TRUE(test::waitUntil([&] { return badge->isVisible() && bar->isVisible(); }));
    const QRect barRect(bar->mapTo(card, QPoint(0, 0)), bar->size());
    EXPECT_FALSE(badge->geometry().intersects(barRect));
    EXPECT_EQ(barRect.left() - 1 - badge->geometry().right(), 12);
    // Over the rows, not under them: a badge shown from the panel's start is seen whole.
    EXPECT_EQ(badge->visibleRegion(), QRegion(badge->rect()));

    // A wider card keeps it in the rows' corner.
    m_panel->resize(1500, 1000);
    ASSERT_TRUE(test::waitUntil([&] { return bar->mapTo(card, QPoint(0, 0)).x() > barRect.x(); }));
    EXPECT_EQ(bar->mapTo(card, QPoint(0, 0)).x() - 1 - badge->geometry().right(), 12);

    test::PaintRecorder paints;
    test::waitUntil([] { return false; }, std::chrono::milliseconds(40));
    bar->installEventFilter(&paints);
    badge->installEventFilter(&paints);
    badge->update();
    ASSERT_TRUE(test::waitUntil([&] { return paints.paints(badge) > 0; }));
    EXPECT_EQ(paints.paints(bar), 0);
}

// Each new figure of a channel build repaints the badge and the card under it: the card looks as
// drawn whole, and the badge growing to a wider text does not lay the card out again.
TEST_F(EcgReviewPanelTest, TheBadgeRepaintsAndGrowsOverTheCardAsDrawnWithoutItsLayout)
{
    m_controller.setBuilding(false);
    m_controller.setChannelBuild(true, 0.05);
    open();
    EcgReviewTopPanel* card = m_panel->topPanel();
    ChannelCacheProgressBadge* badge = card->cacheBadge();
    badge->setAnimationDuration(40);
    ASSERT_TRUE(test::waitUntil([&] { return badge->isVisible(); }));
    test::waitUntil([] { return false; }, std::chrono::milliseconds(40));

    test::EventCounter layouts(QEvent::LayoutRequest);

    card->installEventFilter(&layouts);
    const int narrow = badge->width();
    m_controller.setChannelBuild(true, 0.55);
    m_controller.notifyChanged();
    ASSERT_TRUE(test::waitUntil([&] { return badge->width() == badge->sizeHint().width(); }));
    ASSERT_NE(badge->width(), narrow) << "two digits are wider than one";
    EXPECT_EQ(layouts.count, 0);
    const QWidget* bar = card->channelView()->rowList()->verticalScrollBar();
    EXPECT_EQ(bar->mapTo(card, QPoint(0, 0)).x() - 1 - badge->geometry().right(), 12);

    badge->repaint();
    EXPECT_TRUE(test::shownPixels(*card) == card->grab().toImage().convertToFormat(QImage::Format_RGB32));
}

TEST(ChannelCacheProgressBadge, DrawsItsFaceOncePerFigureAndCopiesItAsDrawn)
{
    const DesignScale scale;
    test::ScriptedReplayCacheController controller;
    controller.setChannelBuild(true, 0.42);
    // Rows under the badge, which repaint it with them.
    QWidget ground;
    ground.setAutoFillBackground(true);
    QPalette palette = ground.palette();
    palette.setColor(QPalette::Window, QColor(0xF5, 0xF8, 0xFC));
    ground.setPalette(palette);
    ground.resize(400, 80);
    ChannelCacheProgressBadge badge(controller, &ground);
    badge.move(20, 20);
    ground.show();

    QImage drawn;
    {
        const test::ScopedLayerCaching off(false);
        drawn = ground.grab().toImage();
    }
    const int before = badge.faceDraws();
    QImage copied;
    for (int paint = 0; paint < 3; ++paint) {
        copied = ground.grab().toImage();
    }
    EXPECT_EQ(badge.faceDraws(), before + 1);
    ASSERT_EQ(copied.size(), drawn.size());
    int largest = 0;
    for (int y = 0; y < drawn.height(); ++y) {
        for (int x = 0; x < drawn.width(); ++x) {
            const QColor a = drawn.pixelColor(x, y);
            const QColor b = copied.pixelColor(x, y);
            largest = std::max(
                {largest, std::abs(a.red() - b.red()), std::abs(a.green() - b.green()), std::abs(a.blue() - b.blue())});
        }
    }
    EXPECT_LE(largest, 2); // blended over the rows, within rounding

    // A new figure is drawn anew.
    controller.setChannelBuild(true, 0.43);
    badge.refresh();
    (void)ground.grab();
    (void)ground.grab();
    EXPECT_EQ(badge.faceDraws(), before + 2);
    EXPECT_EQ(badge.text(), QStringLiteral("缓存生成 43%"));
}

// The badge keeps the width of each text it measured; however it got to a figure, it ends as wide
// as a badge born showing that figure.
TEST(ChannelCacheProgressBadge, EndsAsWideAsABadgeBornAtItsFigure)
{
    const DesignScale scale;
    test::ScriptedReplayCacheController controller;
    ChannelCacheProgressBadge badge(controller);
    badge.setAnimationDuration(1);

    struct Figure
    {
        bool building;
        double progress;
    };

    // "缓存待生成" and "缓存生成 0%" share no slot; one and two digits differ in width.
    for (const Figure f : {Figure{true, 0.0},
                           Figure{false, 0.0},
                           Figure{true, 0.09},
                           Figure{true, 0.1},
                           Figure{false, 0.42},
                           Figure{true, 0.0},
                           Figure{true, 1.0}}) {
        SCOPED_TRACE(testing::Message() << f.building << " " << f.progress);
        controller.setChannelBuild(f.building, f.progress);
        badge.refresh();
        const ChannelCacheProgressBadge born(controller);
        ASSERT_TRUE(test::waitUntil([&] { return badge.width() == born.width(); }))
            << badge.width() << " against " << born.width() << " for " << born.text().toStdString();
        EXPECT_EQ(badge.text(), born.text());
        // Measured once in the process for every badge after it: still the text's own width.
        EXPECT_EQ(born.width(),
                  static_cast<int>(std::ceil(48 + QFontMetricsF(AppTheme::font(13)).horizontalAdvance(born.text()))));
    }
}

// A channel build moves the badge's figure up to every millisecond; each repaint draws the rows
// under it again. The badge shows the latest figure, repainted at most once a screen frame.
TEST(ChannelCacheProgressBadge, RepaintsItsLatestFigureAtMostOnceAFrame)
{
    const DesignScale scale;
    FakeClock fake; // frozen unless advanced: every change below falls within one frame
    const test::ScopedClock scopedClock(fake);
    test::ScriptedReplayCacheController controller;
    controller.setChannelBuild(true, 0.41);
    ChannelCacheProgressBadge badge(controller);

    test::EventCounter paints(QEvent::Paint);

    badge.installEventFilter(&paints);
    badge.show();
    ASSERT_TRUE(test::waitUntil([&] { return paints.count > 0; }));
    test::waitUntil([] { return false; }, std::chrono::milliseconds(40));
    const QSize size = badge.size();
    const int settled = paints.count;
    const int draws = badge.faceDraws();

    for (const double progress : {0.42, 0.43, 0.44}) {
        controller.setChannelBuild(true, progress);
        badge.refresh();
        QCoreApplication::processEvents();
        QCoreApplication::sendPostedEvents();
    }
    ASSERT_EQ(badge.size(), size) << "the digits are drawn as wide as each other";
    EXPECT_EQ(badge.text(), QStringLiteral("缓存生成 44%"));
    EXPECT_EQ(paints.count, settled);
    ASSERT_TRUE(test::waitUntil([&] { return paints.count > settled; }));
    test::waitUntil([] { return false; }, std::chrono::milliseconds(40));
    EXPECT_EQ(paints.count, settled + 1);
    EXPECT_EQ(badge.faceDraws(), draws + 1); // 44 %, never 42 or 43

    // A frame later a new figure repaints at once.
    fake.advance(EcgRowsFrameClock::kInterval);
    controller.setChannelBuild(true, 0.45);
    badge.refresh();
    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(paints.count, settled + 2);
}

} // namespace
} // namespace qv
