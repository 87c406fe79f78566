/*
 * Holds the live state of the ward home: rooms with their devices, unassigned devices, the running
 * preview and the confirmed recordings. onReady starts the load and subscribes to the event
 * streams, and onClose cancels the subscriptions, timers and waiters again. Changes reach the
 * views through the observable state and, for single cards, through repaint ids sent to the hub.
 * The drag methods apply the ward rule and remember a refused room for the hint at the end of the
 * drag. An active preview or recording also holds off the idle logout, so code that changes either
 * must sync that service.
 */
#include "main_controller.h"

#include "common/entities/device/device_info_mqtt.h"
#include "common/services/session_idle_timeout_service.h"
#include "common/utils/device_connection_status.h"
#include "common/widgets/toast_service.h"
#include "core/event_bus/app_event_bus.h"
#include "core/mqtt/mqtt_service.h"
#include "core/protocol/packet_tool.h"
#include "global/global.h"
#include "pages/ecg_display/controller/ecg_display_controller.h"
#include "pages/frame/next_frame.h"
#include "pages/report/upload_main/upload_main_controller.h"
#include "toolkit/clock.h"
#include "toolkit/detach.h"
#include "toolkit/exception.h"
#include "toolkit/service_registry.h"

#include <QTimer>

#include <algorithm>
#include <numeric>

