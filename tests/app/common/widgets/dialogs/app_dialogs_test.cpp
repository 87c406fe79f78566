/*
 * Drives the modal dialog helpers in a real shown window with synthetic mouse and key events and
 * checks what they answer. Helpers that return a coroutine task are started without being awaited,
 * so a test can act on the open dialog and then run the event loop until the result lands in a
 * shared slot. The fixture looks up the dialog on top of the window's stack, so a test has to open
 * its dialog before it asks for it. Further tests cover stacking, scrim and Escape handling, the
 * value a dialog closes with, and where the keyboard focus goes.
 */
#include "common/widgets/buttons/table_action_icon_button.h"
#include "common/widgets/dialogs/app_dialog_frame.h"
#include "common/widgets/dialogs/app_dialogs.h"
#include "common/widgets/dialogs/app_modal_dialog.h"
#include "common/widgets/dialogs/edit_frame.h"
#include "dialog_fixture.h"
#include "test_support.h"

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>

#include <functional>

namespace {

using qv::AppModalDialog;

// Wraps a task so a test can see whether it has finished without awaiting it.
template <typename T>
struct Watched
{
    // Shared between this object and the running coroutine, which may finish after the Watched is
    // gone. The optional stays empty until the task completes, so has_value() means "finished"
    // even when the result itself is false or an invalid QVariant.
    std::shared_ptr<std::optional<T>> value = std::make_shared<std::optional<T>>();

    // A QCoro task runs eagerly, so when this returns the wrapped helper has already reached its
    // first suspension and its dialog can be looked up.
    static Watched start(QCoro::Task<T> task)
    {
        Watched watched;
        // Task and slot go in as parameters and not as captures: parameters are moved into the
        // coroutine frame, while the closure is a temporary that dies at the end of this
        // statement, long before the coroutine resumes.
        [](QCoro::Task<T> inner, std::shared_ptr<std::optional<T>> out) -> QCoro::Task<> {
            // Runs after the inner task has delivered its result. If that task throws, the slot
            // stays empty and the waiting test runs into its time-out.
            out->emplace(co_await std::move(inner));
        }(std::move(task), watched.value);
        return watched;
    }
};

class AppDialogsTest : public qv::test::WindowFixture
{
protected:
    // The list is in opening order, as the stacking test checks, so its last entry is the dialog
    // on top. Null when no dialog is open.
    AppModalDialog* topDialog() const
    {
        const auto dialogs = AppModalDialog::openDialogs(window.get());
        return dialogs.isEmpty() ? nullptr : dialogs.back();
    }

    // The dialog widget spans the window and its content sits in the middle, so a point 3 pixels
    // from the corner hits the scrim and not the content.
    void tapScrim(AppModalDialog* dialog)
    {
        QTest::mouseClick(dialog, Qt::LeftButton, {}, QPoint(3, 3));
    }

    // Sends the key where a real keyboard would: to the focused child if there is one, otherwise
    // to the dialog. A key the child ignores travels up to its parents, which is how Escape gets
    // to the dialog.
    void pressKey(AppModalDialog* dialog, Qt::Key key)
    {
        QWidget* target = dialog->focusWidget() != nullptr ? dialog->focusWidget() : dialog;
        QTest::keyClick(target, key);
    }

