/*
 * Checks how AppButton guards its action against repeated presses, how it shows a running, missing
 * or failing action, and which theme colours each variant uses. The fixture supplies the steps in
 * time, the held actions and the collected errors; a test clicks, advances or releases, and then
 * reads the button's state. The last test draws a row of buttons and checkboxes into a picture and
 * checks only that it could be saved.
 */
#include "common/style/app_theme.h"
#include "common/widgets/buttons/app_button.h"
#include "common/widgets/buttons/app_checkbox.h"
#include "common/widgets/buttons/device_button.h"
#include "press_fixture.h"
#include "save_picture.h"
#include "test_support.h"
#include "toolkit/exception.h"

#include <QCoreApplication>
#include <QHBoxLayout>
#include <QPainter>
#include <QPointer>
#include <QStyle>
#include <QTest>

#include <QCoroTimer>

using namespace std::chrono_literals;

namespace {

class AppButtonTest : public qv::test::PressFixture
{
protected:
    // The host owns the button. It is shown after the button is added, so the button becomes
    // visible with it. A null action is allowed and gives a disabled button.
    qv::AppButton* make(qv::TapAction action)
    {
        qv::AppButtonOptions options;
        options.onPressed = std::move(action);
        options.text = QStringLiteral("保存");
        auto* button = new qv::AppButton(std::move(options), host.get());
        button->setObjectName(QStringLiteral("saveButton"));
        button->setGeometry(10, 10, 120, 40);
        host->show();
        return button;
    }

    std::unique_ptr<QWidget> host = std::make_unique<QWidget>();
};

// The lock lasts 600 ms from the accepted press: clicks at 300 and 599 ms are dropped and the one
// at 600 ms counts. The dropped clicks must not extend the lock, or that last click would fail.
TEST_F(AppButtonTest, ShortActionLeavesButtonEnabledButLockedUntilTheLockEnds)
{
    int presses = 0;
    auto* button = make([&] { ++presses; });

    QTest::mouseClick(button, Qt::LeftButton);
    EXPECT_EQ(presses, 1);
    advance(300ms);
    EXPECT_TRUE(button->isEnabled()) << "drawn enabled while only the lock runs";
    QTest::mouseClick(button, Qt::LeftButton);
    EXPECT_EQ(presses, 1);
    advance(299ms);
    button->click(); // keyboard and programmatic clicks go through the same guard
    EXPECT_EQ(presses, 1);
    advance(1ms);
    QTest::mouseClick(button, Qt::LeftButton);
    EXPECT_EQ(presses, 2);
}

TEST_F(AppButtonTest, LongActionDrawsDisabledAndAcceptsRightAfterItCompletes)
{
    auto* button = make(heldAction());

    QTest::mouseClick(button, Qt::LeftButton);
    EXPECT_TRUE(button->isBusy());
    EXPECT_FALSE(button->isEnabled());
    // Two seconds is well past the 600 ms lock, so what blocks the second click is the action that
    // is still running. For the same reason no lock is left once the action ends, and the next
    // press counts at once.
    advance(2s);
    QTest::mouseClick(button, Qt::LeftButton);
    EXPECT_EQ(calls, 1);

    releaseAll();
    ASSERT_TRUE(qv::test::waitUntil([&] { return button->isEnabled(); }));
    QTest::mouseClick(button, Qt::LeftButton);
    EXPECT_EQ(calls, 2);
    // Lets the second action finish too, instead of leaving it held when the test ends.
    releaseAll();
}

TEST_F(AppButtonTest, WithoutActionIsDisabledAndFailingActionReEnables)
{
    auto* button = make(nullptr);
    EXPECT_FALSE(button->isEnabled());
    QTest::mouseClick(button, Qt::LeftButton);
    EXPECT_TRUE(errors.isEmpty());

    button->setOnPressed([]() -> QCoro::Task<> {
        // The sleep makes the coroutine suspend, so the click returns while the action is still
        // running and the disabled state can be seen. The exception is then thrown after the click
        // handler has returned and has to arrive through the collected errors.
        co_await QCoro::sleepFor(1ms);
        throw qv::Exception(QStringLiteral("保存失败"));
    });
    EXPECT_TRUE(button->isEnabled());
    QTest::mouseClick(button, Qt::LeftButton);
    EXPECT_FALSE(button->isEnabled());
    ASSERT_TRUE(qv::test::waitUntil([&] { return !errors.isEmpty(); }));
    // Checked without another wait: by the time the error is reported the button must already be
    // enabled again.
    EXPECT_TRUE(button->isEnabled());
    EXPECT_EQ(errors.texts(), QStringList{QStringLiteral("Exception: 保存失败")});
}

TEST_F(AppButtonTest, ButtonDeletedWhileItsActionRunsIsLeftAlone)
{
    // The action is still held when the button is deleted, so its completion comes after the
    // button is gone and must not touch it.
    QPointer<qv::AppButton> button = make(heldAction());
    QTest::mouseClick(button, Qt::LeftButton);
    delete button.data();
    releaseAll();
    // Runs what the release has queued, so that a late use of the deleted button or a stray error
    // shows up inside this test.
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    EXPECT_TRUE(errors.isEmpty());
    EXPECT_EQ(calls, 1);
}

TEST_F(AppButtonTest, LooksUseTheThemeColours)
{
    const auto& colors = qv::AppTheme::current().colors;

    struct Case
    {
        qv::AppButtonVariant variant;
        QColor background;
        QColor foreground;
    };

    const std::vector<Case> cases = {
        {qv::AppButtonVariant::Text, Qt::transparent, colors.primary},
        {qv::AppButtonVariant::Filled, colors.primary, colors.onPrimary},
        {qv::AppButtonVariant::FilledIcon, colors.primary, colors.onPrimary},
        {qv::AppButtonVariant::Outlined, Qt::transparent, colors.primary},
        {qv::AppButtonVariant::OutlinedIcon, Qt::transparent, colors.primary},
        {qv::AppButtonVariant::Elevated, colors.surface, colors.primary},
    };
    const QIcon icon = QApplication::style()->standardIcon(QStyle::SP_BrowserReload);
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.variant));
        qv::AppButtonOptions options;
        options.variant = c.variant;
        options.onPressed = [] {};
        options.text = QStringLiteral("确定");
        options.icon = icon;
        options.label = QStringLiteral("刷新");
        // The button is not shown: its colours must follow from variant and action alone. Removing
        // the action disables it, which has to change the content colour.
        qv::AppButton button(options);
        EXPECT_EQ(button.backgroundColor(), c.background);
        EXPECT_EQ(button.foregroundColor(), c.foreground);
        button.setOnPressed(nullptr);
        EXPECT_NE(button.foregroundColor(), c.foreground) << "disabled content is greyed";
    }
}