namespace qv {

namespace {

// A missing text and a blank one both come out empty, so callers need only one check.
QString trimmedOrEmpty(const std::optional<QString>& text)
{
    return text ? text->trimmed() : QString();
}

// Either key is enough, but an id of 0 or an empty serial matches nothing. With id 0 and serial
// "A1", only the serial decides.
bool matchesDevice(const DeviceModel& device, std::int64_t deviceId, const QString& sn)
{
    return (deviceId > 0 && device.id == deviceId) || (!sn.isEmpty() && device.deviceNumber == sn);
}

} // namespace

MainController::MainController()
{
    // The timer is bound to this controller, so a pending callback is dropped when the controller
    // is destroyed.
    m_delayScheduler = [this](std::chrono::milliseconds delay, std::function<void()> fn) {
        QTimer::singleShot(delay, this, std::move(fn));
    };
    m_postFrameScheduler = [this](std::function<void()> fn) { runAfterNextFrame(this, std::move(fn)); };
    // Registered first, so the views told of a change already find devices in the new lists.
    m_roomsIndexSub = m_state.rooms.listen([this](const auto&) { m_shownDeviceIndexStale = true; });
    m_emptyDevicesIndexSub = m_state.emptyDevices.listen([this](const auto&) { m_shownDeviceIndexStale = true; });
}

MainController::~MainController() = default;

void MainController::onInit()
{
    Controller::onInit();
    registerSessionIdleLogoutSuppressor();
}

void MainController::onReady()
{
    Controller::onReady();
    // The load is not awaited, so the subscriptions below are made without waiting for its result.
    detach(ignoreFailure(asyncLoadAllData()));

    m_deviceSub =
        AppEventBus::deviceInfoStream.listen([this](const DeviceInfoMqtt& info) { handleDeviceUpdate128(info); });
    m_heartbeatSub = AppEventBus::deviceHeartbeatStream.listen(
        [this](const DeviceHeartbeatMqtt& heartbeat) { handleDeviceHeartbeat132(heartbeat); });
    m_hrSub = AppEventBus::hrStream.listen([this](const HrReplyMqtt& hr) { handleReceiveHR(hr); });
    m_respSub = AppEventBus::respStream.listen([this](const RespReplyMqtt& resp) { handleReceiveResp(resp); });
    m_startEndSub = AppEventBus::startEndStream.listen([this](const StartEndMqtt& reply) { handleStartEnd(reply); });
    m_clientBroadcastSub =
        AppEventBus::clientBroadcastStream.listen([this](const QVariantMap& map) { handleClientBroadcast(map); });
    m_firmwareOtaUiStatusSub = AppEventBus::firmwareOtaUiStatusStream.listen(
        [this](const FirmwareOtaUiStatus& status) { handleFirmwareOtaUiStatus(status); });

    // A timer left from an earlier start is stopped before it is replaced, so two heartbeat checks
    // do not run side by side.
    if (m_heartbeatCheckTimer) {
        m_heartbeatCheckTimer->stop();
        m_heartbeatCheckTimer->deleteLater();
    }
    m_heartbeatCheckTimer = new QTimer(this);
    connect(m_heartbeatCheckTimer, &QTimer::timeout, this, [this] { checkDeviceHeartbeat(); });
    m_heartbeatCheckTimer->start(heartbeatCheckInterval);

    // Brings the idle service in line with the present state at once instead of waiting for the
    // first message.
    syncSessionIdleLogoutSuppression();
}

void MainController::onClose()
{
    // The subscriptions end first, so that later messages do not refill the maps cleared below.
    m_deviceSub.cancel();
    m_heartbeatSub.cancel();
    m_hrSub.cancel();
    m_respSub.cancel();
    m_startEndSub.cancel();
    m_clientBroadcastSub.cancel();
    m_firmwareOtaUiStatusSub.cancel();
    if (m_heartbeatCheckTimer) {
        m_heartbeatCheckTimer->stop();
        m_heartbeatCheckTimer->deleteLater();
    }
    clearAllRecordActionWaiters();
    cancelAllPreviewAckWaiters();
    m_ignoredPreviewAckSns.clear();
    m_firmwareOtaStatusBySn.clear();
    m_respDisplayFilter.clear();
    unregisterSessionIdleLogoutSuppressor();
    Controller::onClose();
}

// ---- idle-logout coupling ----

bool MainController::hasActivePreviewOrRecording() const
{
    // The preview is the cheapest test and comes first; the walk over all devices is the last
    // resort.
    if (!m_state.previewSn.get().trimmed().isEmpty()) {
        return true;
    }
    // Asked twice per device information message: the few stored recording starts are looked up
    // among the shown devices, and the walk over the ward reads only the status bits.
    for (const auto& [sn, startedAt] : m_recordStartedAtBySn) {
        // A stored start whose serial is no longer shown does not count, so a device that left the
        // ward cannot hold off the logout through it.
        if (findShownSlot(sn)) {
            return true;
        }
    }
    // Either bit is enough. A device that has not yet sent any information counts as idle.
    const auto isBusy = [](const DeviceModel& device) {
        return device.deviceInfoMqtt
               && (device.deviceInfoMqtt->curAcqStatus
                   & (DeviceInfoMqtt::curAcqPreviewBit | DeviceInfoMqtt::curAcqRecordingBit))
                      != 0;
    };
    if (std::ranges::any_of(m_state.emptyDevices.get(), isBusy)) {
        return true;
    }
    return std::ranges::any_of(m_state.rooms.get(),
                               [&](const RoomModel& room) { return std::ranges::any_of(room.devices, isBusy); });
}

bool MainController::isDeviceRecording(const QString& sn, const std::optional<DeviceInfoMqtt>& deviceInfo) const
{
    if (deviceInfo && (deviceInfo->curAcqStatus & DeviceInfoMqtt::curAcqRecordingBit) != 0) {
        return true;
    }
    // A stored start counts even when the latest information lost the bit: the recording is
    // confirmed until its end is seen.
    return m_recordStartedAtBySn.contains(sn);
}

// No value means only that no start is stored. The device may still be recording, because
// isDeviceRecording also accepts the status bit.
std::optional<DateTime> MainController::recordStartedAtForDevice(const QString& sn) const
{
    const auto found = m_recordStartedAtBySn.find(sn);
    if (found == m_recordStartedAtBySn.end()) {
        return std::nullopt;
    }
    return found->second;
}

// A time stores or replaces the start, and no time removes it. Both the preview and the idle
// service depend on the stored starts, so they are synced in either case.
void MainController::setRecordStartedAt(const QString& sn, std::optional<DateTime> time)
{
    if (time) {
        m_recordStartedAtBySn.insert_or_assign(sn, normalizeToSecond(*time));
    } else {
        m_recordStartedAtBySn.erase(sn);
    }
    syncPreviewRecordStartedAt(sn);
    syncSessionIdleLogoutSuppression();
}

DateTime MainController::normalizeToSecond(const DateTime& time)
{
    const std::int64_t micros = time.microsSinceEpoch();
    // Milliseconds round down (also before 1970), seconds then drop their remainder.
    const std::int64_t millis = micros >= 0 ? micros / 1000 : -((-micros + 999) / 1000);
    // For example, 1,234,567,890 µs gives 1,234,567 ms and then 1,234,000 ms. This division
    // truncates toward zero, so before 1970 a time of -1,500,000 µs gives -1,500 ms and then
    // -1,000 ms.
    const std::int64_t secondMillis = (millis / 1000) * 1000;
    return DateTime::fromMicrosSinceEpoch(secondMillis * 1000, false);
}

void MainController::registerSessionIdleLogoutSuppressor()
{
    auto& service = SessionIdleTimeoutService::ensureRegistered();
    // The callback is held by the service, not by this object. The guarded pointer makes it answer
    // false once the controller is gone.
    const QPointer<MainController> self(this);
    service.registerLogoutSuppressor(this, [self] { return self && self->hasActivePreviewOrRecording(); });
}

void MainController::unregisterSessionIdleLogoutSuppressor()
{
    auto& service = SessionIdleTimeoutService::ensureRegistered();
    service.unregisterLogoutSuppressor(this);
    // A suppression pushed earlier by the sync is taken back explicitly, so it does not stay in
    // force after the controller has closed.
    service.updateLogoutSuppressed(false);
}

void MainController::syncSessionIdleLogoutSuppression(bool refreshActivityWhenActive)
{
    const bool active = hasActivePreviewOrRecording();
    auto& service = SessionIdleTimeoutService::ensureRegistered();
    service.updateLogoutSuppressed(active);
    // Activity is recorded only when the caller asks for it and something is active, so a sync on
    // a quiet ward does not count as use.
    if (refreshActivityWhenActive && active) {
        service.recordActivity();
    }
}

// ---- waiters ----

Completion<DeviceInfoMqtt> MainController::previewDeviceInfoWaiter(const QString& sn)
{
    // The entry is created on the first request and found again on later ones, so the task that
    // waits and the handler that answers meet on the same serial. After closing, a new entry fails
    // at once; otherwise its task would wait for an answer that no subscription delivers.
    auto [found, inserted] = m_previewDeviceInfoWaiters.try_emplace(sn);
    if (m_previewClosed && inserted) {
        found->second.fail(std::make_exception_ptr(StateError(kPreviewClosedText)));
    }
    return found->second;
}

Completion<StartEndMqtt> MainController::previewStartAckWaiter(const QString& sn)
{
    // Same scheme as for the device information, but in a map of its own, so the two answers to
    // one preview start can settle in either order.
    auto [found, inserted] = m_previewStartAckWaiters.try_emplace(sn);
    if (m_previewClosed && inserted) {
        found->second.fail(std::make_exception_ptr(StateError(kPreviewClosedText)));
    }
    return found->second;
}

void MainController::cancelAllPreviewAckWaiters()
{
    // Set before the waiters are failed: a task that is woken and asks for a new waiter then gets
    // one that has already failed.
    m_previewClosed = true;
    const auto closed = std::make_exception_ptr(StateError(kPreviewClosedText));
    for (auto& [sn, waiter] : m_previewDeviceInfoWaiters) {
        waiter.fail(closed); // a settled waiter keeps its result
    }
    // Dropped only after being failed, so the tasks waiting on these entries have been given the
    // closing error.
    m_previewDeviceInfoWaiters.clear();
    m_state.previewUnconfirmedSns.set({});
    for (auto& [sn, waiter] : m_previewStartAckWaiters) {
        waiter.fail(closed);
    }
    m_previewStartAckWaiters.clear();
}

void MainController::clearAllRecordActionWaiters()
{
    // Destroying the timers cancels them; nobody is told and nothing is repainted.
    m_recordCommandTimers.clear();
    m_recordStartConfirmTimers.clear();
    m_pendingRecordAckTypes.clear();
    m_pendingRecordRoomIds.clear();
    m_recordStartInfoBaselines.clear();
}

// ---- preview identity ----

bool MainController::isPreviewingDevice(const DeviceModel& device) const
{
    return m_state.previewSn.get() == device.deviceNumber;
}

// Returns a copy, which stays valid when the room list changes. A missing id or one below 1 means
// no room and is not searched for.
std::optional<RoomModel> MainController::findCurrentRoomById(std::optional<std::int64_t> roomId) const
{
    if (!roomId || *roomId < 1) {
        return std::nullopt;
    }
    for (const RoomModel& room : m_state.rooms.get()) {
        if (room.id == *roomId) {
            return room;
        }
    }
    return std::nullopt;
}

void MainController::syncActivePreviewIdentity(const DeviceModel& device, std::optional<RoomModel> room)
{
    if (m_state.previewSn.get() != device.deviceNumber) {
        return;
    }
    // Callers that do not know the room leave it out, and it is looked up by the device's room id.
    // If it is not found either, the preview's room and room number become empty.
    if (!room) {
        room = findCurrentRoomById(device.roomId);
    }
    // The records carry no equality: both are replaced and their observers told every time.
    m_state.previewDevice.update([&](std::optional<DeviceModel>& value) { value = device; });
    m_state.previewRoom.update([&](std::optional<RoomModel>& value) { value = room; });
    m_state.previewRoomNumber.set(room ? room->roomNumber : QString());
}

// Looks the previewed serial up again in the current lists, rooms first, and hands the fresh
// record to the preview. If the serial is in neither list, the preview keeps the records it has.
void MainController::syncActivePreviewIdentityFromCurrentData()
{
    const QString sn = m_state.previewSn.get().trimmed();
    if (sn.isEmpty()) {
        return;
    }
    for (const RoomModel& room : m_state.rooms.get()) {
        for (const DeviceModel& device : room.devices) {
            if (device.deviceNumber == sn) {
                // Copied before the call, because it notifies observers; a reference into the list
                // would dangle if one of them changed the list.
                const DeviceModel found = device;
                const RoomModel foundRoom = room;
                syncActivePreviewIdentity(found, foundRoom);
                return;
            }
        }
    }
    for (const DeviceModel& device : m_state.emptyDevices.get()) {
        if (device.deviceNumber == sn) {
            const DeviceModel found = device;
            syncActivePreviewIdentity(found);
            return;
        }
    }
}

void MainController::clearPreviewStateForDevice(const RoomModel& room, const DeviceModel& device)
{
    // Both keys are copied first, so the repaint at the end does not depend on the caller's
    // records surviving the resets in between.
    const QString sn = device.deviceNumber;
    const std::int64_t roomId = room.id;
    // The release is not awaited: the cards show the preview as closed at once while the display
    // controller shuts down.
    detach(disposePreviewControllerForDevice(sn));
    m_state.previewSn.set(QString());
    m_state.previewRoomNumber.set(QString());
    m_state.previewDevice.update([](std::optional<DeviceModel>& value) { value.reset(); });
    m_state.previewRoom.update([](std::optional<RoomModel>& value) { value.reset(); });
    syncSessionIdleLogoutSuppression();
    updateDeviceSections(sn, roomId, true);
}

// The serial is taken by value because the caller detaches this task, and its own string may be
// gone before the task resumes.
QCoro::Task<> MainController::disposePreviewControllerForDevice(QString sn)
{
    auto& registry = qv::registry();
    if (!registry.isRegistered<EcgDisplayController>(sn)) {
        co_return;
    }
    // The shared pointer keeps the controller alive during the wait, even if its registry entry is
    // replaced meanwhile, and allows the identity check afterwards.
    const std::shared_ptr<EcgDisplayController> controller = registry.findShared<EcgDisplayController>(sn);
    try {
        co_await controller->disposeRx();
    } catch (const std::exception&) {
        // A failed release still lets the entry go: the preview is closed either way.
    }
    // A new preview of the same SN may have registered its own controller meanwhile; that one stays.
    if (registry.isRegistered<EcgDisplayController>(sn)
        && registry.findShared<EcgDisplayController>(sn) == controller) {
        registry.remove<EcgDisplayController>(sn, true);
    }
}

// ---- display order ----

void MainController::sortRoomsForDisplay(std::vector<RoomModel>& rooms)
{
    // Rooms with devices come before empty ones, then the room numbers decide. They are compared
    // as text, so "10" comes before "2". Equal numbers keep their order.
    std::ranges::stable_sort(rooms, [](const RoomModel& a, const RoomModel& b) {
        const bool aOccupied = !a.devices.empty();
        const bool bOccupied = !b.devices.empty();
        if (aOccupied != bOccupied) {
            return aOccupied;
        }
        return QString::compare(a.roomNumber, b.roomNumber) < 0;
    });
}

void MainController::sortRoomsForDisplay()
{
    m_state.rooms.update([](std::vector<RoomModel>& rooms) { sortRoomsForDisplay(rooms); });
}

// Any status other than offline counts as online, the same test that the sort below applies.
bool MainController::isEmptyDeviceOnlineForDisplay(const DeviceModel& device)
{
    return resolveDeviceHeartbeatStatus(device.alive, device.lastTickTime) != DeviceHeartbeatStatus::offline;
}

// Puts online devices first and otherwise keeps the incoming order, except that records sharing a
// key rank at the position of the last one. Ids 7, 9, 7, 8 get the ranks 2, 1, 2, 3; if all are
// online, the old positions end up as 1, 0, 2, 3.
void MainController::sortEmptyDevicesForDisplay(std::vector<DeviceModel>& devices)
{
    const std::size_t count = devices.size();
    if (count <= 1) {
        return;
    }

    // The remembered position per sort key ("id:", then "sn:", else the record itself); a key seen
    // twice keeps its later position. Keys are grouped by sorting (key, position) pairs, which
    // costs no allocation per device as a hash map would: this runs on every status change.
    std::vector<std::size_t> ranks(count);
    // Each record starts with its own position as rank, which is final for one that has neither an
    // id nor a serial.
    std::iota(ranks.begin(), ranks.end(), std::size_t{0});
    std::vector<std::pair<std::int64_t, std::size_t>> byId;
    std::vector<std::pair<QString, std::size_t>> bySn;
    byId.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        if (devices[i].id > 0) {
            byId.emplace_back(devices[i].id, i);
        } else if (QString sn = devices[i].deviceNumber.trimmed(); !sn.isEmpty()) {
            bySn.emplace_back(std::move(sn), i);
        }
    }
    const auto rankByLastOfKey = [&ranks](auto& keyed) {
        // Pairs sort by key and then by position, so the last pair of a run holds the latest
        // position of that key.
        std::ranges::sort(keyed);
        for (std::size_t first = 0; first < keyed.size();) {
            std::size_t last = first;
            while (last + 1 < keyed.size() && keyed[last + 1].first == keyed[first].first) {
                ++last;
            }
            for (std::size_t k = first; k <= last; ++k) {
                ranks[keyed[k].second] = keyed[last].second;
            }
            first = last + 1;
        }
    };
    rankByLastOfKey(byId);
    rankByLastOfKey(bySn);

