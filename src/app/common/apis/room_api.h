#pragma once

#include "common/entities/org/org_records.h"
#include "common/entities/org/pager.h"

#include <QString>

#include <QCoroTask>
#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <vector>

namespace qv {

struct RoomListFilter
{
    QString roomCode;
    std::int64_t searchUserId = 0;
    std::int64_t searchWardId = 0; // sent as "wardid"
    std::int64_t wardId = 0;       // sent as "wardId"
};

// Rooms of the wards. The list operations give an empty result for a failed request or a reply
// whose "code" is not the number 0; the save and delete give the reply, and a failed request
// reaches the caller.
class RoomAPI
{
public:
    RoomAPI() = delete;

    using ListFilter = RoomListFilter;

    static QCoro::Task<PagerResponseModel<RoomModel>>
    list(std::int64_t pageIndex, std::int64_t pageSize, ListFilter filter = {});
    // The rooms of the ward (the signed-in user's).
    static QCoro::Task<std::vector<RoomModel>> listAvailable(std::int64_t wardId);
    // The room number goes under "roomNumber" and under "roomName".
    static QCoro::Task<nlohmann::ordered_json> save(RoomModel room);
    static QCoro::Task<nlohmann::ordered_json> delete_(std::vector<std::int64_t> ids);
};

} // namespace qv
