#include "org_records.h"

#include "common/entities/record_json.h"
#include "common/utils/date_util.h"
#include "common/utils/date_util_json.h"

namespace qv {

using namespace records;

namespace {

template <typename T>
Json mapList(const std::vector<T>& items)
{
    Json list = Json::array();
    for (const T& item : items) {
        list.push_back(item.toMap());
    }
    return list;
}

// A heartbeat time is only ever a text; anything else (and text that does not read) means none.
std::optional<DateTime> tickTime(const Json& map)
{
    const Json* value = json::member(map, "lastTickTime");
    if (!value || !value->is_string() || value->get_ref<const std::string&>().empty()) {
        return std::nullopt;
    }
    return dateutil::parseApiDateTime(value);
}

std::optional<PatientModel> meaningfulPatient(const Json& map)
{
    const Json* value = json::member(map, "patient");
    if (!value || !value->is_object()) {
        return std::nullopt;
    }
    PatientModel patient = PatientModel::fromMap(*value);
    if (!patient.isMeaningful()) {
        return std::nullopt;
    }
    return patient;
}

} // namespace

PatientModel PatientModel::fromMap(const Json& map)
{
    PatientModel p;
    p.isChecked = boolOr(map, "isChecked");
    p.id = intOr(map, "id");
    p.wardId = intOr(map, "wardId");
    p.wardName = textOr(map, "wardName");
    p.patientNumber = textOr(map, "patientNumber");
    p.name = textOr(map, "name");
    p.birthDay = textOr(map, "birthDay");
    p.age = dateutil::calculateAge(p.birthDay);
    p.gender = intOr(map, "gender");
    p.remark = textOr(map, "remark");
    p.createTime = textOr(map, "createTime");
    p.updateTime = textOr(map, "updateTime");
    p.deleteTime = intOr(map, "deleteTime");
    p.latestExperimentTime = textOr(map, "latestExperimentTime");
    p.dataSessionCount = intOr(map, "dataSessionCount");
    p.deviceId = intOr(map, "deviceId");
    p.deviceNumber = textOr(map, "deviceNumber");
    return p;
}

Json PatientModel::toMap() const
{
    Json map = Json::object();
    map["isChecked"] = isChecked;
    map["id"] = id;
    map["wardId"] = wardId;
    map["wardName"] = textJson(wardName);
    map["patientNumber"] = textJson(patientNumber);
    map["name"] = textJson(name);
    map["age"] = textJson(age);
    map["birthDay"] = textJson(birthDay);
    map["gender"] = gender;
    map["remark"] = textJson(remark);
    map["createTime"] = textJson(createTime);
    map["updateTime"] = textJson(updateTime);
    map["deleteTime"] = deleteTime;
    map["latestExperimentTime"] = textJson(latestExperimentTime);
    map["dataSessionCount"] = dataSessionCount;
    map["deviceId"] = deviceId;
    map["deviceNumber"] = textJson(deviceNumber);
    return map;
}

QString PatientModel::toJson() const
{
    return jsonText(toMap());
}

PatientModel PatientModel::copyWith(const Changes& changes) const
{
    PatientModel copy = *this;
    copy.id = changes.id.value_or(id);
    copy.wardId = changes.wardId.value_or(wardId);
    copy.wardName = changes.wardName.value_or(wardName);
    copy.patientNumber = changes.patientNumber.value_or(patientNumber);
    copy.name = changes.name.value_or(name);
    copy.birthDay = changes.birthDay.value_or(birthDay);
    copy.gender = changes.gender.value_or(gender);
    copy.age = QStringLiteral("-");
    return copy;
}

bool PatientModel::isMeaningful() const
{
    return id > 0 || !patientNumber.trimmed().isEmpty() || !name.trimmed().isEmpty();
}

DeviceModel DeviceModel::fromMap(const Json& map)
{
    DeviceModel d;
    d.isChecked = boolOr(map, "isChecked");
    d.isHovered = boolOr(map, "isHovered");
    d.id = intOr(map, "id");
    d.deviceNumber = textOr(map, "deviceNumber");
    d.displayName = textOr(map, "displayName");
    d.activatedAt = textOr(map, "activatedAt");
    d.roomId = json::strictInt(map, "roomId");
    d.roomName = json::strictString(map, "roomName");
    d.wardId = json::strictInt(map, "wardId");
    d.wardName = json::strictString(map, "wardName");
    d.managerUserId = json::strictInt(map, "managerUserId");
    d.managerUserName = json::strictString(map, "managerUserName");
    d.bedNumber = json::strictString(map, "bedNumber");
    d.remark = json::strictString(map, "remark");
    d.createTime = textOr(map, "createTime");
    d.updateTime = textOr(map, "updateTime");
    d.deleteTime = intOr(map, "deleteTime");
    d.managers = nestedList<UserModel>(map, "managers", &UserModel::fromMap);
    if (const Json* room = nestedObject(map, "room")) {
        d.room = std::make_shared<const RoomModel>(RoomModel::fromMap(*room));
    }
    d.patient = meaningfulPatient(map);
    d.patientId = json::wholeNumber(json::member(map, "patientId"));
    if (!d.patientId && d.patient) {
        d.patientId = d.patient->id;
    }
    d.alive = boolOr(map, "alive");
    d.lastTickTime = tickTime(map);
    if (const Json* info = nestedObject(map, "deviceInfoMqtt")) {
        d.deviceInfoMqtt = DeviceInfoMqtt::fromMap(*info);
    }
    d.hr = json::strictInt(map, "hr");
    d.resp = json::strictInt(map, "resp");
    d.motion = json::strictInt(map, "motion");
    d.onbed = json::strictInt(map, "onbed");
    d.rssi = json::wholeNumber(json::member(map, "rssi"));
    d.hasBedStatus = isTrue(map, "hasBedStatus");
    d.bedStatusTimestamp = json::strictInt(map, "bedStatusTimestamp");
    return d;
}

Json DeviceModel::toMap() const
{
    Json map = Json::object();
    map["isChecked"] = isChecked;
    map["isHovered"] = isHovered;
    map["id"] = id;
    map["deviceNumber"] = textJson(deviceNumber);
    map["displayName"] = textJson(displayName);
    map["activatedAt"] = textJson(activatedAt);
    map["roomId"] = optionalJson(roomId);
    map["roomName"] = optionalJson(roomName);
    map["wardId"] = optionalJson(wardId);
    map["wardName"] = optionalJson(wardName);
    map["managerUserId"] = optionalJson(managerUserId);
    map["managerUserName"] = optionalJson(managerUserName);
    map["patientId"] = optionalJson(patientId);
    map["bedNumber"] = optionalJson(bedNumber);
    map["remark"] = optionalJson(remark);
    map["createTime"] = textJson(createTime);
    map["updateTime"] = textJson(updateTime);
    map["deleteTime"] = deleteTime;
    map["managers"] = mapList(managers);
    map["room"] = room ? room->toMap() : Json();
    map["patient"] = patient ? patient->toMap() : Json();
    map["alive"] = alive;
    map["lastTickTime"] = dateTimeJson(lastTickTime);
    map["deviceInfoMqtt"] = deviceInfoMqtt ? deviceInfoMqtt->toMap() : Json();
    map["hr"] = optionalJson(hr);
    map["resp"] = optionalJson(resp);
    map["motion"] = optionalJson(motion);
    map["onbed"] = optionalJson(onbed);
    map["rssi"] = optionalJson(rssi);
    map["hasBedStatus"] = hasBedStatus;
    map["bedStatusTimestamp"] = optionalJson(bedStatusTimestamp);
    return map;
}

QString DeviceModel::toJson() const
{
    return jsonText(toMap());
}

DeviceModel DeviceModel::copyWith(std::optional<bool> newIsChecked, std::shared_ptr<const RoomModel> newRoom) const
{
    DeviceModel copy;
    copy.isChecked = newIsChecked.value_or(isChecked);
    copy.room = newRoom ? std::move(newRoom) : room;
    copy.isHovered = isHovered;
    copy.id = id;
    copy.deviceNumber = deviceNumber;
    copy.displayName = displayName;
    copy.activatedAt = activatedAt;
    copy.roomId = roomId;
    copy.roomName = roomName;
    copy.wardId = wardId;
    copy.wardName = wardName;
    copy.managerUserId = managerUserId;
    copy.managerUserName = managerUserName;
    copy.patientId = patientId;
    copy.bedNumber = bedNumber;
    copy.createTime = createTime;
    copy.updateTime = updateTime;
    copy.deleteTime = deleteTime;
    copy.managers = managers;
    copy.patient = patient;
    copy.rssi = rssi;
    // Everything else keeps the constructor defaults: no remark, and the live state starts over.
    return copy;
}

RoomModel RoomModel::fromMap(const Json& map)
{
    RoomModel r;
    r.isChecked = boolOr(map, "isChecked");
    r.isExpanded = boolOr(map, "isExpanded");
    r.isVisible = boolOr(map, "isVisible");
    r.roomNumber = textOr(map, "roomNumber");
    r.roomName = textOr(map, "roomName");
    r.wardId = intOr(map, "wardId");
    r.wardName = textOr(map, "wardName");
    r.bedCount = intOr(map, "bedCount");
    r.id = intOr(map, "id");
    r.createTime = textOr(map, "createTime");
    r.updateTime = json::strictString(map, "updateTime");
    r.deleteTime = intOr(map, "deleteTime");
    r.managers = nestedList<UserModel>(map, "managers", &UserModel::fromMap);
    r.devices = nestedList<DeviceModel>(map, "devices", &DeviceModel::fromMap);
    return r;
}

Json RoomModel::toMap() const
{
    Json map = Json::object();
    map["isChecked"] = isChecked;
    map["isExpanded"] = isExpanded;
    map["isVisible"] = isVisible;
    map["roomNumber"] = textJson(roomNumber);
    map["roomName"] = textJson(roomName);
    map["wardId"] = wardId;
    map["wardName"] = textJson(wardName);
    map["bedCount"] = bedCount;
    map["id"] = id;
    map["createTime"] = textJson(createTime);
    map["updateTime"] = optionalJson(updateTime);
    map["deleteTime"] = deleteTime;
    map["managers"] = mapList(managers);
    map["devices"] = mapList(devices);
    return map;
}

QString RoomModel::toJson() const
{
    return jsonText(toMap());
}

RoomModel RoomModel::copyWith() const
{
    RoomModel copy;
    copy.roomNumber = roomNumber;
    copy.roomName = roomName;
    copy.wardId = wardId;
    copy.wardName = wardName;
    copy.bedCount = bedCount;
    copy.id = id;
    copy.createTime = createTime;
    copy.updateTime = updateTime;
    copy.deleteTime = deleteTime;
    copy.managers = managers;
    return copy;
}

WardModel WardModel::fromMap(const Json& map)
{
    WardModel w;
    w.isChecked = boolOr(map, "isChecked");
    w.id = intOr(map, "id");
    w.name = textOr(map, "name");
    w.createTime = textOr(map, "createTime");
    w.updateTime = json::strictString(map, "updateTime");
    w.deleteTime = intOr(map, "deleteTime");
    w.isEditing = boolOr(map, "isEditing");
    return w;
}

Json WardModel::toMap() const
{
    Json map = Json::object();
    map["isChecked"] = isChecked;
    map["id"] = id;
    map["name"] = textJson(name);
    map["createTime"] = textJson(createTime);
    map["updateTime"] = optionalJson(updateTime);
    map["deleteTime"] = deleteTime;
    map["isEditing"] = isEditing;
    return map;
}

QString WardModel::toJson() const
{
    return jsonText(toMap());
}

RoleModel RoleModel::fromMap(const Json& map)
{
    RoleModel r;
    r.id = intOr(map, "id");
    r.name = textOr(map, "name");
    r.description = textOr(map, "description");
    return r;
}

Json RoleModel::toMap() const
{
    Json map = Json::object();
    map["id"] = id;
    map["name"] = textJson(name);
    map["description"] = textJson(description);
    return map;
}

QString RoleModel::toJson() const
{
    return jsonText(toMap());
}

Json GenderModel::toMap() const
{
    Json map = Json::object();
    map["id"] = id;
    map["name"] = textJson(name);
    return map;
}

QString GenderModel::toJson() const
{
    return jsonText(toMap());
}

std::vector<GenderModel> GenderModel::searchOptions()
{
    return {{0, QStringLiteral("全部")}, {1, QStringLiteral("男")}, {2, QStringLiteral("女")}};
}

std::vector<GenderModel> GenderModel::editorOptions()
{
    return {{0, QStringLiteral("未设定")}, {1, QStringLiteral("男")}, {2, QStringLiteral("女")}};
}

DevicePostModel DevicePostModel::fromDevice(const DeviceModel& device)
{
    DevicePostModel body;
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
    map["deviceNumber"] = textJson(deviceNumber);
    map["displayName"] = textJson(displayName);
    map["managerUserId"] = optionalJson(managerUserId);
    map["patientId"] = optionalJson(patientId);
    map["managers"] = mapList(managers);
    return map;
}

QString DevicePostModel::toJson() const
{
    return jsonText(toMap());
}

Json SetDeviceRoomModel::toMap() const
{
    Json map = Json::object();
    map["deviceId"] = deviceId;
    map["roomId"] = roomId;
    map["patientId"] = patientId;
    map["bedNumber"] = textJson(bedNumber);
    map["remark"] = textJson(remark);
    return map;
}

QString SetDeviceRoomModel::toJson() const
{
    return jsonText(toMap());
}

UserSaveModel UserSaveModel::fromUser(const UserModel& user)
{
    return {user.id, user.userName, user.phoneNumber, user.nickName};
}

Json UserSaveModel::toMap() const
{
    Json map = Json::object();
    map["id"] = id;
    map["userName"] = textJson(userName);
    map["phoneNumber"] = textJson(phoneNumber);
    map["nickName"] = textJson(nickName);
    return map;
}

QString UserSaveModel::toJson() const
{
    return jsonText(toMap());
}

RoomSaveModel RoomSaveModel::fromRoom(const RoomModel& room)
{
    RoomSaveModel body;
    body.wardId = room.wardId;
    body.id = room.id;
    body.roomNumber = room.roomNumber;
    body.bedCount = room.bedCount;
    body.managers.reserve(room.managers.size());
    for (const UserModel& manager : room.managers) {
        body.managers.push_back(UserSaveModel::fromUser(manager));
    }
    return body;
}

Json RoomSaveModel::toMap() const
{
    Json map = Json::object();
    map["wardId"] = wardId;
    map["id"] = id;
    map["roomNumber"] = textJson(roomNumber);
    map["bedCount"] = bedCount;
    map["managers"] = mapList(managers);
    return map;
}

QString RoomSaveModel::toJson() const
{
    return jsonText(toMap());
}

} // namespace qv
