#pragma once

#include "common/entities/org/org_records.h"
#include "common/entities/user/user_login_entities.h"

#include <QString>

#include <QCoroTask>
#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <optional>
#include <vector>

namespace qv {

struct RoomsAndDevices
{
    std::vector<RoomModel> rooms;
    std::vector<DeviceModel> devices;
};

// The rooms and devices of the monitoring home, and placing a device with its patient in a room.
class MainAPI
{
public:
    MainAPI() = delete;

    // For the signed-in user of the profile: the current-ward source first; when it gives nothing, the ward's
    // room and device lists (for a ward user), else the combined source, whose failure reaches the
    // caller. A ward user never sees rooms or devices of another ward, except a device standing in
    // one of the ward's rooms.
    static QCoro::Task<RoomsAndDevices> getRoomsAndDevices(UserLoginResponseEntity profile);

    // The reply; its "data" is the re-bound device.
    static QCoro::Task<nlohmann::ordered_json> setDevicePatientToRoom(
        std::int64_t deviceId, std::int64_t roomId, std::int64_t patientId, QString bedNumber, QString remark);
    static QCoro::Task<nlohmann::ordered_json> removeFromRoom(std::int64_t roomId, std::int64_t deviceId);

private:
    static QCoro::Task<std::optional<RoomsAndDevices>> tryGetCurrentWardRoomsAndDevices(bool wardScoped,
                                                                                        std::int64_t wardId);
    static QCoro::Task<RoomsAndDevices> getWardRoomsAndDevices(std::int64_t wardId);
    static QCoro::Task<RoomsAndDevices> getAllRoomsAndDevices(bool wardScoped, std::int64_t wardId);
    static QCoro::Task<> hydrateDevicePatientsFromWard(std::vector<DeviceModel>& devices, std::int64_t wardId);
};

// Keeps, in order, the ward's rooms and the devices of the ward, of a room of the ward, or
// standing in one of the kept rooms.
void filterToWardScope(RoomsAndDevices& pair, std::int64_t wardId);

// Whether a device stands in a room (room id 1 or more) without a meaningful patient.
[[nodiscard]] bool needsWardPatient(const DeviceModel& device);

// The pure step of completing devices' patients from the ward's patient list: a device in a room
// without a meaningful patient gets the patient bound to its id, else the one bound to its trimmed
// SN (later patients win a shared key); a device with a patient but no patient id gets that id.
void assignWardPatients(std::vector<DeviceModel>& devices, const std::vector<PatientModel>& patients);

} // namespace qv
