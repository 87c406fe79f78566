/*
 * Tests the suffix of a password field, which combines a caps-lock hint with an eye that shows or
 * hides the characters. The fixture gives the application's shared caps-lock monitor a fake probe
 * and a short poll interval; a test changes probe->state and waits until the suffix has caught up.
 * Since the monitor is shared, probe and interval are set again after each fixture test. The eye
 * is also tested on its own, without the fixture, for echo mode, tooltip, size and hover look.
 */
#include "common/widgets/inputs/caps_lock_monitor.h"
#include "common/widgets/inputs/password_input_suffix.h"
#include "common/widgets/inputs/password_visibility_button.h"
#include "fake_caps_lock_probe.h"
#include "test_support.h"

#include <QApplication>
#include <QEnterEvent>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QTest>

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

using namespace std::chrono_literals;

namespace {

// A password field with its suffix and a plain field after it, in an active window, with the
// application's caps-lock monitor reading a fake keyboard.
class PasswordInputSuffixTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        auto& monitor = qv::CapsLockMonitor::instance();
        monitor.setProbe(probe);
        monitor.pollInterval = 5ms;
        window.show();
        window.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    }

    void TearDown() override
    {
        auto& monitor = qv::CapsLockMonitor::instance();
        // Members of the fixture are destroyed only after TearDown(), so the fake probe is taken
        // out while the window and its suffixes still exist.
        monitor.setProbe(nullptr);
        monitor.pollInterval = 250ms;
    }

    // Returns just the suffix; the line edit stays reachable through the window. The window owns
    // both, yet a test may delete the suffix itself, because a destroyed QObject takes itself out
    // of its parent.
    qv::PasswordInputSuffix* addPasswordField()
    {
        auto* field = new QLineEdit(&window);
        auto* eye = new qv::PasswordVisibilityButton();
        eye->bindTo(field);
        auto* suffix = new qv::PasswordInputSuffix(eye, &window);
        layout->addWidget(field);
        layout->addWidget(suffix);
        // The window is already visible by now, so the new widgets are shown explicitly and are
        // visible before the test goes on.
        suffix->show();
        field->show();
        return suffix;
    }

    std::shared_ptr<qv::test::FakeCapsLockProbe> probe = std::make_shared<qv::test::FakeCapsLockProbe>();
    QWidget window;
    // Must stay declared after window, since members are initialised in this order and the layout
    // installs itself on the window.
    QHBoxLayout* layout = new QHBoxLayout(&window);
};

TEST_F(PasswordInputSuffixTest, HintComesAndGoesWithCapsLockWithoutShiftingTheField)
{
    auto* suffix = addPasswordField();
    auto* slot = suffix->findChild<QWidget*>("passwordCapsLockSlot");
    auto* icon = suffix->findChild<QWidget*>("password-caps-lock-icon");
    ASSERT_TRUE(slot && icon);
    // The slot keeps its 16 by 18 even while the icon is hidden, which is how the size hint can
    // stay the same once the icon appears.
    EXPECT_EQ(slot->size(), QSize(16, 18));
    EXPECT_FALSE(icon->isVisible());
    const QSize sizeWithoutHint = suffix->sizeHint();

    // The monitor notices the new state at a poll, so the test waits for the icon instead of
    // checking at once.
    probe->state = true;
    ASSERT_TRUE(qv::test::waitUntil([&] { return icon->isVisible(); }));
    EXPECT_EQ(icon->toolTip(), "大写锁定已开启");
    EXPECT_EQ(suffix->sizeHint(), sizeWithoutHint);

    probe->state = false;
    EXPECT_TRUE(qv::test::waitUntil([&] { return !icon->isVisible(); }));
}

TEST_F(PasswordInputSuffixTest, ClosingOneOfTwoFieldsKeepsTheOtherTracking)
{
    auto* first = addPasswordField();
    auto* second = addPasswordField();
    // Each suffix counts as one holder of the monitor and must give back only its own hold when
    // deleted.
    EXPECT_EQ(qv::CapsLockMonitor::instance().holders(), 2);
    probe->state = true;
    ASSERT_TRUE(qv::test::waitUntil([&] { return first->isCapsLockHintShown() && second->isCapsLockHintShown(); }));

    delete first;
    // Only a monitor that still polls can notice this change, so the hint going away proves that
    // deleting first did not stop it for second.
    probe->state = false;
    EXPECT_TRUE(qv::test::waitUntil([&] { return !second->isCapsLockHintShown(); }));
    delete second;
    EXPECT_EQ(qv::CapsLockMonitor::instance().holders(), 0);
}

