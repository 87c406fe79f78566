/*
 * Maps staff accounts and their roles to and from JSON through one field list per type. fromMap
 * and toMap pass the same list to the shared record helpers, so a key is spelled once for both
 * directions. toJson makes text from the result of toMap, and copyWith works on the object alone,
 * without JSON.
 */
#include "user_model.h"

#include "common/entities/org/org_records.h"
#include "common/entities/record_json.h"

namespace qv {

namespace {

using records::Json;

const auto& userRoleFields()
{
    using records::field, records::strict;
    // A static constant: the function returns a reference to it, which must outlive the call.
    static constexpr std::tuple fields{
        field<&UserRoleModel::id>("id", strict),
        field<&UserRoleModel::roleName>("roleName", strict),
    };
    return fields;
}

// Each entry ties a member to its key and its reading rule. The order here is the order of the
// written keys, so moving a line changes the output; a member without an entry is neither read nor
// written.
const auto& userFields()
{
    using records::field, records::nested, records::strict, records::trueOnly;
    static constexpr std::tuple fields{
        field<&UserModel::isChecked>("isChecked", strict),
        field<&UserModel::id>("id", strict),
        field<&UserModel::wardId>("wardId", strict),
        field<&UserModel::wardName>("wardName", strict),
        field<&UserModel::userName>("userName", strict),
        field<&UserModel::phoneNumber>("phoneNumber", strict),
        field<&UserModel::nickName>("nickName", strict),
        field<&UserModel::status>("status", strict),
        field<&UserModel::failedLoginCount>("failedLoginCount", strict),
        field<&UserModel::lastFailedLoginAt>("lastFailedLoginAt", strict),
        field<&UserModel::lockoutEndAt>("lockoutEndAt", strict),
        field<&UserModel::isLocked>("isLocked", trueOnly),
        field<&UserModel::createTime>("createTime", strict),
        field<&UserModel::updateTime>("updateTime", strict),
        field<&UserModel::password>("password", strict),
        field<&UserModel::deleteTime>("deleteTime", strict),
        field<&UserModel::roles>("roles", nested),
        field<&UserModel::rooms>("rooms", nested),
        field<&UserModel::devices>("devices", nested),
    };
    return fields;
}

} // namespace

UserRoleModel UserRoleModel::fromMap(const Json& map)
{
    return records::fromFields<UserRoleModel>(map, userRoleFields());
}

Json UserRoleModel::toMap() const
{
    return records::writeFields(*this, userRoleFields());
}

QString UserRoleModel::toJson() const
{
    return records::jsonText(toMap());
}

UserModel::UserModel() = default;
UserModel::UserModel(const UserModel&) = default;
UserModel::UserModel(UserModel&&) noexcept = default;
UserModel& UserModel::operator=(const UserModel&) = default;
UserModel& UserModel::operator=(UserModel&&) noexcept = default;
UserModel::~UserModel() = default;

UserModel UserModel::fromMap(const Json& map)
{
    return records::fromFields<UserModel>(map, userFields());
}

Json UserModel::toMap() const
{
    return records::writeFields(*this, userFields());
}

QString UserModel::toJson() const
{
    return records::jsonText(toMap());
}

// Starts from the copy constructor, so a newly added member is carried over without a change here.
// For example, an account with isChecked true, wardId 3 and wardName "A" comes back with false, 3
// and "".
UserModel UserModel::copyWith() const
{
    UserModel copy = *this;
    copy.isChecked = false;
    copy.wardName.clear();
    return copy;
}

} // namespace qv
