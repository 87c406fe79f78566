#include "room_list_controller.h"

#include "common/apis/room_api.h"
#include "common/store/user_store.h"
#include "common/widgets/dialogs/app_dialogs.h"
#include "common/widgets/dialogs/app_modal_dialog.h"
#include "common/widgets/dialogs/edit_frame.h"
#include "common/widgets/toast_service.h"
#include "room_edit_page.h"
#include "toolkit/clock.h"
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
    const QPointer<RoomListController> self(this);
    co_await getWards();
    if (!self) {
        co_return;
    }
    if (!admin::isSuperAdmin()) {
        state.selectedWardId.set(admin::profileWardId());
    }
    co_await onSearch();
}

QCoro::Task<> RoomListController::onResume()
{
    const QPointer<RoomListController> self(this);
    co_await getWards();
    if (!self) {
        co_return;
    }
    if (!admin::isSuperAdmin()) {
        state.selectedWardId.set(admin::profileWardId());
    }
    if (auto* store = registry().tryFind<UserStore>()) {
        co_await store->userList();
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
    if (state.isLoading.get()) {
        co_return;
    }
    const QPointer<RoomListController> self(this);
    const QString keyword = searchController.get().trimmed();
    const std::int64_t wardId = state.selectedWardId.get();
    const PagerModel pager = state.pager.get();
    state.isLoading.set(true);
    const auto startedAt = clock().monotonic();
    try {
        RoomListFilter filter;
        filter.wardId = wardId;
        filter.roomCode = keyword;
        filter.searchWardId = wardId;
        PagerResponseModel<RoomModel> page = co_await RoomAPI::list(pager.pageIndex, pager.pageSize, filter);
        if (!self) {
            co_return;
        }
        const std::vector<WardModel>& wards = state.wards.get();
        for (RoomModel& room : page.list) {
            const auto ward =
                std::find_if(wards.begin(), wards.end(), [&room](const WardModel& w) { return w.id == room.wardId; });
            room.wardName = ward != wards.end() ? ward->name : QString();
        }
        state.pager.update([total = page.total](PagerModel& shown) {
            shown.total = total;
            shown.pageCount = admin::pageCountFor(total, shown.pageSize);
        });
        state.pager.refresh();
        admin::assign(state.list, std::move(page.list));
    } catch (...) {
        if (self) {
            admin::assign(state.list, {});
        }
    }
    if (!self) {
        co_return;
    }
    co_await loadingMinimum.holdSince(startedAt);
    if (!self) {
        co_return;
    }
    state.isLoading.set(false);
    state.list.refresh();
}

QCoro::Task<> RoomListController::handlePageChange(int code)
{
    state.pager.update([code](PagerModel& pager) { admin::applyPageChange(pager, code); });
    state.pager.refresh();
    try {
        co_await onSearch();
    } catch (...) {
        ToastService::error(QStringLiteral("加载失败"), m_context);
    }
}

QCoro::Task<> RoomListController::onPageJump(std::int64_t pageIndex)
{
    state.pager.update([pageIndex](PagerModel& pager) { pager.pageIndex = pageIndex; });
    state.pager.refresh();
    try {
        co_await onSearch();
    } catch (...) {
        ToastService::error(QStringLiteral("加载失败"), m_context);
    }
}

QCoro::Task<> RoomListController::onResetSearch()
{
    searchController.set(QString());
    state.selectedWardId.set(admin::isSuperAdmin() ? 0 : admin::profileWardId());
    if (state.pager.get().pageIndex != 0) {
        state.pager.update([](PagerModel& pager) { pager.pageIndex = 0; });
        state.pager.refresh();
    }
    co_await onSearch();
}

void RoomListController::onWardChanged(std::int64_t wardId)
{
    state.selectedWardId.set(wardId);
    detach(onSearch());
}

void RoomListController::setChecked(std::int64_t roomId, bool checked)
{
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
    room.wardId = admin::profileWardId();
    room.wardName = admin::profileWardName();
    openEditor(room, context);
}

void RoomListController::startEdit(const RoomModel& room, QWidget* context)
{
    const std::vector<WardModel>& wards = state.wards.get();
    if (wards.empty()) {
        ToastService::error(QStringLiteral("请先添加科室信息"), context ? context : m_context.data());
        return;
    }
    RoomModel copy = room.copyWith();
    const bool known =
        std::any_of(wards.begin(), wards.end(), [&copy](const WardModel& ward) { return ward.id == copy.wardId; });
    if (copy.wardId == 0 || !known) {
        copy.wardId = wards.front().id;
        copy.wardName = wards.front().name;
    }
    openEditor(copy, context);
}

void RoomListController::openEditor(const RoomModel& room, QWidget* context)
{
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
    const QPointer<RoomListController> self(this);
    const auto answer = co_await admin::replyOrShownFailure(RoomAPI::save(std::move(record)));
    if (!self || !answer) {
        co_return;
    }
    const nlohmann::ordered_json& reply = *answer;
    const QString message = admin::replyMessage(reply).value_or(QString());
    if (admin::isReplySuccess(reply)) {
        detach(onSearch());
        if (dialog) {
            AppModalDialog::closeEnclosing(dialog);
        }
        ToastService::success(message, m_context);
        co_return;
    }
    ToastService::error(message, m_context);
}

QCoro::Task<> RoomListController::deleteItem()
{
    const QPointer<RoomListController> self(this);
    std::vector<std::int64_t> ids;
    QStringList numbers;
    for (const RoomModel& room : state.list.get()) {
        if (room.isChecked) {
            ids.push_back(room.id);
            numbers << room.roomNumber;
        }
    }
    if (ids.empty()) {
        ToastService::error(QStringLiteral("请先选择要删除的房间"), m_context);
        co_return;
    }
    const bool confirmed = co_await confirm(m_context,
                                            QStringLiteral("你确定要删除「") + numbers.join(QStringLiteral(", "))
                                                + QStringLiteral("」吗？"),
                                            QStringLiteral("确认删除"));
    if (!self || !confirmed) {
        co_return;
    }
    const auto answer = co_await admin::replyOrShownFailure(RoomAPI::delete_(std::move(ids)));
    if (!self || !answer) {
        co_return;
    }
    const nlohmann::ordered_json& reply = *answer;
    if (admin::isReplySuccess(reply)) {
        co_await onSearch();
        if (self) {
            ToastService::success(admin::replyMessage(reply).value_or(QString()), m_context);
        }
        co_return;
    }
    ToastService::error(formatDeleteFailureMessage(admin::replyMessage(reply)), m_context);
}

} // namespace qv
