/*
 * Reads rooms through query strings and changes them through JSON bodies. The two reads pass their
 * query and RoomModel::fromMap to the shared page and list helpers, wrapped in ignoreFailure,
 * while saving and deleting await HttpUtil and let a failure through.
 */
#include "room_api.h"

#include "common/apis/api_fetch.h"
#include "toolkit/detach.h"

namespace qv {

using apireply::Json;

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
    return ignoreFailure(
        apireply::getPage<RoomModel>(QStringLiteral("/Room/list"), std::move(query), RoomModel::fromMap));
}

QCoro::Task<std::vector<RoomModel>> RoomAPI::listAvailable(std::int64_t wardId)
{
    HttpQuery query;
    // Only the lower-case key is sent here, unlike the paged list, which sends both spellings.
    apireply::addQuery(query, QStringLiteral("wardid"), wardId);
    return ignoreFailure(
        apireply::getList<RoomModel>(QStringLiteral("/Room/listAvailable"), std::move(query), RoomModel::fromMap));
}

QCoro::Task<Json> RoomAPI::save(RoomModel room)
{
    Json body = RoomSaveModel::fromRoom(room).toMap();
    // Set after toMap so that it replaces a "roomName" the map may already hold: room number "301"
    // is sent with the name "301".
    body["roomName"] = records::textJson(room.roomNumber);
    co_return co_await HttpUtil::instance().post(QStringLiteral("/Room/save"), body);
}

QCoro::Task<Json> RoomAPI::delete_(std::vector<std::int64_t> ids)
{
    // The temporary id array lives until the whole awaiting expression ends, so it outlasts the
    // request.
    co_return co_await HttpUtil::instance().post(QStringLiteral("/Room/delete"), apireply::idArray(ids));
}

} // namespace qv
