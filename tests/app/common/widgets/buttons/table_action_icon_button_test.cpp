/*
 * Checks when a table icon button accepts a click and how large it draws its icon. The click test
 * moves the fake clock and holds actions at gates, which separates a refusal for a running action
 * from one for the interval. The icon tests show no widget: they build a temporary button from
 * changed options and read its icon extent.
 */
#include "common/widgets/buttons/table_action_icon_button.h"
#include "press_fixture.h"
#include "test_support.h"

#include <QApplication>
#include <QIcon>
#include <QPixmap>
#include <QStyle>
#include <QTest>

using namespace std::chrono_literals;

namespace {

class TableActionIconButtonTest : public qv::test::PressFixture
{
};

TEST_F(TableActionIconButtonTest, ClicksInsideTheIntervalAreDroppedAndBusyBlocks)
{
    qv::TableActionIconButtonOptions options;
    options.tooltip = QStringLiteral("编辑");
    options.icon = QApplication::style()->standardIcon(QStyle::SP_FileIcon);
    options.size = 40;
    options.onPressed = heldAction();
    qv::TableActionIconButton button(options);
    button.show();
    EXPECT_EQ(button.toolTip(), QStringLiteral("编辑"));
    EXPECT_EQ(button.size(), QSize(40, 40));

    QTest::mouseClick(&button, Qt::LeftButton);
    EXPECT_FALSE(button.isEnabled()) << "drawn disabled while the action runs";
    // Goes past the 600 ms interval on purpose, so the next click can only be refused because the
    // first action is still running.
    advance(700ms);
    QTest::mouseClick(&button, Qt::LeftButton);
    EXPECT_EQ(calls, 1);
    releaseAll();
    ASSERT_TRUE(qv::test::waitUntil([&] { return button.isEnabled(); }));

    QTest::mouseClick(&button, Qt::LeftButton); // 700 ms after the first: acts
    releaseAll();
    ASSERT_TRUE(qv::test::waitUntil([&] { return button.isEnabled(); }));
    // Counted from the second accepted click: 599 ms is refused, and 1 ms more makes 600 and acts.
    // The refused click in between therefore does not restart the interval.
    advance(599ms);
    QTest::mouseClick(&button, Qt::LeftButton);
    EXPECT_EQ(calls, 2);
    advance(1ms);
    QTest::mouseClick(&button, Qt::LeftButton);
    EXPECT_EQ(calls, 3);
    releaseAll();
}

TEST_F(TableActionIconButtonTest, ThemedIconTakesTheScaledSizeWithItsFloor)
{
    qv::TableActionIconButtonOptions options;
    options.icon = QApplication::style()->standardIcon(QStyle::SP_FileIcon);
    options.iconSize = 12;
    // 12 is below the floor and becomes 18, while the 20 tried next is above it and stays.
    EXPECT_EQ(qv::TableActionIconButton(options).iconExtent(), QSize(18, 18));
    options.iconSize = 20;
    EXPECT_EQ(qv::TableActionIconButton(options).iconExtent(), QSize(20, 20));
    EXPECT_FALSE(qv::TableActionIconButton(options).isEnabled()) << "no action: disabled";
}

TEST_F(TableActionIconButtonTest, APictureLargerThanItsButtonIsShrunkToFitIt)
{
    QPixmap large(64, 64);
    large.fill(Qt::blue);
    QPixmap small(20, 20);
    small.fill(Qt::blue);
    qv::TableActionIconButtonOptions options;
    options.themed = false;
    options.size = 48;
    options.icon = QIcon(large);
    // The room is the button less its padding on both sides: 48 - 2 * 8 = 32, and with the 4-pixel
    // margins below 48 - 2 * 4 = 40.
    EXPECT_EQ(qv::TableActionIconButton(options).iconExtent(), QSize(32, 32)) << "inside the 8-pixel padding";
    options.padding = QMargins(4, 4, 4, 4);
    EXPECT_EQ(qv::TableActionIconButton(options).iconExtent(), QSize(40, 40));
    options.icon = QIcon(small);
    EXPECT_EQ(qv::TableActionIconButton(options).iconExtent(), QSize(20, 20)) << "a small picture keeps its size";
}

} // namespace
