/*
 * Gathers the rooms and devices a signed-in profile may see, trying up to three sources in turn,
 * and posts changes to which device and patient stand in a room. The current-ward request comes
 * first; if it gives nothing usable, a ward-bound profile gets its separate room and device lists,
 * and the combined request is the last resort. Only that last one lets its failure reach the
 * caller. Ward-bound results are cut down to the ward on the client too, and the two fallbacks
 * then fill in missing patients from the ward's patient list.
 */
#include "main_api.h"

#include "common/apis/api_fetch.h"
#include "common/apis/device_api.h"
#include "common/apis/patient_api.h"
#include "common/apis/room_api.h"

#include <QHash>
#include <QSet>

#include <algorithm>

namespace qv {

using apireply::Json;

namespace {

// Size asked for in the room, device and patient lists. Each list is requested once, with no loop
// for further pages.
constexpr std::int64_t homePageSize = 1000;

bool hasMeaningfulPatient(const DeviceModel& device)
{
    return device.patient && device.patient->isMeaningful();
}

// An unset, zero or negative room id all count as standing in no room.
bool standsInRoom(const DeviceModel& device)
{
    return device.roomId.value_or(0) >= 1;
}

// Throws when data is not an object, so callers must be ready for an exception rather than an
// empty pair.
RoomsAndDevices parsePair(const Json& data)
{
    if (!data.is_object()) {
        throw json::JsonTypeError("data", "Map<String, dynamic>", data);
    }
    RoomsAndDevices pair;
    pair.rooms = records::requiredList<RoomModel>(json::member(data, "rooms"), "rooms", RoomModel::fromMap);
    pair.devices = records::requiredList<DeviceModel>(json::member(data, "devices"), "devices", DeviceModel::fromMap);
    return pair;
}

} // namespace

// Rooms must be cut first, because the ids of those left decide which devices stay. For ward 3
// with rooms 10 (ward 3) and 11 (ward 4), roomIds is {10}: a device in room 10 stays even if its
// own wardId is 0, while one in room 11 goes unless its wardId or its nested room names ward 3.
void filterToWardScope(RoomsAndDevices& pair, std::int64_t wardId)
{
    std::erase_if(pair.rooms, [wardId](const RoomModel& room) { return room.wardId != wardId; });
    QSet<std::int64_t> roomIds;
    for (const RoomModel& room : pair.rooms) {
        roomIds.insert(room.id);
    }
    std::erase_if(pair.devices, [&](const DeviceModel& device) {
        const bool inWard = device.wardId == wardId || (device.room && device.room->wardId == wardId)
                            || (device.roomId && roomIds.contains(*device.roomId));
        return !inWard;
    });
}

bool needsWardPatient(const DeviceModel& device)
{
    return standsInRoom(device) && !hasMeaningfulPatient(device);
}

// The maps hold pointers into patients, which must stay unchanged until the loop over the devices
// ends; a match is copied into the device. If two patients name the same device, the later one in
// the list wins.
void assignWardPatients(std::vector<DeviceModel>& devices, const std::vector<PatientModel>& patients)
{
    QHash<std::int64_t, const PatientModel*> byDeviceId;
    QHash<QString, const PatientModel*> byDeviceNumber;
    byDeviceId.reserve(static_cast<qsizetype>(patients.size()));
    byDeviceNumber.reserve(static_cast<qsizetype>(patients.size()));
    for (const PatientModel& patient : patients) {
        if (patient.id < 1) {
            continue;
        }
        if (patient.deviceId > 0) {
            byDeviceId.insert(patient.deviceId, &patient);
        }
        // Blank numbers stay out of the map, so a device without a number can't match a patient
        // without one.
        if (const QString sn = patient.deviceNumber.trimmed(); !sn.isEmpty()) {
            byDeviceNumber.insert(sn, &patient);
        }
    }
    for (DeviceModel& device : devices) {
        if (!standsInRoom(device)) {
            continue;
        }
        // A patient the server already sent is never replaced; only an unset patientId is filled
        // from it.
        if (hasMeaningfulPatient(device)) {
            if (!device.patientId) {
                device.patientId = device.patient->id;
            }
            continue;
        }
        // The device id takes precedence, and the trimmed device number is tried only when no
        // patient carries that id.
        const PatientModel* found = byDeviceId.value(device.id);
        if (!found) {
            found = byDeviceNumber.value(device.deviceNumber.trimmed());
        }
        if (found) {
            device.patient = *found;
            device.patientId = found->id;
        }
    }
}

QCoro::Task<RoomsAndDevices> MainAPI::getRoomsAndDevices(UserLoginResponseEntity profile)
{
    const bool wardScoped = !profile.roles.contains(QStringLiteral("SuperAdmin"));
    const std::int64_t wardId = profile.wardId;

    std::optional<RoomsAndDevices> current = co_await tryGetCurrentWardRoomsAndDevices(wardScoped, wardId);
    if (current) {
        RoomsAndDevices pair = std::move(*current);
        co_return pair;
    }
    if (wardScoped && wardId > 0) {
        // Declared outside the try because co_await is not allowed in a catch handler: the handler
        // ends first, then the combined source is awaited below.
        std::optional<RoomsAndDevices> ward;
        try {
            ward = co_await getWardRoomsAndDevices(wardId);
        } catch (const std::exception&) {
            // Falls through to the combined source.
        }
        if (ward) {
            RoomsAndDevices pair = std::move(*ward);
            co_return pair;
        }
    }
    RoomsAndDevices all = co_await getAllRoomsAndDevices(wardScoped, wardId);
    co_return all;
}

// Gives nullopt for every failure, be it the request, an unsuccessful reply or an entry that can't
// be parsed, so the caller has one test for moving on.
QCoro::Task<std::optional<RoomsAndDevices>> MainAPI::tryGetCurrentWardRoomsAndDevices(bool wardScoped,
                                                                                      std::int64_t wardId)
{
    const bool narrow = wardScoped && wardId > 0;
    HttpQuery query;
    if (narrow) {
        apireply::addQuery(query, QStringLiteral("wardId"), wardId);
    }
    try {
        // A server without this request answers 404, which arrives as a reply: the fallback
        // follows without an error toast.
        const Json reply =
            co_await HttpUtil::instance().get(QStringLiteral("/Main/getCurrentWardRoomsAndDevices"), std::move(query));
        const Json& data = apireply::dataOf(reply);
        if (!apireply::isSuccess(reply) || !data.is_object()) {
            co_return std::nullopt;
        }
        const Json* rooms = json::member(data, "rooms");
        const Json* devices = json::member(data, "devices");
        if (!rooms || !rooms->is_array() || !devices || !devices->is_array()) {
            co_return std::nullopt;
        }
        RoomsAndDevices pair = parsePair(data);
        if (narrow) {
            filterToWardScope(pair, wardId);
        }
        co_return pair;
    } catch (const std::exception&) {
        co_return std::nullopt;
    }
}

// The two lists are awaited one after the other, and a failure of either throws away both;
// getRoomsAndDevices catches it and moves on.
QCoro::Task<RoomsAndDevices> MainAPI::getWardRoomsAndDevices(std::int64_t wardId)
{
    RoomsAndDevices pair;
    RoomListFilter roomFilter;
    roomFilter.searchWardId = wardId;
    PagerResponseModel<RoomModel> rooms = co_await RoomAPI::list(0, homePageSize, roomFilter);
    pair.rooms = std::move(rooms.list);
    PagerResponseModel<DeviceModel> devices = co_await DeviceAPI::list(0, homePageSize, wardId);
    pair.devices = std::move(devices.list);
    filterToWardScope(pair, wardId);
    co_await hydrateDevicePatientsFromWard(pair.devices, wardId);
    co_return pair;
}

QCoro::Task<RoomsAndDevices> MainAPI::getAllRoomsAndDevices(bool wardScoped, std::int64_t wardId)
{
    const Json reply = co_await HttpUtil::instance().get(QStringLiteral("/Main/getRoomsAndDevices"));
    // An unsuccessful reply yields two empty lists, not an exception.
    if (!apireply::isSuccess(reply)) {
        co_return RoomsAndDevices{};
    }
    RoomsAndDevices pair = apireply::readReply(QStringLiteral("/Main/getRoomsAndDevices"),
                                               [&reply] { return parsePair(apireply::dataOf(reply)); });
    if (wardScoped && wardId > 0) {
        filterToWardScope(pair, wardId);
        co_await hydrateDevicePatientsFromWard(pair.devices, wardId);
    }
    co_return pair;
}

// devices belongs to the awaiting caller's frame, which outlives this call.
QCoro::Task<> MainAPI::hydrateDevicePatientsFromWard(std::vector<DeviceModel>& devices, std::int64_t wardId)
{
    // Spares the patient request when no device in a room lacks a patient.
    if (wardId <= 0 || std::none_of(devices.begin(), devices.end(), needsWardPatient)) {
        co_return;
    }
    try {
        const PagerResponseModel<PatientModel> patients =
            co_await PatientAPI::list(wardId, QString(), QString(), 0, 0, homePageSize);
        if (!patients.list.empty()) {
            assignWardPatients(devices, patients.list);
        }
    } catch (const std::exception&) {
        // Completing patients is a courtesy: the rooms and devices stand without it.
    }
}

QCoro::Task<Json> MainAPI::setDevicePatientToRoom(
    std::int64_t deviceId, std::int64_t roomId, std::int64_t patientId, QString bedNumber, QString remark)
{
    const Json body = SetDeviceRoomModel{deviceId, roomId, patientId, bedNumber, remark}.toMap();
    co_return co_await HttpUtil::instance().post(QStringLiteral("/Main/setDevicePatientToRoom"), body);
}

// Takes the room before the device, the reverse of setDevicePatientToRoom and of the model below.
// Both are 64-bit integers, so swapped arguments would compile unnoticed.
QCoro::Task<Json> MainAPI::removeFromRoom(std::int64_t roomId, std::int64_t deviceId)
{
    const Json body = SetDeviceRoomModel{deviceId, roomId, 0, QString(), QString()}.toMap();
    co_return co_await HttpUtil::instance().post(QStringLiteral("/Main/removeDeviceFromRoom"), body);
}

} // namespace qv
