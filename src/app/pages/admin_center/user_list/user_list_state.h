#pragma once

#include "common/entities/org/org_records.h"
#include "common/entities/org/pager.h"
#include "common/entities/user/user_model.h"
#include "pages/admin_center/admin_list_support.h"
#include "toolkit/observable.h"

#include <QString>

#include <vector>

namespace qv {

// The staff tab: the ward filter, the two keyword texts, the rows of the shown page, the roles the
// editor offers and the pager (whose total counts the shown accounts, superadmins left out).
struct UserListState : admin::WardFilterState
{
    Observable<QString> userNameSearchController;
    Observable<QString> nickNameSearchController;
    Observable<std::vector<UserModel>> list;
    Observable<bool> isLoading{false};
    Observable<std::vector<RoleModel>> roleList;
    Observable<PagerModel> pager{PagerModel{0, 1, 1, 10}};
};

} // namespace qv
