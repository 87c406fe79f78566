/*
 * Checks the editor card on three levels: the pure size arithmetic, the behaviour of its buttons
 * in a shown dialog, and the pixels it paints. The size tests set the process-wide screen scale
 * for one case at a time, while the others take a 1280 by 720 window and a fake clock from the
 * fixture. The picture test grabs the window and compares chosen points with colours computed from
 * the style constants. The button tests step the fake clock to get past the press lock without
 * waiting.
 */
#include "common/widgets/buttons/table_action_icon_button.h"
#include "common/widgets/dialogs/app_dialog_frame.h"
#include "common/widgets/dialogs/app_dialogs.h"
#include "common/widgets/dialogs/app_modal_dialog.h"
#include "common/widgets/dialogs/dialog_style.h"
#include "common/widgets/dialogs/edit_frame.h"
#include "common/widgets/dialogs/edit_frame_action_button.h"
#include "dialog_fixture.h"
#include "save_picture.h"
#include "test_support.h"

#include <QFormLayout>
#include <QLineEdit>
#include <QTest>

#include <cstdlib>

using namespace std::chrono_literals;

namespace {

using qv::AppModalDialog;

// Sets the screen scale for one scope, so a case that ends early still leaves none behind for the
// next. An empty size means no scaling.
class ScreenScale
{
public:
    explicit ScreenScale(std::optional<QSizeF> size)
    {
        qv::AppScale::setScreenSize(size);
    }

