#pragma once

#include "common/entities/device/device_info_mqtt.h"
#include "common/entities/user/user_model.h"
#include "toolkit/date_time.h"

#include <QMetaType>
#include <QString>

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

// The hospital's organisation as the server knows it: wards, rooms, devices, patients, roles, the
// gender choices and the request bodies of the organisation saves. Every fromMap is strict: a value
// of the wrong JSON type (text or 1.5 where an int is expected, a number where a text is expected)
// throws JsonTypeError, and a failing nested element fails the outer record; absent and null give
// the documented fallback. Records are plain values; copies are independent, except a device's
// room, which is shared and immutable.
namespace qv {

struct RoomModel;

// One patient. Field defaults are the values the pages start a new patient with.
struct PatientModel
{
    bool isChecked = false;
    std::int64_t id = 0;
    std::int64_t wardId = 0;
    QString wardName;
    QString patientNumber;
    QString name;
    QString age = QStringLiteral("-"); // computed from birthDay when read; a reply's "age" is not read
    QString birthDay;                  // "yyyy-MM-dd"
    std::int64_t gender = 0;           // 0 not set, 1 男, 2 女
    QString remark;
    QString createTime;
    QString updateTime;
    std::int64_t deleteTime = 0;
    QString latestExperimentTime;
    std::int64_t dataSessionCount = 0;
    std::int64_t deviceId = 0; // 0: bound to no device
    QString deviceNumber;

    // Also throws FormatException when "birthDay" is not empty and does not begin as yyyy-MM-dd.
    [[nodiscard]] static PatientModel fromMap(const nlohmann::ordered_json& map);

    // The 17 keys, "age" after "name"; also the body of the patient save.
    [[nodiscard]] nlohmann::ordered_json toMap() const;
    [[nodiscard]] QString toJson() const;

    struct Changes
    {
        std::optional<std::int64_t> id;
        std::optional<std::int64_t> wardId;
        std::optional<QString> wardName;
        std::optional<QString> patientNumber;
        std::optional<QString> name;
        std::optional<QString> birthDay;
        std::optional<std::int64_t> gender;
    };

    // The given fields replaced, the rest carried over; the copy's age is "-" (not computed again).
    [[nodiscard]] PatientModel copyWith(const Changes& changes = {}) const;

    friend bool operator==(const PatientModel&, const PatientModel&) = default;

    // An id above 0, or a patient number or name that is not blank: a device holds only such a patient.
    [[nodiscard]] bool isMeaningful() const;
};

// One bedside device with its placement, bound patient and the live state the pages write.
// Field defaults are the constructor defaults of the pages; fromMap gives absent optionals null.
struct DeviceModel
{
    bool isChecked = false;
    bool isHovered = false;
    std::int64_t id = 0;
    QString deviceNumber; // the SN
    QString displayName;
    QString activatedAt;
    std::optional<std::int64_t> roomId;
    std::optional<QString> roomName;
    std::optional<std::int64_t> wardId;
    std::optional<QString> wardName;
    std::optional<std::int64_t> managerUserId;
    std::optional<QString> managerUserName;
    std::optional<std::int64_t> patientId;
    std::optional<QString> bedNumber = QString();
    std::optional<QString> remark;
    QString createTime;
    QString updateTime;
    std::int64_t deleteTime = 0;
    std::vector<UserModel> managers;
    std::shared_ptr<const RoomModel> room;
    std::optional<PatientModel> patient;

    bool alive = false;
    std::optional<DateTime> lastTickTime; // local time of the last heartbeat
    std::optional<DeviceInfoMqtt> deviceInfoMqtt;
    std::optional<std::int64_t> hr = 0;
    std::optional<std::int64_t> resp = 0;
    std::optional<std::int64_t> motion = 0;
    std::optional<std::int64_t> onbed = 0;
    std::optional<std::int64_t> rssi;
    bool hasBedStatus = false;
    std::optional<std::int64_t> bedStatusTimestamp = 0;

    // Strict, with these forgiving exceptions: "patientId" and "rssi" are read as whole numbers
    // (text "12" and 12.9 give 12, other text none; a missing patientId falls back to the kept
    // patient's id); "hasBedStatus" is true only for true; "lastTickTime" is none unless it is a
    // readable time text; a "patient" that is not a map is ignored, and one that is kept only when
    // meaningful.
    [[nodiscard]] static DeviceModel fromMap(const nlohmann::ordered_json& map);

    // 31 keys; "lastTickTime" as ISO-8601 local text (no zone), or null.
    [[nodiscard]] nlohmann::ordered_json toMap() const;
    [[nodiscard]] QString toJson() const;

