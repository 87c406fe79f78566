/*
 * Covers search fields that submit on Return or Enter, and a tap-only field that displays a value
 * and reports taps. Where submits matter, the callback appends to the fixture's list, which lets a
 * test tell a submit from a mere change of text. The fixture resets the scale and activates its
 * window before each test, because focus and typed keys depend on an active window.
 */
#include "common/utils/app_scale.h"
#include "common/widgets/buttons/debounced_ink_well.h"
#include "common/widgets/inputs/input_search_field.h"
#include "common/widgets/inputs/tap_search_field.h"
#include "test_support.h"

#include <QApplication>
#include <QClipboard>
#include <QTest>

#include <gtest/gtest.h>

#include <vector>

namespace {

class InputSearchFieldTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        qv::AppScale::setScreenSize(std::nullopt); // sizes in design pixels
        window.resize(800, 200);
        window.show();
        window.activateWindow();
        // A fatal failure in SetUp() keeps the test body from running, so no test types into an
        // inactive window.
        ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    }

    QWidget window;
    std::vector<QString> submitted;
};

TEST_F(InputSearchFieldTest, ClearButtonFollowsTheTextAndClearingDoesNotSubmit)
{
    auto* search = qv::buildInputSearchField(
        [this](const QString& text) { submitted.push_back(text); }, "病人编号", 500, {}, &window);
    search->show();
    auto* clear = search->clearButton();
    // The hint is made from the label: 输入 is put in front of 病人编号.
    EXPECT_EQ(search->lineEdit()->hintText(), "输入病人编号");
    EXPECT_FALSE(clear->isVisible());

    search->lineEdit()->setFocus();
    QTest::keyClicks(search->lineEdit(), "P");
    EXPECT_TRUE(clear->isVisible());
    // Deleting the only character empties the field, so the button must follow the text itself and
    // not just a click on it.
    QTest::keyClick(search->lineEdit(), Qt::Key_Backspace);
    EXPECT_FALSE(clear->isVisible());

    QTest::keyClicks(search->lineEdit(), "P-01");
    QTest::mouseClick(clear, Qt::LeftButton);
    EXPECT_EQ(search->lineEdit()->text(), "");
    EXPECT_FALSE(clear->isVisible());
    EXPECT_TRUE(submitted.empty());

    // Return hands over the text even when it is empty. The one entry expected below also shows
    // that the typing and clearing before it added none.
    QTest::keyClick(search->lineEdit(), Qt::Key_Return); // an empty search lists everything
    EXPECT_EQ(submitted, std::vector<QString>{""});
}

TEST_F(InputSearchFieldTest, SearchTextIsHeldToTwentyCharacters)
{
    auto* search = qv::buildInputSearchField({}, "姓名", 500, {}, &window);
    search->lineEdit()->setFocus();
    // Of 25 typed characters the last five must be refused. No Return follows, so the empty
    // callback passed above is not needed.
    QTest::keyClicks(search->lineEdit(), QString("x").repeated(25));
    EXPECT_EQ(search->lineEdit()->text().size(), 20);
}

TEST_F(InputSearchFieldTest, BirthdaySearchRewritesAPastedDate)
{
    auto* search = qv::buildDateInputSearchField([this](const QString& text) { submitted.push_back(text); }, &window);
    search->show();
    search->lineEdit()->setFocus();
    QGuiApplication::clipboard()->setText("1990/03/05");
    QTest::keyClick(search->lineEdit(), Qt::Key_V, Qt::ControlModifier);
    // The slashes are already rewritten in the field on paste, so the submit below hands over the
    // dashed form.
    EXPECT_EQ(search->lineEdit()->text(), "1990-03-05");
    EXPECT_EQ(search->lineEdit()->hintText(), "yyyy-MM-dd");
    // Key_Enter is the keypad key, Key_Return in the first test the main one; both must submit.
    QTest::keyClick(search->lineEdit(), Qt::Key_Enter);
    EXPECT_EQ(submitted, std::vector<QString>{"1990-03-05"});
}

TEST_F(InputSearchFieldTest, TapSearchFieldShowsTheHintForABlankValueAndThrottlesTaps)
{
    int taps = 0;
    int iconTaps = 0;
    qv::TapSearchFieldOptions options;
    options.hint = "开始日期";
    // Three spaces are not an empty string, so the hint shows up only if blank text counts as no
    // value.
    options.value = "   ";
    options.label = "日期";
    options.onTap = [&] { ++taps; };
    options.onIconTap = [&] { ++iconTaps; };
    options.icon = new QWidget();
    options.icon->setFixedSize(24, 24);
    // options is moved from here; later changes go through the field, as with setValue() below.
    auto* field = qv::buildTapSearchField(std::move(options), &window);
    field->show();
    EXPECT_EQ(field->surface()->shownText(), "开始日期");
    field->setValue("2026-12-01");
    EXPECT_EQ(field->surface()->shownText(), "2026-12-01");

    // The clicks follow each other without a pause, so the throttle lets only the first one
    // through.
    for (int i = 0; i < 3; ++i) {
        QTest::mouseClick(field->surfaceTap(), Qt::LeftButton);
    }
    // This click comes right after the throttled ones and still counts, so the icon must not share
    // the surface's throttle.
    QTest::mouseClick(field->iconTap(), Qt::LeftButton);
    EXPECT_EQ(taps, 1);
    EXPECT_EQ(iconTaps, 1);
}

} // namespace