    // One time serves the whole list, and each status is worked out once. Otherwise a device
    // reaching its time limit during the sort could compare differently from one call to the next.
    const DateTime now = clock().now();
    std::vector<std::size_t> order(count);
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::vector<char> online(count);
    for (std::size_t i = 0; i < count; ++i) {
        online[i] = resolveDeviceHeartbeatStatus(devices[i].alive, devices[i].lastTickTime, now)
                    != DeviceHeartbeatStatus::offline;
    }
    // Sorts positions, not records: afterwards order[i] is the old position of the record that
    // belongs at i.
    std::ranges::stable_sort(order, [&](std::size_t a, std::size_t b) {
        if (online[a] != online[b]) {
            return online[a] > online[b];
        }
        return ranks[a] < ranks[b];
    });

    // Only the records out of place move, cycle by cycle: a device changing its status moves the
    // ones between its old and new place, not the whole list.
    std::vector<char> placed(count);
    for (std::size_t start = 0; start < count; ++start) {
        if (placed[start] || order[start] == start) {
            continue;
        }
        // Follows one cycle with a single record held aside. With order 2, 0, 1, record 0 is held,
        // record 2 moves to place 0, record 1 to place 2, and the held record fills place 1.
        DeviceModel held = std::move(devices[start]);
        std::size_t at = start;
        while (true) {
            placed[at] = 1;
            const std::size_t from = order[at];
            if (from == start) {
                devices[at] = std::move(held);
                break;
            }
            devices[at] = std::move(devices[from]);
            at = from;
        }
    }
}

