/*
 * Asks the server for a published release, the latest or a given version, and turns the outcome
 * into an AppReleaseInfo or an exception. The methods with Windows in their name forward to the
 * general ones, which build the query and pass it to queryRelease together with the failure prefix
 * of their operation.
 */
#include "app_update_api.h"

#include "common/apis/api_fetch.h"

namespace qv {

using apireply::Json;

namespace {

const QString productCode = QStringLiteral("APP_WINDOWS");

// The arguments are taken by value so that they live in the coroutine's frame while the request is
// under way.
QCoro::Task<AppReleaseInfo> queryRelease(QString path, HttpQuery query, QString failurePrefix)
{
    HttpRequestOptions options;
    options.silentErrorToast = true;
    Json reply;
    try {
        reply = co_await HttpUtil::instance().get(std::move(path), std::move(query), options);
    } catch (const HttpFailure& failure) {
        // A refused status may still be the server saying it has nothing published.
        const ErrorEntity entity = createErrorEntity(failure);
        // This call has to throw: if it returned, the still null reply would go on to fromReply.
        appreleaseinfo::throwRequestFailure(entity.code(), entity.entityMessage(), failurePrefix);
    } catch (const Exception& failure) {
        throw Exception(failurePrefix + failure.text());
    }
    // Stays outside the try block so that an exception from reading the reply is not caught above
    // and given the prefix again; fromReply receives the prefix itself.
    co_return appreleaseinfo::fromReply(reply, failurePrefix);
}

} // namespace

QCoro::Task<AppReleaseInfo> AppUpdateAPI::getLatestWindowsReleaseInfo(bool silentErrorToast)
{
    co_return co_await getLatestReleaseInfo(silentErrorToast);
}

QCoro::Task<AppReleaseInfo> AppUpdateAPI::getLatestReleaseInfo(bool /*silentErrorToast*/)
{
    HttpQuery query;
    // Sent as the decimal text "2", whereas the by-version query sends "app" under the same name.
    apireply::addQuery(query, QStringLiteral("productType"), std::int64_t{2});
    apireply::addQuery(query, QStringLiteral("productCode"), productCode);
    co_return co_await queryRelease(
        QStringLiteral("/app/VersionRelease/latest"), std::move(query), QStringLiteral("获取最新应用版本失败: "));
}

QCoro::Task<AppReleaseInfo> AppUpdateAPI::getPublishedWindowsReleaseInfoByVersion(QString version)
{
    co_return co_await getPublishedReleaseInfoByVersion(std::move(version));
}

QCoro::Task<AppReleaseInfo> AppUpdateAPI::getPublishedReleaseInfoByVersion(QString version)
{
    HttpQuery query;
    apireply::addQuery(query, QStringLiteral("productType"), QStringLiteral("app"));
    apireply::addQuery(query, QStringLiteral("productCode"), productCode);
    apireply::addQuery(query, QStringLiteral("version"), version);
    co_return co_await queryRelease(
        QStringLiteral("/app/VersionRelease/by-version"), std::move(query), QStringLiteral("确认应用版本状态失败: "));
}

bool AppUpdateAPI::isNoPublishedReleaseError(std::int64_t code, const QString& message)
{
    return appreleaseinfo::isNoPublishedReleaseError(code, message);
}

} // namespace qv