    // A copy for re-binding and editing: isChecked and room replaced when given (a null room keeps
    // the current one; roomId stays as it is), remark dropped, live state reset (alive false, no
    // tick time or device information, hr/resp/motion/onbed 0, no bed status, its time stamp 0).
    [[nodiscard]] DeviceModel copyWith(std::optional<bool> isChecked = std::nullopt,
                                       std::shared_ptr<const RoomModel> room = nullptr) const;
};

// One room of a ward with its managers and devices.
struct RoomModel
{
    bool isChecked = false;
    bool isExpanded = false;
    bool isVisible = false;
    QString roomNumber;
    QString roomName;
    std::int64_t wardId = 0;
    QString wardName;
    std::int64_t bedCount = 0;
    std::int64_t id = 0;
    QString createTime;
    std::optional<QString> updateTime;
    std::int64_t deleteTime = 0;
    std::vector<UserModel> managers;
    std::vector<DeviceModel> devices;

    [[nodiscard]] static RoomModel fromMap(const nlohmann::ordered_json& map);
    [[nodiscard]] nlohmann::ordered_json toMap() const; // 14 keys
    [[nodiscard]] QString toJson() const;

    // The room's data and managers; view flags false and no devices: what the room editor edits.
    [[nodiscard]] RoomModel copyWith() const;
};

struct WardModel
{
    bool isChecked = false;
    std::int64_t id = 0;
    QString name;
    QString createTime;
    std::optional<QString> updateTime;
    std::int64_t deleteTime = 0;
    bool isEditing = false; // its name is being edited in place

    [[nodiscard]] static WardModel fromMap(const nlohmann::ordered_json& map);
    [[nodiscard]] nlohmann::ordered_json toMap() const;
    [[nodiscard]] QString toJson() const;
};

// One staff role of the server's role list.
struct RoleModel
{
    std::int64_t id = 0;
    QString name;
    QString description;

    [[nodiscard]] static RoleModel fromMap(const nlohmann::ordered_json& map);
    [[nodiscard]] nlohmann::ordered_json toMap() const;
    [[nodiscard]] QString toJson() const;
};

// One choice of a gender drop-down.
struct GenderModel
{
    std::int64_t id = 0;
    QString name;

    [[nodiscard]] nlohmann::ordered_json toMap() const;
    [[nodiscard]] QString toJson() const;

    // (0 全部), (1 男), (2 女): the search filters.
    [[nodiscard]] static std::vector<GenderModel> searchOptions();
    // (0 未设定), (1 男), (2 女): the patient editor.
    [[nodiscard]] static std::vector<GenderModel> editorOptions();
};

// Body of the device save.
struct DevicePostModel
{
    std::int64_t wardId = 0;
    std::int64_t id = 0;
    QString deviceNumber;
    QString displayName;
    std::optional<std::int64_t> managerUserId;
    std::optional<std::int64_t> patientId;
    std::vector<UserModel> managers;

    // The device's ward id, or 0 when it has none.
    [[nodiscard]] static DevicePostModel fromDevice(const DeviceModel& device);
    [[nodiscard]] nlohmann::ordered_json toMap() const;
    [[nodiscard]] QString toJson() const;
};

// Body of placing a device and patient in a room, and of removing it.
struct SetDeviceRoomModel
{
    std::int64_t deviceId = 0;
    std::int64_t roomId = 0;
    std::int64_t patientId = 0;
    QString bedNumber;
    QString remark;

    [[nodiscard]] nlohmann::ordered_json toMap() const;
    [[nodiscard]] QString toJson() const;
};

// One manager of a room in the room save.
struct UserSaveModel
{
    std::int64_t id = 0;
    QString userName;
    QString phoneNumber;
    QString nickName;

    [[nodiscard]] static UserSaveModel fromUser(const UserModel& user);
    [[nodiscard]] nlohmann::ordered_json toMap() const;
    [[nodiscard]] QString toJson() const;
};

// Body of the room save.
struct RoomSaveModel
{
    std::int64_t wardId = 0;
    std::int64_t id = 0;
    QString roomNumber;
    std::int64_t bedCount = 0;
    std::vector<UserSaveModel> managers;

    [[nodiscard]] static RoomSaveModel fromRoom(const RoomModel& room);
    [[nodiscard]] nlohmann::ordered_json toMap() const;
    [[nodiscard]] QString toJson() const;
};

} // namespace qv

// Dialog results carry patients in QVariants.
Q_DECLARE_METATYPE(qv::PatientModel)
