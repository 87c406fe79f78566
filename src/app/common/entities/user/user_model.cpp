#include "user_model.h"

#include "common/entities/org/org_records.h"
#include "common/entities/record_json.h"

namespace qv {

using namespace records;

UserRoleModel UserRoleModel::fromMap(const Json& map)
{
    UserRoleModel role;
    role.id = intOr(map, "id");
    role.roleName = textOr(map, "roleName");
    return role;
}

Json UserRoleModel::toMap() const
{
    return Json{{"id", id}, {"roleName", textJson(roleName)}};
}

QString UserRoleModel::toJson() const
{
    return jsonText(toMap());
}

UserModel::UserModel() = default;
UserModel::UserModel(const UserModel&) = default;
UserModel::UserModel(UserModel&&) noexcept = default;
UserModel& UserModel::operator=(const UserModel&) = default;
UserModel& UserModel::operator=(UserModel&&) noexcept = default;
UserModel::~UserModel() = default;

UserModel UserModel::fromMap(const Json& map)
{
    UserModel user;
    user.isChecked = boolOr(map, "isChecked");
    user.id = intOr(map, "id");
    user.wardId = intOr(map, "wardId");
    user.wardName = textOr(map, "wardName");
    user.userName = textOr(map, "userName");
    user.phoneNumber = textOr(map, "phoneNumber");
    user.nickName = textOr(map, "nickName");
    user.status = intOr(map, "status");
    user.failedLoginCount = intOr(map, "failedLoginCount");
    user.lastFailedLoginAt = json::strictString(map, "lastFailedLoginAt");
    user.lockoutEndAt = json::strictString(map, "lockoutEndAt");
    user.isLocked = isTrue(map, "isLocked");
    user.createTime = textOr(map, "createTime");
    user.updateTime = json::strictString(map, "updateTime");
    user.password = json::strictString(map, "password");
    user.deleteTime = intOr(map, "deleteTime");
    user.roles = nestedList<UserRoleModel>(map, "roles", &UserRoleModel::fromMap);
    user.rooms = nestedList<RoomModel>(map, "rooms", &RoomModel::fromMap);
    user.devices = nestedList<DeviceModel>(map, "devices", &DeviceModel::fromMap);
    return user;
}

Json UserModel::toMap() const
{
    Json rolesJson = Json::array();
    for (const UserRoleModel& role : roles) {
        rolesJson.push_back(role.toMap());
    }
    Json roomsJson = Json::array();
    for (const RoomModel& room : rooms) {
        roomsJson.push_back(room.toMap());
    }
    Json devicesJson = Json::array();
    for (const DeviceModel& device : devices) {
        devicesJson.push_back(device.toMap());
    }
    Json map = Json::object();
    map["isChecked"] = isChecked;
    map["id"] = id;
    map["wardId"] = wardId;
    map["wardName"] = textJson(wardName);
    map["userName"] = textJson(userName);
    map["phoneNumber"] = textJson(phoneNumber);
    map["nickName"] = textJson(nickName);
    map["status"] = status;
    map["failedLoginCount"] = failedLoginCount;
    map["lastFailedLoginAt"] = optionalJson(lastFailedLoginAt);
    map["lockoutEndAt"] = optionalJson(lockoutEndAt);
    map["isLocked"] = isLocked;
    map["createTime"] = textJson(createTime);
    map["updateTime"] = optionalJson(updateTime);
    map["password"] = optionalJson(password);
    map["deleteTime"] = deleteTime;
    map["roles"] = std::move(rolesJson);
    map["rooms"] = std::move(roomsJson);
    map["devices"] = std::move(devicesJson);
    return map;
}

QString UserModel::toJson() const
{
    return jsonText(toMap());
}

UserModel UserModel::copyWith() const
{
    UserModel copy = *this;
    copy.isChecked = false;
    copy.wardName.clear();
    return copy;
}

} // namespace qv
