/*
 * Tests a popup panel whose trigger opens a card laid over the window. A table of cases checks the
 * geometry calculation alone; the fixture then drives a real panel with clicks and window resizes.
 * The panel gets its trigger and content from builder functions, and the tests follow it through
 * phase() and card(), which is null once closing has finished. Opening, closing and moving take
 * time, so the tests wait for a state before they check it. The trigger's throttle runs on a fake
 * clock that moves only when a test advances it.
 */
#include "common/widgets/buttons/debounced_ink_well.h"
#include "common/widgets/popup/popup_panel.h"
#include "save_picture.h"
#include "scoped_clock.h"
#include "test_support.h"
#include "toolkit/clock.h"

#include <QLabel>
#include <QPushButton>
#include <QTest>

#include <cmath>
#include <limits>

using namespace std::chrono_literals;

namespace {

TEST(PopupPanelGeometry, KeepsThePanelInsideTheWindowMargins)
{
    struct Case
    {
        const char* name;
        QSizeF overlay;
        QPointF trigger;
        QPointF offset;
        double width;
        double height;
        QSizeF size;
        QPointF position; // trigger + resulting offset
    };

    // NaN makes every ordered comparison false, so it cannot simply be clamped. Together with the
    // negative height it must come out as 0 by 0, at the unshifted place 100 + 10 = 110.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // The margin is 12 on each side. Near the right edge the panel would start at 700 + 60 = 760,
    // but 800 − 12 − 300 = 488 is the last x that fits. A panel of 1000 is cut to 800 − 24 = 776
    // and starts at 12. In a window of 20 two margins would leave less than nothing, so they are
    // dropped and the panel fills it.
    const std::vector<Case> cases = {
        {"fits beside the trigger", {1000, 800}, {100, 100}, {60, 0}, 300, 200, {300, 200}, {160, 100}},
        {"wider than the window", {800, 600}, {100, 100}, {0, 0}, 1000, 200, {776, 200}, {12, 100}},
        {"near the right edge", {800, 600}, {700, 100}, {60, 0}, 300, 200, {300, 200}, {488, 100}},
        {"near the bottom edge", {800, 600}, {100, 550}, {0, 0}, 300, 200, {300, 200}, {100, 388}},
        {"above the top", {800, 600}, {100, 5}, {0, -40}, 300, 200, {300, 200}, {100, 12}},
        {"taller than the window", {800, 600}, {100, 100}, {0, 0}, 300, 900, {300, 576}, {100, 12}},
        {"tiny window has no margins", {20, 20}, {0, 0}, {5, 5}, 300, 200, {20, 20}, {0, 0}},
        {"size not usable counts as 0", {800, 600}, {100, 100}, {10, 10}, nan, -5, {0, 0}, {110, 110}},
        {"trigger not laid out: origin", {800, 600}, {0, 0}, {-50, -50}, 100, 100, {100, 100}, {12, 12}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto geometry = qv::PopupPanel::resolvePanelGeometry(c.overlay, c.trigger, c.offset, c.width, c.height);
        EXPECT_EQ(geometry.size, c.size);
        EXPECT_EQ(c.trigger + geometry.offset, c.position);
    }
}

// A window with a page button and the panel's trigger in a sidebar.
class PopupPanelTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        window.resize(800, 600);
        pageButton = new QPushButton(QStringLiteral("页面"), &window);
        pageButton->setGeometry(400, 400, 100, 40);
        QObject::connect(pageButton, &QPushButton::clicked, [this] { ++pageClicks; });

        qv::PopupPanelOptions options;
        // The builder is told whether the panel is open, so the label's text shows which state the
        // trigger was last built for.
        options.triggerBuilder = [](bool open) {
            auto* label = new QLabel(open ? QStringLiteral("收起") : QStringLiteral("上传任务"));
            label->setObjectName(QStringLiteral("uploadTriggerLabel"));
            return label;
        };
        options.panelBuilder = [] {
            auto* content = new QLabel(QStringLiteral("当前上传"));
            content->setObjectName(QStringLiteral("uploadTreeLabel"));
            content->setAlignment(Qt::AlignCenter);
            return content;
        };
        // Counted from the trigger's top-left corner: with the panel at (20, 100) below, the card
        // opens at (160, 100).
        options.offset = QPointF(140, 0);
        options.width = 500;
        options.height = 300;
        panel = new qv::PopupPanel(options, &window);
        panel->setAnimationDuration(10ms);
        panel->setGeometry(20, 100, 120, 40);
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    }

    void open()
    {
        QTest::mouseClick(panel->trigger(), Qt::LeftButton);
        // A fatal assertion in this helper ends open() alone; the test that called it goes on with
        // its next line.
        ASSERT_TRUE(qv::test::waitUntil([&] { return panel->phase() == qv::PopupPanel::Phase::Open; }));
    }

