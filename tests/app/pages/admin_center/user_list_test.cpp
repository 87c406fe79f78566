/*
 * Runs the account list's controller, page and editor against a fake backend, inside a test window
 * that collects the dialogs and toasts. Tests that need a controller sign in first, take one from
 * makeController, await its coroutines and then compare the controller's state, the toasts and the
 * recorded requests. Several count requests, so they clear the backend's log just before the step
 * they measure. Seeded accounts and reply delays have to be in place before the call that reads
 * them.
 */
#include "admin_station.h"
#include "common/apis/role_admin_api.h"
#include "common/apis/user_admin_api.h"
#include "common/widgets/dialogs/app_modal_dialog.h"
#include "common/widgets/inputs/input_field.h"
#include "pages/admin_center/admin_widgets.h"
#include "pages/admin_center/user_list/user_edit.h"
#include "pages/admin_center/user_list/user_list_controller.h"
#include "pages/admin_center/user_list/user_list_page.h"
#include "save_picture.h"

#include <QAbstractButton>
#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QTest>

#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace qv {
namespace {

// The controller lives either in the fixture or in the registry, depending on how makeController
// is called; m_controller points to it in both cases.
class UserListTest : public test::AdminStation
{
protected:
    // Unregistered, the controller comes back at once and the test awaits getWards, onSearch and
    // the like itself. Registered, it goes into the registry and the call returns only after the
    // first account search has finished, so the list can be read straight away.
    UserListController& makeController(bool registered = false)
    {
        auto controller = std::make_shared<UserListController>();
        controller->loadingMinimum.minimum = 1ms;
        controller->setContext(&window);
        // Answers every confirmation with yes at once, so actions that ask first run through
        // without a dialog to click.
        controller->confirm = [](QWidget*, QString, QString) -> QCoro::Task<bool> { co_return true; };
        // Taken before either branch moves the shared pointer away, after which the local one is
        // empty.
        m_controller = controller.get();
        if (!registered) {
            m_owned = std::move(controller);
            return *m_controller;
        }
        registry().put(std::move(controller));
        // Both conditions are needed: a false loading flag alone could also mean that the search
        // has not started yet.
        EXPECT_TRUE(test::waitUntil([this] {
            return !requestsTo(QStringLiteral("/UserAdmin/search")).isEmpty() && !m_controller->state.isLoading.get();
        }));
        return *m_controller;
    }

    // Adds an account to the cardiology ward with exactly one role. The role name is passed on as
    // written, so blanks and odd casing reach the code under test.
    void addAccount(const QString& userName, const QString& role, bool locked = false)
    {
        test::FakeUser user;
        user.userName = userName;
        user.password = QStringLiteral("Pass@1234");
        user.nickName = userName;
        user.wardId = test::FakeWardData::cardiologyWardId;
        user.roles = {role};
        m_ward->addStaffAccount(m_backend, user, locked);
    }

    // Looks in the most recently opened dialog. The result is null when no dialog is open or the
    // last one holds no account editor, so callers assert on it before use.
    UserEdit* openEditor()
    {
        const auto dialogs = openDialogs();
        return dialogs.isEmpty() ? nullptr : dialogs.last()->findChild<UserEdit*>();
    }

    // Gives the page index of each recorded search as text, in request order, counted from the
    // last clearing of the request log.
    std::vector<QString> searchedPages() const
    {
        std::vector<QString> pages;
        for (const test::FakeRequest& request : requestsTo(QStringLiteral("/UserAdmin/search"))) {
            pages.push_back(json::textForm(json::member(request.json, "pageIndex")));
        }
        return pages;
    }

