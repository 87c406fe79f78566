/*
 * Reloads the home's rooms and devices and fits them to what is already known. asyncLoadAllData
 * fetches the lists and ward names, fills in names and remembered patients, tells the alarm
 * service about the devices, and then replaces the shown lists and lays the latest live state over
 * them. Because it suspends several times, it checks after its waits that the controller still
 * exists, and it gives way to a newer reload or a changed alarm session. The alarm context and
 * recording start helpers at the end are also used by the live message handlers.
 */
#include "common/apis/main_api.h"
#include "common/apis/ward_api.h"
#include "common/entities/device/device_info_mqtt.h"
#include "common/services/alarm_sound_coordinator.h"
#include "common/services/alarm_sound_service.h"
#include "common/store/user_store.h"
#include "core/mqtt/latest_device_cache.h"
#include "global/global.h"
#include "main_controller.h"
#include "pages/ecg_display/controller/ecg_display_controller.h"
#include "toolkit/clock.h"
#include "toolkit/service_registry.h"

#include <QPointer>

#include <set>

namespace qv {

namespace {

// The prefixes let ids and SNs share one map: device id 12 becomes "id:12" and an SN of 12 becomes
// "sn:12", so they cannot be mistaken for each other.
QString idKey(std::int64_t deviceId)
{
    return QStringLiteral("id:") + QString::number(deviceId);
}

QString snKey(const QString& trimmedSn)
{
    return QStringLiteral("sn:") + trimmedSn;
}

// A record that is present but not meaningful counts as missing: it is not remembered, and it does
// not stop a remembered patient from being put back.
bool hasMeaningfulPatientRecord(const std::optional<PatientModel>& patient)
{
    return patient && patient->isMeaningful();
}

} // namespace

// Null both when nothing is previewed and when no controller is registered under the previewed SN,
// so callers must test it.
EcgDisplayController* MainController::ecgCtrl() const
{
    const QString sn = m_state.previewSn.get();
    if (sn.isEmpty()) {
        return nullptr;
    }
    return registry().tryFind<EcgDisplayController>(sn);
}

// Several reloads may overlap. The shown lists stay as they are until the new data has passed the
// checks, and the order of the steps matters, since later ones copy or move what earlier ones
// filled in.
QCoro::Task<> MainController::asyncLoadAllData()
{
    const QPointer<MainController> self(this);
    const quint64 reload = ++m_reloadsStarted;

    AlarmSoundService* alarms = registry().tryFind<AlarmSoundService>();
    // The raw pointer tells whether there was a service at the start; the guard tells whether it
    // still exists after the waits.
    const QPointer<AlarmSoundService> alarmGuard(alarms);
    const std::uint64_t alarmGeneration = alarms ? alarms->sessionGeneration() : 0;

    // Taken before the first wait, as copies, so it holds the patients shown when this reload
    // began even if the lists change meanwhile.
    const DevicePatientSnapshot snapshot = snapshotKnownDevicePatients();

    UserLoginResponseEntity profile;
    if (auto* users = registry().tryFind<UserStore>()) {
        profile = users->profile.get();
    }
    // Both requests run together; the ward names are awaited after the rooms and devices.
    QCoro::Task<RoomsAndDevices> loading = MainAPI::getRoomsAndDevices(profile);
    QCoro::Task<> wardNames = loadWardNameCache();
    RoomsAndDevices loaded = co_await std::move(loading);
    if (!self) {
        co_return;
    }
    co_await std::move(wardNames);
    if (!self) {
        co_return;
    }

    if (alarms && (!alarmGuard || alarmGuard->sessionGeneration() != alarmGeneration)) {
        co_return; // signed out meanwhile: the home keeps what it showed
    }
    // Numbers are given at the start and compared at the end. If reloads 1 and 2 overlap and 2
    // finishes first, the applied number is 2 and reload 1 stops here. If 1 finishes first, it is
    // applied and 2 then replaces it.
    if (reload < m_reloadApplied) {
        co_return; // a later-started reload already applied newer data
    }
    m_reloadApplied = reload;

    std::vector<RoomModel>& rooms = loaded.rooms;
    std::vector<DeviceModel>& devices = loaded.devices;
    std::set<std::int64_t> roomIds;
    for (const RoomModel& room : rooms) {
        roomIds.insert(room.id);
    }
    // Names and patients are filled in before the devices are copied into their rooms below; done
    // later, the copies would lack them.
    applyWardNames(rooms, devices);
    restoreKnownDevicePatients(devices, snapshot, roomIds);

    for (RoomModel& room : rooms) {
        room.isExpanded = true;
        // The rooms are filled from the flat device list, whose records have just been completed,
        // and not from the device lists they came with.
        room.devices.clear();
        for (const DeviceModel& device : devices) {
            if (device.roomId == room.id) {
                room.devices.push_back(device);
            }
        }
    }
    syncAlarmDeviceContexts(devices, rooms);

    // Built from the whole device list, so unassigned devices are kept and allowed to sound alarms
    // too.
    QStringList sns;
    for (const DeviceModel& device : devices) {
        sns << device.deviceNumber;
    }
    // The latest state of these devices stays for the session; any other SN heard is a stranger,
    // kept only within bounds.
    Global::latestDeviceCache().setWardSns(sns);
    if (alarms) {
        co_await alarms->replaceAllowedDeviceSns(sns, alarmGeneration);
        // Another reload may have been applied during this wait, so its number is checked again
        // before the shown lists are touched.
        if (!self || reload < m_reloadApplied) {
            co_return;
        }
    }

    // The filter's state comes from readings of the records that are about to be replaced.
    m_respDisplayFilter.clear();
    m_state.rooms.update([&](std::vector<RoomModel>& shown) {
        shown = std::move(rooms);
        sortRoomsForDisplay(shown);
    });

    std::vector<DeviceModel> unassigned;
    for (DeviceModel& device : devices) {
        // Room 0, no room and a room missing from the reply all mean unassigned: with rooms 1 and
        // 2 loaded, a device in room 9 lands here and does not vanish from the home.
        if (!device.roomId || *device.roomId == 0 || !roomIds.contains(*device.roomId)) {
            // The records can be moved out because the rooms hold their own copies and the device
            // list is not read again.
            unassigned.push_back(std::move(device));
        }
    }
    // Stored quietly first, so that the live state is in the records before the update below sorts
    // and publishes the list.
    m_state.emptyDevices.editQuietly([&](std::vector<DeviceModel>& shown) { shown = std::move(unassigned); });
    applyLatestDeviceInfoFromGlobal();
    m_state.emptyDevices.update([](std::vector<DeviceModel>& shown) { sortEmptyDevicesForDisplay(shown); });

    // Last, so that the preview is matched against the new lists.
    syncActivePreviewIdentityFromCurrentData();
}

// Keeps each known patient under the device's id and its SN, so the device is still recognised
// when one of them is missing or has changed. Device 12 with SN A7 gives the keys "id:12" and
// "sn:A7"; with id 0 it gives just the second.
MainController::DevicePatientSnapshot MainController::snapshotKnownDevicePatients() const
{
    DevicePatientSnapshot snapshot;
    const auto remember = [&](const DeviceModel& device) {
        if (!hasMeaningfulPatientRecord(device.patient)) {
            return;
        }
        if (device.id > 0) {
            snapshot.insert(idKey(device.id), *device.patient);
        }
        const QString sn = device.deviceNumber.trimmed();
        if (!sn.isEmpty()) {
            snapshot.insert(snKey(sn), *device.patient);
        }
    };
    for (const RoomModel& room : m_state.rooms.get()) {
        for (const DeviceModel& device : room.devices) {
            remember(device);
        }
    }
    for (const DeviceModel& device : m_state.emptyDevices.get()) {
        remember(device);
    }
    return snapshot;
}

// Puts back patients that were on show when the reply leaves them out. A meaningful patient in the
// reply is kept, and the device then gets at most its missing patient id from that record.
void MainController::restoreKnownDevicePatients(std::vector<DeviceModel>& devices,
                                                const DevicePatientSnapshot& snapshot,
                                                const std::set<std::int64_t>& loadedRoomIds)
{
    if (snapshot.isEmpty()) {
        return;
    }
    for (DeviceModel& device : devices) {
        // A device outside the shown rooms (none, or one the reply lacks) is unassigned here and
        // never gets a remembered patient.
        if (!device.roomId || *device.roomId < 1 || !loadedRoomIds.contains(*device.roomId)) {
            continue;
        }
        if (hasMeaningfulPatientRecord(device.patient)) {
            if (!device.patientId) {
                device.patientId = device.patient->id;
            }
            continue;
        }
        const PatientModel* remembered = nullptr;
        if (device.id >= 1) {
            if (const auto found = snapshot.constFind(idKey(device.id)); found != snapshot.cend()) {
                remembered = &found.value();
            }
        }
        const QString sn = device.deviceNumber.trimmed();
        // The SN is a second choice, tried when the id found nothing, for example when a device
        // has come back under a new id.
        if (!remembered && !sn.isEmpty()) {
            if (const auto found = snapshot.constFind(snKey(sn)); found != snapshot.cend()) {
                remembered = &found.value();
            }
        }
        if (!remembered) {
            continue;
        }
        // A server that names another patient for the device wins over what was shown.
        if (device.patientId.value_or(0) > 0 && remembered->id > 0 && *device.patientId != remembered->id) {
            continue;
        }
        // Reached when the reply names no patient or the same one. With patient 5 remembered, a
        // device naming patient 8 was skipped above, while one naming 0 or none gets the record
        // here and id 5 below.
        device.patient = *remembered;
        if (device.patientId.value_or(0) < 1 && remembered->id >= 1) {
            device.patientId = remembered->id;
        }
    }
}

// Refreshes the ward names that applyWardNames falls back on. A failed request is caught here, so
// the reload of rooms and devices goes on without it.
QCoro::Task<> MainController::loadWardNameCache()
{
    const QPointer<MainController> self(this);
    try {
        const std::vector<WardModel> wards = co_await WardAPI::list(QString());
        if (!self) {
            co_return;
        }
        // Cleared only once the new list has arrived, so a failed request does not empty the
        // cache.
        m_wardNameCache.clear();
        for (const WardModel& ward : wards) {
            const QString name = ward.name.trimmed();
            if (ward.id > 0 && !name.isEmpty()) {
                m_wardNameCache.insert(ward.id, name);
            }
        }
    } catch (const std::exception&) {
        // The names of the last load stay.
    }
    // Tested again because a request that throws skips the check inside the try block, and the
    // controller may be gone by then.
    if (!self) {
        co_return;
    }
    if (auto* users = registry().tryFind<UserStore>()) {
        const std::int64_t ownWard = users->wardId();
        const QString ownName = users->wardName().trimmed();
        // The user's own ward is added only where the list has no name for it, so a listed name
        // wins. This also gives the cache one name when the request has failed.
        if (ownWard > 0 && !ownName.isEmpty() && !m_wardNameCache.contains(ownWard)) {
            m_wardNameCache.insert(ownWard, ownName);
        }
    }
}

// Takes the name that came with the record, then the cached name of the ward, then an empty one.
// The cache has to be loaded first.
void MainController::applyWardNames(std::vector<RoomModel>& rooms, std::vector<DeviceModel>& devices) const
{
    const auto nameOf = [this](const QString& given, std::int64_t wardId) {
        const QString name = given.trimmed();
        if (!name.isEmpty()) {
            return name;
        }
        return wardId > 0 ? m_wardNameCache.value(wardId) : QString();
    };
    for (RoomModel& room : rooms) {
        room.wardName = nameOf(room.wardName, room.wardId);
    }
    for (DeviceModel& device : devices) {
        if (device.room) {
            const QString name = nameOf(device.room->wardName, device.room->wardId);
            if (name != device.room->wardName) {
                // The room is held through a shared pointer, so a changed name goes into a new
                // copy and other holders of the old room see no change.
                auto named = std::make_shared<RoomModel>(*device.room);
                named->wardName = name;
                device.room = std::move(named);
            }
        }
        // After this the device's ward name is set in all cases, though it may be empty.
        device.wardName = nameOf(device.wardName.value_or(QString()), device.wardId.value_or(0));
    }
}

// Lays the latest state heard from the devices over the freshly loaded records, which know nothing
// of it. The edits are quiet, so publishing them is left to the caller.
void MainController::applyLatestDeviceInfoFromGlobal()
{
    const DateTime now = clock().now();
    std::set<QString> seen;
    std::set<QString> recording;
    const auto apply = [&](DeviceModel& device) {
        const QString& sn = device.deviceNumber;
        seen.insert(sn);
        // A full device report comes first. Without one, a separately kept recording state is
        // used, and with neither the device counts as not recording and its start time is dropped.
        if (const auto info = Global::getLatestDeviceInfo(sn)) {
            device.deviceInfoMqtt = info;
            if ((info->curAcqStatus & DeviceInfoMqtt::curAcqRecordingBit) != 0) {
                recording.insert(sn);
                syncRecordStartedAtByStatus(sn, true, info->recordStartedAtUtc());
            } else {
                setRecordStartedAt(sn, std::nullopt);
            }
        } else if (const auto state = Global::getLatestDeviceRecording(sn)) {
            recording.insert(sn);
            syncRecordStartedAtByStatus(sn, true, state->startedAt);
        } else {
            m_recordStartedAtBySn.erase(sn);
        }
        // Without a known heartbeat the record keeps the alive flag and time it was loaded with.
        if (const auto heartbeatAt = Global::getLatestDeviceHeartbeatAt(sn)) {
            device.lastTickTime = heartbeatAt;
            const DeviceHeartbeatStatus status = resolveDeviceHeartbeatAgeStatus(heartbeatAt, now);
            device.alive = status != DeviceHeartbeatStatus::offline;
            m_heartbeatStatusBySn.insert_or_assign(sn, status);
        }
    };
    m_state.emptyDevices.editQuietly([&](std::vector<DeviceModel>& devices) {
        for (DeviceModel& device : devices) {
            apply(device);
        }
    });
    m_state.rooms.editQuietly([&](std::vector<RoomModel>& rooms) {
        for (RoomModel& room : rooms) {
            for (DeviceModel& device : room.devices) {
                apply(device);
            }
        }
    });
    // The walk above visits shown devices only, so the start time of a device that has left both
    // lists would otherwise stay in the map.
    std::erase_if(m_recordStartedAtBySn,
                  [&](const auto& entry) { return !seen.contains(entry.first) || !recording.contains(entry.first); });
    syncSessionIdleLogoutSuppression();
}

namespace {

// Tells the alarm sounds the device's name, room and patient; true when any of them changed.
bool upsertAlarmDeviceContext(AlarmSoundCoordinator& coordinator, const DeviceModel& device, const RoomModel* room)
{
    const QString sn = device.deviceNumber.trimmed();
    if (sn.isEmpty()) {
        return false;
    }
    const QString displayName = device.displayName.trimmed();
    // A device without a display name goes by its SN, so an alarm card is not left nameless.
    bool changed = coordinator.upsertDeviceName(sn, displayName.isEmpty() ? sn : displayName);
    // The caller's room wins; the room attached to the device is used when the caller found none.
    if (!room) {
        room = device.room.get();
    }
    // The call stands left of the ||, so it runs even if the name has already changed. The other
    // way round, a new name would keep the room and patient from being updated.
    changed = coordinator.upsertDeviceContext(
                  sn, room ? room->roomNumber : QString(), device.patient ? device.patient->name : QString())
              || changed;
    return changed;
}

} // namespace

// Takes the lists as arguments because asyncLoadAllData calls it before the new ones are on show.
// The alarms are republished at most once, after all devices, and not per device.
void MainController::syncAlarmDeviceContexts(const std::vector<DeviceModel>& devices,
                                             const std::vector<RoomModel>& rooms)
{
    auto* alarms = registry().tryFind<AlarmSoundService>();
    if (!alarms) {
        return;
    }
    // Points into the given rooms, which stay unchanged during this call, and saves a search
    // through them for each device.
    QHash<std::int64_t, const RoomModel*> roomsById;
    for (const RoomModel& room : rooms) {
        roomsById.insert(room.id, &room);
    }
    bool changed = false;
    for (const DeviceModel& device : devices) {
        const RoomModel* room = device.roomId ? roomsById.value(*device.roomId, nullptr) : nullptr;
        changed = upsertAlarmDeviceContext(alarms->coordinator(), device, room) || changed;
    }
    if (changed) {
        alarms->republishActiveAlarms(); // open alarm cards show the new names at once
    }
}

void MainController::syncAlarmDeviceContext(const DeviceModel& device)
{
    // Called for every heartbeat: one device, its room found without copying or indexing the ward.
    auto* alarms = registry().tryFind<AlarmSoundService>();
    if (!alarms) {
        return;
    }
    const RoomModel* room = nullptr;
    if (device.roomId) {
        for (const RoomModel& candidate : m_state.rooms.get()) {
            if (candidate.id == *device.roomId) {
                room = &candidate;
                break;
            }
        }
    }
    // Republished only on a real change, since the handlers call this again and again with the
    // same names.
    if (upsertAlarmDeviceContext(alarms->coordinator(), device, room)) {
        alarms->republishActiveAlarms();
    }
}

// Does nothing unless this SN is the one previewed. An empty start time is passed on as well, so
// the preview also learns that a recording has ended.
void MainController::syncPreviewRecordStartedAt(const QString& sn)
{
    if (m_state.previewSn.get() != sn) {
        return;
    }
    if (EcgDisplayController* preview = ecgCtrl()) {
        preview->syncExternalRecordStartedAt(recordStartedAtForDevice(sn));
    }
}

// Settles the start time to store: the one given, else the one already known, else now. Not
// recording clears it.
void MainController::syncRecordStartedAtByStatus(const QString& sn, bool recording, std::optional<DateTime> startedAt)
{
    if (!recording) {
        setRecordStartedAt(sn, std::nullopt);
        return;
    }
    std::optional<DateTime> time = startedAt;
    if (!time) {
        // Keeps the elapsed time running when reports carry no start. If the first comes at
        // 10:00:00 and the next at 10:00:05, the second finds the stored 10:00:00 and does not
        // begin again from its own time.
        time = recordStartedAtForDevice(sn);
    }
    if (!time) {
        time = clock().now();
    }
    setRecordStartedAt(sn, time);
}

} // namespace qv