void MainController::sortEmptyDevicesForDisplay()
{
    // With at most one device there is nothing to sort, so the list is not touched and its
    // observers are not told.
    if (m_state.emptyDevices.get().size() <= 1) {
        return;
    }
    m_state.emptyDevices.update([](std::vector<DeviceModel>& devices) { sortEmptyDevicesForDisplay(devices); });
}

// ---- targeted repaint ----

QString MainController::roomUpdateId(std::int64_t roomId)
{
    return QStringLiteral("main_room_") + QString::number(roomId);
}

QString MainController::deviceUpdateId(const QString& sn)
{
    return QStringLiteral("main_device_") + sn;
}

QString MainController::emptyDeviceUpdateId(const QString& sn)
{
    return QStringLiteral("main_empty_device_") + sn;
}

// The frame, title, metrics and actions of a card have separate ids, so a change in one part can
// be repainted without the others.
QString MainController::deviceFrameUpdateId(const QString& sn)
{
    return QStringLiteral("main_device_frame_") + sn;
}

QString MainController::deviceTitleUpdateId(const QString& sn)
{
    return QStringLiteral("main_device_title_") + sn;
}

QString MainController::deviceMetricsUpdateId(const QString& sn)
{
    return QStringLiteral("main_device_metrics_") + sn;
}

