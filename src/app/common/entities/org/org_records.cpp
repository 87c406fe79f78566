/*
 * Maps patients, devices, rooms, wards and roles to and from JSON, and builds the smaller bodies
 * that are sent when they are saved. Each of these five records has one field table that drives
 * both fromMap and toMap, so a key is read and written under the same name; special rules cover
 * the keys that depend on other values. The save bodies are write-only: they are filled by hand or
 * from a full record and list their keys in toMap. In each type toJson is the text of toMap.
 */
#include "org_records.h"

#include "common/entities/record_json.h"
#include "common/utils/date_util.h"
#include "common/utils/date_util_json.h"

namespace qv {

namespace {

using records::Json;

// Reading "birthDay" also computes the age, before any later key can fail the record.
struct PatientBirthDayRule
{
    // This rule takes the whole patient rather than one member because it sets two of them. The
    // age is worked out from the birthday just read, so the two agree after reading.
    void read(const Json& map, std::string_view key, PatientModel& patient) const
    {
        records::strict.read(map, key, patient.birthDay);
        patient.age = dateutil::calculateAge(patient.birthDay);
    }

    // Only the birthday is written here; the age has its own entry in the table.
    [[nodiscard]] Json write(const PatientModel& patient) const
    {
        return records::plainJson(patient.birthDay);
    }
};

// A heartbeat time is only ever a text; anything else (and text that does not read) means none.
struct HeartbeatTickRule
{
    void read(const Json& map, std::string_view key, std::optional<DateTime>& out) const
    {
        const Json* value = json::member(map, key);
        // Returning early leaves the member as it was in the new record. A number such as
        // 1700000000 is therefore ignored and not taken for a timestamp.
        if (!value || !value->is_string() || value->get_ref<const std::string&>().empty()) {
            return;
        }
        out = dateutil::parseApiDateTime(value);
    }

