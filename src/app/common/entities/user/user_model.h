#pragma once

#include <QString>

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <optional>
#include <vector>

namespace qv {

struct RoomModel;
struct DeviceModel;

// One role of a staff account. fromMap is strict: a value of the wrong JSON type throws
// JsonTypeError; absent or null gives 0 or "".
struct UserRoleModel
{
    std::int64_t id = 0;
    QString roleName;

    [[nodiscard]] static UserRoleModel fromMap(const nlohmann::ordered_json& map);
    [[nodiscard]] nlohmann::ordered_json toMap() const; // "id", "roleName"
    [[nodiscard]] QString toJson() const;
};

// A staff account as the administration pages and the ward, room and device records carry it.
// It nests rooms and devices, which nest accounts again; the special members live in the .cpp
// where all three are complete.
struct UserModel
{
    UserModel();
    UserModel(const UserModel&);
    UserModel(UserModel&&) noexcept;
    UserModel& operator=(const UserModel&);
    UserModel& operator=(UserModel&&) noexcept;
    ~UserModel();

    bool isChecked = false; // selection mark of the lists, not a server field
    std::int64_t id = 0;
    std::int64_t wardId = 0;
    QString wardName;
    QString userName;
    QString phoneNumber;
    QString nickName;
    std::int64_t status = 0;
    std::int64_t failedLoginCount = 0;
    std::optional<QString> lastFailedLoginAt;
    std::optional<QString> lockoutEndAt;
    bool isLocked = false;
    QString createTime;
    std::optional<QString> updateTime;
    std::optional<QString> password;
    std::int64_t deleteTime = 0;
    std::vector<UserRoleModel> roles;
    std::vector<RoomModel> rooms;
    std::vector<DeviceModel> devices;

    // Strict, as UserRoleModel; "isLocked" is true only for the JSON value true. A failing nested
    // role, room or device fails the account.
    [[nodiscard]] static UserModel fromMap(const nlohmann::ordered_json& map);

    // All nineteen keys in field order; absent texts as null.
    [[nodiscard]] nlohmann::ordered_json toMap() const;
    [[nodiscard]] QString toJson() const;

    // Every field copied, except isChecked (false) and wardName (""): the editors start from it.
    [[nodiscard]] UserModel copyWith() const;
};

} // namespace qv
