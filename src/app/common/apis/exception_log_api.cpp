/*
 * Reads, handles and reports entries of the exception log. Reading goes through the shared fetch
 * helpers inside ignoreFailure; the two calls that change something go through postForSuccess,
 * which reduces the outcome to true or false.
 */
#include "exception_log_api.h"

#include "common/apis/api_fetch.h"
#include "toolkit/detach.h"

namespace qv {

using apireply::Json;

namespace {

// Both ways to fail end as false: a reply that isSuccess does not accept, and an exception thrown
// while sending or reading. The caller cannot tell them apart.
QCoro::Task<bool> postForSuccess(QString path, Json body, HttpRequestOptions options)
{
    try {
        const Json reply = co_await HttpUtil::instance().post(path, body, options);
        co_return apireply::isSuccess(reply);
    } catch (const std::exception&) {
        co_return false;
    }
}

} // namespace

QCoro::Task<ExceptionLogListResult>
ExceptionAPI::listExceptionLogs(DateTime start, DateTime end, std::optional<bool> handled)
{
    return ignoreFailure(apireply::postData<ExceptionLogListResult>(QStringLiteral("/ExceptionLog/search"),
                                                                    exceptionrequest::search(start, end, handled),
                                                                    ExceptionLogListResult::fromData));
}

QCoro::Task<std::optional<ExceptionLogStatsModel>> ExceptionAPI::stats()
{
    // A reply may succeed and still hold no object as data; that gives nullopt here, the same
    // value as the fallback passed to getData, and not a model full of zeros.
    const auto read = [](const Json& data) -> std::optional<ExceptionLogStatsModel> {
        if (!data.is_object()) {
            return std::nullopt;
        }
        return ExceptionLogStatsModel::fromData(data);
    };
    return ignoreFailure(apireply::getData<std::optional<ExceptionLogStatsModel>>(
        QStringLiteral("/ExceptionLog/stats"), {}, read, std::nullopt));
}

QCoro::Task<bool> ExceptionAPI::handleExceptionLog(std::int64_t handleStatus, std::int64_t id, QString note)
{
    // The empty options leave the error toast on, unlike in submitExceptionLog below.
    return postForSuccess(QStringLiteral("/ExceptionLog/handle-secure/") + QString::number(id),
                          exceptionrequest::handle(handleStatus, note),
                          {});
}

QCoro::Task<bool>
ExceptionAPI::submitExceptionLog(QString content, QString deviceSn, QString exceptionValue, DateTime occurredAt)
{
    HttpRequestOptions options;
    options.silentErrorToast = true;
    return postForSuccess(QStringLiteral("/app/ExceptionLog/submit"),
                          exceptionrequest::submit(content, deviceSn, exceptionValue, occurredAt),
                          options);
}

} // namespace qv