QString MainController::deviceActionsUpdateId(const QString& sn)
{
    return QStringLiteral("main_device_actions_") + sn;
}

void MainController::updateDeviceUI(const QString& sn)
{
    // The caller need not know whether the device is in a room or unassigned: the ids of both
    // kinds of card are sent.
    m_repaintHub.update({deviceUpdateId(sn), emptyDeviceUpdateId(sn)});
}

void MainController::updateRoomUI(std::int64_t roomId)
{
    m_repaintHub.update({roomUpdateId(roomId)});
}

QStringList MainController::deviceSectionIds(
    const QString& sn, std::optional<std::int64_t> roomId, bool actions, bool frame, bool metrics, bool title)
{
    QStringList ids;
    if (frame) {
        ids << deviceFrameUpdateId(sn);
    }
    if (title) {
        ids << deviceTitleUpdateId(sn);
    }
    if (metrics) {
        ids << deviceMetricsUpdateId(sn);
    }
    if (actions) {
        ids << deviceActionsUpdateId(sn);
    }
    // A missing room id or one below 1 stands for no room and adds nothing.
    if (roomId && *roomId >= 1) {
        ids << roomUpdateId(*roomId);
    }
    return ids;
}

void MainController::updateDeviceSections(
    const QString& sn, std::optional<std::int64_t> roomId, bool actions, bool frame, bool metrics, bool title)
{
    // With no section flag set the hub is not called for the device. The room is left out of this
    // list because it is sent separately below.
    if (actions || frame || metrics || title) {
        m_repaintHub.update(deviceSectionIds(sn, std::nullopt, actions, frame, metrics, title));
    }
    // Every message of a device in a room names its room: its id is kept, not built each time.
    if (roomId && *roomId >= 1) {
        m_repaintHub.update(shownRoomUpdateId(*roomId));
    }
}

