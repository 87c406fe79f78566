/*
 * Requests the role list without query parameters, leaving decoding to getList and failure
 * handling to ignoreFailure.
 */
#include "role_admin_api.h"

#include "common/apis/api_fetch.h"
#include "toolkit/detach.h"

namespace qv {

using apireply::Json;

QCoro::Task<std::vector<RoleModel>> RoleAdminAPI::list()
{
    return ignoreFailure(apireply::getList<RoleModel>(QStringLiteral("/RoleAdmin/list"), {}, RoleModel::fromMap));
}

} // namespace qv
