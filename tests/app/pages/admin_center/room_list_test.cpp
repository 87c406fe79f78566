/*
 * Runs the admin center's room tab against a fake back-end: ward filter, paging, the minimum busy
 * time, the ward lists, the room editor, saving and deleting. Tests drive the controller directly
 * and check its state, the toasts and the query values of the room list requests; a few also build
 * the page or its edit dialog. A search is ignored while another is loading, so a test that
 * triggers one without awaiting it must wait for isLoading to clear before it goes on. The user
 * signed in decides whether the ward filter is fixed or free.
 */
#include "admin_station.h"
#include "common/widgets/dialogs/edit_frame.h"
#include "common/widgets/dialogs/edit_frame_action_button.h"
#include "common/widgets/inputs/app_dropdown.h"
#include "common/widgets/inputs/input_field.h"
#include "pages/admin_center/admin_widgets.h"
#include "pages/admin_center/room_list/room_edit_page.h"
#include "pages/admin_center/room_list/room_list_controller.h"
#include "pages/admin_center/room_list/room_list_page.h"
#include "save_picture.h"
#include "scoped_clock.h"

#include <QApplication>
#include <QClipboard>
#include <QLineEdit>
#include <QTest>

#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace qv {
namespace {

// Holds the controller under test and finds the editor in the dialog it opened. The controller
// belongs to the fixture or, when a page needs it, to the registry.
class RoomListTest : public test::AdminStation
{
protected:
    // Registered (for a page), it makes its first load; the test goes on once that is done.
    RoomListController& makeController(bool registered = false)
    {
        auto controller = std::make_shared<RoomListController>();
        // Cuts the busy time that follows a quick reply; the test of that busy time sets its own
        // minimum again.
        controller->loadingMinimum.minimum = 1ms;
        controller->setContext(&window);
        m_controller = controller.get();
        if (!registered) {
            m_owned = std::move(controller);
            return *m_controller;
        }
        registry().put(std::move(controller));
        // The request is checked as well as isLoading, which is also false before the first load
        // has started.
        EXPECT_TRUE(test::waitUntil([this] {
            return !requestsTo(QStringLiteral("/Room/list")).isEmpty() && !m_controller->state.isLoading.get();
        }));
        return *m_controller;
    }

    // The dialog a test opened, with its room editor.
    RoomEditPage* openEditor()
    {
        // With no dialog open, or one without a room editor, the result is nullptr, so tests
        // assert on it before using it.
        const auto dialogs = openDialogs();
        if (dialogs.isEmpty()) {
            return nullptr;
        }
        return dialogs.last()->findChild<RoomEditPage*>();
    }

