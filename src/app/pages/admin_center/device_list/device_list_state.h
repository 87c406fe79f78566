#pragma once

#include "common/entities/cert/certificate_records.h"
#include "common/entities/org/org_records.h"
#include "common/entities/org/pager.h"
#include "pages/admin_center/admin_list_support.h"
#include "toolkit/observable.h"

#include <cstdint>
#include <vector>

namespace qv {

// The device tab: the ward filter (selectedWardId, wardOptions, wards, editWardOptions), the room
// filter, the busy flag, the rows of the page and the pager, and the certificate requests that wait
// for approval with the review that runs.
struct DeviceListState : admin::WardFilterState
{
    Observable<bool> isLoading{false};
    Observable<std::vector<DeviceModel>> list;
    Observable<PagerModel> pager{PagerModel{0, 1, 1, 10}};

    // "全部" (id 0), then the rooms as received.
    Observable<std::vector<RoomModel>> roomOptions;
    // The rooms as received, for the rows' room names.
    Observable<std::vector<RoomModel>> rooms;
    Observable<std::int64_t> selectedRoomId{0};

    Observable<std::int64_t> pendingCertificateCount{0};
    Observable<std::vector<DeviceCertificateRequestModel>> pendingCertificateRequests;
    Observable<bool> isPendingCertificateLoading{false};
    // The request whose approval or rejection runs; 0 when none.
    Observable<std::int64_t> reviewingCertificateRequestId{0};
};

} // namespace qv