    // Goes back to "no screen size" and not to the previous value, so nesting two of these, or
    // using one inside the window fixture, would lose the outer setting.
    ~ScreenScale()
    {
        qv::AppScale::setScreenSize(std::nullopt);
    }
};

TEST(EditFrameSizing, KeepsTheNominalSizeWhileTheScreenHasRoom)
{
    struct Case
    {
        const char* name;
        QSizeF window; // also the scaler's window
        double width;
        double height;
        qv::EditFrameSize size;
    };

    // The kept minimum applies only to cards larger than it: at factor 0.45 the 520 by 360 editor
    // would shrink to 234 by 162, but it stays as it is because it is already below 640 by 580.
    // The room on the screen comes last and can cut further: 400 − 24 leaves a height of 376, and
    // 20 − 24 is negative and ends at 0.
    const std::vector<Case> cases = {
        {"design screen keeps the nominal size", {2560, 1600}, 520, 480, {520, 480}},
        {"design screen, wide list card", {2560, 1600}, 1480, 680, {1480, 680}},
        // Balanced factor min(1280/2560, 720/1600) = 0.45: 1480 scales to 666, above the kept 640;
        // 680 keeps 580.
        {"small screen, wide list card", {1280, 720}, 1480, 680, {666, 580}},
        {"small screen, editor keeps its nominal size", {1280, 720}, 520, 360, {520, 360}},
        // Only 600 − 24 by 400 − 24 is left; the floor of 24 for the margin holds.
        {"screen smaller than the card", {600, 400}, 520, 480, {520, 376}},
        {"tiny screen", {20, 20}, 520, 480, {0, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScreenScale scale(c.window);
        EXPECT_EQ(qv::editFrameSize(c.width, c.height, c.window), c.size);
    }
}

TEST(EditFrameSizing, SharesTheActionRowBetweenTwoButtons)
{
    struct Case
    {
        const char* name;
        std::optional<QSizeF> window;
        double rowWidth;
        qv::EditFrameActionRow row;
    };

    // A button gets half of the row less the gap, capped at its nominal width: (1000 − 22) / 2 =
    // 489 is cut to 260, and (400 − 22) / 2 = 189 stays. A row of 10 cannot hold the gap of 22, so
    // the gap is dropped and each button gets 5. On the small screen 260 × 0.4375 = 113.75 is
    // raised to 120, and 22 × 0.4375 = 9.625 to 10.
    const std::vector<Case> cases = {
        {"wide row: buttons at 260", std::nullopt, 1000, {260, 22}},
        {"narrow row: halves of row minus gap", std::nullopt, 400, {189, 22}},
        {"row narrower than the gap: no gap", std::nullopt, 10, {5, 0}},
        {"no row", std::nullopt, 0, {0, 0}},
        // Factor 0.4375: the gap keeps its floor of 10 and the button its floor of 120.
        {"small screen floors", QSizeF(1280, 720), 1000, {120, 10}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScreenScale scale(c.window);
        EXPECT_EQ(qv::editFrameActionRow(c.rowWidth), c.row);
    }
}

class EditFrameTest : public qv::test::WindowFixture
{
protected:
    // Makes a new three-row form each time. It has no parent yet; the caller hands it to a frame,
    // which takes it in as its body.
    QWidget* form()
    {
        auto* fields = new QWidget;
        auto* layout = new QFormLayout(fields);
        for (const char* label : {"病区名称", "病区编号", "备注"}) {
            auto* input = new QLineEdit;
            input->setPlaceholderText(QStringLiteral("请输入") + QString::fromUtf8(label));
            layout->addRow(QString::fromUtf8(label), input);
        }
        return new qv::EditFrameFormBody(fields);
    }
};

TEST_F(EditFrameTest, CancelAndCloseCloseTheDialogButConfirmNeverDoes)
{
    // Shared by all cases. One case sets a handler and presses confirm once, so the total at the
    // end has to be 1.
    int confirms = 0;

    struct Case
    {
        const char* name;
        bool withConfirm;
        // A function and not a pointer, because the frame whose button is meant is created later,
        // inside the loop.
        std::function<QWidget*(qv::EditFrame*)> button;
        bool closes;
    };

    const std::vector<Case> cases = {
        {"confirm without onConfirm", false, [](qv::EditFrame* f) { return f->confirmButton(); }, false},
        {"confirm with onConfirm", true, [](qv::EditFrame* f) { return f->confirmButton(); }, false},
        {"cancel", false, [](qv::EditFrame* f) { return f->cancelButton(); }, true},
        {"close icon", false, [](qv::EditFrame* f) { return f->closeButton(); }, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        qv::EditFrameOptions options;
        if (c.withConfirm) {
            options.onConfirm = [&confirms] { ++confirms; };
        }
        auto* frame = qv::editFrame(form(), QStringLiteral("编辑病区"), 480, 520, options);
        AppModalDialog* dialog = qv::showMyCustomDialog(window.get(), frame);
        QWidget* button = c.button(frame);
        // Confirm stays enabled even without a handler; pressing it then simply does nothing.
        EXPECT_TRUE(button->isEnabled());
        QTest::mouseClick(button, Qt::LeftButton);
        EXPECT_EQ(dialog->isClosed(), c.closes);
        if (!c.closes) {
            // Confirm leaves the dialog open, so it is closed here to keep it from lying under the
            // dialog of the next case.
            dialog->close();
        }
        clock.advance(1s);
    }
    EXPECT_EQ(confirms, 1);
}

TEST_F(EditFrameTest, CardFitsTheWindowAndSharesItsActionRow)
{
    // The height comes before the width here, the reverse of editFrameSize: this card is 1480 wide
    // and 680 high, and on this screen it becomes 666 by 580.
    auto* frame = qv::editFrame(form(), QStringLiteral("待审批设备"), 680, 1480);
    qv::showMyCustomDialog(window.get(), frame);
    // Lets pending layout events run, so the sizes and positions read below are final.
    QCoreApplication::processEvents();
    EXPECT_EQ(frame->size(), QSize(666, 580));
    EXPECT_LE(frame->width(), 1280 - 24);
    EXPECT_EQ(frame->cancelButton()->width(), 120);
    EXPECT_EQ(frame->confirmButton()->width(), 120);
    // QRect::right() is the last pixel inside the rectangle, hence the extra 1: with the left
    // button at 0 to 119 and the right one starting at 130, 130 − 119 − 1 = 10.
    const int gap = frame->confirmButton()->geometry().left() - frame->cancelButton()->geometry().right() - 1;
    EXPECT_EQ(gap, 10);

    // This frame is not put into a dialog, so nothing owns it and the test deletes it itself.
    auto* none = qv::editFrame(new QWidget, QStringLiteral("列表"), 680, 1480, {.onConfirm = {}, .showActions = false});
    EXPECT_EQ(none->cancelButton(), nullptr);
    EXPECT_EQ(none->confirmButton(), nullptr);
    delete none;
}

// Channels may differ by the rounding of blending and antialiasing, nothing more.
::testing::AssertionResult looksLike(const QImage& picture, QPoint at, const QColor& expected)
{
    const QColor actual = picture.pixelColor(at);
    constexpr int tolerance = 3;
    // Compares the three colour channels and leaves alpha out. The expected colours here are
    // opaque, so a translucent one has to be blended with over() first.
    if (std::abs(actual.red() - expected.red()) <= tolerance && std::abs(actual.green() - expected.green()) <= tolerance
        && std::abs(actual.blue() - expected.blue()) <= tolerance) {
        return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure() << "pixel (" << at.x() << ", " << at.y() << ") is "
                                         << actual.name().toStdString() << ", expected "
                                         << expected.name().toStdString();
}

// The opaque colour seen when a translucent one is painted on an opaque one, channel by channel: 0
// at alpha 0.5 over 238 gives 119.
QColor over(const QColor& top, const QColor& below)
{
    const double alpha = top.alphaF();
    const auto mix = [alpha](int a, int b) { return qRound(a * alpha + b * (1 - alpha)); };
    return {mix(top.red(), below.red()), mix(top.green(), below.green()), mix(top.blue(), below.blue())};
}

// The colour at a share of the way through a linear gradient, 0 being the start and 1 the end:
// from 100 to 200 at 0.25 gives 125.
QColor between(const QColor& from, const QColor& to, double share)
{
    const auto mix = [share](int a, int b) { return qRound(a + (b - a) * share); };
    return {mix(from.red(), to.red()), mix(from.green(), to.green()), mix(from.blue(), to.blue())};
}

TEST_F(EditFrameTest, EditDialogPicture)
{
    auto* frame = qv::editFrame(form(), QStringLiteral("编辑病区"), 480, 520, {.onConfirm = [] {}});
    qv::showMyCustomDialog(window.get(), frame);
    QCoreApplication::processEvents();
    ASSERT_TRUE(qv::test::savePicture(*window, QStringLiteral("edit_dialog.png")));
    // Widget positions are used directly as pixel positions in this image, which holds as long as
    // the device pixel ratio is 1.
    const QImage picture = window->grab().toImage();
    const auto inWindow = [this](const QWidget* widget, QPoint at) { return widget->mapTo(window.get(), at); };

    // Outside the card the scrim darkens the window.
    const QColor scrim = over(qv::dialog_style::kBarrier, kWindowBackground);
    // Two opposite corners are probed, well away from the centred card, so a scrim that covers
    // only part of the window is noticed.
    EXPECT_TRUE(looksLike(picture, QPoint(4, 4), scrim));
    EXPECT_TRUE(looksLike(picture, QPoint(window->width() - 5, window->height() - 5), scrim));

    // The card is white everywhere its children leave it bare: its margin, the free end of the title
    // row, and the action row around and between the buttons. A style sheet of a parent that reached
    // the card's children would lay a light band over the action row.
    const QWidget* title = frame->findChild<QWidget*>(QStringLiteral("editFrameTitleLabel"));
    ASSERT_NE(title, nullptr);
    const QWidget* cancel = frame->cancelButton();
    const QWidget* confirm = frame->confirmButton();
    // Half the height of the buttons, so probes beside and inside them keep clear of rounded
    // corners and borders.
    const int buttonsMiddle = cancel->height() / 2;
    // The offsets have to stay in bare areas: the gap between the buttons is 10 pixels on this
    // screen, so 4 pixels past the cancel button is still inside it. A larger offset could land on
    // the confirm button.
    const std::vector<std::pair<const char*, QPoint>> white = {
        {"card margin", inWindow(frame, QPoint(6, frame->height() / 2))},
        {"end of the title row", inWindow(title, QPoint(title->width() - 3, title->height() / 2))},
        {"action row before the cancel button", inWindow(cancel, QPoint(-6, buttonsMiddle))},
        {"gap between the buttons", inWindow(cancel, QPoint(cancel->width() + 4, buttonsMiddle))},
        {"action row after the confirm button", inWindow(confirm, QPoint(confirm->width() + 5, buttonsMiddle))},
    };
    for (const auto& [name, at] : white) {
        SCOPED_TRACE(name);
        EXPECT_TRUE(looksLike(picture, at, Qt::white));
    }

    // The buttons' own fills, probed beside their labels: the accent gradient running left to right in
    // the confirm button, the secondary grey in the cancel button.
    for (const double share : {0.1, 0.9}) {
        SCOPED_TRACE(share);
        const int x = qRound(confirm->width() * share);
        // A pixel shows the gradient at its centre, hence the half: in a button 120 wide a share
        // of 0.1 gives x = 12, and the expected colour lies 12.5 / 120 of the way along.
        const QColor expected =
            between(qv::dialog_style::kAccentStart, qv::dialog_style::kAccentEnd, (x + 0.5) / confirm->width());
        EXPECT_TRUE(looksLike(picture, inWindow(confirm, QPoint(x, buttonsMiddle)), expected));
    }
    EXPECT_TRUE(looksLike(picture,
                          inWindow(cancel, QPoint(cancel->width() / 10, buttonsMiddle)),
                          qv::dialog_style::kSecondaryBackground));

    // The title is drawn: its line holds pixels of the title colour.
    const QRect titleArea(inWindow(title, QPoint(0, 0)), title->size());
    // Counts the pixels near the title colour instead of matching glyphs, so the check does not
    // depend on the exact shape of the font. Antialiased edges outside the tolerance are not
    // counted.
    int titlePixels = 0;
    // QRect's bottom() and right() are the last row and column inside the rectangle, so both loops
    // include them.
    for (int y = titleArea.top(); y <= titleArea.bottom(); ++y) {
        for (int x = titleArea.left(); x <= titleArea.right(); ++x) {
            titlePixels += looksLike(picture, QPoint(x, y), qv::dialog_style::kTitleText) ? 1 : 0;
        }
    }
    EXPECT_GT(titlePixels, 30);
}

class ActionButtonTest : public qv::test::WindowFixture
{
};

TEST_F(ActionButtonTest, LoadingShowsTheSpinnerAndRefusesPresses)
{
    int calls = 0;
    qv::EditFrameActionButtonOptions options;
    options.label = QStringLiteral("确认");
    options.action = [&calls] { ++calls; };
    options.loading = true;
    // A local with the window as parent: it is destroyed at the end of the test, before the
    // fixture's window, and takes itself off the window's child list, so it is not deleted twice.
    qv::EditFrameActionButton button(options, window.get());
    button.show();
    EXPECT_TRUE(button.isSpinnerShown());
    EXPECT_FALSE(button.isEnabled());
    // Tries both ways in, the programmatic click and the mouse, as loading has to block them
    // alike.
    button.click();
    QTest::mouseClick(&button, Qt::LeftButton);
    EXPECT_EQ(calls, 0);

    button.setLoading(false);
    EXPECT_FALSE(button.isSpinnerShown());
    // Counts without moving the clock, so the presses refused during loading must not have started
    // the press lock.
    QTest::mouseClick(&button, Qt::LeftButton);
    EXPECT_EQ(calls, 1);
}

TEST_F(ActionButtonTest, LockRefusesASecondPressWithin600Ms)
{
    int calls = 0;
    qv::EditFrameActionButtonOptions options;
    options.label = QStringLiteral("确认");
    options.action = [&calls] { ++calls; };
    qv::EditFrameActionButton button(options, window.get());
    button.show();
    QTest::mouseClick(&button, Qt::LeftButton);
    // 599 ms after the first press is still locked, and exactly 600 ms is free again. The refused
    // press in between must not restart the lock, or the third one, 1 ms later, would be refused
    // too.
    clock.advance(599ms);
    QTest::mouseClick(&button, Qt::LeftButton);
    EXPECT_EQ(calls, 1);
    clock.advance(1ms);
    QTest::mouseClick(&button, Qt::LeftButton);
    EXPECT_EQ(calls, 2);
}

TEST_F(ActionButtonTest, DialogButtonWithoutActionIsGreyAndInert)
{
    // Marked primary but without an action: the missing action wins, so the button is disabled and
    // shows the disabled colours instead of the primary ones.
    qv::AppDialogActionButton idle({.label = QStringLiteral("确认"), .action = {}, .primary = true}, window.get());
    idle.show();
    EXPECT_FALSE(idle.isEnabled());
    EXPECT_EQ(idle.currentBackground(), qv::dialog_style::kDisabledBackground);
    EXPECT_EQ(idle.currentTextColor(), qv::dialog_style::kDisabledText);
    // A press on the button with no action has to pass without effect; the check of the error list
    // at the end covers it too.
    QTest::mouseClick(&idle, Qt::LeftButton);

    qv::AppDialogActionButton primary({.label = QStringLiteral("确认"), .action = [] {}, .primary = true},
                                      window.get());
    qv::AppDialogActionButton secondary({.label = QStringLiteral("取消"), .action = [] {}, .primary = false},
                                        window.get());
    EXPECT_TRUE(primary.isEnabled());
    EXPECT_EQ(primary.currentTextColor(), qv::dialog_style::kPrimaryText);
    EXPECT_EQ(secondary.currentBackground(), qv::dialog_style::kSecondaryBackground);
    EXPECT_TRUE(errors.isEmpty());
}

} // namespace
