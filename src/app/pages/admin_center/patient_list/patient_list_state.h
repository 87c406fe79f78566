#pragma once

#include "common/entities/org/org_records.h"
#include "common/entities/org/pager.h"
#include "pages/admin_center/admin_list_support.h"
#include "toolkit/observable.h"

#include <vector>

namespace qv {

// The patient tab: the ward filter, the gender filter and choices, the rows and the pager.
struct PatientListState : admin::WardFilterState
{
    Observable<bool> isLoading{false};
    Observable<std::int64_t> selectedGender{0};
    Observable<std::vector<PatientModel>> list;
    const std::vector<GenderModel> genderOptions = GenderModel::searchOptions();
    const std::vector<GenderModel> editGenderOptions = GenderModel::editorOptions();
    Observable<PagerModel> pager{PagerModel{0, 1, 1, 10}};
};

} // namespace qv
