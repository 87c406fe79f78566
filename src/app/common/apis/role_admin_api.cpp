#include "role_admin_api.h"

#include "common/apis/api_fetch.h"

namespace qv {

using apireply::Json;

QCoro::Task<std::vector<RoleModel>> RoleAdminAPI::list()
{
    return apireply::orEmpty(apireply::getList<RoleModel>(QStringLiteral("/RoleAdmin/list"), {}, RoleModel::fromMap));
}

} // namespace qv
