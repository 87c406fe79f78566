/*
 * Checks the ward list through its controller, its editor dialog and the built page, with a fake
 * backend behind them. Tests of the controller use an unregistered one and load the list
 * themselves, while tests that build the page register one first so that the page can use it.
 * Saving and deleting are judged by the toasts, the state of the list and whether the dialog is
 * still open. Some tests also measure the layout of real widgets.
 */
#include "admin_station.h"
#include "captured_qt_warnings.h"
#include "common/apis/ward_api.h"
#include "common/utils/app_scale.h"
#include "common/widgets/inputs/input_field.h"
#include "pages/admin_center/admin_widgets.h"
#include "pages/admin_center/ward_list/ward_edit_widget.h"
#include "pages/admin_center/ward_list/ward_list_controller.h"
#include "pages/admin_center/ward_list/ward_list_page.h"
#include "save_picture.h"
#include "scoped_screen_size.h"

#include <QCoreApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace qv {
namespace {

// Ownership works in two ways, through the fixture or the registry, and m_controller is valid in
// both.
class WardListTest : public test::AdminStation
{
protected:
    // A registered controller is returned only after its first ward list has loaded; an
    // unregistered one has loaded nothing on return that the test could rely on. Confirmation is
    // left as it is, so a test that deletes has to set its own answer.
    WardListController& makeController(bool registered = false)
    {
        auto controller = std::make_shared<WardListController>();
        controller->loadingMinimum.minimum = 1ms;
        controller->setContext(&window);
        m_controller = controller.get();
        if (!registered) {
            m_owned = std::move(controller);
            return *m_controller;
        }
        registry().put(std::move(controller));
        // The recorded request shows that loading has begun, which the loading flag alone cannot
        // tell.
        EXPECT_TRUE(test::waitUntil([this] {
            return !requestsTo(QStringLiteral("/Ward/list")).isEmpty() && !m_controller->state.isLoading.get();
        }));
        return *m_controller;
    }

    // Null when no dialog is open or the latest one is not a ward editor.
    WardEditWidget* openEditor()
    {
        const auto dialogs = openDialogs();
        return dialogs.isEmpty() ? nullptr : dialogs.last()->findChild<WardEditWidget*>();
    }

