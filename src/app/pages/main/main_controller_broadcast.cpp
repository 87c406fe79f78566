/*
 * Turns a broadcast map from another client into changes of the controller's room and device
 * lists. The handler drops messages it need not act on, then tries to move the one named device in
 * place. When that attempt reports false, a full reload takes over, and some successful moves ask
 * for a reload as well. Reloads share two flags, so requests made while one is running merge into
 * a single further pass.
 */
#include "global/global.h"
#include "main_controller.h"
#include "toolkit/detach.h"

#include <QPointer>

#include <cmath>

namespace qv {

namespace {

// Beyond this a double has no integer part that fits the ids and codes of a broadcast.
constexpr double kLargestWholeNumber = 9.0e18;

// Missing, null and blank values all end up as an empty string, so callers need only one isEmpty()
// test.
QString textOrEmpty(const QVariantMap& map, const QString& key)
{
    const QVariant value = map.value(key);
    if (!value.isValid() || value.isNull()) {
        return {};
    }
    return value.toString().trimmed();
}

} // namespace

// Integers pass through, fractions are cut towards zero (3.9 gives 3, -3.9 gives -3), and the
// remaining types are parsed from their trimmed text as base 10. " 12 " therefore gives 12, while
// "12.5" or "true" gives nullopt, because the whole text has to be a whole number.
std::optional<std::int64_t> MainController::toIntOrNull(const QVariant& value)
{
    if (!value.isValid() || value.isNull()) {
        return std::nullopt;
    }
    switch (value.typeId()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::Long:
    case QMetaType::LongLong:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::Char:
    case QMetaType::SChar:
    case QMetaType::UChar:
        return value.toLongLong();
    case QMetaType::ULong:
    case QMetaType::ULongLong: {
        const qulonglong unsignedValue = value.toULongLong();
        // Larger values would not fit the signed result, so they count as absent.
        if (unsignedValue > static_cast<qulonglong>(std::numeric_limits<std::int64_t>::max())) {
            return std::nullopt;
        }
        return static_cast<std::int64_t>(unsignedValue);
    }
    case QMetaType::Double:
    case QMetaType::Float: {
        const double number = value.toDouble();
        // The integer part of a non-finite or huge number does not exist: such a value is absent.
        if (!std::isfinite(number) || std::fabs(number) >= kLargestWholeNumber) {
            return std::nullopt;
        }
        return static_cast<std::int64_t>(std::trunc(number));
    }
    default:
        break;
    }
    bool ok = false;
    const std::int64_t parsed = value.toString().trimmed().toLongLong(&ok, 10);
    if (!ok) {
        return std::nullopt;
    }
    return parsed;
}

// Finds the room whose device list holds this number. Unassigned devices are not searched, so they
// give nullopt just like an unknown or blank number.
std::optional<std::int64_t> MainController::roomIdForDevice(const QString& sn) const
{
    const QString trimmed = sn.trimmed();
    if (trimmed.isEmpty()) {
        return std::nullopt;
    }
    for (const RoomModel& room : m_state.rooms.get()) {
        for (const DeviceModel& device : room.devices) {
            if (device.deviceNumber == trimmed) {
                return room.id;
            }
        }
    }
    return std::nullopt;
}

void MainController::handleClientBroadcast(const QVariantMap& map)
{
    // A missing or unreadable code becomes 0 and is ignored like any other code but 1.
    if (toIntOrNull(map.value(QStringLiteral("actionCode"))).value_or(0) != 1) {
        return;
    }
    if (map.value(QStringLiteral("source")).toString() == Global::clientKey()) {
        return; // this station's own announcement
    }
    if (!applyDeltaFromBroadcast(map)) {
        refreshAllDataFromBroadcast();
    }
}

// Returns true once the change is in the lists, and false when the caller has to reload. The early
// false returns come before the first edit, so they leave the lists as they were.
bool MainController::applyDeltaFromBroadcast(const QVariantMap& map)
{
    try {
        const int opCode = static_cast<int>(toIntOrNull(map.value(QStringLiteral("opCode"))).value_or(0));
        const std::optional<std::int64_t> fromRoomId = toIntOrNull(map.value(QStringLiteral("fromRoomId")));
        const std::optional<std::int64_t> toRoomId = toIntOrNull(map.value(QStringLiteral("toRoomId")));
        const std::int64_t deviceId = toIntOrNull(map.value(QStringLiteral("deviceId"))).value_or(0);
        const QString sn = textOrEmpty(map, QStringLiteral("deviceSn"));
        // A missing patient becomes -1, which the tests below treat like 0: no patient bound.
        const std::int64_t patientId = toIntOrNull(map.value(QStringLiteral("patientId"))).value_or(-1);
        const QString bedNumber = textOrEmpty(map, QStringLiteral("bedNumber"));
        const QString remark = textOrEmpty(map, QStringLiteral("remark"));

        // Without a target room, or without an id or number to find the device by, there is
        // nothing to apply. A target of 0 is present and means unassigned.
        if (!toRoomId || (deviceId <= 0 && sn.isEmpty())) {
            return false;
        }
        const auto matches = [&](const DeviceModel& device) {
            return (deviceId > 0 && device.id == deviceId) || device.deviceNumber == sn;
        };
        std::optional<DeviceModel> found;
        // All rooms are searched, not just fromRoomId, so a missing or outdated source room does
        // not matter; that field only picks a room to redraw further down.
        for (const RoomModel& room : m_state.rooms.get()) {
            const auto hit = std::ranges::find_if(room.devices, matches);
            if (hit != room.devices.end()) {
                found = *hit;
                break;
            }
        }
        if (!found) {
            const auto& unassigned = m_state.emptyDevices.get();
            const auto hit = std::ranges::find_if(unassigned, matches);
            if (hit == unassigned.end()) {
                return false;
            }
            found = *hit;
        }

        // The target room is looked up before anything moves: a device headed for a room this home
        // does not show stays where it is until the reload brings the server's view.
        std::shared_ptr<const RoomModel> target;
        if (*toRoomId >= 1) {
            for (const RoomModel& room : m_state.rooms.get()) {
                if (room.id == *toRoomId) {
                    auto copy = std::make_shared<RoomModel>(room);
                    // The device will point to this copy, so the copy drops its device list
                    // instead of carrying old device records along.
                    copy->devices.clear();
                    target = std::move(copy);
                    break;
                }
            }
            if (!target) {
                return false;
            }
        }

        DeviceModel device = std::move(*found);
        const std::int64_t id = device.id;
        // Id 0 does not identify a record, so the device number must match too; otherwise one
        // removal would erase each device with id 0.
        const auto sameRecord = [&](const DeviceModel& candidate) {
            return candidate.id == id && (id != 0 || candidate.deviceNumber == device.deviceNumber);
        };
        // Any one of these ends the binding: a message with patientId 12 and toRoomId 0 still
        // leaves the device without a patient.
        if (patientId < 1 || opCode == 3 || *toRoomId < 1) {
            device.patientId = 0;
            device.patient.reset();
        } else {
            device.patientId = patientId;
            // Details of a different patient must not show under the new id; they stay empty until
            // a reload fills them.
            if (device.patient && device.patient->id != patientId) {
                device.patient.reset();
            }
        }
        device.bedNumber = bedNumber;
        device.remark = remark;
        if (target) {
            device.roomId = *toRoomId;
            device.room = target;
            device.roomName = target->roomName;
        } else {
            device.roomId.reset();
            device.room.reset();
            device.roomName.reset();
        }

        // Both lists are edited before the first update() below, so whatever the updates set off
        // no longer finds the device in its old place. The record is removed even from the target
        // room before it is appended, which keeps a change within one room from producing a
        // duplicate.
        m_state.rooms.editQuietly([&](std::vector<RoomModel>& rooms) {
            for (RoomModel& room : rooms) {
                std::erase_if(room.devices, sameRecord);
                if (target && room.id == *toRoomId) {
                    room.devices.push_back(device);
                }
            }
        });
        m_state.emptyDevices.editQuietly([&](std::vector<DeviceModel>& devices) {
            std::erase_if(devices, sameRecord);
            if (!target) {
                devices.push_back(device);
            }
        });
        // The device was appended at the end, so both lists are put back into display order.
        m_state.rooms.update([](std::vector<RoomModel>& rooms) { sortRoomsForDisplay(rooms); });
        m_state.emptyDevices.update([](std::vector<DeviceModel>& devices) { sortEmptyDevicesForDisplay(devices); });

        if (m_state.previewSn.get() == device.deviceNumber) {
            std::optional<RoomModel> previewRoom;
            if (target) {
                previewRoom = *target;
            }
            syncActivePreviewIdentity(device, previewRoom);
        }
        if (patientId > 0 && (!device.patient || device.patient->id != patientId)) {
            refreshAllDataFromBroadcast(); // the patient's details come from the server
        }

        if (fromRoomId && *fromRoomId > 0) {
            updateRoomUI(*fromRoomId);
        }
        if (!target) {
            updateDeviceUI(device.deviceNumber);
        } else {
            updateRoomUI(*toRoomId);
            updateDeviceSections(device.deviceNumber, *toRoomId, true, true, true, true);
        }
        // Reached after the move is already shown: opCode 2, or a room without a patient such as
        // toRoomId 5 with no patientId, also fetches the server's view. If the reload requested
        // above is still running, this call only marks another pass.
        if (opCode == 2 || (target && patientId < 1)) {
            refreshAllDataFromBroadcast();
        }
        return true;
    } catch (const std::exception&) {
        return false; // the caller reloads
    }
}

// Starts at most one reload loop. Five calls during a running load set the same flag and cost one
// extra load, not five.
void MainController::refreshAllDataFromBroadcast()
{
    if (m_broadcastRefreshRunning) {
        m_broadcastRefreshPending = true;
        return;
    }
    m_broadcastRefreshRunning = true;
    detach(runBroadcastRefreshes());
}

QCoro::Task<> MainController::runBroadcastRefreshes()
{
    // The controller can be destroyed while the load is suspended, so members are touched only
    // after this pointer has been checked.
    const QPointer<MainController> self(this);
    while (true) {
        try {
            co_await asyncLoadAllData();
        } catch (const std::exception&) {
            // A failed reload still ends: later broadcasts reload again.
        }
        if (!self) {
            co_return;
        }
        if (!m_broadcastRefreshPending) {
            break;
        }
        // Cleared before the next load starts, so that a broadcast arriving during that load can
        // set it again and is not lost.
        m_broadcastRefreshPending = false;
    }
    // No suspension lies between the pending test and this line, so a request cannot slip in
    // between and be left without a loop to serve it.
    m_broadcastRefreshRunning = false;
}

} // namespace qv
