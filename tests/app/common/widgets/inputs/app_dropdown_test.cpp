/*
 * Drives a drop-down through its life: what the closed view shows, how the menu opens, and how a
 * choice or a cancel ends it. Each test builds drop-downs inside the fixture's window and acts on
 * them with simulated mouse and key events or with openMenu(). Choices come back through the
 * callback into `changes`, so a test can tell a reported choice from a menu that merely closed.
 * The window must be active before a test starts, because the focus checks depend on it.
 */
#include "common/utils/app_scale.h"
#include "common/widgets/buttons/debounced_ink_well.h"
#include "common/widgets/elided_label.h"
#include "common/widgets/inputs/app_dropdown.h"
#include "test_support.h"

#include <QTest>
#include <QWindow>

#include <gtest/gtest.h>

#include <vector>

namespace {

// A drop-down of three wards and an entry without a value, in an active window with a field
// beside it to take the focus.
class AppDropdownTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The scale is shared state, so it is reset before the sizes below are used; the tests
        // compare widths, heights and positions as plain numbers.
        qv::AppScale::setScreenSize(std::nullopt); // sizes in design pixels
        window.resize(800, 600);
        window.show();
        window.activateWindow();
        // A fatal failure in SetUp keeps the test body from running, so no focus check runs in an
        // inactive window.
        ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    }

    qv::AppDropdown*
    build(QVariant value, qv::DropdownOptions options = {}, std::vector<qv::DropdownItem> items = wards())
    {
        // The window is the parent and owns the drop-down. A test that builds several gets them
        // stacked at the same place, and none is deleted before the window goes.
        auto* dropdown = qv::buildDropdown(
            std::move(items),
            "请选择病区",
            [this](const QVariant& v) { changes.push_back(v); },
            value,
            options,
            &window);
        dropdown->setGeometry(20, 20, 300, 60);
        // A child added to a window that is already visible stays hidden until it is shown.
        dropdown->show();
        return dropdown;
    }

    // Static so that it can serve as the default argument of build(). Rows count from 0 and the
    // entry without a value comes first, so for rows 1 to 3 the value equals the row number.
    static std::vector<qv::DropdownItem> wards()
    {
        return {
            qv::buildDropdownTextItem("全部病区", QVariant()),
            qv::buildDropdownTextItem("心内科", 1),
            qv::buildDropdownTextItem("呼吸科", 2),
            qv::buildDropdownTextItem("神经内科", 3),
        };
    }

    // The hint label is looked for first, as its presence means that no item is shown. With
    // neither label found the result is a null string, which matches none of the expected texts.
    static QString shownText(qv::AppDropdown* dropdown)
    {
        if (auto* hint = dropdown->findChild<qv::ElidedLabel*>("appDropdownHint")) {
            return hint->text();
        }
        auto* value = dropdown->findChild<qv::ElidedLabel*>("dropdownItemText");
        return value ? value->text() : QString();
    }

    // Sends the click straight to the widget, at its centre in its own coordinates.
    static void tap(QWidget* widget)
    {
        QTest::mouseClick(widget, Qt::LeftButton, {}, widget->rect().center());
    }

    QWidget window;
    std::vector<QVariant> changes;
};

TEST_F(AppDropdownTest, ShowsTheCurrentItemOrTheHint)
{
    EXPECT_EQ(shownText(build(2)), "呼吸科");
    // No item has the value 99, so the hint appears just as it does without a value.
    EXPECT_EQ(shownText(build(99)), "请选择病区");
    EXPECT_EQ(shownText(build(QVariant())), "请选择病区"); // the entry without a value never matches
}