// The six looks, device buttons and checkboxes in one row, written beside the test binary for a
// look by eye.
TEST_F(AppButtonTest, RowOfControlsRendersToPng)
{
    QWidget row;
    row.setAutoFillBackground(true);
    row.setPalette(qv::AppTheme::current().palette());
    auto* layout = new QHBoxLayout(&row);
    layout->setSpacing(12);
    const QIcon icon = QApplication::style()->standardIcon(QStyle::SP_DialogSaveButton);
    const std::vector<std::pair<qv::AppButtonVariant, QString>> looks = {
        {qv::AppButtonVariant::Text, QStringLiteral("文字")},
        {qv::AppButtonVariant::Filled, QStringLiteral("填充")},
        {qv::AppButtonVariant::FilledIcon, QStringLiteral("保存")},
        {qv::AppButtonVariant::Outlined, QStringLiteral("描边")},
        {qv::AppButtonVariant::OutlinedIcon, QStringLiteral("导出")},
        {qv::AppButtonVariant::Elevated, QStringLiteral("浮起")},
    };
    for (const auto& [variant, text] : looks) {
        qv::AppButtonOptions options;
        options.variant = variant;
        options.onPressed = [] {};
        options.text = text;
        options.icon = icon;
        options.label = text;
        // The layout belongs to the row, so adding a widget makes the row its parent and the row
        // deletes it.
        layout->addWidget(new qv::AppButton(options));
    }
    // No action is set, so this one is drawn disabled.
    qv::AppButtonOptions disabled;
    disabled.text = QStringLiteral("不可用");
    layout->addWidget(new qv::AppButton(disabled));

    // One options object is reused for three device buttons, so a setting stays until it is
    // changed: the width of 140 applies to all three, while loading has to be switched off again
    // before the outlined one.
    qv::DeviceButtonOptions device;
    device.onPressed = [] {};
    device.text = QStringLiteral("开始监护");
    device.width = 140;
    layout->addWidget(new qv::DeviceButton(device));
    device.loading = true;
    device.text = QStringLiteral("连接中");
    layout->addWidget(new qv::DeviceButton(device));
    device.loading = false;
    device.backgroundColor = Qt::white;
    device.borderColor = qv::AppTheme::kPrimaryColor;
    device.textColor = qv::AppTheme::kPrimaryColor;
    device.text = QStringLiteral("取消");
    layout->addWidget(new qv::DeviceButton(device));

    for (const bool ticked : {true, false}) {
        qv::AppCheckboxOptions checkbox;
        checkbox.value = ticked;
        checkbox.onChanged = [](bool) {};
        layout->addWidget(new qv::AppCheckbox(checkbox));
    }
    // Without onChanged the box is drawn ticked but disabled.
    qv::AppCheckboxOptions inert;
    inert.value = true;
    layout->addWidget(new qv::AppCheckbox(inert));

    row.show();
    // The window must be on screen before its picture is taken.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&row));
    ASSERT_TRUE(qv::test::savePicture(row, QStringLiteral("app_buttons_row.png")));
}

} // namespace