    // Valid in both modes and owns nothing; m_owned stays empty when the registry holds the
    // controller.
    RoomListController* m_controller = nullptr;
    std::shared_ptr<RoomListController> m_owned;
};

TEST_F(RoomListTest, AdminFilterStaysOnTheOwnWardAndResetReturnsToTheFirstPage)
{
    signInAs(QStringLiteral("wardadmin"));
    RoomListController& controller = makeController(true);
    test::await(controller.onResume());
    EXPECT_EQ(controller.state.selectedWardId.get(), test::FakeWardData::cardiologyWardId);
    EXPECT_EQ(controller.state.list.get().size(), 3u);
    EXPECT_EQ(controller.state.list.get().front().wardName, QStringLiteral("心内科"));
    // The two lists differ in their first entry: the filter offers all wards, the editor offers no
    // choice yet.
    EXPECT_EQ(controller.state.wardOptions.get().front().name, QStringLiteral("全部"));
    EXPECT_EQ(controller.state.editWardOptions.get().front().name, QStringLiteral("未选择"));

    RoomListPage page;
    // A ward admin cannot change the filter, so the dropdown is disabled.
    EXPECT_FALSE(page.findChild<AppDropdown*>(QStringLiteral("roomWardDropdown"))->isEnable());

    controller.searchController.set(QStringLiteral("30"));
    // Moved off the first page, so that the reset has something to undo.
    controller.state.pager.update([](PagerModel& pager) { pager.pageIndex = 2; });
    test::await(controller.onResetSearch());
    EXPECT_EQ(controller.searchController.get(), QString());
    // The reset clears the text and the page but falls back to the user's own ward, not to all
    // wards; the request below carries the same ward.
    EXPECT_EQ(controller.state.selectedWardId.get(), test::FakeWardData::cardiologyWardId);
    EXPECT_EQ(controller.state.pager.get().pageIndex, 0);
    EXPECT_EQ(requestsTo(QStringLiteral("/Room/list")).constLast().queryValue(QStringLiteral("wardid")),
              QStringLiteral("3"));
}

TEST_F(RoomListTest, PagerCodesPageCountsAndKeptPageIndex)
{
    signInAs(QStringLiteral("admin"));
    RoomListController& controller = makeController();
    // With the five rooms already there this makes 21, one more than two full pages of ten, so the
    // last page holds a single room.
    for (int i = 0; i < 16; ++i) {
        m_ward->addRoom(600 + i, test::FakeWardData::respiratoryWardId, QString::number(600 + i), {}, 2);
    }
    test::await(controller.getWards());
    test::await(controller.onSearch()); // 5 + 16 rooms: 21
    EXPECT_EQ(controller.state.pager.get().total, 21);
    EXPECT_EQ(controller.state.pager.get().pageCount, 3);

    struct Case
    {
        const char* name;
        std::int64_t from;
        int code;
        std::int64_t to;
    };

    // The codes are 0 for first, 1 for previous, 2 for next and 3 for last. With three pages the
    // index stays between 0 and 2: "next" on page 2 stays there, and an unknown code leaves the
    // page as it is.
    const std::vector<Case> cases = {
        {"previous on the first", 0, 1, 0},
        {"next on the last", 2, 2, 2},
        {"first", 2, 0, 0},
        {"last", 0, 3, 2},
        {"next", 0, 2, 1},
        {"unknown code", 1, 7, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Sets the start directly, so no case depends on where the one before it ended.
        controller.state.pager.update([&c](PagerModel& pager) { pager.pageIndex = c.from; });
        m_backend.clearRequests();
        test::await(controller.handlePageChange(c.code));
        EXPECT_EQ(controller.state.pager.get().pageIndex, c.to);
        const auto requests = requestsTo(QStringLiteral("/Room/list"));
        ASSERT_EQ(requests.size(), 1); // every code reloads
        EXPECT_EQ(requests.front().queryValue(QStringLiteral("pageIndex")), QString::number(c.to));
    }

    // A filter chosen on the third page searches the same page index of the new ward.
    controller.state.pager.update([](PagerModel& pager) { pager.pageIndex = 2; });
    m_backend.clearRequests();
    // This starts the search but gives nothing to await. The first wait makes sure the search has
    // begun, the second that it has ended; the second alone could pass too early.
    controller.onWardChanged(test::FakeWardData::cardiologyWardId);
    ASSERT_TRUE(test::waitUntil([&] { return !requestsTo(QStringLiteral("/Room/list")).isEmpty(); }));
    ASSERT_TRUE(test::waitUntil([&] { return !controller.state.isLoading.get(); }));
    EXPECT_EQ(requestsTo(QStringLiteral("/Room/list")).front().queryValue(QStringLiteral("pageIndex")),
              QStringLiteral("2"));
    // Ward 3 has one page, so page index 2 lies behind its rooms: the list is empty although the
    // pager counts them.
    EXPECT_TRUE(controller.state.list.get().empty());
    EXPECT_EQ(controller.state.pager.get().pageCount, 1); // 3 rooms of ward 3

    // Rounds up to full pages of ten and never goes below one: 20 gives 2, 21 gives 3, and 0 or a
    // negative total still gives 1.
    const std::vector<std::pair<std::int64_t, std::int64_t>> counts = {{0, 1}, {-4, 1}, {20, 2}, {21, 3}, {1, 1}};
    for (const auto& [total, pages] : counts) {
        EXPECT_EQ(admin::pageCountFor(total, 10), pages) << total;
    }
}

TEST_F(RoomListTest, QuickReplyKeepsTheBusyViewForTheMinimumAndASecondSearchDoesNothing)
{
    signInAs(QStringLiteral("admin"));
    RoomListController& controller = makeController();
    // Starts at the real time and then moves only when the test advances it, so the measured times
    // do not depend on the machine.
    FakeClock fakeClock{SystemClock().now()};
    test::ScopedClock scoped{fakeClock};
    controller.loadingMinimum.minimum = 300ms;
    std::vector<std::chrono::milliseconds> waits;
    bool busyWhileWaiting = false;
    // Takes the place of the real waiting: it records the rest asked for and moves the fake clock
    // by that much. It refers to locals of this test, so no search may run after they are gone.
    controller.loadingMinimum.wait = [&](std::chrono::milliseconds rest) -> QCoro::Task<> {
        waits.push_back(rest);
        busyWhileWaiting = controller.state.isLoading.get();
        // A second search while the first runs is not started and not queued.
        co_await controller.onSearch();
        fakeClock.advance(rest);
    };
    // The reply takes 50 ms on the fake clock.
    m_backend.onJson(QStringLiteral("GET"), QStringLiteral("/Room/list"), [](const test::FakeRequest&) {
        return test::FakeReply::json(
            200,
            {{"code", 0}, {"data", {{"total", 0}, {"pageIndex", 0}, {"pageSize", 10}, {"list", json::Json::array()}}}});
    });
    // Leaves earlier requests out of the count, so the last check sees just those of this search.
    const auto before = requestsTo(QStringLiteral("/Room/list")).size();
    // A QCoro task runs at once up to its first suspension, so the search notes its start time
    // here. The clock then moves 50 ms before the reply is handled, which leaves 300 - 50 = 250 ms
    // to wait.
    QCoro::Task<> search = controller.onSearch();
    fakeClock.advance(50ms);
    test::await(std::move(search));
    // One wait also shows that the second search returned without reaching its own minimum.
    ASSERT_EQ(waits.size(), 1u);
    EXPECT_GE(waits.front(), 250ms);
    EXPECT_LE(waits.front(), 300ms);
    EXPECT_TRUE(busyWhileWaiting);
    EXPECT_FALSE(controller.state.isLoading.get());
    EXPECT_EQ(requestsTo(QStringLiteral("/Room/list")).size(), before + 1);
}

TEST_F(RoomListTest, WardListFallsBackToAllAndAFailedListLeavesOnlyThePlaceholders)
{
    signInAs(QStringLiteral("admin"));
    RoomListController& controller = makeController();
    // No ward has this id, so loading the wards must put the filter back to 0, the entry for all
    // wards.
    controller.state.selectedWardId.set(42);
    test::await(controller.getWards());
    EXPECT_EQ(controller.state.selectedWardId.get(), 0);
    const auto& options = controller.state.wardOptions.get();
    // The placeholder and two wards. Only the options are sorted; the wards themselves keep the
    // order of the server.
    ASSERT_EQ(options.size(), 3u);
    EXPECT_EQ(options[1].name, QStringLiteral("呼吸内科")); // sorted by code units, not as received
    EXPECT_EQ(controller.state.wards.get().front().name, QStringLiteral("心内科"));

    answer("GET", "/Ward/list", test::FakeReply::json(200, {{"code", 1}, {"message", "拒绝"}, {"data", nullptr}}));
    test::await(controller.getWards());
    // A refused list drops the wards loaded before instead of keeping them. Without any ward a
    // room cannot be assigned, so the editor does not open and a toast says why.
    ASSERT_EQ(controller.state.wardOptions.get().size(), 1u);
    EXPECT_EQ(controller.state.wardOptions.get().front().name, QStringLiteral("全部"));
    controller.startEdit(RoomModel{}, &window);
    EXPECT_TRUE(openDialogs().isEmpty());
    EXPECT_TRUE(toastTexts().contains(QStringLiteral("请先添加科室信息")));
}

TEST_F(RoomListTest, EditorKeepsRoomNumbersAsciiAndAtMostEightCharacters)
{
    signInAs(QStringLiteral("admin"));
    RoomListController& controller = makeController();
    test::await(controller.onResume());
    controller.onAdd(&window);
    RoomEditPage* editor = openEditor();
    ASSERT_NE(editor, nullptr);
    QLineEdit* edit = editor->roomNumberField()->lineEdit();
    edit->setFocus();
    // Typed key by key, because setText() would go past the checks on input. The hyphen is dropped
    // and the rest is kept.
    QTest::keyClicks(edit, QStringLiteral("a-1"));
    EXPECT_EQ(edit->text(), QStringLiteral("a1"));
    edit->clear();
    QApplication::clipboard()->setText(QStringLiteral("ABCDEFGHIJ"));
    // Pasting is cut as well: the first eight of ten characters stay.
    edit->paste();
    EXPECT_EQ(edit->text(), QStringLiteral("ABCDEFGH"));
    edit->clear();
    // Blanks do not count as a room number: the error appears at the field itself, not as a toast.
    QTest::keyClicks(edit, QStringLiteral("   "));
    test::await(editor->confirm());
    EXPECT_EQ(editor->roomNumberField()->control()->errorMessage(), QStringLiteral("请输入房间编号"));
    // A SuperAdmin without a profile ward must choose one.
    edit->setText(QStringLiteral("701"));
    test::await(editor->confirm());
    EXPECT_TRUE(toastTexts().contains(QStringLiteral("必须选择科室")));
    // The failed check leaves the dialog open.
    EXPECT_EQ(openDialogs().size(), 1);
}

TEST_F(RoomListTest, SaveAndDeleteAnswersOfTheServer)
{
    signInAs(QStringLiteral("admin"));
    RoomListController& controller = makeController();
    test::await(controller.onResume());

    // A duplicate number: the server's message, the dialog stays with the input.
    RoomModel room302 = controller.state.list.get()[1];
    controller.startEdit(room302, &window);
    RoomEditPage* editor = openEditor();
    ASSERT_NE(editor, nullptr);
    editor->roomNumberField()->lineEdit()->setText(QStringLiteral("301"));
    test::await(editor->confirm());
    EXPECT_TRUE(toastTexts().contains(QStringLiteral("房间号301已存在")));
    ASSERT_EQ(openDialogs().size(), 1);
    EXPECT_EQ(editor->roomNumberField()->text(), QStringLiteral("301"));

    editor->roomNumberField()->lineEdit()->setText(QStringLiteral("302B"));
    test::await(editor->confirm());
    ASSERT_TRUE(test::waitUntil([&] { return openDialogs().isEmpty(); }));
    EXPECT_TRUE(toastTexts().contains(QStringLiteral("修改成功")));
    // Saving can start a reload of its own, and a search begun during it would do nothing. Only
    // after this wait does the next search really fetch the new number.
    ASSERT_TRUE(test::waitUntil([&] { return !controller.state.isLoading.get(); }));
    test::await(controller.onSearch());
    EXPECT_EQ(controller.state.list.get()[1].roomNumber, QStringLiteral("302B"));

    // Room 301 holds two devices: the normalised binding message.
    controller.setChecked(301, true);
    controller.confirm = [](QWidget*, QString message, QString title) -> QCoro::Task<bool> {
        EXPECT_EQ(title, QStringLiteral("确认删除"));
        EXPECT_EQ(message, QStringLiteral("你确定要删除「301」吗？"));
        co_return true;
    };
    test::await(controller.deleteItem());
    EXPECT_TRUE(toastTexts().contains(
        QStringLiteral("存在绑定关系，禁止删除。已绑定设备：QV2401000101 （301），QV2401000102 （301）")))
        << toastTexts().join(QLatin1Char('|')).toStdString();
    // The refused deletion keeps the selection.
    EXPECT_TRUE(controller.state.list.get().front().isChecked);

    // With nothing selected the deletion ends with a hint.
    controller.setChecked(301, false);
    test::await(controller.deleteItem());
    EXPECT_TRUE(toastTexts().contains(QStringLiteral("请先选择要删除的房间")));
}

TEST_F(RoomListTest, PictureOfTheRoomTabWithItsEditDialog)
{
    signInAs(QStringLiteral("admin"));
    // Registered, so that the page built next uses the same controller.
    RoomListController& controller = makeController(true);
    auto* page = new RoomListPage(&window);
    page->setGeometry(window.rect());
    page->show();
    test::await(controller.onResume());
    controller.startEdit(controller.state.list.get().front(), page);
    ASSERT_NE(openEditor(), nullptr);
    // Lets the dialog be laid out and painted before the picture is taken.
    QApplication::processEvents();
    ASSERT_TRUE(test::savePicture(window, QStringLiteral("admin_room_tab_edit_dialog.png")));
    // The admin sees the rooms of all wards, five in the fake data.
    EXPECT_EQ(page->table()->rowCount(), 5);
}

} // namespace
} // namespace qv
