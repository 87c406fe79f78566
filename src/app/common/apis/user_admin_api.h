#pragma once

#include "common/entities/org/pager.h"
#include "common/entities/user/user_model.h"

#include <QString>

#include <QCoroTask>
#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <vector>

namespace qv {

// Staff accounts. The lists give an empty result for a failed request or a reply whose "code" is
// not the number 0; the save and the account actions give the reply, and a failed request reaches
// the caller.
class UserAdminAPI
{
public:
    UserAdminAPI() = delete;

    // Always pages of 100 accounts; the user list page pages locally.
    static constexpr std::int64_t pageSize = 100;

    static QCoro::Task<PagerResponseModel<UserModel>>
    list(std::int64_t wardId, QString userName, QString nickName, std::int64_t status, std::int64_t pageIndex);
    static QCoro::Task<std::vector<UserModel>> getAllUserList();
    // A ward id of 0 goes as null.
    static QCoro::Task<nlohmann::ordered_json> saveUser(UserModel user);
    static QCoro::Task<nlohmann::ordered_json> unlock(std::int64_t id);
    static QCoro::Task<nlohmann::ordered_json> resetPassword(std::int64_t id);
    static QCoro::Task<nlohmann::ordered_json> delete_(std::vector<std::int64_t> ids);
};

} // namespace qv