// ---- ward resolution and the transfer rule ----

QString MainController::knownWardName(std::optional<std::int64_t> wardId, const std::optional<QString>& wardName) const
{
    // The name in the record wins over the cache. The result is empty when the record has no name
    // and the ward id is missing, below 1 or not cached.
    const QString name = trimmedOrEmpty(wardName);
    if (!name.isEmpty()) {
        return name;
    }
    if (!wardId || *wardId < 1) {
        return {};
    }
    return m_wardNameCache.value(*wardId);
}

QString MainController::resolveRoomWardName(const RoomModel& room) const
{
    // The loaded room is asked first, since the room passed in may be an older copy; its own name
    // and the cache follow.
    if (const auto loaded = findCurrentRoomById(room.id)) {
        const QString name = loaded->wardName.trimmed();
        if (!name.isEmpty()) {
            return name;
        }
    }
    return knownWardName(room.wardId, room.wardName);
}

QString MainController::resolveDeviceWardName(const DeviceModel& device) const
{
    // Goes from the loaded room to the room record inside the device and then to the device's own
    // ward, taking the first name that is not blank.
    if (const auto loaded = findCurrentRoomById(device.roomId)) {
        const QString name = loaded->wardName.trimmed();
        if (!name.isEmpty()) {
            return name;
        }
    }
    if (device.room) {
        const QString name = device.room->wardName.trimmed();
        if (!name.isEmpty()) {
            return name;
        }
    }
    return knownWardName(device.wardId, device.wardName);
}

std::int64_t MainController::resolveRoomWardId(const RoomModel& room) const
{
    // The loaded room decides, even with ward 0: the dragged copy may be stale.
    if (const auto loaded = findCurrentRoomById(room.id)) {
        return loaded->wardId;
    }
    return room.wardId;
}

std::int64_t MainController::resolveDeviceWardId(const DeviceModel& device) const
{
    // Unlike in resolveRoomWardId, a loaded room without a ward does not decide here: the search
    // goes on to the device's own records. The result is 0 when none of them names a ward.
    if (const auto loaded = findCurrentRoomById(device.roomId); loaded && loaded->wardId >= 1) {
        return loaded->wardId;
    }
    if (device.room && device.room->wardId >= 1) {
        return device.room->wardId;
    }
    return device.wardId.value_or(0);
}

// The device's present room is refused before wards are compared. Otherwise wards 3 and 5 refuse,
// while 0 and 5 or 3 and 3 allow the transfer.
bool MainController::canTransferToRoom(const DeviceModel& device, const RoomModel& room) const
{
    if (device.roomId == room.id) {
        return false;
    }
    const std::int64_t deviceWard = resolveDeviceWardId(device);
    const std::int64_t roomWard = resolveRoomWardId(room);
    // Only two known, different wards refuse.
    return deviceWard < 1 || roomWard < 1 || deviceWard == roomWard;
}

// ---- drag and drop ----

void MainController::setDelayScheduler(DelayScheduler scheduler)
{
    // Replaces the timer set in the constructor; leaveRoomDropTarget runs its delayed clearing
    // through it.
    m_delayScheduler = std::move(scheduler);
}

void MainController::startDeviceDrag(const DeviceModel& device,
                                     bool fromEmptyList,
                                     std::optional<std::int64_t> fromRoomId)
{
    // A refused room left from an earlier drag is forgotten first, so its hint cannot appear at
    // the end of this one.
    clearRejectedDropTarget();
    m_state.draggingDeviceSn.set(device.deviceNumber);
    m_state.dragFromRoomId.set(fromRoomId);
    m_state.dragFromEmptyList.set(fromEmptyList);
}

void MainController::finishDeviceDrag(QWidget* context)
{
    // Must come before the clearing, because the hint is built from the refused device and room.
    showRejectedDropHintIfNeeded(context);
    clearRejectedDropTarget();
    m_state.draggingDeviceSn.set(QString());
    m_state.dragFromRoomId.set(std::nullopt);
    m_state.dragFromEmptyList.set(false);
}