    QString triggerText() const
    {
        // Looks the label up on each call, because the builder makes a new one whenever it runs
        // and an older pointer could be stale.
        const auto* label = qobject_cast<QLabel*>(panel->trigger()->child());
        return label != nullptr ? label->text() : QString();
    }

    // Declared before clockScope and window: members are destroyed in reverse, so the widgets go
    // first, then the scope, and the clock last.
    qv::FakeClock clock; // the trigger's 200 ms throttle
    qv::test::ScopedClock clockScope{clock};
    QWidget window;
    QPushButton* pageButton = nullptr;
    qv::PopupPanel* panel = nullptr;
    int pageClicks = 0;
};

TEST_F(PopupPanelTest, OpensAboveThePageAndATapOutsideClosesItAndStillReachesThePage)
{
    EXPECT_EQ(triggerText(), QStringLiteral("上传任务"));
    open();
    QWidget* card = panel->card();
    ASSERT_NE(card, nullptr);
    EXPECT_EQ(card->parentWidget(), &window);
    EXPECT_EQ(window.children().last(), card) << "raised above every page";
    EXPECT_EQ(card->geometry(), QRect(160, 100, 500, 300));
    EXPECT_NE(card->findChild<QLabel*>(QStringLiteral("uploadTreeLabel")), nullptr);
    EXPECT_EQ(triggerText(), QStringLiteral("收起"));

    QTest::mouseClick(card, Qt::LeftButton, {}, QPoint(250, 150));
    EXPECT_EQ(panel->phase(), qv::PopupPanel::Phase::Open) << "a tap inside keeps it open";

    // The card covers y from 100 to 399 and the button starts at 400, so this click is just
    // outside the card.
    QTest::mouseClick(pageButton, Qt::LeftButton);
    EXPECT_EQ(pageClicks, 1) << "the tap outside passes through";
    ASSERT_TRUE(qv::test::waitUntil([&] { return panel->card() == nullptr; }));
    EXPECT_EQ(panel->phase(), qv::PopupPanel::Phase::Closed);
    EXPECT_EQ(window.findChild<QWidget*>(QStringLiteral("popupPanelCard")), nullptr);
    EXPECT_EQ(triggerText(), QStringLiteral("上传任务"));
}

TEST_F(PopupPanelTest, FollowsTheWindowWhenItShrinks)
{
    open();
    // The card of 500 can now start at 600 − 12 − 500 = 88 at most, so it moves left and keeps its
    // size.
    window.resize(600, 600);
    ASSERT_TRUE(qv::test::waitUntil([&] { return panel->card()->x() != 160; }));
    EXPECT_EQ(panel->card()->geometry(), QRect(88, 100, 500, 300)) << "12 stay free at the right";
    // Moving is no longer enough here: 400 − 24 leaves a width of 376, starting at the margin.
    window.resize(400, 600);
    ASSERT_TRUE(qv::test::waitUntil([&] { return panel->card()->width() != 500; }));
    EXPECT_EQ(panel->card()->geometry(), QRect(12, 100, 376, 300));

    // A page switched away hides its trigger, and the panel with it.
    panel->hide();
    // The card is a child of the window and not of the panel, so Qt does not hide it along with
    // the panel; the panel has to pass this on.
    ASSERT_TRUE(qv::test::waitUntil([&] { return panel->card()->isHidden(); }));
    panel->show();
    ASSERT_TRUE(qv::test::waitUntil([&] { return panel->card()->isVisible(); }));
}

TEST_F(PopupPanelTest, TriggerTapWhileOpenClosesAndRemovedPanelTakesItsCardAlong)
{
    open();
    QTest::mouseClick(panel->trigger(), Qt::LeftButton);
    ASSERT_TRUE(qv::test::waitUntil([&] { return panel->card() == nullptr; }));

    // The fake clock stands still by itself, so it is moved past the trigger's throttle before the
    // next opening click.
    clock.advance(200ms);
    open();
    // A QPointer turns null when its object is destroyed. The window would keep the card alive, so
    // the panel must delete it, and directly: the check follows without an event loop turn in
    // which a deferred deletion could run.
    const QPointer<QWidget> card = panel->card();
    delete panel;
    EXPECT_TRUE(card.isNull()) << "the overlay entry goes at once";
}

TEST_F(PopupPanelTest, OpenPanelRendersToPng)
{
    open();
    // open() has already waited for the Open phase, so the picture shows the panel after its
    // opening animation.
    ASSERT_TRUE(qv::test::savePicture(window, QStringLiteral("popup_panel_open.png")));
}

} // namespace
