#include "common/widgets/buttons/table_action_icon_button.h"
#include "press_fixture.h"
#include "test_support.h"

#include <QApplication>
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
    advance(700ms);
    QTest::mouseClick(&button, Qt::LeftButton);
    EXPECT_EQ(calls, 1);
    releaseAll();
    ASSERT_TRUE(qv::test::waitUntil([&] { return button.isEnabled(); }));

    QTest::mouseClick(&button, Qt::LeftButton); // 700 ms after the first: acts
    releaseAll();
    ASSERT_TRUE(qv::test::waitUntil([&] { return button.isEnabled(); }));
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
    EXPECT_EQ(qv::TableActionIconButton(options).iconExtent(), QSize(18, 18));
    options.iconSize = 20;
    EXPECT_EQ(qv::TableActionIconButton(options).iconExtent(), QSize(20, 20));
    EXPECT_FALSE(qv::TableActionIconButton(options).isEnabled()) << "no action: disabled";
}

TEST_F(TableActionIconButtonTest, PictureShrinksToFitItsSquareButNeverGrows)
{
    const auto pictureOf = [](int side) {
        QPixmap pixmap(side, side);
        pixmap.fill(Qt::blue);
        return QIcon(pixmap);
    };
    qv::TableActionIconButtonOptions options;
    options.themed = false;
    options.size = 48;
    options.icon = pictureOf(64);
    qv::TableActionIconButton large(options);
    const QSize room = QRect(QPoint(), large.size()).marginsRemoved(options.padding).size();
    EXPECT_EQ(large.iconExtent(), room) << "a 64 px picture fits inside the padded square";

    options.icon = pictureOf(16);
    EXPECT_EQ(qv::TableActionIconButton(options).iconExtent(), QSize(16, 16));
    options.size.reset();
    options.icon = pictureOf(64);
    EXPECT_EQ(qv::TableActionIconButton(options).iconExtent(), QSize(64, 64)) << "no square: its own size";
}

} // namespace
