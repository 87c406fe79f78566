/*
 * Feeds the upload page's state from the server and from live events. Becoming ready starts the
 * loads, subscribes to device info, heartbeats and directory listings, and starts the repeating
 * heartbeat check; closing undoes the subscriptions and timers. Rooms take two steps: the fetched
 * list is stored whole, then each tab's options are filtered from it. Ward and room choices are
 * limited to the user's own ward unless the role allows all. The ward and room loads may outlive
 * the controller, so they check that it still exists before touching state.
 */
#include "upload_main_controller.h"

#include "common/apis/main_api.h"
#include "common/apis/room_api.h"
#include "common/apis/ward_api.h"
#include "common/store/user_store.h"
#include "core/commands/upload72_command_service.h"
#include "core/event_bus/app_event_bus.h"
#include "core/mqtt/mqtt_service.h"
#include "global/global.h"
#include "toolkit/detach.h"
#include "toolkit/service_registry.h"

#include <QTimer>

#include <QCoroTimer>

#include <algorithm>
#include <exception>

namespace qv::upload {

namespace {

const QString kSuperAdminRole = QStringLiteral("SuperAdmin");
const QString kAllText = QStringLiteral("全部");

// Topic and frame are taken by value so that they live in the coroutine while the publish is
// awaited.
QCoro::Task<> defaultDirectoryCommandPublisher(QString topic, QByteArray frame, int qos)
{
    // Throws the state error when the station has no MQTT client yet.
    MqttService& mqtt = Global::mqtt();
    co_await mqtt.publishBytes(std::move(topic), std::move(frame), qos);
}

} // namespace

// A change of the device list only marks the SN index stale here. The subscription is declared
// after m_state, so it is destroyed first and its callback cannot outlast the list.
UploadMainController::UploadMainController()
    : upload72CommandService(Upload72CommandService::ensureRegistered())
    , directoryPublisher(defaultDirectoryCommandPublisher)
    , confirmDelete(defaultConfirmDelete)
    , m_deviceListSub(m_state.deviceList.listen([this](const DeviceList&) { m_devicesBySnStale = true; }))
{
}

UploadMainController::~UploadMainController() = default;

UserLoginResponseEntity UploadMainController::profile()
{
    // Read at each use: a sign-in as someone else changes the scope at once.
    if (auto* users = registry().tryFind<UserStore>()) {
        return users->profile.get();
    }
    return {};
}

bool UploadMainController::canViewAllWards() const
{
    return profile().roles.contains(kSuperAdminRole);
}

std::int64_t UploadMainController::profileWardId() const
{
    return profile().wardId;
}

void UploadMainController::onReady()
{
    Controller::onReady();
    // A failed load has had the HTTP client's message; the page keeps what it shows.
    detach(ignoreFailure(asyncLoadAllData()));

    m_deviceSub =
        AppEventBus::deviceInfoStream.listen([this](const DeviceInfoMqtt& info) { handleDeviceUpdate128(info); });
    m_heartbeatSub = AppEventBus::deviceHeartbeatStream.listen(
        [this](const DeviceHeartbeatMqtt& heartbeat) { handleDeviceHeartbeat132(heartbeat); });
    m_deviceDicSub =
        AppEventBus::deviceDicStream.listen([this](const DirectoryResult& result) { handleDeviceDic(result); });

    // If the controller becomes ready again, the old timer must go, or two would run the heartbeat
    // check side by side.
    if (m_heartbeatCheckTimer) {
        m_heartbeatCheckTimer->stop();
        m_heartbeatCheckTimer->deleteLater();
    }
    m_heartbeatCheckTimer = new QTimer(this);
    connect(m_heartbeatCheckTimer, &QTimer::timeout, this, [this] { checkDeviceHeartbeat(); });
    m_heartbeatCheckTimer->start(heartbeatCheckInterval);

    m_state.canToggleDeleted.set(canViewAllWards());
}

void UploadMainController::onClose()
{
    m_deviceSub.cancel();
    m_heartbeatSub.cancel();
    m_deviceDicSub.cancel();
    // Either timer may be null here, as one that was never started or is already deleted leaves
    // its QPointer empty.
    for (QTimer* timer : {m_heartbeatCheckTimer.data(), m_directoryWaitTimer.data()}) {
        if (timer != nullptr) {
            timer->stop();
            timer->deleteLater();
        }
    }
    Controller::onClose();
}

QCoro::Task<> UploadMainController::asyncLoadAllData()
{
    // All four start before the first is awaited.
    std::vector<QCoro::Task<>> loads;
    loads.push_back(getRoomsAndDevices());
    loads.push_back(getStorageSessions(false));
    loads.push_back(getWards());
    loads.push_back(getRoomList());
    // The loop goes on after a failure, so no load is still running when the caller gets the
    // error. The one kept is the first in the order of the list, not in time.
    std::exception_ptr firstFailure;
    for (QCoro::Task<>& load : loads) {
        try {
            co_await std::move(load);
        } catch (...) {
            if (!firstFailure) {
                firstFailure = std::current_exception();
            }
        }
    }
    if (firstFailure) {
        std::rethrow_exception(firstFailure);
    }
}

// Wards are left out: getWards() sets both ward filters back to their default, which would discard
// the user's choice on each return to the page.
void UploadMainController::onResume()
{
    detach(ignoreFailure(getRoomsAndDevices()));
    detach(ignoreFailure(getRoomList()));
}

QCoro::Task<> UploadMainController::getWards()
{
    // Becomes null if the controller is deleted during the request; no member may be used after
    // the await until it has been checked.
    const QPointer<UploadMainController> self(this);
    std::vector<WardModel> wards;
    bool failed = false;
    try {
        wards = co_await WardAPI::list(QString());
    } catch (const std::exception&) {
        // Only noted here, because the state may not be touched before the check of self below.
        failed = true;
    }
    if (!self) {
        co_return;
    }
    if (failed) {
        m_state.wards.update([](std::vector<WardModel>& shown) { shown.clear(); });
        co_return;
    }
    // Read after the await, so the scope is that of the user signed in when the reply arrives.
    const bool allWards = canViewAllWards();
    const std::int64_t ownWard = profileWardId();
    if (!allWards) {
        std::erase_if(wards, [ownWard](const WardModel& ward) { return ward.id != ownWard; });
    }
    std::stable_sort(wards.begin(), wards.end(), [](const WardModel& a, const WardModel& b) {
        return QString::compare(a.name, b.name) < 0;
    });
    // Added after the sort, so the "全部" entry stays on top whatever the ward names are.
    if (allWards) {
        WardModel all;
        all.id = 0;
        all.name = kAllText;
        wards.insert(wards.begin(), all);
    }
    // The value 0 matches the id of the "全部" entry; other users are fixed to their own ward.
    m_state.storageWardId.set(allWards ? 0 : ownWard);
    m_state.uploadWardId.set(allWards ? 0 : ownWard);
    m_state.wards.update([&wards](std::vector<WardModel>& shown) { shown = std::move(wards); });
}

QCoro::Task<> UploadMainController::getRoomList()
{
    const QPointer<UploadMainController> self(this);
    const std::int64_t scopeWard = canViewAllWards() ? 0 : profileWardId();
    std::vector<RoomModel> rooms;
    bool failed = false;
    try {
        RoomAPI::ListFilter filter;
        filter.wardId = scopeWard;
        filter.searchWardId = scopeWard;
        rooms = (co_await RoomAPI::list(0, 1000, filter)).list;
    } catch (const std::exception&) {
        failed = true;
    }
    if (!self) {
        co_return;
    }
    if (failed) {
        // The options are emptied completely, "全部" included, while the selected room ids stay as
        // they were.
        const auto clear = [](std::vector<RoomModel>& list) { list.clear(); };
        m_state.rooms.update(clear);
        m_state.storageRooms.update(clear);
        m_state.uploadRooms.update(clear);
        co_return;
    }
    // Must come before the two filters, which read the rooms from the state.
    m_state.rooms.update([&rooms](std::vector<RoomModel>& shown) { shown = std::move(rooms); });
    applyUploadRoomFilter();
    applyStorageRoomFilter();
}

void UploadMainController::applyUploadRoomFilter()
{
    applyRoomFilter(m_state.uploadWardId, m_state.uploadRooms, m_state.uploadRoomId);
}

void UploadMainController::applyStorageRoomFilter()
{
    applyRoomFilter(m_state.storageWardId, m_state.storageRooms, m_state.storageRoomId);
}

// Rebuilds one tab's room options from the complete room list, so widening the ward filter again
// needs no new request.
void UploadMainController::applyRoomFilter(const Observable<std::int64_t>& wardFilter,
                                           Observable<std::vector<RoomModel>>& options,
                                           Observable<std::int64_t>& selectedRoomId)
{
    // A user without the right to all wards gets their own ward whatever the filter holds. A ward
    // of 0 lets every room through.
    const std::int64_t ward = canViewAllWards() ? wardFilter.get() : profileWardId();
    std::vector<RoomModel> rooms;
    for (const RoomModel& room : m_state.rooms.get()) {
        if (ward == 0 || room.wardId == ward) {
            rooms.push_back(room);
        }
    }
    // Room numbers are compared as text, so "101" comes before "99".
    std::stable_sort(rooms.begin(), rooms.end(), [](const RoomModel& a, const RoomModel& b) {
        return QString::compare(a.roomNumber, b.roomNumber) < 0;
    });
    RoomModel all;
    all.id = 0;
    all.roomNumber = kAllText;
    all.roomName = kAllText;
    rooms.insert(rooms.begin(), all);
    const std::int64_t selected = selectedRoomId.get();
    // A selection that is no longer offered falls back to "全部": with room 12 of ward 3 selected, a
    // switch to ward 5 sets 0. This happens before the new options are published, so their
    // listeners find a selection that exists.
    if (std::ranges::none_of(rooms, [selected](const RoomModel& room) { return room.id == selected; })) {
        selectedRoomId.set(0);
    }
    options.update([&rooms](std::vector<RoomModel>& shown) { shown = std::move(rooms); });
}

void UploadMainController::changePage(int index)
{
    // The tab marks change before currentPage, so its listeners see them up to date. An index
    // outside the tabs unchecks them all and is still stored as the page.
    m_state.tabs.update([index](std::vector<MenuModel>& tabs) {
        for (std::size_t i = 0; i < tabs.size(); ++i) {
            tabs[i].isChecked = static_cast<int>(i) == index;
        }
    });
    currentPage.set(index);
}

} // namespace qv::upload
