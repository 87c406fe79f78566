#pragma once

#include "common/entities/org/org_records.h"
#include "common/entities/org/pager.h"
#include "toolkit/observable.h"

#include <vector>

namespace qv {

// The ward tab: every ward the server lets this user see (the list is not paged).
struct WardListState
{
    Observable<bool> isLoading{false};
    Observable<std::vector<WardModel>> list;
    Observable<PagerModel> pager{PagerModel{0, 1, 1, 10}};
};

} // namespace qv
