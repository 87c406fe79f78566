/*
 * Runs the room list: it loads the wards, searches with the current filters and pager, and opens,
 * saves and deletes rooms. Paging, reset, a ward change, a save and a delete all use onSearch() as
 * their reload, so the rows come from one path. The first load and the resume fetch the wards
 * before searching, because the search fills the ward names from state.wards. Coroutines may still
 * be suspended when the controller goes away, which is why guarded pointers travel with them.
 */
#include "room_list_controller.h"

#include "common/apis/room_api.h"
#include "common/store/user_store.h"
#include "common/widgets/dialogs/app_dialogs.h"
#include "common/widgets/dialogs/app_modal_dialog.h"
#include "common/widgets/dialogs/edit_frame.h"
#include "common/widgets/toast_service.h"
#include "room_edit_page.h"
#include "toolkit/detach.h"
#include "toolkit/service_registry.h"

#include <QStringList>
#include <QWidget>

#include <nlohmann/json.hpp>

#include <algorithm>

namespace qv {

RoomListController::RoomListController() = default;

void RoomListController::setContext(QWidget* context)
{
    m_context = context;
}

void RoomListController::onReady()
{
    detach(firstLoad());
}

QCoro::Task<> RoomListController::firstLoad()
{
    const bool open = co_await admin::loadWardsPinningOwnWard(state, wardSource, QPointer<QObject>(this));
    if (!open) {
        co_return;
    }
    co_await onSearch();
}

QCoro::Task<> RoomListController::onResume()
{
    // Taken before the first suspension, so the check after userList() can tell whether this
    // controller still exists.
    const QPointer<RoomListController> self(this);
    const bool open = co_await admin::loadWardsPinningOwnWard(state, wardSource, QPointer<QObject>(this));
    if (!open) {
        co_return;
    }
    if (auto* store = registry().tryFind<UserStore>()) {
        co_await store->userList();
        // onSearch() touches members, so it must not run once the controller was destroyed during
        // the wait.
        if (!self) {
            co_return;
        }
    }
    co_await onSearch();
}

QCoro::Task<> RoomListController::getWards()
{
    co_await admin::loadWardFilter(state, wardSource, QPointer<QObject>(this));
}

QCoro::Task<> RoomListController::onSearch()
{
    RoomListFilter filter;
    filter.wardId = state.selectedWardId.get();
    filter.roomCode = searchController.get().trimmed();
    filter.searchWardId = filter.wardId;
    // The filter is captured by value: typing in the search field during a request does not alter
    // that request. The ward names are filled from state.wards when the rooms are handled.
    QCoro::Task<> step = admin::runListSearch(
        state,
        loadingMinimum,
        QPointer<QObject>(this),
        [filter](PagerModel pager) { return RoomAPI::list(pager.pageIndex, pager.pageSize, filter); },
        [this](std::vector<RoomModel>& rooms) { admin::fillWardNames(rooms, state.wards.get()); });
    co_await std::move(step);
}

QCoro::Task<> RoomListController::handlePageChange(int code)
{
    QCoro::Task<> step = admin::pageChangeAndLoad(
        state.pager, code, [this] { return onSearch(); }, m_context);
    co_await std::move(step);
}

QCoro::Task<> RoomListController::onPageJump(std::int64_t pageIndex)
{
    QCoro::Task<> step = admin::pageJumpAndLoad(
        state.pager, pageIndex, [this] { return onSearch(); }, m_context);
    co_await std::move(step);
}

QCoro::Task<> RoomListController::onResetSearch()
{
    // Text, ward and page are reset before the search, since onSearch() reads the filters as soon
    // as it is called.
    searchController.set(QString());
    state.selectedWardId.set(admin::ownWardFilterId());
    admin::returnToFirstPage(state.pager);
    co_await onSearch();
}

void RoomListController::onWardChanged(std::int64_t wardId)
{
    state.selectedWardId.set(wardId);
    detach(onSearch());
}

void RoomListController::setChecked(std::int64_t roomId, bool checked)
{
    // The selection lives in the rows themselves, and deleteItem() collects it from there. An id
    // that is not in the list changes nothing.
    state.list.update([roomId, checked](std::vector<RoomModel>& rooms) {
        for (RoomModel& room : rooms) {
            if (room.id == roomId) {
                room.isChecked = checked;
            }
        }
    });
    state.list.refresh();
}

void RoomListController::onAdd(QWidget* context)
{
    RoomModel room;
    // The profile's ward is filled in beforehand, so a user who gets no ward choice still has one
    // to save.
    room.wardId = admin::profileWardId();
    room.wardName = admin::profileWardName();
    openEditor(room, context);
}

void RoomListController::startEdit(const RoomModel& room, QWidget* context)
{
    const std::vector<WardModel>& wards = state.wards.get();
    // This check has to come first, because the fallback below takes wards.front(), which is
    // undefined on an empty list.
    if (wards.empty()) {
        ToastService::error(QStringLiteral("请先添加科室信息"), context ? context : m_context.data());
        return;
    }
    // Working on a copy keeps the fallback ward out of the row shown in the table.
    RoomModel copy = room.copyWith();
    const bool known =
        std::any_of(wards.begin(), wards.end(), [&copy](const WardModel& ward) { return ward.id == copy.wardId; });
    // A room without a ward, or with one no longer listed, opens on the first ward: with wards 3
    // and 5, a room of ward 7 is edited as ward 3. The change is stored only if the user saves.
    if (copy.wardId == 0 || !known) {
        copy.wardId = wards.front().id;
        copy.wardName = wards.front().name;
    }
    openEditor(copy, context);
}

void RoomListController::openEditor(const RoomModel& room, QWidget* context)
{
    // The dialog may outlive the controller; its save action then finds a null pointer and does
    // nothing.
    const QPointer<RoomListController> self(this);
    auto* editor = new RoomEditPage(
        [self](RoomModel record, QPointer<QWidget> dialog) -> QCoro::Task<> {
            if (self) {
                co_await self->saveRoom(std::move(record), dialog);
            }
        },
        room,
        state.editWardOptions.get());
    showMyCustomDialog(context ? context : m_context.data(), editor->frame());
}

QCoro::Task<> RoomListController::saveRoom(RoomModel record, QPointer<QWidget> dialog)
{
    QCoro::Task<> step = admin::saveThenReload(
        RoomAPI::save(std::move(record)), [this] { return onSearch(); }, dialog, QPointer<QObject>(this), m_context);
    co_await std::move(step);
}

QCoro::Task<> RoomListController::deleteItem()
{
    admin::DeleteFlow flow;
    QStringList numbers;
    // Ids and room numbers are gathered in the same pass, so the question names exactly the rooms
    // whose ids are sent.
    for (const RoomModel& room : state.list.get()) {
        if (room.isChecked) {
            flow.ids.push_back(room.id);
            numbers << room.roomNumber;
        }
    }
    flow.noSelection = QStringLiteral("请先选择要删除的房间");
    // Checked rooms 101 and 102 appear in the question as 「101, 102」.
    flow.question = QStringLiteral("你确定要删除「") + numbers.join(QStringLiteral(", ")) + QStringLiteral("」吗？");
    flow.request = [](std::vector<std::int64_t> ids) { return RoomAPI::delete_(std::move(ids)); };
    flow.reload = [this] { return onSearch(); };
    flow.formatFailure = [](const std::optional<QString>& message) { return formatDeleteFailureMessage(message); };
    QCoro::Task<> step = admin::deleteChecked(std::move(flow), confirm, QPointer<QObject>(this), m_context);
    co_await std::move(step);
}

} // namespace qv
