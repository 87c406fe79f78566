#pragma once

#include "common/entities/org/org_records.h"
#include "common/entities/org/pager.h"
#include "pages/admin_center/admin_list_support.h"
#include "toolkit/observable.h"

#include <vector>

namespace qv {

// The room tab: the ward filter (selectedWardId, wardOptions, wards, editWardOptions), the busy
// flag, the rows of the page and the pager.
struct RoomListState : admin::WardFilterState
{
    Observable<bool> isLoading{false};
    Observable<std::vector<RoomModel>> list;
    Observable<PagerModel> pager{PagerModel{0, 1, 1, 10}};
};

} // namespace qv