    [[nodiscard]] Json write(const std::optional<DateTime>& time) const
    {
        return records::dateTimeJson(time);
    }
};

// A device's patient that is not a map is ignored, and one that is kept only when meaningful.
struct MeaningfulPatientRule : records::NestedRule
{
    // Only reading differs from NestedRule; writing is inherited from it. An object with id 0 and
    // blank name and number is dropped, so code that finds a patient on a device can rely on
    // isMeaningful().
    void read(const Json& map, std::string_view key, std::optional<PatientModel>& out) const
    {
        const Json* value = json::member(map, key);
        if (!value || !value->is_object()) {
            return;
        }
        PatientModel patient = PatientModel::fromMap(*value);
        if (patient.isMeaningful()) {
            out = std::move(patient);
        }
    }
};

// The one list of a patient's keys, used for reading and writing alike; a new member has to be
// added here to take part in either. The table is a compile-time constant, so handing out a
// reference to it costs nothing and stays valid. The age is written only: a value in the incoming
// map is not read, as the birthday rule supplies it.
const auto& patientFields()
{
    using records::field, records::recordField, records::strict, records::writtenOnly;
    static constexpr std::tuple fields{
        field<&PatientModel::isChecked>("isChecked", strict),
        field<&PatientModel::id>("id", strict),
        field<&PatientModel::wardId>("wardId", strict),
        field<&PatientModel::wardName>("wardName", strict),
        field<&PatientModel::patientNumber>("patientNumber", strict),
        field<&PatientModel::name>("name", strict),
        field<&PatientModel::age>("age", writtenOnly(strict)),
        recordField<PatientModel>("birthDay", PatientBirthDayRule{}),
        field<&PatientModel::gender>("gender", strict),
        field<&PatientModel::remark>("remark", strict),
        field<&PatientModel::createTime>("createTime", strict),
        field<&PatientModel::updateTime>("updateTime", strict),
        field<&PatientModel::deleteTime>("deleteTime", strict),
        field<&PatientModel::latestExperimentTime>("latestExperimentTime", strict),
        field<&PatientModel::dataSessionCount>("dataSessionCount", strict),
        field<&PatientModel::deviceId>("deviceId", strict),
        field<&PatientModel::deviceNumber>("deviceNumber", strict),
    };
    return fields;
}

// Nearly every key follows the strict rule; the others state their exception in the entry itself.
// The patientId entry only writes, which keeps the key in its place in the output while fromMap
// does the reading. Removing writtenOnly would read the key twice.
const auto& deviceFields()
{
    using records::field, records::nested, records::strict, records::trueOnly, records::wholeNumber,
        records::writtenOnly;
    static constexpr std::tuple fields{
        field<&DeviceModel::isChecked>("isChecked", strict),
        field<&DeviceModel::isHovered>("isHovered", strict),
        field<&DeviceModel::id>("id", strict),
        field<&DeviceModel::deviceNumber>("deviceNumber", strict),
        field<&DeviceModel::displayName>("displayName", strict),
        field<&DeviceModel::activatedAt>("activatedAt", strict),
        field<&DeviceModel::roomId>("roomId", strict),
        field<&DeviceModel::roomName>("roomName", strict),
        field<&DeviceModel::wardId>("wardId", strict),
        field<&DeviceModel::wardName>("wardName", strict),
        field<&DeviceModel::managerUserId>("managerUserId", strict),
        field<&DeviceModel::managerUserName>("managerUserName", strict),
        field<&DeviceModel::patientId>("patientId", writtenOnly(wholeNumber)), // read in fromMap, after "patient"
        field<&DeviceModel::bedNumber>("bedNumber", strict),
        field<&DeviceModel::remark>("remark", strict),
        field<&DeviceModel::createTime>("createTime", strict),
        field<&DeviceModel::updateTime>("updateTime", strict),
        field<&DeviceModel::deleteTime>("deleteTime", strict),
        field<&DeviceModel::managers>("managers", nested),
        field<&DeviceModel::room>("room", nested),
        field<&DeviceModel::patient>("patient", MeaningfulPatientRule{}),
        field<&DeviceModel::alive>("alive", strict),
        field<&DeviceModel::lastTickTime>("lastTickTime", HeartbeatTickRule{}),
        field<&DeviceModel::deviceInfoMqtt>("deviceInfoMqtt", nested),
        field<&DeviceModel::hr>("hr", strict),
        field<&DeviceModel::resp>("resp", strict),
        field<&DeviceModel::motion>("motion", strict),
        field<&DeviceModel::onbed>("onbed", strict),
        field<&DeviceModel::rssi>("rssi", wholeNumber),
        field<&DeviceModel::hasBedStatus>("hasBedStatus", trueOnly),
        field<&DeviceModel::bedStatusTimestamp>("bedStatusTimestamp", strict),
    };
    return fields;
}

// Covers the view state (checked, expanded, visible) as well as the server's data, so both are
// written by toMap. RoomSaveModel is the narrower form without the view state.
const auto& roomFields()
{
    using records::field, records::nested, records::strict;
    static constexpr std::tuple fields{
        field<&RoomModel::isChecked>("isChecked", strict),
        field<&RoomModel::isExpanded>("isExpanded", strict),
        field<&RoomModel::isVisible>("isVisible", strict),
        field<&RoomModel::roomNumber>("roomNumber", strict),
        field<&RoomModel::roomName>("roomName", strict),
        field<&RoomModel::wardId>("wardId", strict),
        field<&RoomModel::wardName>("wardName", strict),
        field<&RoomModel::bedCount>("bedCount", strict),
        field<&RoomModel::id>("id", strict),
        field<&RoomModel::createTime>("createTime", strict),
        field<&RoomModel::updateTime>("updateTime", strict),
        field<&RoomModel::deleteTime>("deleteTime", strict),
        field<&RoomModel::managers>("managers", nested),
        field<&RoomModel::devices>("devices", nested),
    };
    return fields;
}

const auto& wardFields()
{
    using records::field, records::strict;
    static constexpr std::tuple fields{
        field<&WardModel::isChecked>("isChecked", strict),
        field<&WardModel::id>("id", strict),
        field<&WardModel::name>("name", strict),
        field<&WardModel::createTime>("createTime", strict),
        field<&WardModel::updateTime>("updateTime", strict),
        field<&WardModel::deleteTime>("deleteTime", strict),
        field<&WardModel::isEditing>("isEditing", strict),
    };
    return fields;
}

// Roles have no checked state and no times, unlike the other tables here.
const auto& roleFields()
{
    using records::field, records::strict;
    static constexpr std::tuple fields{
        field<&RoleModel::id>("id", strict),
        field<&RoleModel::name>("name", strict),
        field<&RoleModel::description>("description", strict),
    };
    return fields;
}

} // namespace

PatientModel PatientModel::fromMap(const Json& map)
{
    return records::fromFields<PatientModel>(map, patientFields());
}

Json PatientModel::toMap() const
{
    return records::writeFields(*this, patientFields());
}

QString PatientModel::toJson() const
{
    // The text has the same keys in the same order as toMap, since ordered_json keeps the order of
    // insertion.
    return records::jsonText(toMap());
}

// Callers name the fields they change, so the changes stay a struct of optionals.
PatientModel PatientModel::copyWith(const Changes& changes) const
{
    // Starting from a full copy keeps members that Changes cannot name, such as remark and the
    // times. An empty optional means "keep the current value".
    PatientModel copy = *this;
    copy.id = changes.id.value_or(id);
    copy.wardId = changes.wardId.value_or(wardId);
    copy.wardName = changes.wardName.value_or(wardName);
    copy.patientNumber = changes.patientNumber.value_or(patientNumber);
    copy.name = changes.name.value_or(name);
    copy.birthDay = changes.birthDay.value_or(birthDay);
    copy.gender = changes.gender.value_or(gender);
    // The age is reset to "-" in every copy, even when the birthday is unchanged. It is computed
    // only when a patient is read from a map.
    copy.age = QStringLiteral("-");
    return copy;
}

// One of the three is enough: an id above 0, a patient number or a name. Blanks do not count, so
// id 0 with the name "  " and no number is not meaningful. MeaningfulPatientRule uses this to
// decide whether a device keeps its patient.
bool PatientModel::isMeaningful() const
{
    return id > 0 || !patientNumber.trimmed().isEmpty() || !name.trimmed().isEmpty();
}

DeviceModel DeviceModel::fromMap(const Json& map)
{
    DeviceModel device = records::fromFields<DeviceModel>(map, deviceFields());
    // The patient's id is the fallback, so the key is read once the patient is. Reading it earlier,
    // among the other keys, also puts its text's allocation before the nested records' and makes
    // a page of devices measurably slower to read.
    records::wholeNumber.read(map, "patientId", device.patientId);
    // A patientId that was read wins over the nested patient. Without one, a nested patient with
    // id 7 makes it 7. A patient dropped as not meaningful offers no fallback, so the member then
    // stays without a value.
    if (!device.patientId && device.patient) {
        device.patientId = device.patient->id;
    }
    return device;
}

Json DeviceModel::toMap() const
{
    return records::writeFields(*this, deviceFields());
}

QString DeviceModel::toJson() const
{
    return records::jsonText(toMap());
}

// Builds a new device from the defaults instead of copying this one, so a member that is not named
// below is lost in the copy. Anyone adding a member to DeviceModel has to decide whether it
// belongs in that list.
DeviceModel DeviceModel::copyWith(std::optional<bool> newIsChecked, std::shared_ptr<const RoomModel> newRoom) const
{
    DeviceModel copy;
    copy.isChecked = newIsChecked.value_or(isChecked);
    // A null newRoom keeps the current room, so this method cannot clear it. The room is shared by
    // pointer, not duplicated. The roomId and roomName below still come from this device and do
    // not follow the new room.
    copy.room = newRoom ? std::move(newRoom) : room;
    // Everything else keeps the constructor defaults: no remark, and the live state starts over.
    records::carryOver<&DeviceModel::isHovered,
                       &DeviceModel::id,
                       &DeviceModel::deviceNumber,
                       &DeviceModel::displayName,
                       &DeviceModel::activatedAt,
                       &DeviceModel::roomId,
                       &DeviceModel::roomName,
                       &DeviceModel::wardId,
                       &DeviceModel::wardName,
                       &DeviceModel::managerUserId,
                       &DeviceModel::managerUserName,
                       &DeviceModel::patientId,
                       &DeviceModel::bedNumber,
                       &DeviceModel::createTime,
                       &DeviceModel::updateTime,
                       &DeviceModel::deleteTime,
                       &DeviceModel::managers,
                       &DeviceModel::patient,
                       &DeviceModel::rssi>(*this, copy);
    // Of the sensor readings only rssi is carried over; heart rate, motion, bed status and the
    // last tick are back at their defaults.
    return copy;
}

RoomModel RoomModel::fromMap(const Json& map)
{
    return records::fromFields<RoomModel>(map, roomFields());
}

Json RoomModel::toMap() const
{
    return records::writeFields(*this, roomFields());
}

QString RoomModel::toJson() const
{
    return records::jsonText(toMap());
}

// Like the device's copy, this starts from a default room and takes over only the members listed.
// The checked, expanded and visible flags return to their defaults, and the devices are left out,
// so a caller that needs them must set them again.
RoomModel RoomModel::copyWith() const
{
    RoomModel copy;
    records::carryOver<&RoomModel::roomNumber,
                       &RoomModel::roomName,
                       &RoomModel::wardId,
                       &RoomModel::wardName,
                       &RoomModel::bedCount,
                       &RoomModel::id,
                       &RoomModel::createTime,
                       &RoomModel::updateTime,
                       &RoomModel::deleteTime,
                       &RoomModel::managers>(*this, copy);
    return copy;
}

WardModel WardModel::fromMap(const Json& map)
{
    return records::fromFields<WardModel>(map, wardFields());
}

Json WardModel::toMap() const
{
    return records::writeFields(*this, wardFields());
}

QString WardModel::toJson() const
{
    return records::jsonText(toMap());
}

RoleModel RoleModel::fromMap(const Json& map)
{
    return records::fromFields<RoleModel>(map, roleFields());
}

Json RoleModel::toMap() const
{
    return records::writeFields(*this, roleFields());
}

QString RoleModel::toJson() const
{
    return records::jsonText(toMap());
}

Json GenderModel::toMap() const
{
    Json map = Json::object();
    map["id"] = id;
    map["name"] = records::textJson(name);
    return map;
}

QString GenderModel::toJson() const
{
    return records::jsonText(toMap());
}

// Both option lists use the same ids and differ only in the label of 0: here it stands for "all"
// and puts no limit on the search, while in editorOptions it means "not set".
std::vector<GenderModel> GenderModel::searchOptions()
{
    return {{0, QStringLiteral("全部")}, {1, QStringLiteral("男")}, {2, QStringLiteral("女")}};
}

std::vector<GenderModel> GenderModel::editorOptions()
{
    return {{0, QStringLiteral("未设定")}, {1, QStringLiteral("男")}, {2, QStringLiteral("女")}};
}

// Takes only the members that are sent when a device is saved; the room, bed number, remark and
// live readings stay behind.
DevicePostModel DevicePostModel::fromDevice(const DeviceModel& device)
{
    DevicePostModel body;
    // The body has a plain number here, so a device without a ward is sent with 0.
    body.wardId = device.wardId.value_or(0);
    body.id = device.id;
    body.deviceNumber = device.deviceNumber;
    body.displayName = device.displayName;
    body.managerUserId = device.managerUserId;
    body.patientId = device.patientId;
    body.managers = device.managers;
    return body;
}

Json DevicePostModel::toMap() const
{
    Json map = Json::object();
    map["wardId"] = wardId;
    map["id"] = id;
    map["deviceNumber"] = records::textJson(deviceNumber);
    map["displayName"] = records::textJson(displayName);
    // The keys for manager and patient are present even when there is no value, unlike the search
    // bodies, which leave out what is not given.
    map["managerUserId"] = records::optionalJson(managerUserId);
    map["patientId"] = records::optionalJson(patientId);
    map["managers"] = records::mapList(managers);
    return map;
}

QString DevicePostModel::toJson() const
{
    return records::jsonText(toMap());
}

// All five keys are written unconditionally, and the texts go out untrimmed, so a blank bedNumber
// or remark is sent as it stands.
Json SetDeviceRoomModel::toMap() const
{
    Json map = Json::object();
    map["deviceId"] = deviceId;
    map["roomId"] = roomId;
    map["patientId"] = patientId;
    map["bedNumber"] = records::textJson(bedNumber);
    map["remark"] = records::textJson(remark);
    return map;
}

QString SetDeviceRoomModel::toJson() const
{
    return records::jsonText(toMap());
}

UserSaveModel UserSaveModel::fromUser(const UserModel& user)
{
    // The values fill the struct in declaration order. Three of them are neighbouring texts, so
    // reordering the members of UserSaveModel without changing this line could swap them silently.
    return {user.id, user.userName, user.phoneNumber, user.nickName};
}

Json UserSaveModel::toMap() const
{
    Json map = Json::object();
    map["id"] = id;
    map["userName"] = records::textJson(userName);
    map["phoneNumber"] = records::textJson(phoneNumber);
    map["nickName"] = records::textJson(nickName);
    return map;
}

QString UserSaveModel::toJson() const
{
    return records::jsonText(toMap());
}

// Reduces a room to what is saved. The name, the ward's name, the times and the devices are not
// part of the body.
RoomSaveModel RoomSaveModel::fromRoom(const RoomModel& room)
{
    RoomSaveModel body;
    body.wardId = room.wardId;
    body.id = room.id;
    body.roomNumber = room.roomNumber;
    body.bedCount = room.bedCount;
    body.managers.reserve(room.managers.size());
    for (const UserModel& manager : room.managers) {
        // Each manager is cut down to the four members of UserSaveModel, so no other user data is
        // sent with a room. DevicePostModel, in contrast, passes on its device's managers
        // unchanged.
        body.managers.push_back(UserSaveModel::fromUser(manager));
    }
    return body;
}

Json RoomSaveModel::toMap() const
{
    Json map = Json::object();
    map["wardId"] = wardId;
    map["id"] = id;
    map["roomNumber"] = records::textJson(roomNumber);
    map["bedCount"] = bedCount;
    // The list is written in the order of the room's managers, and the key is there even when the
    // room has none.
    map["managers"] = records::mapList(managers);
    return map;
}

QString RoomSaveModel::toJson() const
{
    return records::jsonText(toMap());
}

} // namespace qv
