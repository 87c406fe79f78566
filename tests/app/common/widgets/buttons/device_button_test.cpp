/*
 * Drives real button widgets with simulated mouse clicks and compares their colour, spinner,
 * enabled state and size with expected values. The fixture's fake clock decides when a lock ends
 * and its gates decide when an action ends, so the two can be tested apart and without real
 * waiting. Sizes depend on a screen size shared by the whole process, which a test sets before it
 * builds a button and the teardown clears.
 */
#include "common/style/app_theme.h"
#include "common/utils/app_scale.h"
#include "common/widgets/buttons/device_button.h"
#include "press_fixture.h"
#include "test_support.h"

#include <QTest>

using namespace std::chrono_literals;

namespace {

class DeviceButtonTest : public qv::test::PressFixture
{
protected:
    void TearDown() override
    {
        // Runs even when a test stops at a failed ASSERT, so a screen size set by one test can't
        // scale the buttons of the next.
        qv::AppScale::setScreenSize(std::nullopt);
        PressFixture::TearDown();
    }
};

TEST_F(DeviceButtonTest, StateDecidesBackgroundSpinnerAndWhetherPressesAct)
{
    struct Case
    {
        const char* name;
        bool enabled;
        bool loading;
        QColor background;
        bool spinner;
        bool acts;
    };

    const QColor secondary = qv::AppTheme::current().colors.secondary;
    const std::vector<Case> cases = {
        {"ready", true, false, secondary, false, true},
        {"loading", true, true, qv::DeviceButton::kInactiveGrey, true, false},
        {"not enabled", false, false, qv::DeviceButton::kInactiveGrey, false, false},
    };
    QWidget host;
    host.show();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        int presses = 0;
        qv::DeviceButtonOptions options;
        options.onPressed = [&] { ++presses; };
        options.text = QStringLiteral("开始");
        options.enabled = c.enabled;
        options.loading = c.loading;
        auto* button = new qv::DeviceButton(options, &host);
        // The host is already visible, and Qt keeps a child added after that hidden until it is
        // shown itself.
        button->show();
        EXPECT_EQ(button->currentBackground(), c.background);
        EXPECT_EQ(button->isSpinnerShown(), c.spinner);
        EXPECT_EQ(button->isEnabled(), c.acts);
        QTest::mouseClick(button, Qt::LeftButton);
        EXPECT_EQ(presses, c.acts ? 1 : 0);
        // Deleted in each round because its callback refers to the press counter of this round,
        // while the host outlives the loop.
        delete button;
    }
}

TEST_F(DeviceButtonTest, BusyDrawsGreyAndLockHoldsAfterwards)
{
    qv::DeviceButtonOptions options;
    options.onPressed = heldAction();
    options.text = QStringLiteral("下发");
    options.backgroundColor = QColor(0x12, 0x34, 0x56);
    qv::DeviceButton button(options);
    button.show();

    QTest::mouseClick(&button, Qt::LeftButton);
    // The action has been counted but waits at its gate, so grey here comes from the running
    // action and not from the options.
    EXPECT_EQ(button.currentBackground(), qv::DeviceButton::kInactiveGrey);
    EXPECT_FALSE(button.isEnabled());
    releaseAll();
    ASSERT_TRUE(qv::test::waitUntil([&] { return button.isEnabled(); }));
    EXPECT_EQ(button.currentBackground(), QColor(0x12, 0x34, 0x56));

    QTest::mouseClick(&button, Qt::LeftButton);
    // The clock has not moved since the first click, so the button is enabled again and still
    // refuses.
    EXPECT_EQ(calls, 1) << "the lock of the first press still runs";
    advance(600ms);
    QTest::mouseClick(&button, Qt::LeftButton);
    EXPECT_EQ(calls, 2);
    releaseAll();
}

TEST_F(DeviceButtonTest, SizeFollowsTheScaleWithItsFloors)
{
    struct Case
    {
        const char* name;
        QSizeF window;
        double width;
        double height;
        QSize expected;
    };

    // At half size the scale is 1280 / 2560 = 0.5: 120 becomes 60, and 40 becomes 20, which is
    // raised to 24. At a quarter, 30 and 10 are raised to 50 and 24.
    const std::vector<Case> cases = {
        {"design screen", {2560, 1600}, 120, 40, {120, 40}},
        {"half size", {1280, 800}, 120, 40, {60, 24}},
        // The width floor of 50 and the height floor of 24 keep the button usable.
        {"quarter size", {640, 400}, 120, 40, {50, 24}},
        {"narrower than the floor", {2560, 1600}, 40, 40, {50, 40}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        qv::AppScale::setScreenSize(c.window);
        qv::DeviceButtonOptions options;
        options.onPressed = [] {};
        options.width = c.width;
        options.height = c.height;
        qv::DeviceButton button(options);
        EXPECT_EQ(button.size(), c.expected);
    }
}

} // namespace