// Answers the ward rule and also keeps the refused target up to date. A refusal for a ward
// mismatch is remembered for the hint; the device's own room is refused without one, and an
// accepting room clears what was remembered.
bool MainController::canTransferToRoomDuringDrag(const DeviceModel& device, const RoomModel& room)
{
    if (device.roomId == room.id) {
        clearRejectedDropTarget();
        return false;
    }
    if (canTransferToRoom(device, room)) {
        clearRejectedDropTarget();
        return true;
    }
    m_rejectedDropDevice = device;
    m_rejectedDropRoom = room;
    // Outdates a clearing still pending from an earlier leave. If a leave scheduled it with
    // generation 5 and the drag returns to the room, the count becomes 6 and the callback does
    // nothing.
    ++m_dropTargetGeneration;
    return false;
}

void MainController::leaveRoomDropTarget(const RoomModel& room)
{
    // Only leaving the remembered room matters. If the next refusing room was entered before this
    // leave arrived, its hint must stay.
    if (!m_rejectedDropRoom || m_rejectedDropRoom->id != room.id) {
        return;
    }
    const quint64 generation = ++m_dropTargetGeneration;
    const std::int64_t roomId = room.id;
    const QPointer<MainController> self(this);
    // The short delay lets a drag released just after leaving the refusing room still show why.
    m_delayScheduler(m_rejectedDropClearDelay, [self, generation, roomId] {
        if (!self || generation != self->m_dropTargetGeneration) {
            return;
        }
        if (self->m_rejectedDropRoom && self->m_rejectedDropRoom->id == roomId) {
            self->clearRejectedDropTarget();
        }
    });
}

void MainController::clearRejectedDropTarget()
{
    m_rejectedDropDevice.reset();
    m_rejectedDropRoom.reset();
    // Raised even when nothing was remembered, so a delayed clearing scheduled earlier finds its
    // generation outdated.
    ++m_dropTargetGeneration;
}

void MainController::showRejectedDropHintIfNeeded(QWidget* context)
{
    if (!m_rejectedDropDevice || !m_rejectedDropRoom) {
        return;
    }
    // The rule is asked again because the room list may have changed since the refusal; if the
    // transfer is now allowed, no hint appears.
    if (!canTransferToRoom(*m_rejectedDropDevice, *m_rejectedDropRoom)) {
        showDeviceRoomWardMismatchToast(context, *m_rejectedDropDevice, *m_rejectedDropRoom);
    }
}

// Each part has a fallback, so the message does not show an empty name: the serial for a blank
// display name, and the ward id for an unknown ward name. An unnamed ward 3 reads 科室3.
QString MainController::deviceRoomWardMismatchText(const DeviceModel& device, const RoomModel& room) const
{
    QString label = device.displayName.trimmed();
    if (label.isEmpty()) {
        label = device.deviceNumber;
    }
    QString deviceWard = resolveDeviceWardName(device);
    if (deviceWard.isEmpty()) {
        deviceWard = QStringLiteral("科室") + QString::number(resolveDeviceWardId(device));
    }
    QString roomWard = resolveRoomWardName(room);
    if (roomWard.isEmpty()) {
        roomWard = QStringLiteral("科室") + QString::number(resolveRoomWardId(room));
    }
    return QStringLiteral("设备「") + label + QStringLiteral("」所属「") + deviceWard + QStringLiteral("」，与房间「")
           + room.roomNumber + QStringLiteral("」所属「") + roomWard + QStringLiteral("」不一致，不能绑定");
}

void MainController::showDeviceRoomWardMismatchToast(QWidget* context, const DeviceModel& device, const RoomModel& room)
{
    ToastService::error(deviceRoomWardMismatchText(device, room), context);
}

// ---- binding changes ----

