/*
 * Builds the device requests and passes them to the shared HTTP helpers. The two list calls wrap
 * the fetch in ignoreFailure, so a failure ends as an empty result; save and delete await HttpUtil
 * directly and let a failure through to the caller.
 */
#include "device_api.h"

#include "common/apis/api_fetch.h"
#include "toolkit/detach.h"

namespace qv {

using apireply::Json;

QCoro::Task<PagerResponseModel<DeviceModel>>
DeviceAPI::list(std::int64_t pageIndex, std::int64_t pageSize, std::int64_t wardId, ListFilter filter)
{
    HttpQuery query;
    apireply::addQuery(query, QStringLiteral("devicenumber"), filter.deviceNumber);
    apireply::addQuery(query, QStringLiteral("displayname"), filter.displayName);
    apireply::addQuery(query, QStringLiteral("roomid"), filter.searchRoomId);
    apireply::addQuery(query, QStringLiteral("manageruserid"), filter.searchUserId);
    apireply::addQuery(query, QStringLiteral("pageIndex"), pageIndex);
    apireply::addQuery(query, QStringLiteral("pageSize"), pageSize);
    apireply::addQuery(query, QStringLiteral("wardId"), wardId);
    return ignoreFailure(
        apireply::getPage<DeviceModel>(QStringLiteral("/Device/list"), std::move(query), DeviceModel::fromMap));
}

QCoro::Task<std::vector<DeviceModel>> DeviceAPI::listAvailable(std::int64_t wardId)
{
    HttpQuery query;
    apireply::addQuery(query, QStringLiteral("wardid"), wardId);
    return ignoreFailure(apireply::getList<DeviceModel>(
        QStringLiteral("/Device/listAvailable"), std::move(query), DeviceModel::fromMap));
}

QCoro::Task<Json> DeviceAPI::save(DeviceModel device)
{
    // The device is first converted to the post model, so the body holds that model's fields and
    // not the listed device's.
    const Json body = DevicePostModel::fromDevice(device).toMap();
    co_return co_await HttpUtil::instance().post(QStringLiteral("/Device/save"), body);
}

QCoro::Task<Json> DeviceAPI::delete_(std::vector<std::int64_t> ids)
{
    if (ids.empty()) {
        // Shaped like a server reply, so the caller reads it the same way. The return also
        // protects ids.front() below, which needs a non-empty list.
        co_return Json{{"code", 400}, {"message", "未提供要删除的设备ID"}};
    }
    HttpQuery query;
    apireply::addQuery(query, QStringLiteral("ids"), ids);
    // The path names only the first id, while query and body carry them all: ids 7 and 9 go to
    // /Device/delete/7 with both in each.
    co_return co_await HttpUtil::instance().delete_(
        QStringLiteral("/Device/delete/") + QString::number(ids.front()), apireply::idArray(ids), std::move(query));
}

} // namespace qv
