/*
 * Trims the device id, posts it as JSON and hands back the reply without checking it for success.
 */
#include "livekit_api.h"

#include "common/apis/api_fetch.h"

namespace qv {

using apireply::Json;

QCoro::Task<Json> LivekitAPI::getToken(QString deviceId)
{
    const Json body = {{"deviceId", records::textJson(deviceId.trimmed())}};
    co_return co_await HttpUtil::instance().post(QStringLiteral("/livekit/livekit-receiver"), body);
}

} // namespace qv
