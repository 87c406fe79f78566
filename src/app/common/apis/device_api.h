#pragma once

#include "common/entities/org/org_records.h"
#include "common/entities/org/pager.h"

#include <QString>

#include <QCoroTask>
#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <vector>

namespace qv {

struct DeviceListFilter
{
    QString deviceNumber;
    QString displayName;
    std::int64_t searchRoomId = 0;
    std::int64_t searchUserId = 0;
};

// Bedside devices. The list operations give an empty result for a failed request or a reply whose
// "code" is not the number 0; the save and delete give the reply, and a failed request reaches the
// caller.
class DeviceAPI
{
public:
    DeviceAPI() = delete;

    using ListFilter = DeviceListFilter;

    static QCoro::Task<PagerResponseModel<DeviceModel>>
    list(std::int64_t pageIndex, std::int64_t pageSize, std::int64_t wardId, ListFilter filter = {});
    // The devices of the ward (the signed-in user's) that can still be placed.
    static QCoro::Task<std::vector<DeviceModel>> listAvailable(std::int64_t wardId);
    static QCoro::Task<nlohmann::ordered_json> save(DeviceModel device);
    // An empty id list is answered here, without a request, with code 400.
    static QCoro::Task<nlohmann::ordered_json> delete_(std::vector<std::int64_t> ids);
};

} // namespace qv