void MainController::handlePatientDeviceUnbound(std::int64_t deviceId, const QString& deviceSn)
{
    // One usable key is required. Without a positive id or a serial nothing could be matched, and
    // the call ends without a change.
    const QString sn = deviceSn.trimmed();
    if (deviceId <= 0 && sn.isEmpty()) {
        return;
    }
    std::optional<DeviceModel> device;
    std::optional<RoomModel> room;
    for (const RoomModel& candidateRoom : m_state.rooms.get()) {
        const auto found = std::ranges::find_if(candidateRoom.devices,
                                                [&](const DeviceModel& d) { return matchesDevice(d, deviceId, sn); });
        if (found != candidateRoom.devices.end()) {
            // Device and room are copied, because the lists they come from are changed below while
            // both are still needed.
            device = *found;
            room = candidateRoom;
            break;
        }
    }
    // A device that is already unassigned is still processed, which clears the leftover patient
    // and room fields of its record. One found in neither list is ignored.
    if (!device) {
        const auto& empty = m_state.emptyDevices.get();
        const auto found =
            std::ranges::find_if(empty, [&](const DeviceModel& d) { return matchesDevice(d, deviceId, sn); });
        if (found == empty.end()) {
            return;
        }
        device = *found;
    }

    // Done while the record still carries its room, since ending the preview also repaints that
    // room.
    if (room && isPreviewingDevice(*device)) {
        clearPreviewStateForDevice(*room, *device);
    }
    const std::int64_t id = device->id;
    m_state.rooms.update([&](std::vector<RoomModel>& rooms) {
        if (!room) {
            return;
        }
        for (RoomModel& candidate : rooms) {
            if (candidate.id == room->id) {
                std::erase_if(candidate.devices, [id](const DeviceModel& d) { return d.id == id; });
                break;
            }
        }
    });
    // Set to 0 and not reset, so the broadcast carries 0. With neither an id nor a patient record
    // it would carry -1.
    device->patientId = 0;
    device->patient.reset();
    device->bedNumber = QString();
    device->remark = QString();
    device->roomId.reset();
    device->roomName.reset();
    device->room.reset();
    m_state.emptyDevices.update([&](std::vector<DeviceModel>& devices) {
        // Removed before it is added, so a device that was already unassigned does not appear
        // twice.
        std::erase_if(devices, [id](const DeviceModel& d) { return d.id == id; });
        devices.push_back(*device);
    });

    // Sorted only after the move: a room that lost its last device falls behind the occupied ones,
    // and the added device takes its place by online status.
    m_state.rooms.update([](std::vector<RoomModel>& rooms) { sortRoomsForDisplay(rooms); });
    m_state.emptyDevices.update([](std::vector<DeviceModel>& devices) { sortEmptyDevicesForDisplay(devices); });

    // A device found in a room had its preview ended above, so this serves one that was already
    // unassigned. Its preview goes on with the cleared record and no room.
    if (m_state.previewSn.get() == device->deviceNumber) {
        m_state.previewDevice.update([&](std::optional<DeviceModel>& value) { value = *device; });
        m_state.previewRoom.update([](std::optional<RoomModel>& value) { value.reset(); });
        m_state.previewRoomNumber.set(QString());
    }
    if (room) {
        updateRoomUI(room->id);
    }
    updateDeviceUI(device->deviceNumber);
    syncUploadMainDevice(*device);
    // A device that was in no room is sent with 0 as its source, not with the -1 that a missing id
    // would give. The target is 0 in both cases.
    broadcastMainDelta(*device, room ? room->id : 0, 3, 0);
}

// Builds one change message for the other stations and publishes it. A missing source room and an
// unknown patient are both sent as -1, and ids are narrowed to 32 bits. The patient id of the
// device is preferred to the one in its patient record.
void MainController::broadcastMainDelta(const DeviceModel& device,
                                        std::optional<std::int64_t> fromRoomId,
                                        int opCode,
                                        std::int64_t toRoomId)
{
    ClientMainDelta delta;
    delta.deviceId = static_cast<std::int32_t>(device.id);
    delta.deviceSn = device.deviceNumber;
    delta.fromRoomId = static_cast<std::int32_t>(fromRoomId.value_or(-1));
    delta.opCode = opCode;
    delta.toRoomId = static_cast<std::int32_t>(toRoomId);
    if (device.patientId) {
        delta.patientId = static_cast<std::int32_t>(*device.patientId);
    } else if (device.patient) {
        delta.patientId = static_cast<std::int32_t>(device.patient->id);
    } else {
        delta.patientId = -1;
    }
    delta.bedNumber = device.bedNumber.value_or(QString());
    delta.remark = device.remark.value_or(QString());

    // Throws the state error before anything is built, so no sequence number is spent.
    MqttService& mqtt = Global::mqtt();
    const QByteArray body = Global::buildClientMainDeltaPayload(delta);
    const auto frame = PacketTool::buildFrame(
        kClientBroadcastType,
        Global::clientKey(),
        std::span(reinterpret_cast<const std::uint8_t*>(body.constData()), static_cast<std::size_t>(body.size())));
    // The constructor copies the frame, so the bytes handed to the detached publish do not depend
    // on this local buffer.
    QByteArray bytes(reinterpret_cast<const char*>(frame.data()), static_cast<qsizetype>(frame.size()));
    // Not awaited and not retried: other stations catch up at their next load.
    detach(ignoreFailure(mqtt.publishBytes(kBroadcastTopic, std::move(bytes), 1)));
}

void MainController::syncUploadMainDevice(const DeviceModel& device)
{
    // Without a registered upload controller there is no binding to bring up to date, and the call
    // does nothing.
    if (auto* upload = registry().tryFind<upload::UploadMainController>()) {
        upload->syncDeviceBinding(device);
    }
}

} // namespace qv