TEST_F(AppDropdownTest, TapOpensTheMenuAndAChoiceIsShownAndReported)
{
    auto* dropdown = build(1);
    tap(dropdown->tapSurface());
    ASSERT_TRUE(dropdown->isMenuOpen());
    auto* menu = dropdown->menu();
    EXPECT_EQ(menu->rowCount(), 4);
    EXPECT_EQ(menu->highlightedRow(), 1);
    EXPECT_EQ(menu->mapTo(&window, QPoint()), QPoint(20, 20)); // anchored at the closed view
    EXPECT_TRUE(menu->hasFocus());

    tap(menu->row(3));
    EXPECT_FALSE(dropdown->isMenuOpen());
    // A fatal check, because changes[0] must not be read when nothing was reported.
    ASSERT_EQ(changes.size(), 1u);
    EXPECT_EQ(changes[0], QVariant(3));
    EXPECT_EQ(dropdown->value(), QVariant(3));
    EXPECT_EQ(shownText(dropdown), "神经内科");
}

TEST_F(AppDropdownTest, KeyboardOpensMovesChoosesAndCancels)
{
    auto* dropdown = build(1);
    dropdown->setFocus();

    // The value 1 puts the highlight on row 1, so one Down reaches row 2 and Return reports the
    // value 2.
    QTest::keyClick(dropdown, Qt::Key_Space);
    ASSERT_TRUE(dropdown->isMenuOpen());
    QTest::keyClick(dropdown->menu(), Qt::Key_Down);
    QTest::keyClick(dropdown->menu(), Qt::Key_Return);
    ASSERT_EQ(changes.size(), 1u);
    EXPECT_EQ(changes[0], QVariant(2));
    EXPECT_TRUE(dropdown->hasFocus()) << "the focus comes back to the drop-down";

    // Alt+Down is the second way to open by key, after Space. End moves the highlight to the last
    // row, but Escape drops it: the count of changes is still 1 at the end of the test.
    QTest::keyClick(dropdown, Qt::Key_Down, Qt::AltModifier);
    ASSERT_TRUE(dropdown->isMenuOpen());
    QTest::keyClick(dropdown->menu(), Qt::Key_End);
    EXPECT_EQ(dropdown->menu()->highlightedRow(), 3);
    QTest::keyClick(dropdown->menu(), Qt::Key_Escape);
    EXPECT_FALSE(dropdown->isMenuOpen());

    // The entry without a value closes the menu and reports nothing.
    QTest::keyClick(dropdown, Qt::Key_Return);
    ASSERT_TRUE(dropdown->isMenuOpen());
    QTest::keyClick(dropdown->menu(), Qt::Key_Home);
    QTest::keyClick(dropdown->menu(), Qt::Key_Return);
    EXPECT_FALSE(dropdown->isMenuOpen());
    EXPECT_EQ(changes.size(), 1u);
    EXPECT_EQ(shownText(dropdown), "呼吸科");
}

TEST_F(AppDropdownTest, PressOutsideClosesWithoutAChoiceAndPressOnTheDropdownDoesNotReopen)
{
    auto* dropdown = build(1);
    dropdown->openMenu();
    ASSERT_TRUE(dropdown->isMenuOpen());
    // The drop-down ends at x 320 and y 80, so 700, 500 is inside the 800 by 600 window and well
    // clear of it.
    QTest::mouseClick(&window, Qt::LeftButton, {}, QPoint(700, 500));
    EXPECT_FALSE(dropdown->isMenuOpen());

    dropdown->openMenu();
    // One click meets an open menu and must only close it. If the same click also counted as a tap
    // on the closed view, the menu would be open again here.
    tap(dropdown->tapSurface());
    EXPECT_FALSE(dropdown->isMenuOpen());
    EXPECT_TRUE(changes.empty());
}

