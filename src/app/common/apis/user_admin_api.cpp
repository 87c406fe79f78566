/*
 * Lists and maintains staff accounts. The two lists go through the shared page and list helpers
 * and hide failures with ignoreFailure; the save and the account actions await HttpUtil and return
 * its JSON reply, which the caller has to check. Account ids travel in the path for unlocking and
 * password resets, and as a JSON array for deletion.
 */
#include "user_admin_api.h"

#include "common/apis/api_fetch.h"
#include "common/entities/org/org_records.h"
#include "toolkit/detach.h"

namespace qv {

using apireply::Json;

QCoro::Task<PagerResponseModel<UserModel>>
UserAdminAPI::list(std::int64_t wardId, QString userName, QString nickName, std::int64_t status, std::int64_t pageIndex)
{
    Json body = Json::object();
    body["wardId"] = wardId;
    body["userName"] = records::textJson(userName);
    // The search offers no phone filter, so the field goes out empty.
    body["phoneNumber"] = "";
    body["nickName"] = records::textJson(nickName);
    body["status"] = status;
    body["pageIndex"] = pageIndex;
    // This is the class constant, not a parameter: page indexes count in steps of 100 accounts.
    body["pageSize"] = pageSize;
    return ignoreFailure(
        apireply::postPage<UserModel>(QStringLiteral("/UserAdmin/search"), std::move(body), UserModel::fromMap));
}

QCoro::Task<std::vector<UserModel>> UserAdminAPI::getAllUserList()
{
    return ignoreFailure(apireply::getList<UserModel>(QStringLiteral("/UserAdmin/userlist"), {}, UserModel::fromMap));
}

QCoro::Task<Json> UserAdminAPI::saveUser(UserModel user)
{
    // Starts as an array so that a user without roles is sent with [] and not with null.
    Json roles = Json::array();
    for (const UserRoleModel& role : user.roles) {
        roles.push_back(role.toMap());
    }
    Json body = Json::object();
    body["id"] = user.id;
    // Both branches are wrapped in Json because a null pointer and an integer have no common type
    // for the conditional.
    body["wardId"] = user.wardId == 0 ? Json(nullptr) : Json(user.wardId);
    body["userName"] = records::textJson(user.userName);
    body["nickName"] = records::textJson(user.nickName);
    body["password"] = records::optionalJson(user.password);
    body["status"] = user.status;
    body["roles"] = std::move(roles);
    co_return co_await HttpUtil::instance().post(QStringLiteral("/UserAdmin/save"), body);
}

QCoro::Task<Json> UserAdminAPI::unlock(std::int64_t id)
{
    co_return co_await HttpUtil::instance().post(QStringLiteral("/UserAdmin/unlock/") + QString::number(id));
}

QCoro::Task<Json> UserAdminAPI::resetPassword(std::int64_t id)
{
    co_return co_await HttpUtil::instance().post(QStringLiteral("/UserAdmin/reset-password/") + QString::number(id));
}

QCoro::Task<Json> UserAdminAPI::delete_(std::vector<std::int64_t> ids)
{
    // Deletes with the HTTP DELETE method and a body, where patients and rooms use POST.
    co_return co_await HttpUtil::instance().delete_(QStringLiteral("/UserAdmin/delete"), apireply::idArray(ids));
}

} // namespace qv