TEST_F(PasswordInputSuffixTest, TabSkipsTheHintAndTheEye)
{
    auto* password = new QLineEdit(&window);
    layout->addWidget(password);
    auto* eye = new qv::PasswordVisibilityButton();
    layout->addWidget(new qv::PasswordInputSuffix(eye, &window));
    // Qt's default tab order follows creation, so next comes after the suffix and its eye. Tab
    // reaches it directly only if neither of those accepts tab focus.
    auto* next = new QLineEdit(&window);
    layout->addWidget(next);
    // Limited to direct children, so that the caps-lock icon inside the suffix is not forced
    // visible.
    for (auto* child : window.findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        child->show();
    }

    password->setFocus();
    ASSERT_TRUE(password->hasFocus());
    QTest::keyClick(password, Qt::Key_Tab);
    EXPECT_TRUE(next->hasFocus());
    QTest::mouseClick(eye, Qt::LeftButton);
    EXPECT_TRUE(next->hasFocus()) << "a click on the eye leaves the focus where it was";
}

TEST(PasswordVisibilityButton, EyeTogglesTheEchoModeAndItsTooltip)
{
    QLineEdit field;
    qv::PasswordVisibilityButton eye;
    eye.bindTo(&field);
    // A QLineEdit starts with normal echo, so bindTo() itself must have applied the eye's obscured
    // state, before any click.
    EXPECT_EQ(field.echoMode(), QLineEdit::Password);
    EXPECT_EQ(eye.toolTip(), "显示密码");

    QTest::mouseClick(&eye, Qt::LeftButton);
    EXPECT_FALSE(eye.isObscured());
    EXPECT_EQ(field.echoMode(), QLineEdit::Normal);
    EXPECT_EQ(eye.toolTip(), "隐藏密码");

    QTest::mouseClick(&eye, Qt::LeftButton);
    EXPECT_EQ(field.echoMode(), QLineEdit::Password);
    EXPECT_EQ(eye.toolTip(), "显示密码");
}

TEST(PasswordVisibilityButton, UnboundEyeLeavesTheFlagToItsOwner)
{
    qv::PasswordVisibilityButton eye(false);
    int presses = 0;
    QObject::connect(&eye, &QAbstractButton::clicked, [&] { ++presses; });
    QTest::mouseClick(&eye, Qt::LeftButton);
    EXPECT_EQ(presses, 1);
    // The press is reported, but without a bound field the eye does not flip: it keeps the false
    // given to the constructor, and the tooltip stays as well.
    EXPECT_FALSE(eye.isObscured());
    EXPECT_EQ(eye.toolTip(), "隐藏密码");
}

TEST(PasswordVisibilityButton, SizeHasAFloorOfFortyEightAndGrowsOnHover)
{
    struct Case
    {
        double iconSize;
        double side;
        QSize fixedSize;
    };

    // An icon of 18 ends at the floor of 48. For 40 the exact side is 53.2, and the widget is
    // rounded up to 54, not to the nearest 53.
    for (const auto& c : {Case{18, 48, {48, 48}}, Case{40, 53.2, {54, 54}}}) {
        SCOPED_TRACE(c.iconSize);
        EXPECT_NEAR(qv::PasswordVisibilityButton::sideFor(c.iconSize), c.side, 1e-9);
        qv::PasswordVisibilityButton eye(true, c.iconSize);
        EXPECT_EQ(eye.size(), c.fixedSize);
        EXPECT_EQ(eye.focusPolicy(), Qt::NoFocus);
    }

    qv::PasswordVisibilityButton eye(true, 18);
    EXPECT_EQ(eye.currentIconColor(), QColor(0x8F, 0x8F, 0x8F));
    // The hover is played by events sent straight to the button, so the real mouse pointer has no
    // part in it.
    QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
    QApplication::sendEvent(&eye, &enter);
    // Hovering enlarges the icon by a factor of 1.18: 18 × 1.18 = 21.24.
    EXPECT_NEAR(eye.currentIconSize(), 21.24, 1e-9);
    EXPECT_EQ(eye.currentIconColor(), QColor(0x75, 0x75, 0x75));
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(&eye, &leave);
    EXPECT_EQ(eye.currentIconSize(), 18);
}

} // namespace
