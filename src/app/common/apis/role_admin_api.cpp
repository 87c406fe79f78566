#include "role_admin_api.h"

#include "common/apis/api_reply.h"
#include "toolkit/detach.h"

namespace qv {

using apireply::Json;

namespace {

QCoro::Task<std::vector<RoleModel>> fetchRoles()
{
    const Json reply = co_await HttpUtil::instance().get(QStringLiteral("/RoleAdmin/list"));
    co_return apireply::listOf<RoleModel>(reply, RoleModel::fromMap);
}

} // namespace

QCoro::Task<std::vector<RoleModel>> RoleAdminAPI::list()
{
    return ignoreFailure(fetchRoles());
}

} // namespace qv
