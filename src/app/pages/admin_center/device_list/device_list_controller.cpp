/*
 * Runs the device tab: loads the filters, searches the list and adds, edits and deletes devices.
 * Searches, page changes, saves and deletions all end in onSearch(), which reads the filters and
 * pager from the shared state and fills in ward and room names from the lists loaded before. That
 * is why onResume() loads the filters first and searches after. Work started from plain handlers
 * is detached, and coroutines that go on using the controller after an await test a guarded
 * pointer first.
 */
#include "device_list_controller.h"

#include "common/apis/device_api.h"
#include "common/apis/room_api.h"
#include "common/widgets/dialogs/app_dialogs.h"
#include "common/widgets/dialogs/app_modal_dialog.h"
#include "common/widgets/dialogs/edit_frame.h"
#include "common/widgets/toast_service.h"
#include "device_edit_page.h"
#include "toolkit/detach.h"

#include <QWidget>

#include <nlohmann/json.hpp>

#include <algorithm>

namespace qv {

// The rejection's question is a replaceable member, set here to a dialog with its own button
// texts. rejectPendingCertificateRequest() awaits its answer.
DeviceListController::DeviceListController()
    : confirmReject([](QWidget* context, QString message, QString title) {
        return showConfirmDialog(context,
                                 std::move(message),
                                 std::move(title),
                                 ConfirmDialogOptions{QStringLiteral("取消"), QStringLiteral("驳回")});
    })
{
}

void DeviceListController::setContext(QWidget* context)
{
    m_context = context;
}

QWidget* DeviceListController::context(QWidget* given) const
{
    // A widget passed by the caller wins over the one from setContext(). That one is held by a
    // guarded pointer, so the result is null once it is destroyed and nothing was given.
    return given != nullptr ? given : m_context.data();
}

void DeviceListController::onReady()
{
    // onReady() is not a coroutine and cannot wait, so the load runs on after it returns.
    detach(firstLoad());
}

QCoro::Task<bool> DeviceListController::loadFilters()
{
    const QPointer<DeviceListController> self(this);
    const bool open = co_await admin::loadWardsPinningOwnWard(state, wardSource, QPointer<QObject>(this));
    if (!open) {
        co_return false;
    }
    // getRoomList() swallows its own failures, so missing rooms do not hold back the search. The
    // result says just whether the controller is still there.
    co_await getRoomList();
    co_return static_cast<bool>(self);
}

// The first load fills the filters and the count; the centre's resume makes the first search.
QCoro::Task<> DeviceListController::firstLoad()
{
    const bool open = co_await loadFilters();
    if (!open) {
        co_return;
    }
    co_await refreshPendingCertificateCount();
}

QCoro::Task<> DeviceListController::onResume()
{
    const QPointer<DeviceListController> self(this);
    const bool open = co_await loadFilters();
    if (!open) {
        co_return;
    }
    co_await onSearch();
    // The search may outlast the controller, and the count refresh is a call on it.
    if (!self) {
        co_return;
    }
    co_await refreshPendingCertificateCount();
}

QCoro::Task<> DeviceListController::getWards()
{
    co_await admin::loadWardFilter(state, wardSource, QPointer<QObject>(this));
}

QCoro::Task<> DeviceListController::getRoomList()
{
    const QPointer<DeviceListController> self(this);
    // Read before the request: this is the choice looked for among the new options.
    const std::int64_t remembered = state.selectedRoomId.get();
    try {
        // The room filter does not follow the ward filter: every room the user may see.
        PagerResponseModel<RoomModel> page = co_await RoomAPI::list(0, 1000);
        if (!self) {
            co_return;
        }
        RoomModel all;
        all.roomName = QStringLiteral("全部");
        std::vector<RoomModel> options;
        options.reserve(page.list.size() + 1);
        // "全部" goes first, ahead of the server's rooms, and one extra place was reserved for it.
        options.push_back(std::move(all));
        options.insert(options.end(), page.list.begin(), page.list.end());
        const bool kept = std::any_of(
            options.begin(), options.end(), [remembered](const RoomModel& room) { return room.id == remembered; });
        admin::assign(state.roomOptions, std::move(options));
        // A room that is no longer offered cannot stay as a filter. If 12 was chosen and the
        // server now sends 3 and 8, the choice falls back to 0.
        if (!kept) {
            state.selectedRoomId.set(0);
        }
        // Keeps the server's rooms without the "全部" entry; onSearch() looks up room names here.
        // The list may be moved only now, as the options were copied from it above.
        admin::assign(state.rooms, std::move(page.list));
    } catch (...) {
        if (!self) {
            co_return;
        }
        // A failure empties the options alone. The rooms loaded earlier remain, so the names in
        // the table can still be found.
        admin::assign(state.roomOptions, {});
    }
}

QCoro::Task<> DeviceListController::onSearch()
{
    // The filter is a snapshot captured by value, so typing during the request does not change
    // what was asked for.
    DeviceListFilter filter;
    filter.deviceNumber = deviceNumberController.get().trimmed();
    filter.displayName = displayNameController.get().trimmed();
    filter.searchRoomId = state.selectedRoomId.get();
    filter.searchUserId = 0;
    const std::int64_t wardId = state.selectedWardId.get();
    const auto fetch = [filter, wardId](PagerModel pager) {
        return DeviceAPI::list(pager.pageIndex, pager.pageSize, wardId, filter);
    };
    // The devices get their ward and room names here, on the client. It reads the lists at the
    // time it runs, not when the search began.
    const auto decorate = [this](std::vector<DeviceModel>& devices) {
        admin::fillWardNames(devices, state.wards.get());
        const std::vector<RoomModel>& rooms = state.rooms.get();
        for (DeviceModel& device : devices) {
            const auto room = std::find_if(rooms.begin(), rooms.end(), [&device](const RoomModel& r) {
                return device.roomId.has_value() && *device.roomId == r.id;
            });
            // A device with no room, or with one outside the loaded list, gets no room name, and
            // any earlier name is cleared.
            device.roomName = room != rooms.end() ? std::optional<QString>(room->roomName) : std::nullopt;
        }
    };
    QCoro::Task<> step = admin::runListSearch(state, loadingMinimum, QPointer<QObject>(this), fetch, decorate);
    co_await std::move(step);
}

QCoro::Task<> DeviceListController::handlePageChange(int code)
{
    QCoro::Task<> step = admin::pageChangeAndLoad(
        state.pager, code, [this] { return onSearch(); }, m_context);
    co_await std::move(step);
}

QCoro::Task<> DeviceListController::onPageJump(std::int64_t pageIndex)
{
    QCoro::Task<> step = admin::pageJumpAndLoad(
        state.pager, pageIndex, [this] { return onSearch(); }, m_context);
    co_await std::move(step);
}

QCoro::Task<> DeviceListController::onResetSearch()
{
    // All filters and the pager are set before the single search. Going through onWardChanged() or
    // onRoomChanged() instead would start a search for each change. The ward returns to the user's
    // own filter value, not simply to 0.
    deviceNumberController.set(QString());
    displayNameController.set(QString());
    state.selectedWardId.set(admin::ownWardFilterId());
    state.selectedRoomId.set(0);
    admin::returnToFirstPage(state.pager);
    co_await onSearch();
}

void DeviceListController::onWardChanged(std::int64_t wardId)
{
    state.selectedWardId.set(wardId);
    detach(onSearch());
}

void DeviceListController::onRoomChanged(std::int64_t roomId)
{
    state.selectedRoomId.set(roomId);
    detach(onSearch());
}

void DeviceListController::setChecked(std::int64_t deviceId, bool checked)
{
    // The tick is stored on the device in the list, where deleteItem() collects it. An id that is
    // not in the list changes nothing.
    state.list.update([deviceId, checked](std::vector<DeviceModel>& devices) {
        for (DeviceModel& device : devices) {
            if (device.id == deviceId) {
                device.isChecked = checked;
            }
        }
    });
}

void DeviceListController::onAdd(QWidget* context)
{
    DeviceModel device;
    // A new device starts in the user's own ward and with no manager; its id keeps the default.
    device.wardId = admin::profileWardId();
    device.wardName = admin::profileWardName();
    device.managerUserId = 0;
    openEditor(device, context);
}

void DeviceListController::startEdit(const DeviceModel& device, QWidget* context)
{
    // The editor gets a copy, so unsaved input never shows in the list.
    openEditor(device.copyWith(), context);
}

void DeviceListController::openEditor(const DeviceModel& device, QWidget* context)
{
    const QPointer<DeviceListController> self(this);
    auto* editor = new DeviceEditPage(
        device,
        [self](DeviceModel record, QPointer<QWidget> dialog) -> QCoro::Task<> {
            // If the controller is gone when the user confirms, nothing is sent.
            if (self) {
                co_await self->saveDevice(std::move(record), dialog);
            }
        },
        state.editWardOptions.get());
    showMyCustomDialog(this->context(context), editor->frame());
}

QCoro::Task<> DeviceListController::saveDevice(DeviceModel record, QPointer<QWidget> dialog)
{
    // The helper gets the save already as a task, along with the reload, the dialog to close and
    // the controller as guard.
    QCoro::Task<> step = admin::saveThenReload(
        DeviceAPI::save(std::move(record)), [this] { return onSearch(); }, dialog, QPointer<QObject>(this), m_context);
    co_await std::move(step);
}

QCoro::Task<> DeviceListController::deleteItem()
{
    admin::DeleteFlow flow;
    // Only ticked devices of the loaded list are collected. The ids may be empty; the flow carries
    // a text for that case.
    for (const DeviceModel& device : state.list.get()) {
        if (device.isChecked) {
            flow.ids.push_back(device.id);
        }
    }
    flow.noSelection = QStringLiteral("请先选择要删除的设备");
    flow.question = QStringLiteral("你确定要删除选中的设备吗？");
    flow.request = [](std::vector<std::int64_t> ids) { return DeviceAPI::delete_(std::move(ids)); };
    flow.reload = [this] { return onSearch(); };
    flow.formatFailure = [](const std::optional<QString>& message) { return formatDeleteFailureMessage(message); };
    // The question goes through the replaceable confirm member, and the flow is given the
    // controller as guard.
    QCoro::Task<> step = admin::deleteChecked(std::move(flow), confirm, QPointer<QObject>(this), m_context);
    co_await std::move(step);
}

} // namespace qv