TEST_F(AppDropdownTest, PressesReachingTheWindowFirstChooseAndCloseAsDirectOnes)
{
    // As on a real screen: the platform hands each press to the window, which passes it on to the
    // widget under the pointer.
    auto* dropdown = build(1);
    // The native window exists because SetUp has shown the widget; before that windowHandle() may
    // be null.
    QWindow* screen = window.windowHandle();
    ASSERT_NE(screen, nullptr);
    dropdown->openMenu();
    ASSERT_TRUE(dropdown->isMenuOpen());
    QWidget* row = dropdown->menu()->row(2);
    // A click on the QWindow takes window coordinates, so the centre of the row is mapped from the
    // row to the window first.
    QTest::mouseClick(screen, Qt::LeftButton, {}, row->mapTo(&window, row->rect().center()));
    EXPECT_FALSE(dropdown->isMenuOpen());
    ASSERT_EQ(changes.size(), 1u);
    EXPECT_EQ(changes[0], QVariant(2));
    EXPECT_EQ(shownText(dropdown), "呼吸科");

    dropdown->openMenu();
    QTest::mouseClick(screen, Qt::LeftButton, {}, QPoint(700, 500));
    EXPECT_FALSE(dropdown->isMenuOpen());
    EXPECT_EQ(changes.size(), 1u);
}

TEST_F(AppDropdownTest, DisabledOrEmptyDropdownDoesNotOpen)
{
    qv::DropdownOptions disabled;
    disabled.isEnable = false;
    auto* off = build(1, disabled);
    // All three ways in are tried: a tap, a key, and the direct call to openMenu().
    tap(off->tapSurface());
    off->setFocus();
    QTest::keyClick(off, Qt::Key_Space);
    off->openMenu();
    EXPECT_FALSE(off->isMenuOpen());
    EXPECT_EQ(off->palette().color(QPalette::WindowText).alphaF(), qv::inputLook::blackAt(0.38).alphaF());

    auto* empty = build(QVariant(), {}, {});
    tap(empty->tapSurface());
    EXPECT_FALSE(empty->isMenuOpen());
    EXPECT_EQ(shownText(empty), "请选择病区");
}

TEST_F(AppDropdownTest, MenuIsAtLeastAsWideAsTheViewAndNarrowOnesAtMostTwiceIt)
{
    struct Case
    {
        const char* name;
        double view;
        double overlay;
        double expected;
    };

    // The expected widths fit the larger of the view and the smaller of twice the view and the
    // overlay less 32. For 300 and 500 that is 468, as 600 is too wide; for 300 and 250 only 218
    // would be left, so the view's own 300 wins.
    const std::vector<Case> cases = {
        {"wide window", 100, 1000, 200},
        {"window narrower than twice the view", 300, 500, 468},
        {"window narrower than the view", 300, 250, 300},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_DOUBLE_EQ(qv::AppDropdown::menuMaxWidth(c.view, c.overlay), c.expected);
    }

    auto* narrow = build(1, {}, {qv::buildDropdownTextItem(QString("很长的病区名称").repeated(8), 1)});
    // Narrowed before opening, replacing the 300 that build() sets. The text of 56 characters asks
    // for more than the limit, so the menu ends at twice 100.
    narrow->setGeometry(20, 20, 100, 60);
    narrow->openMenu();
    ASSERT_TRUE(narrow->isMenuOpen());
    EXPECT_EQ(narrow->menu()->width(), 200);
}

TEST_F(AppDropdownTest, LongMenuIsHeldToItsMaximumHeightAndScrollsToTheCurrentRow)
{
    std::vector<qv::DropdownItem> beds;
    for (int bed = 1; bed <= 30; ++bed) {
        beds.push_back(qv::buildDropdownTextItem(QString("%1 床").arg(bed), bed));
    }
    qv::DropdownOptions options;
    options.menuMaxHeight = 250;
    // Beds count from 1 and rows from 0, so the value 28 sits on row 27, far below what 250 pixels
    // can show from the top.
    auto* dropdown = build(28, options, std::move(beds));
    dropdown->openMenu();
    ASSERT_TRUE(dropdown->isMenuOpen());
    auto* menu = dropdown->menu();
    EXPECT_EQ(menu->height(), 250);
    QWidget* current = menu->row(27);
    // visibleRegion() is empty for a row scrolled out of sight, so a height above zero means at
    // least part of it shows.
    EXPECT_TRUE(current->visibleRegion().boundingRect().height() > 0) << "the current row is scrolled into view";
}

} // namespace
