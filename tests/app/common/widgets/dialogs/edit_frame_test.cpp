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

using namespace std::chrono_literals;

namespace {

using qv::AppModalDialog;

class ScreenScale
{
public:
    explicit ScreenScale(std::optional<QSizeF> size)
    {
        qv::AppScale::setScreenSize(size);
    }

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
    int confirms = 0;

    struct Case
    {
        const char* name;
        bool withConfirm;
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
        EXPECT_TRUE(button->isEnabled());
        QTest::mouseClick(button, Qt::LeftButton);
        EXPECT_EQ(dialog->isClosed(), c.closes);
        if (!c.closes) {
            dialog->close();
        }
        clock.advance(1s);
    }
    EXPECT_EQ(confirms, 1);
}

TEST_F(EditFrameTest, CardFitsTheWindowAndSharesItsActionRow)
{
    auto* frame = qv::editFrame(form(), QStringLiteral("待审批设备"), 680, 1480);
    qv::showMyCustomDialog(window.get(), frame);
    QCoreApplication::processEvents();
    EXPECT_EQ(frame->size(), QSize(666, 580));
    EXPECT_LE(frame->width(), 1280 - 24);
    EXPECT_EQ(frame->cancelButton()->width(), 120);
    EXPECT_EQ(frame->confirmButton()->width(), 120);
    const int gap = frame->confirmButton()->geometry().left() - frame->cancelButton()->geometry().right() - 1;
    EXPECT_EQ(gap, 10);

    auto* none = qv::editFrame(new QWidget, QStringLiteral("列表"), 680, 1480, {.onConfirm = {}, .showActions = false});
    EXPECT_EQ(none->cancelButton(), nullptr);
    EXPECT_EQ(none->confirmButton(), nullptr);
    delete none;
}

TEST_F(EditFrameTest, EditDialogPicture)
{
    auto* frame = qv::editFrame(form(), QStringLiteral("编辑病区"), 480, 520, {.onConfirm = [] {}});
    qv::showMyCustomDialog(window.get(), frame);
    QCoreApplication::processEvents();
    ASSERT_TRUE(qv::test::savePicture(*window, QStringLiteral("edit_dialog.png")));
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
    qv::EditFrameActionButton button(options, window.get());
    button.show();
    EXPECT_TRUE(button.isSpinnerShown());
    EXPECT_FALSE(button.isEnabled());
    button.click();
    QTest::mouseClick(&button, Qt::LeftButton);
    EXPECT_EQ(calls, 0);

    button.setLoading(false);
    EXPECT_FALSE(button.isSpinnerShown());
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
    clock.advance(599ms);
    QTest::mouseClick(&button, Qt::LeftButton);
    EXPECT_EQ(calls, 1);
    clock.advance(1ms);
    QTest::mouseClick(&button, Qt::LeftButton);
    EXPECT_EQ(calls, 2);
}

TEST_F(ActionButtonTest, DialogButtonWithoutActionIsGreyAndInert)
{
    qv::AppDialogActionButton idle({.label = QStringLiteral("确认"), .action = {}, .primary = true}, window.get());
    idle.show();
    EXPECT_FALSE(idle.isEnabled());
    EXPECT_EQ(idle.currentBackground(), qv::dialog_style::kDisabledBackground);
    EXPECT_EQ(idle.currentTextColor(), qv::dialog_style::kDisabledText);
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