    WardListController* m_controller = nullptr;
    // Stays null when the registry owns the controller.
    std::shared_ptr<WardListController> m_owned;
};

// A ward that is not saved yet has no thresholds to open, so its editor shows a note in place of
// the button, and the editor of a saved ward does the opposite. In between, the name is checked
// and trimmed on the way to the server.
TEST_F(WardListTest, NewWardShowsTheNoteAndASavedOneTheThresholdButton)
{
    signInAs(QStringLiteral("admin"));
    WardListController& controller = makeController();
    test::await(controller.onSearch());
    ASSERT_EQ(controller.state.list.get().size(), 2u);
    EXPECT_EQ(controller.state.pager.get().total, 2); // the footer counts the wards
    EXPECT_EQ(controller.state.pager.get().pageCount, 1);

    controller.onAdd(&window);
    WardEditWidget* editor = openEditor();
    ASSERT_NE(editor, nullptr);
    EXPECT_NE(editor->findChild<QLabel*>(QStringLiteral("wardNewNote")), nullptr);
    EXPECT_EQ(editor->findChild<QWidget*>(QStringLiteral("wardThresholdButton")), nullptr);
    QLineEdit* name = editor->nameField()->lineEdit();
    // Blanks alone count as an empty name.
    QTest::keyClicks(name, QStringLiteral("   "));
    test::await(editor->confirm());
    EXPECT_EQ(editor->nameField()->control()->errorMessage(), QStringLiteral("请输入科室名"));
    name->setText(QStringLiteral("  神经内科  "));
    test::await(editor->confirm());
    ASSERT_TRUE(test::waitUntil([&] { return openDialogs().isEmpty(); }));
    EXPECT_EQ(json::textForm(json::member(requestsTo(QStringLiteral("/Ward/save")).constLast().json, "name")),
              QStringLiteral("神经内科"));
    // The list has grown from 2 to 3 without another search by the test, so the save itself
    // reloads it.
    ASSERT_EQ(controller.state.list.get().size(), 3u);
    EXPECT_TRUE(toastTexts().contains(QStringLiteral("添加成功")));

    controller.onEdit(controller.state.list.get().front(), &window);
    // Fetched again, because the previous editor belonged to the dialog that has closed.
    editor = openEditor();
    ASSERT_NE(editor, nullptr);
    EXPECT_EQ(editor->findChild<QLabel*>(QStringLiteral("wardNewNote")), nullptr);
    EXPECT_NE(editor->findChild<QWidget*>(QStringLiteral("wardThresholdButton")), nullptr);
    EXPECT_EQ(editor->nameField()->control()->maxLength(), 20);
}

// Compares the positions of the input box, its warning and the note below at one fixed size, where
// too little room would make them overlap.
TEST_F(WardListTest, AddDialogKeepsNameWarningAndNoteApartAt1440By900)
{
    // Set before the controller and the dialog exist and in force until the end of the test; the
    // window is given the same size.
    const test::ScopedScreenSize screen(QSizeF(1440, 900));

    window.resize(1440, 900);
    signInAs(QStringLiteral("admin"));
    WardListController& controller = makeController();
    controller.onAdd(&window);
    WardEditWidget* editor = openEditor();
    ASSERT_NE(editor, nullptr);
    test::await(editor->confirm()); // the empty name shows its warning
    // The widgets have different parents, so their positions compare only in window coordinates.
    // QRect's bottom is the last row inside: a box with top 100 and height 40 ends at 139, so a
    // widget starting at 140 touches it without overlapping.
    const auto inWindow = [this](const QWidget* w) { return QRect(w->mapTo(&window, QPoint()), w->size()); };
    auto* note = editor->findChild<QLabel*>(QStringLiteral("wardNewNote"));
    // The parent of the edit is the frame drawn around it, and the warning has to clear that frame
    // and not just the text.
    auto* box = editor->nameField()->findChild<QWidget*>(QStringLiteral("inputFieldEdit"))->parentWidget();
    auto* warning = editor->nameField()->findChild<QWidget*>(QStringLiteral("inputFieldError"));
    ASSERT_NE(note, nullptr);
    ASSERT_NE(warning, nullptr);
    // The dialog grows with the warning over a few turns of the event loop.
    EXPECT_TRUE(test::waitUntil([&] { return inWindow(warning).top() > inWindow(box).bottom(); }))
        << "the warning sits under the box, not in it";
    // A height below the size hint would mean that the text is clipped.
    EXPECT_GE(warning->height(), warning->sizeHint().height()) << "the warning is not cut";
    EXPECT_GT(inWindow(note).top(), inWindow(warning).bottom()) << "the note stays under the warning";
    EXPECT_TRUE(test::savePicture(window, QStringLiteral("admin_ward_add_dialog_1440.png")));
}

// The row may change only after the server accepts the new name. After a refusal the dialog stays
// open with the typed name, so the user can correct it.
TEST_F(WardListTest, RefusedRenameLeavesTheOldNameInTheRow)
{
    signInAs(QStringLiteral("admin"));
    WardListController& controller = makeController();
    test::await(controller.onSearch());
    controller.onEdit(controller.state.list.get().front(), &window);
    WardEditWidget* editor = openEditor();
    ASSERT_NE(editor, nullptr);
    editor->nameField()->lineEdit()->setText(QStringLiteral("呼吸内科")); // taken by ward 5
    test::await(editor->confirm());
    EXPECT_TRUE(toastTexts().contains(QStringLiteral("科室名已存在")));
    EXPECT_EQ(openDialogs().size(), 1);
    EXPECT_EQ(controller.state.list.get().front().name, QStringLiteral("心内科"));
    EXPECT_EQ(editor->nameField()->text(), QStringLiteral("呼吸内科"));
}

// Deleting with nothing ticked is answered with a request to choose a ward. With ward 5 ticked,
// the refusal is shown in the wording meant for wards, which lists rooms, devices, patients and
// staff.
TEST_F(WardListTest, DeleteOfABoundWardShowsTheWardVariantAndOthersAreRefusedByTheServer)
{
    signInAs(QStringLiteral("admin"));
    WardListController& controller = makeController();
    test::await(controller.onSearch());
    // Says yes to the question, so that the result depends on the selection and the server alone.
    controller.confirm = [](QWidget*, QString, QString) -> QCoro::Task<bool> { co_return true; };
    test::await(controller.deleteItem());
    EXPECT_TRUE(toastTexts().contains(QStringLiteral("请至少选择一个科室")));
    controller.setChecked(test::FakeWardData::respiratoryWardId, true);
    test::await(controller.deleteItem());
    EXPECT_TRUE(
        toastTexts().contains(QStringLiteral("存在绑定关系，禁止删除。当前科室已关联房间、设备、病人、人员。")));

    // Not a SuperAdmin: the server refuses wards altogether.
    signInAs(QStringLiteral("wardadmin"));
    // Calls the API directly, past the controller, to see the server's own answer to the second
    // user.
    const json::Json reply = test::await(WardAPI::save(0, QStringLiteral("外科")));
    EXPECT_EQ(json::textForm(json::member(reply, "message")), QStringLiteral("无权限执行此操作"));
}

TEST_F(WardListTest, TheTabBuildsWithoutLayoutWarningsAndItsBarEndsWithDeleteAndAdd)
{
    signInAs(QStringLiteral("admin"));
    makeController(true);
    // Starts capturing before the page is built, since layout warnings come up during construction
    // as well as on showing.
    const test::CapturedQtWarnings warnings;
    WardListPage page;
    page.resize(1200, 800);
    page.show();
    // Lets the layouts settle, so that late warnings are caught and the button positions below are
    // final.
    QCoreApplication::processEvents();
    // Other Qt messages are ignored; only those that name QLayout fail the test.
    const QStringList layoutWarnings = warnings.texts().filter(QStringLiteral("QLayout"));
    EXPECT_TRUE(layoutWarnings.isEmpty()) << layoutWarnings.join(QLatin1Char('\n')).toStdString();
    auto* bar = page.findChild<admin::SearchBar*>();
    ASSERT_NE(bar, nullptr);
    auto* remove = bar->findChild<QAbstractButton*>(QStringLiteral("wardDeleteButton"));
    auto* add = bar->findChild<QAbstractButton*>(QStringLiteral("wardAddButton"));
    ASSERT_NE(remove, nullptr);
    ASSERT_NE(add, nullptr);
    // Delete comes first and add second within the group at the end of the bar.
    EXPECT_EQ(bar->endActions()->indexOf(remove), 0);
    EXPECT_EQ(bar->endActions()->indexOf(add), 1);
    EXPECT_GT(remove->mapTo(bar, QPoint()).x(), bar->width() / 2) << "both buttons sit at the bar's right end";
}

// The list is put straight into the state, so the page has to exist first and rebuild its rows
// from the change. The order of the two wards decides which action widget belongs to which.
TEST_F(WardListTest, DeletedWardsShowNoActions)
{
    signInAs(QStringLiteral("admin"));
    WardListController& controller = makeController(true);
    WardListPage page;
    WardModel deleted;
    deleted.id = 9;
    deleted.name = QStringLiteral("旧科室");
    // A delete time other than zero is what marks this ward as deleted.
    deleted.deleteTime = 1700000000;
    WardModel live;
    live.id = 3;
    live.name = QStringLiteral("心内科");
    admin::assign(controller.state.list, {live, deleted});
    // Rows removed with deleteLater remain children of the page until this event is delivered, and
    // findChildren would count them too.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); // the rows replaced
    const auto actions = page.findChildren<QWidget*>(QStringLiteral("wardRowActions"));
    ASSERT_EQ(actions.size(), 2);
    EXPECT_EQ(actions[0]->findChildren<QAbstractButton*>().size(), 2);
    // The action widget is still there for a deleted ward, only without buttons, so the indices
    // keep matching the rows.
    EXPECT_TRUE(actions[1]->findChildren<QAbstractButton*>().isEmpty());
}

} // namespace
} // namespace qv
