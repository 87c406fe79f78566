/*
 * Asks for the newest firmware release and sorts the ways this can fail, leaving the reading of
 * replies and error codes to the firmwarerelease functions.
 */
#include "firmware_api.h"

#include "common/apis/api_fetch.h"

namespace qv {

using apireply::Json;

QCoro::Task<FirmwareReleaseInfo> FirmwareAPI::getLatestReleaseInfo()
{
    HttpQuery query;
    apireply::addQuery(query, QStringLiteral("productType"), 1);
    apireply::addQuery(query, QStringLiteral("productCode"), QStringLiteral("FW"));
    HttpRequestOptions options;
    options.silentErrorToast = true;
    Json reply;
    try {
        reply = co_await HttpUtil::instance().get(QStringLiteral("/app/VersionRelease/latest"), query, options);
    } catch (const HttpFailure& failure) {
        // A refused status may still be the server saying it has nothing published.
        const ErrorEntity entity = createErrorEntity(failure);
        // Code and message decide which exception is thrown, the one for no published release or
        // the general one.
        firmwarerelease::throwRequestFailure(entity.code(), entity.entityMessage());
    } catch (const Exception& failure) {
        throw Exception(QStringLiteral("获取最新固件版本失败: ") + failure.text());
    }
    // Read outside the try, so what fromLatestReply throws reaches the caller unchanged, without
    // the prefix added above.
    co_return firmwarerelease::fromLatestReply(reply);
}

bool FirmwareAPI::isNoPublishedReleaseError(std::int64_t code, const QString& message)
{
    return firmwarerelease::isNoPublishedReleaseError(code, message);
}

} // namespace qv