    // Runs the event loop until the slot is filled, for at most five seconds. Gives false on
    // time-out, and the optional is then still empty, so callers assert on this before they
    // dereference the answer.
    bool await(const Watched<bool>& watched)
    {
        return qv::test::waitUntil([&] { return watched.value->has_value(); }, std::chrono::seconds(5));
    }
};

// The last two cases close the dialog by two routes without returning to the event loop in
// between. The first route has to decide the answer, and the second must neither change it nor
// emit closed again.
TEST_F(AppDialogsTest, ConfirmationAnswersOnceWhicheverWayItCloses)
{
    struct Case
    {
        const char* name;
        std::function<void(AppModalDialog*)> close;
        bool answer;
    };

    // Builds a closer for the button with this object name. The lookup happens when the closer
    // runs, because the dialog does not exist yet while the table is being built.
    const auto click = [](const char* button) {
        return [button](AppModalDialog* dialog) {
            QTest::mouseClick(dialog->findChild<QWidget*>(QString::fromLatin1(button)), Qt::LeftButton);
        };
    };
    const std::vector<Case> cases = {
        {"confirm button", click("confirmButton"), true},
        {"cancel button", click("cancelButton"), false},
        {"tap on the scrim", [this](AppModalDialog* d) { tapScrim(d); }, false},
        {"escape", [this](AppModalDialog* d) { pressKey(d, Qt::Key_Escape); }, false},
        {"confirm, then scrim in the same turn",
         [this, click](AppModalDialog* d) {
             click("confirmButton")(d);
             tapScrim(d);
         },
         true},
        {"scrim, then confirm in the same turn",
         [this, click](AppModalDialog* d) {
             tapScrim(d);
             // The hidden button can still be driven within the same turn.
             d->findChild<QAbstractButton*>(QStringLiteral("confirmButton"))->click();
         },
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto watched = Watched<bool>::start(
            qv::showConfirmDialog(window.get(), QStringLiteral("确定删除该病区吗？"), QStringLiteral("提示")));
        AppModalDialog* dialog = topDialog();
        ASSERT_NE(dialog, nullptr);
        // Counts the closed signals of this round's dialog. The connected lambda refers to this
        // local, so the round ends with a wait until the dialog has left the window.
        int closings = 0;
        QObject::connect(dialog, &AppModalDialog::closed, [&closings] { ++closings; });
        EXPECT_FALSE(watched.value->has_value());

        c.close(dialog);

        ASSERT_TRUE(await(watched));
        // The first star goes through the shared pointer, the second through the optional, which
        // the assertion above has shown to be filled.
        EXPECT_EQ(**watched.value, c.answer);
        EXPECT_EQ(closings, 1);
        // The scrim is gone with the dialog.
        EXPECT_TRUE(qv::test::waitUntil([&] { return window->findChildren<AppModalDialog*>().isEmpty(); }));
    }
    EXPECT_TRUE(errors.isEmpty()) << errors.texts().join(QLatin1Char('\n')).toStdString();
}

TEST_F(AppDialogsTest, ConfirmationShowsDefaultLabelsAndPlainMessage)
{
    // The message carries markup on purpose: with plain text format the label shows the tags as
    // characters, so a ward or bed name cannot change the layout.
    auto watched = Watched<bool>::start(
        qv::showConfirmDialog(window.get(), QStringLiteral("<b>床位</b> 3"), QStringLiteral("提示")));
    AppModalDialog* dialog = topDialog();
    ASSERT_NE(dialog, nullptr);
    auto* actions = dialog->findChild<qv::AppDialogActions*>();
    ASSERT_NE(actions, nullptr);
    EXPECT_EQ(actions->cancelButton()->text(), QStringLiteral("取消"));
    EXPECT_EQ(actions->confirmButton()->text(), QStringLiteral("确认"));
    auto* message = dialog->findChild<QLabel*>(QStringLiteral("dialogMessageLabel"));
    ASSERT_NE(message, nullptr);
    EXPECT_EQ(message->textFormat(), Qt::PlainText);
    // Centred in the window, and 456 wide.
    const QRect card = dialog->content()->geometry();
    EXPECT_EQ(card.width(), 456);
    // The content's geometry is relative to the dialog, so its middle is mapped into window
    // coordinates first. One pixel of tolerance covers the rounding when a width is halved.
    const int centreInWindow = dialog->content()->mapTo(window.get(), QPoint(card.width() / 2, 0)).x();
    EXPECT_NEAR(centreInWindow, window->width() / 2, 1);
    dialog->close(false);
    ASSERT_TRUE(await(watched));
}

TEST_F(AppDialogsTest, ConfirmationAnswersNoWhenTheWindowGoesAway)
{
    auto watched =
        Watched<bool>::start(qv::showConfirmDialog(window.get(), QStringLiteral("退出？"), QStringLiteral("提示")));
    ASSERT_NE(topDialog(), nullptr);
    // Destroys the window, and the dialog with it, while the coroutine is still suspended. The
    // caller must get a plain "no" and not wait forever. The reset in TearDown then finds an empty
    // pointer and does nothing.
    window.reset();
    ASSERT_TRUE(await(watched));
    EXPECT_FALSE(**watched.value);
}

TEST_F(AppDialogsTest, ConfirmationOpensAboveAnOpenDialogAndTakesItsInput)
{
    auto* frame = qv::editFrame(new QWidget, QStringLiteral("编辑病区"), 480, 520);
    AppModalDialog* editor = qv::showMyCustomDialog(window.get(), frame);
    ASSERT_NE(editor, nullptr);
    // Kept in window coordinates so the same spot can be probed twice: childAt gives the topmost
    // child there, first the editor's close button and later the confirmation that covers it.
    const QPoint closeCentre = frame->closeButton()->mapTo(window.get(), frame->closeButton()->rect().center());
    EXPECT_EQ(window->childAt(closeCentre), static_cast<QWidget*>(frame->closeButton()));

    auto watched =
        Watched<bool>::start(qv::showConfirmDialog(window.get(), QStringLiteral("放弃修改？"), QStringLiteral("提示")));
    AppModalDialog* confirm = topDialog();
    ASSERT_NE(confirm, editor);
    EXPECT_EQ(AppModalDialog::openDialogs(window.get()), (QList<AppModalDialog*>{editor, confirm}));
    // What lies at the editor's close button is now the confirmation's scrim.
    EXPECT_EQ(window->childAt(closeCentre), static_cast<QWidget*>(confirm));

    tapScrim(confirm);
    ASSERT_TRUE(await(watched));
    EXPECT_FALSE(**watched.value);
    EXPECT_FALSE(editor->isClosed());
    EXPECT_EQ(topDialog(), editor);
}

TEST_F(AppDialogsTest, InfoDialogCompletesAfterItsButtonClosedIt)
{
    bool finished = false;
    AppModalDialog* seen = nullptr;
    bool closedWhenFinished = false;
    // This coroutine captures by reference, and the captures live in the closure. It is therefore
    // a named local that outlasts the coroutine, which the test waits for before it returns.
    auto waiting = [&]() -> QCoro::Task<> {
        co_await qv::showInfoDialog(window.get(), QStringLiteral("提示"), {.subTitle = QStringLiteral("设备已离线")});
        // Taken at the moment of resumption, so it records whether the dialog was already closed
        // when the caller got control back. The outer scope fills in seen while the coroutine is
        // suspended.
        closedWhenFinished = seen != nullptr && seen->isClosed();
        finished = true;
    };
    waiting();
    seen = topDialog();
    ASSERT_NE(seen, nullptr);
    auto* message = seen->findChild<QLabel*>(QStringLiteral("dialogMessageLabel"));
    ASSERT_NE(message, nullptr);
    EXPECT_EQ(message->text(), QStringLiteral("设备已离线"));
    EXPECT_TRUE(message->alignment() & Qt::AlignHCenter);
    auto* button = seen->findChild<qv::AppDialogActionButton*>(QStringLiteral("infoDialogConfirmButton"));
    ASSERT_NE(button, nullptr);
    EXPECT_EQ(button->text(), QStringLiteral("我知道了"));
    EXPECT_TRUE(button->isPrimary());
    EXPECT_TRUE(button->isEnabled());

    // Gives the task a chance to finish by itself. It must stay pending until the button is
    // pressed.
    QCoreApplication::processEvents();
    EXPECT_FALSE(finished);
    QTest::mouseClick(button, Qt::LeftButton);
    ASSERT_TRUE(qv::test::waitUntil([&] { return finished; }));
    EXPECT_TRUE(closedWhenFinished);
}

TEST_F(AppDialogsTest, CustomDialogReturnsAtOnceAndIgnoresTheScrimByDefault)
{
    auto* content = new QLabel(QStringLiteral("内容"));
    content->setFixedSize(200, 100);
    AppModalDialog* dialog = qv::showMyCustomDialog(window.get(), content);
    ASSERT_NE(dialog, nullptr);
    tapScrim(dialog);
    pressKey(dialog, Qt::Key_Escape);
    QCoreApplication::processEvents();
    EXPECT_FALSE(dialog->isClosed());

    // Opened on top of the first dialog, which stays in place. The tap has to close the upper one
    // and must not pass through to the one below.
    AppModalDialog* dismissible =
        qv::showMyCustomDialog(window.get(), new QLabel(QStringLiteral("其他")), {.barrierDismissible = true});
    tapScrim(dismissible);
    EXPECT_TRUE(dismissible->isClosed());
    EXPECT_FALSE(dialog->isClosed());
}

TEST_F(AppDialogsTest, MyDialogGivesTheValueItsContentClosesWith)
{
    auto* content = new QPushButton(QStringLiteral("选择"));
    // The content does not know its dialog: closeEnclosing finds the dialog around the given
    // widget and closes it with 42, which comes back to the caller as a QVariant.
    QObject::connect(
        content, &QPushButton::clicked, content, [content] { AppModalDialog::closeEnclosing(content, 42); });
    auto chosen = Watched<QVariant>::start(qv::showMyDialog(window.get(), content));
    QTest::mouseClick(content, Qt::LeftButton);
    ASSERT_TRUE(qv::test::waitUntil([&] { return chosen.value->has_value(); }));
    EXPECT_EQ(**chosen.value, QVariant(42));

    auto dismissed = Watched<QVariant>::start(qv::showMyDialog(window.get(), new QLabel(QStringLiteral("x"))));
    tapScrim(topDialog());
    ASSERT_TRUE(qv::test::waitUntil([&] { return dismissed.value->has_value(); }));
    // Dismissing by the scrim still completes the task, so the slot is filled, but with an invalid
    // QVariant. That is how a caller tells dismissal from a chosen value.
    EXPECT_FALSE(dismissed.value->value().isValid());
}

TEST_F(AppDialogsTest, FirstEditableFieldTakesTheFocusAndTypingPressesNoButton)
{
    struct Case
    {
        const char* name;
        bool withField;
    };

    for (const Case& c : std::vector<Case>{{"a form", true}, {"buttons only", false}}) {
        SCOPED_TRACE(c.name);
        // QApplication::focusWidget() follows the active window, so without this the focus checks
        // below could find no widget at all.
        QApplication::setActiveWindow(window.get());
        auto* form = new QWidget;
        auto* column = new QVBoxLayout(form);
        auto* close = new QPushButton(QStringLiteral("关闭"));
        column->addWidget(close);
        // Stands before the editable field in the layout, so the test fails if the focus goes to
        // the first line edit without regard to its read-only state.
        auto* readOnly = new QLineEdit(QStringLiteral("只读"));
        readOnly->setReadOnly(true);
        column->addWidget(readOnly);
        QLineEdit* name = nullptr;
        if (c.withField) {
            name = new QLineEdit;
            column->addWidget(name);
        }
        form->setFixedSize(240, 160);
        AppModalDialog* dialog = qv::showMyCustomDialog(window.get(), form);
        QObject::connect(close, &QPushButton::clicked, dialog, [dialog] { dialog->close(); });
        QWidget* focused = QApplication::focusWidget();
        EXPECT_EQ(focused, c.withField ? static_cast<QWidget*>(name) : static_cast<QWidget*>(dialog));
        // The text contains blanks, and a blank presses a focused push button. If the focus had
        // gone to the close button, typing would shut the dialog, and so might the Return that
        // follows.
        QTest::keyClicks(focused, QStringLiteral("QV TEST 01"));
        QTest::keyClick(focused, Qt::Key_Return);
        QCoreApplication::processEvents();
        EXPECT_FALSE(dialog->isClosed()) << "no key reached the close button";
        if (name != nullptr) {
            EXPECT_EQ(name->text(), QStringLiteral("QV TEST 01"));
        }
        dialog->close();
    }
}

TEST_F(AppDialogsTest, DialogKeepsTabFocusInside)
{
    // A focusable widget of the page behind the dialog, given the focus first, so there is
    // somewhere for the focus to escape to.
    auto* page = new QPushButton(QStringLiteral("页面"), window.get());
    page->show();
    page->setFocus();
    auto* form = new QWidget;
    auto* first = new QPushButton(QStringLiteral("一"), form);
    auto* second = new QPushButton(QStringLiteral("二"), form);
    second->move(0, 40);
    form->setFixedSize(120, 80);
    AppModalDialog* dialog = qv::showMyCustomDialog(window.get(), form);
    QApplication::setActiveWindow(window.get());
    // Four steps over two buttons go past the last one, so the wrap-around is tested as well as
    // the step from one to the next.
    for (int i = 0; i < 4; ++i) {
        QTest::keyClick(QApplication::focusWidget() != nullptr ? QApplication::focusWidget() : dialog, Qt::Key_Tab);
        EXPECT_TRUE(dialog->isAncestorOf(QApplication::focusWidget()));
    }
    EXPECT_FALSE(page->hasFocus());
    Q_UNUSED(first);
}

} // namespace
