#pragma once

#include "common/entities/org/org_records.h"

#include <QCoroTask>

#include <vector>

namespace qv {

// Staff roles: an empty list for a failed request or a reply whose "code" is not the number 0.
class RoleAdminAPI
{
public:
    RoleAdminAPI() = delete;

    static QCoro::Task<std::vector<RoleModel>> list();
};

} // namespace qv
