#include "room_api.h"

#include "common/apis/api_reply.h"
#include "common/store/user_store.h"
#include "toolkit/detach.h"

namespace qv {

using apireply::Json;

namespace {

QCoro::Task<PagerResponseModel<RoomModel>> fetchRooms(HttpQuery query)
{
    const Json reply = co_await HttpUtil::instance().get(QStringLiteral("/Room/list"), std::move(query));
    co_return apireply::pageOf<RoomModel>(reply, RoomModel::fromMap);
}

QCoro::Task<std::vector<RoomModel>> fetchAvailableRooms()
{
    HttpQuery query;
    apireply::addQuery(query, QStringLiteral("wardid"), UserStore::to().wardId());
    const Json reply = co_await HttpUtil::instance().get(QStringLiteral("/Room/listAvailable"), std::move(query));
    co_return apireply::listOf<RoomModel>(reply, RoomModel::fromMap);
}

} // namespace

QCoro::Task<PagerResponseModel<RoomModel>>
RoomAPI::list(std::int64_t pageIndex, std::int64_t pageSize, ListFilter filter)
{
    HttpQuery query;
    // The server reads both ward keys, which differ only in case.
    apireply::addQuery(query, QStringLiteral("wardId"), filter.wardId);
    apireply::addQuery(query, QStringLiteral("roomcode"), filter.roomCode);
    apireply::addQuery(query, QStringLiteral("wardid"), filter.searchWardId);
    apireply::addQuery(query, QStringLiteral("userid"), filter.searchUserId);
    apireply::addQuery(query, QStringLiteral("pageIndex"), pageIndex);
    apireply::addQuery(query, QStringLiteral("pageSize"), pageSize);
    return ignoreFailure(fetchRooms(std::move(query)));
}

QCoro::Task<std::vector<RoomModel>> RoomAPI::listAvailable()
{
    return ignoreFailure(fetchAvailableRooms());
}

QCoro::Task<Json> RoomAPI::save(RoomModel room)
{
    Json body = RoomSaveModel::fromRoom(room).toMap();
    body["roomName"] = records::textJson(room.roomNumber);
    co_return co_await HttpUtil::instance().post(QStringLiteral("/Room/save"), body);
}

QCoro::Task<Json> RoomAPI::delete_(std::vector<std::int64_t> ids)
{
    co_return co_await HttpUtil::instance().post(QStringLiteral("/Room/delete"), apireply::idArray(ids));
}

} // namespace qv