    // Does not own the controller; valid while m_owned or the registry holds it.
    UserListController* m_controller = nullptr;
    // Set only for an unregistered controller and null otherwise.
    std::shared_ptr<UserListController> m_owned;
};

// Superadmins are removed on the client, so the total and the page count have to be worked out
// from the filtered list rather than taken from the server. The 242 added staff and 5 accounts of
// the fixture make 247, which at 10 rows a page gives 25 pages.
TEST_F(UserListTest, SuperadminsAreDroppedAndTheRestPagedHere)
{
    signInAs(QStringLiteral("admin"));
    addAccount(QStringLiteral("sa2"), QStringLiteral(" superADMIN "));
    addAccount(QStringLiteral("sa3"), QStringLiteral("superadmin"));
    // Names are padded to three digits, from staff000 to staff241.
    for (int i = 0; i < 242; ++i) {
        addAccount(QStringLiteral("staff%1").arg(i, 3, 10, QLatin1Char('0')), QStringLiteral("Staff"));
    }
    UserListController& controller = makeController();
    test::await(controller.getWards());
    // Leaves only the requests of the onSearch call below to be counted.
    m_backend.clearRequests();
    test::await(controller.onSearch());
    // Showing 10 rows still takes three server pages, because the whole list must be fetched
    // before it can be filtered and cut.
    EXPECT_EQ(searchedPages(), (std::vector<QString>{"0", "1", "2"}));
    EXPECT_EQ(controller.state.pager.get().total, 247);
    EXPECT_EQ(controller.state.pager.get().pageCount, 25);
    ASSERT_EQ(controller.state.list.get().size(), 10u);
    EXPECT_EQ(controller.state.list.get().front().userName, QStringLiteral("xnk_admin"));
    EXPECT_EQ(controller.state.list.get().front().wardName, QStringLiteral("心内科"));
}

// The first case stops because 100 rows reach the total of 100, although a second page is on
// offer. The second stops at 140 of 300 because a page of 40 is shorter than the 100 asked for.
// The third has a total of 5 but gets no rows, and must not ask again.
TEST_F(UserListTest, TheLoopStopsAtTheTotalOrAShortPage)
{
    signInAs(QStringLiteral("admin"));

    struct Case
    {
        const char* name;
        std::int64_t total;
        // Rows served for each page index; an index past the end gets an empty page.
        std::vector<int> pageSizes;
        std::vector<QString> requested;
    };

    const std::vector<Case> cases = {
        {"exactly the total", 100, {100, 100}, {"0"}},
        {"short second page", 300, {100, 40, 100}, {"0", "1"}},
        {"empty first page", 5, {0}, {"0"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The handler captures copies, so it does not depend on the case table once it is stored
        // in the backend.
        const auto sizes = c.pageSizes;
        const std::int64_t total = c.total;
        m_backend.onJson(
            QStringLiteral("POST"), QStringLiteral("/UserAdmin/search"), [sizes, total](const test::FakeRequest& r) {
                const auto page = json::lenientInt(json::member(r.json, "pageIndex")).value_or(0);
                json::Json list = json::Json::array();
                const int count =
                    page < static_cast<std::int64_t>(sizes.size()) ? sizes[static_cast<std::size_t>(page)] : 0;
                for (int i = 0; i < count; ++i) {
                    // Ids stay distinct across pages, for example 1039 for row 39 of page 1. The
                    // empty role list keeps the superadmin filter from removing any row.
                    list.push_back({{"id", page * 1000 + i}, {"userName", "u"}, {"roles", json::Json::array()}});
                }
                return test::FakeReply::json(
                    200,
                    {{"code", 0},
                     {"data", {{"total", total}, {"pageIndex", page}, {"pageSize", 100}, {"list", list}}}});
            });
        // Without this the pages of the previous case would be counted again.
        m_backend.clearRequests();
        (void)test::await(UserListController::getFilteredUserPage({}, {}, 0, 0, 10, 0));
        EXPECT_EQ(searchedPages(), c.requested);
    }
}

// The order of the checks matters. A delete time wins over the otherwise normal status 0, and a
// lock wins over status 1, which alone reads as disabled. A status outside the known ones gets the
// text for unknown.
TEST_F(UserListTest, StatusTexts)
{
    struct Case
    {
        const char* name;
        std::int64_t deleteTime;
        std::int64_t status;
        bool locked;
        const char* text;
    };

    const std::vector<Case> cases = {
        {"deleted", 17, 0, false, "删除"},
        {"status 2", 0, 2, false, "删除"},
        {"locked", 0, 1, true, "锁定"},
        {"enabled", 0, 0, false, "正常"},
        {"disabled", 0, 1, false, "禁用"},
        {"other", 0, 5, false, "未知"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        UserModel user;
        user.deleteTime = c.deleteTime;
        user.status = c.status;
        user.isLocked = c.locked;
        EXPECT_EQ(UserListController::statusText(user), QString::fromUtf8(c.text));
    }
}

// Covers both the buttons a row offers and the controller's own refusal when the same action is
// called directly. The controller is registered before the page is built, since the page is given
// nothing but its parent window.
TEST_F(UserListTest, AnAdminMayOnlyResetAnAdministratorsPasswordAndTheServerRefusesIt)
{
    signInAs(QStringLiteral("wardadmin"));
    addAccount(QStringLiteral("locked_nurse"), QStringLiteral("Staff"), true);
    UserListController& controller = makeController(true);
    auto& page = *new UserListPage(&window);
    page.setGeometry(window.rect());
    page.show();
    // A reference to the live list, so lookups made after an action see the refreshed accounts.
    const auto& users = controller.state.list.get();
    // Returns the end iterator for an unknown name, which is why both names are asserted before
    // anything dereferences the result.
    const auto row = [&](const QString& name) {
        return std::find_if(users.begin(), users.end(), [&](const UserModel& u) { return u.userName == name; });
    };
    ASSERT_NE(row(QStringLiteral("xnk_admin")), users.end());
    ASSERT_NE(row(QStringLiteral("locked_nurse")), users.end());
    // One action widget per row in list order, so an account's position in the list is also its
    // index here. The widgets are collected once, and buttonsOf is used only before the actions
    // below change the list.
    const auto actions = page.findChildren<QWidget*>(QStringLiteral("userRowActions"));
    const auto buttonsOf = [&](const QString& name) {
        QStringList tips;
        const auto index = static_cast<int>(row(name) - users.begin());
        for (QAbstractButton* button : actions[index]->findChildren<QAbstractButton*>()) {
            tips << button->toolTip();
        }
        return tips;
    };
    EXPECT_EQ(buttonsOf(QStringLiteral("xnk_admin")), QStringList{QStringLiteral("重置密码")});
    EXPECT_EQ(buttonsOf(QStringLiteral("locked_nurse")),
              (QStringList{QStringLiteral("编辑"), QStringLiteral("重置密码"), QStringLiteral("解锁")}));

    // The row has no edit button, so the call goes straight to the controller, which must refuse
    // with a toast and open no dialog.
    test::await(controller.startEdit(*row(QStringLiteral("xnk_admin")), &window));
    EXPECT_TRUE(toastTexts().contains(QStringLiteral("普通管理员不能编辑管理员账号")));
    EXPECT_TRUE(openDialogs().isEmpty());
    test::await(controller.resetPassword(*row(QStringLiteral("xnk_admin"))));
    EXPECT_TRUE(toastTexts().contains(QStringLiteral("普通管理员不能操作管理员账号")));

    test::await(controller.unlockUser(*row(QStringLiteral("locked_nurse"))));
    EXPECT_TRUE(toastTexts().contains(QStringLiteral("解锁成功")));
    // Looks the row up again, so this checks the list after the unlock and not the account passed
    // in.
    EXPECT_FALSE(row(QStringLiteral("locked_nurse"))->isLocked);
    ASSERT_TRUE(test::savePicture(window, QStringLiteral("admin_staff_table.png")));
}

// Two ways to end up without a role to offer, a reply that comes too late and a reply with nothing
// usable. Both give the same toast and leave the editor closed.
TEST_F(UserListTest, RoleLoadTimeOutAndRoleListsWithoutAChoice)
{
    signInAs(QStringLiteral("admin"));
    UserListController& controller = makeController();
    test::await(controller.getWards());
    m_ward->setRoleListDelay(600ms);
    // The roles answer after 600 ms, so a limit of 50 ms surely runs out first.
    controller.roleLoadTimeout = 50ms;
    test::await(controller.onAdd(&window));
    EXPECT_TRUE(toastTexts().contains(QStringLiteral("未能加载可用角色，请重试")));
    EXPECT_TRUE(openDialogs().isEmpty());
    // A later request answers after the first one's late answer: that one changed nothing.
    (void)test::await(RoleAdminAPI::list());
    EXPECT_TRUE(controller.state.roleList.get().empty());

    m_ward->setRoleListDelay(0ms);
    answer(
        "GET",
        "/RoleAdmin/list",
        test::FakeReply::json(200, {{"code", 0}, {"data", json::Json::array({{{"id", 1}, {"name", "SuperAdmin"}}})}}));
    // With 10 s to wait and no delay, the second refusal can only come from the content of the
    // reply, which holds nothing but SuperAdmin.
    controller.roleLoadTimeout = 10s;
    test::await(controller.onAdd(&window));
    // Counts instead of searching, because the toast of the first attempt is still recorded and
    // would satisfy a plain search.
    EXPECT_EQ(toastTexts().count(QStringLiteral("未能加载可用角色，请重试")), 2);
    EXPECT_TRUE(openDialogs().isEmpty());
}

// Wards and roles are loaded before the editor opens, as its role options are built from them. The
// test then follows one account from typing through two refused attempts to the stored record.
TEST_F(UserListTest, EditorChecksInOrderAndSendsThePasswordAsTyped)
{
    signInAs(QStringLiteral("wardadmin"));
    UserListController& controller = makeController();
    test::await(controller.getWards());
    test::await(controller.getRoleList());
    test::await(controller.onAdd(&window));
    UserEdit* editor = openEditor();
    ASSERT_NE(editor, nullptr);
    // An Admin sees admin and staff, and may give only staff.
    ASSERT_EQ(editor->roleOptions().size(), 2u);
    EXPECT_FALSE(editor->roleOptions()[0]->isEnabled());
    EXPECT_TRUE(editor->roleOptions()[1]->isEnabled());
    EXPECT_TRUE(editor->roleOptions()[1]->isChecked());
    ASSERT_TRUE(test::savePicture(window, QStringLiteral("admin_staff_editor.png")));

    QLineEdit* userName = editor->userNameField()->lineEdit();
    userName->setFocus();
    QTest::keyClicks(userName, QStringLiteral("new "));
    for (const QString& typed : {QStringLiteral("护"), QStringLiteral("士")}) {
        // These characters have no key code that keyClicks could send, so each goes out as a key
        // press with code 0 that carries the character as its text.
        QKeyEvent key(QEvent::KeyPress, 0, Qt::NoModifier, typed);
        QApplication::sendEvent(userName, &key);
    }
    QTest::keyClicks(userName, QStringLiteral("-01"));
    // The blank and both Chinese characters were dropped while typing; only the letters, the
    // hyphen and the digits remain.
    EXPECT_EQ(userName->text(), QStringLiteral("new-01"));
    editor->nickNameField()->lineEdit()->setText(QStringLiteral("新护士"));

    struct Case
    {
        const char* name;
        QString password;
        QString confirmation;
        QString passwordError;
        QString toast;
    };

    // The first password fails the format check. The second passes it with its outer blanks but
    // differs from the confirmation typed without them, so the error moves to the other field.
    const std::vector<Case> cases = {
        {"no special character",
         QStringLiteral("Abcd1234"),
         QStringLiteral("Abcd1234"),
         QStringLiteral("8-20 位，需包含字母、数字和特殊字符"),
         {}},
        {"blanks around, confirmation trimmed", QStringLiteral(" Abc@1234 "), QStringLiteral("Abc@1234"), {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        editor->passwordField()->lineEdit()->setText(c.password);
        editor->confirmField()->lineEdit()->setText(c.confirmation);
        test::await(editor->confirm());
        EXPECT_EQ(editor->passwordField()->control()->errorMessage(), c.passwordError);
        // A refused attempt leaves the editor open.
        EXPECT_EQ(openDialogs().size(), 1);
    }
    // Left over from the last case: passwords are compared without trimming.
    EXPECT_EQ(editor->confirmField()->control()->errorMessage(), QStringLiteral("两次输入的密码不一致"));

    editor->passwordField()->lineEdit()->setText(QStringLiteral(" Abc@1234 "));
    editor->confirmField()->lineEdit()->setText(QStringLiteral(" Abc@1234 "));
    test::await(editor->confirm());
    ASSERT_TRUE(test::waitUntil([&] { return openDialogs().isEmpty(); }));
    const test::FakeRequest save = requestsTo(QStringLiteral("/UserAdmin/save")).constLast();
    // The outer blanks must reach the server, or the user could not sign in with what was typed.
    EXPECT_EQ(json::textForm(json::member(save.json, "password")), QStringLiteral(" Abc@1234 "));
    // No role was clicked, so this is the preselected one.
    EXPECT_EQ(json::textForm(json::member(save.json["roles"][0], "roleName")), QStringLiteral("Staff"));
    EXPECT_EQ(m_backend.user(QStringLiteral("new-01"))->password, QStringLiteral(" Abc@1234 "));
    EXPECT_TRUE(toastTexts().contains(QStringLiteral("添加成功")));
    EXPECT_EQ(controller.state.pager.get().pageIndex, 0);
}

// The password is visible only while its dialog is open, and it must be the one the backend
// stored. The second half covers a successful reset whose reply brings no password.
TEST_F(UserListTest, TemporaryPasswordShowsOnceAndSignsIn)
{
    signInAs(QStringLiteral("admin"));
    UserListController& controller = makeController();
    test::await(controller.getWards());
    test::await(controller.onSearch());
    // A copy, so the account stays usable for both resets even if the list is refreshed in
    // between.
    const UserModel nurse = *std::find_if(controller.state.list.get().begin(),
                                          controller.state.list.get().end(),
                                          [](const UserModel& u) { return u.userName == QStringLiteral("xnk_nurse"); });
    // Kept as a running task instead of being awaited, because it finishes only after the password
    // dialog is closed further down.
    QCoro::Task<> reset = controller.resetPassword(nurse);
    QLabel* shown = nullptr;
    ASSERT_TRUE(test::waitUntil([&] {
        shown = window.findChild<QLabel*>(QStringLiteral("temporaryPasswordLabel"));
        return shown != nullptr;
    }));
    const QString password = shown->text();
    EXPECT_FALSE(password.isEmpty());
    EXPECT_TRUE(shown->textInteractionFlags().testFlag(Qt::TextSelectableByMouse));
    EXPECT_EQ(m_backend.user(QStringLiteral("xnk_nurse"))->password, password);
    ASSERT_TRUE(test::savePicture(window, QStringLiteral("admin_staff_temporary_password.png")));
    openDialogs().last()->close();
    // Closing the dialog lets the suspended reset run to its end.
    test::await(std::move(reset));
    EXPECT_EQ(window.findChild<QLabel*>(QStringLiteral("temporaryPasswordLabel")), nullptr);

    answer("POST", "/UserAdmin/reset-password/{id}", test::FakeReply::json(200, {{"code", 0}, {"message", "ok"}}));
    // Can be awaited directly, as there is no password dialog to close.
    test::await(controller.resetPassword(nurse));
    EXPECT_TRUE(toastTexts().contains(QStringLiteral("重置成功，但未返回临时密码")));
}

} // namespace
} // namespace qv
