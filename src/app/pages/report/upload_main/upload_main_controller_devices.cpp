/*
 * Keeps the upload page's devices current: it loads them with their rooms, merges each load with
 * the state known locally, and applies heartbeats, device information and changed bindings. The
 * records are shared between deviceList and the online and offline lists derived from it, so a
 * field changed in one place shows in all of them. Moving a device between the derived lists takes
 * applyDeviceFilters, which rebuilds both. Check marks on devices also govern the file list:
 * syncSelectedDevicesAndFileList drops listings whose device is no longer checked, and
 * removeDirectoryWaiting ends waits for devices that went offline or vanished.
 */
#include "common/apis/main_api.h"
#include "common/utils/device_connection_status.h"
#include "global/global.h"
#include "toolkit/clock.h"
#include "toolkit/detach.h"
#include "upload_main_controller.h"

#include <QHash>
#include <QSet>

#include <QCoroTimer>

#include <algorithm>
#include <map>

namespace qv::upload {

namespace {

bool isOffline(const std::optional<DateTime>& lastTick, const DateTime& now)
{
    return resolveDeviceHeartbeatAgeStatus(lastTick, now) == DeviceHeartbeatStatus::offline;
}

// The room's ward wins over the device's own. Zero means that neither is known, and such a device
// fails every ward filter that is set, because a filter of zero is the one that lets all wards
// through.
std::int64_t wardOf(const DeviceModel& device)
{
    if (device.room) {
        return device.room->wardId;
    }
    return device.wardId.value_or(0);
}

std::int64_t roomOf(const DeviceModel& device)
{
    if (device.room) {
        return device.room->id;
    }
    return device.roomId.value_or(0);
}

// Filters compare lower-cased texts; an empty filter text lets everything through.
bool containsFilter(const QString& value, const QString& filter)
{
    return filter.isEmpty() || value.toLower().contains(filter);
}

} // namespace

// The index is rebuilt on the first lookup after it was marked stale. The returned pointer leads
// into the hash itself, so use it at once and don't hold it across a suspension or a change of the
// device list; findDevice gives a reference that may be kept.
const DeviceRef* UploadMainController::indexedDevice(const QString& sn) const
{
    if (m_devicesBySnStale) {
        m_devicesBySn.clear();
        for (const DeviceRef& device : m_state.deviceList.get()) {
            // With a duplicate number the first device in the list wins, the same rule as in
            // mergeFetchedDevicesWithLocalState.
            if (!m_devicesBySn.contains(device->deviceNumber)) {
                m_devicesBySn.insert(device->deviceNumber, device);
            }
        }
        m_devicesBySnStale = false;
    }
    const auto found = m_devicesBySn.constFind(sn);
    return found == m_devicesBySn.constEnd() ? nullptr : &found.value();
}

// Returns a counted reference of its own, or an empty one for an unknown number, so the record
// outlives a later replacement of the list.
DeviceRef UploadMainController::findDevice(const QString& sn) const
{
    const DeviceRef* found = indexedDevice(sn);
    return found ? *found : DeviceRef();
}

// Fetches first and touches the state only after the await, so a load that throws leaves the list
// as it was and passes the error to the caller.
QCoro::Task<> UploadMainController::getRoomsAndDevices()
{
    const QPointer<UploadMainController> self(this);
    RoomsAndDevices loaded = co_await MainAPI::getRoomsAndDevices(profile());
    if (!self) {
        co_return;
    }

    // One shared object per room, so all devices in a room point to the same one. If an id comes
    // twice, the first room counts.
    std::map<std::int64_t, std::shared_ptr<const RoomModel>> roomsById;
    for (const RoomModel& room : loaded.rooms) {
        if (roomsById.contains(room.id)) {
            continue;
        }
        auto shared = std::make_shared<RoomModel>(room);
        shared->devices.clear(); // a device's room is only its place, not a second copy of the room's devices
        roomsById.emplace(room.id, std::move(shared));
    }
    for (DeviceModel& device : loaded.devices) {
        // A missing room id and an id of zero are treated alike: the device has no room.
        const std::int64_t roomId = device.roomId.value_or(0);
        if (roomId == 0) {
            device.room = nullptr;
            continue;
        }
        const auto found = roomsById.find(roomId);
        // An id that matches no loaded room leaves the room and room name as they were fetched.
        if (found != roomsById.end()) {
            device.room = found->second;
            device.roomName = found->second->roomName;
        }
    }

    // The merge reads the current list, so it has to finish before the update replaces that list.
    DeviceList merged = mergeFetchedDevicesWithLocalState(std::move(loaded.devices));
    m_state.deviceList.update([&merged](DeviceList& list) { list = std::move(merged); });
    // From here on the steps work on the new records. The filters come last because
    // checkDeviceHeartbeat runs them only when a device went offline; without this call the online
    // and offline lists would usually go on holding the old records.
    reconcileDeviceUiAfterRefresh();
    checkDeviceHeartbeat();
    applyDeviceFilters();
}

// The result follows the fetched devices and their order, so a device the server no longer reports
// drops out. Each record is a new object; a DeviceRef taken before the refresh still points to the
// old one.
DeviceList UploadMainController::mergeFetchedDevicesWithLocalState(std::vector<DeviceModel> fetched) const
{
    DeviceList merged;
    merged.reserve(fetched.size());
    const DeviceList& current = m_state.deviceList.get();
    if (current.empty()) {
        // The first load shows the devices as the server reports them; heartbeats correct them.
        for (DeviceModel& device : fetched) {
            merged.push_back(std::make_shared<DeviceModel>(std::move(device)));
        }
        return merged;
    }

    const DateTime now = clock().now();
    // Borrowed pointers into the current records, valid because the list does not change while
    // this method runs.
    QHash<QString, const DeviceModel*> previousBySn;
    for (const DeviceRef& device : current) {
        if (!previousBySn.contains(device->deviceNumber)) {
            previousBySn.insert(device->deviceNumber, device.get()); // the first of a number matches
        }
    }
    for (DeviceModel& device : fetched) {
        const DeviceModel* const found = previousBySn.value(device.deviceNumber);
        if (found == nullptr) {
            // A device not seen in this list before may still have sent messages, so the latest
            // globally kept state is used for it.
            applyLatestGlobalDeviceState(device, now);
        } else {
            const DeviceModel& previous = *found;
            // The check mark and the live values from messages are carried over even where the
            // fetched record has its own. The device information only fills a gap.
            device.isChecked = previous.isChecked;
            device.lastTickTime = previous.lastTickTime;
            device.hr = previous.hr;
            device.resp = previous.resp;
            device.motion = previous.motion;
            device.onbed = previous.onbed;
            device.bedStatusTimestamp = previous.bedStatusTimestamp;
            if (!device.deviceInfoMqtt) {
                device.deviceInfoMqtt = previous.deviceInfoMqtt;
            }
            // Alive only while its own heartbeat is recent; otherwise the server's word stands
            // until the next check.
            if (previous.alive && previous.lastTickTime && !isOffline(previous.lastTickTime, now)) {
                device.alive = true;
            }
        }
        merged.push_back(std::make_shared<DeviceModel>(std::move(device)));
    }
    return merged;
}

// Information and heartbeat are applied separately, each only if there is one; otherwise the
// fetched values stand.
void UploadMainController::applyLatestGlobalDeviceState(DeviceModel& device, const DateTime& now)
{
    if (auto info = Global::getLatestDeviceInfo(device.deviceNumber)) {
        device.deviceInfoMqtt = std::move(info);
    }
    if (const auto heartbeatAt = Global::getLatestDeviceHeartbeatAt(device.deviceNumber)) {
        device.lastTickTime = heartbeatAt;
        // Works in both directions: an old heartbeat also turns off an alive flag the server had
        // set.
        device.alive = !isOffline(heartbeatAt, now);
    }
}

// Brings waits, check marks and listings in line with a freshly loaded list.
void UploadMainController::reconcileDeviceUiAfterRefresh()
{
    // A copy, because removeDirectoryWaiting takes entries out of the member list during the loop.
    const QStringList waiting = m_directoryWaitingSns;
    for (const QString& sn : waiting) {
        if (!findDevice(sn)) {
            removeDirectoryWaiting(sn);
        }
    }
    DeviceList checkedOffline;
    for (const DeviceRef& device : m_state.deviceList.get()) {
        if (device->isChecked && !device->alive) {
            checkedOffline.push_back(device);
        }
    }
    clearOfflineSelectedDevices(checkedOffline);
    // Needed even when no checked device was offline: a checked device may have vanished from the
    // list altogether, and its listing has to go with it.
    syncSelectedDevicesAndFileList();
}

// All devices are measured against one moment. Coming back online is left to
// handleDeviceHeartbeat132.
void UploadMainController::checkDeviceHeartbeat()
{
    const DateTime now = clock().now();
    DeviceList wentOffline;
    for (const DeviceRef& device : m_state.deviceList.get()) {
        // Only takes devices offline; the weak-network band still counts as alive.
        if (device->alive && isOffline(device->lastTickTime, now)) {
            device->alive = false;
            wentOffline.push_back(device);
        }
    }
    // When nothing changed, no list is announced and the page has nothing to redraw.
    if (wentOffline.empty()) {
        return;
    }
    clearOfflineSelectedDevices(wentOffline);
    applyDeviceFilters();
}

// A wait is ended even for a device that was not checked. The file list is synchronised once after
// the loop, and only if a mark was really removed.
void UploadMainController::clearOfflineSelectedDevices(const DeviceList& devices)
{
    bool unchecked = false;
    for (const DeviceRef& device : devices) {
        if (device->isChecked) {
            device->isChecked = false;
            unchecked = true;
        }
        removeDirectoryWaiting(device->deviceNumber);
    }
    if (unchecked) {
        syncSelectedDevicesAndFileList();
    }
}

void UploadMainController::handleDeviceHeartbeat132(const DeviceHeartbeatMqtt& heartbeat)
{
    const QString sn = heartbeat.sn.trimmed();
    if (sn.isEmpty()) {
        return;
    }
    // Every device beats once a second: its record is changed through the index, without a
    // counted reference of its own.
    const DeviceRef* found = indexedDevice(sn);
    if (!found) {
        return;
    }
    DeviceModel& device = **found;
    // Remembered before the flag is set, since the test below needs the state from before this
    // heartbeat.
    const bool wasAlive = device.alive;
    device.alive = true;
    // Written on every beat, steady ones included, because checkDeviceHeartbeat judges the
    // device's age by it.
    device.lastTickTime = heartbeat.receivedAt;
    // A steady heartbeat changes no list; only a device coming online moves between them.
    if (!wasAlive) {
        applyDeviceFilters();
    }
}

void UploadMainController::handleDeviceUpdate128(const DeviceInfoMqtt& info)
{
    // The information's SN is compared as it arrived, blanks included.
    const DeviceRef device = findDevice(info.deviceSn);
    if (!device) {
        return;
    }
    // Devices repeat their information every few seconds; a repeat changes no card and no list.
    if (device->deviceInfoMqtt == info) {
        return;
    }
    device->deviceInfoMqtt = info;
    applyDeviceFilters();
}

// Rebuilds both lists from deviceList in its order. A device has to pass every filter; zero for
// ward or room and an empty text let everything through. With ward 3 and room 0, for example,
// devices from all rooms of ward 3 remain.
void UploadMainController::applyDeviceFilters()
{
    const QString patientName = patientNameController.get().trimmed().toLower();
    const QString patientNumber = patientNumberController.get().trimmed().toLower();
    const QString deviceText = deviceNumberController.get().trimmed().toLower();
    // Without the right to view all wards the profile's ward is used, whatever uploadWardId holds.
    const std::int64_t ward = canViewAllWards() ? m_state.uploadWardId.get() : profileWardId();
    const std::int64_t room = m_state.uploadRoomId.get();

    const auto passes = [&](const DeviceModel& device) {
        if (ward != 0 && ward != wardOf(device)) {
            return false;
        }
        if (room != 0 && room != roomOf(device)) {
            return false;
        }
        // A device without a patient counts as having an empty name and number, so it passes empty
        // filters but fails as soon as either text is entered.
        const QString name = device.patient ? device.patient->name : QString();
        const QString number = device.patient ? device.patient->patientNumber : QString();
        if (!containsFilter(name, patientName) || !containsFilter(number, patientNumber)) {
            return false;
        }
        // One text searches both the display name and the device number; a match in either is
        // enough.
        return deviceText.isEmpty() || device.displayName.toLower().contains(deviceText)
               || device.deviceNumber.toLower().contains(deviceText);
    };

    DeviceList online;
    DeviceList offline;
    for (const DeviceRef& device : m_state.deviceList.get()) {
        if (passes(*device)) {
            (device->alive ? online : offline).push_back(device);
        }
    }
    m_state.onlineDevices.update([&online](DeviceList& list) { list = std::move(online); });
    m_state.offlineDevices.update([&offline](DeviceList& list) { list = std::move(offline); });
}

// A call made while a search is running is ignored. The filter fields are read after the delay, so
// input changed during it is still taken into account.
QCoro::Task<> UploadMainController::onSearch()
{
    if (m_state.isSearching.get()) {
        co_return;
    }
    const QPointer<UploadMainController> self(this);
    m_state.isSearching.set(true);
    co_await QCoro::sleepFor(searchDelay);
    if (!self) {
        co_return;
    }
    try {
        applyDeviceFilters();
    } catch (...) {
        // Without this reset an exception would leave the flag set, and every later search would
        // return at once.
        m_state.isSearching.set(false);
        throw;
    }
    m_state.isSearching.set(false);
}

QCoro::Task<> UploadMainController::onResetUploadSearch()
{
    patientNameController.set(QString());
    patientNumberController.set(QString());
    deviceNumberController.set(QString());
    m_state.uploadWardId.set(canViewAllWards() ? 0 : profileWardId());
    m_state.uploadRoomId.set(0);
    applyUploadRoomFilter();
    // If a search is already running this call returns at once, but the running one reads the
    // fields after its delay and so applies the reset values.
    co_await onSearch();
}

// Changes only the ward choice and the room filter; the device lists follow with the next
// applyDeviceFilters.
void UploadMainController::onUploadWardChanged(std::int64_t wardId)
{
    if (!canViewAllWards()) {
        return;
    }
    m_state.uploadWardId.set(wardId);
    applyUploadRoomFilter();
}

void UploadMainController::onUploadRoomChanged(std::int64_t roomId)
{
    m_state.uploadRoomId.set(roomId);
}

// Puts a record whose binding changed in place of the listed one. Check mark and live state come
// from the listed record, the remaining fields from the given one.
void UploadMainController::syncDeviceBinding(const DeviceModel& device)
{
    const DeviceList& list = m_state.deviceList.get();
    // Either the id or the number is enough, so a device is still found when one of the two
    // differs.
    const auto found = std::ranges::find_if(list, [&device](const DeviceRef& entry) {
        return entry->id == device.id || entry->deviceNumber == device.deviceNumber;
    });
    if (found == list.end()) {
        // A device not in the list can't be replaced, so everything is loaded again in the
        // background.
        detach(ignoreFailure(getRoomsAndDevices()));
        return;
    }
    const DeviceModel& previous = **found;

    std::shared_ptr<const RoomModel> room;
    const std::int64_t roomId = device.roomId.value_or(0);
    // An id of zero or less leaves the room empty, which unbinds the device. Otherwise the
    // record's own room is preferred, then the loaded room with that id; if there is neither, the
    // room stays empty.
    if (roomId > 0) {
        room = device.room;
        if (!room) {
            for (const RoomModel& loaded : m_state.rooms.get()) {
                if (loaded.id == roomId) {
                    room = std::make_shared<const RoomModel>(loaded);
                    break;
                }
            }
        }
    }
    DeviceModel entry = device.copyWith(previous.isChecked, room);
    entry.room = room; // copyWith keeps the record's room when given none
    entry.alive = previous.alive;
    entry.lastTickTime = previous.lastTickTime;
    entry.deviceInfoMqtt = previous.deviceInfoMqtt;
    entry.hr = previous.hr;
    entry.resp = previous.resp;
    entry.motion = previous.motion;
    entry.onbed = previous.onbed;
    entry.bedStatusTimestamp = previous.bedStatusTimestamp;

    // The iterator belongs to the read-only view of the list, so the place is carried into the
    // update as an index and the device keeps its position.
    const auto position = static_cast<std::size_t>(found - list.begin());
    m_state.deviceList.update(
        [&](DeviceList& devices) { devices[position] = std::make_shared<DeviceModel>(std::move(entry)); });
    applyDeviceFilters();
}

// ---- directory waits, as far as the device list ends them ----

void UploadMainController::removeDirectoryWaiting(const QString& sn)
{
    // For a number that was not waiting, neither the reading set nor the waiting text is touched.
    if (m_directoryWaitingSns.removeAll(sn) > 0) {
        setDeviceReading(sn, false);
        refreshDirectoryWaitingUI();
    }
    if (m_directoryWaitingSns.isEmpty() && m_directoryWaitTimer) {
        // The timer is shared by all waiting devices and may stop only when the last one is done.
        // Clearing the pointer lets the next request create a new timer.
        m_directoryWaitTimer->stop();
        m_directoryWaitTimer->deleteLater();
        m_directoryWaitTimer = nullptr;
    }
}

void UploadMainController::setDeviceReading(const QString& sn, bool reading)
{
    // Always a changed copy, announced even when equal, so views that hold the old set redraw.
    QSet<QString> sns = m_state.readingDeviceSns.get();
    if (reading) {
        sns.insert(sn);
    } else {
        sns.remove(sn);
    }
    m_state.readingDeviceSns.update([&sns](QSet<QString>& shown) { shown = std::move(sns); });
}

// Derives flag and text from the waiting list alone, so it has to run after each change of that
// list. One device is shown by its number, several only as a count.
void UploadMainController::refreshDirectoryWaitingUI()
{
    const qsizetype count = m_directoryWaitingSns.size();
    m_state.isWaitingDirectory.set(count > 0);
    if (count == 0) {
        m_state.directoryWaitingText.set(kDirectoryIdleText);
    } else if (count == 1) {
        m_state.directoryWaitingText.set(QStringLiteral("正在读取设备目录: ") + m_directoryWaitingSns.first());
    } else {
        m_state.directoryWaitingText.set(QStringLiteral("正在读取设备目录（%1 台）...").arg(count));
    }
}

// With A and B checked and listings for A and C, C's listing is dropped and the list stays
// visible. Were only B checked, no listing would be left and the list would be hidden.
void UploadMainController::syncSelectedDevicesAndFileList()
{
    QSet<QString> selected;
    for (const DeviceRef& device : m_state.deviceList.get()) {
        if (device->isChecked) {
            selected.insert(device->deviceNumber);
        }
    }
    const DirectoryList& shown = m_state.directoryResults.get();
    // Tested first, so that directoryResults is updated only when there is something to remove.
    if (std::ranges::any_of(shown, [&selected](const auto& listing) { return !selected.contains(listing.sn); })) {
        m_state.directoryResults.update([&selected](DirectoryList& listings) {
            std::erase_if(listings, [&selected](const auto& listing) { return !selected.contains(listing.sn); });
        });
    }
    // Read again here, because the step above may have removed the last listing.
    m_state.showFileList.set(!selected.isEmpty() && !m_state.directoryResults.get().empty());
}

} // namespace qv::upload
