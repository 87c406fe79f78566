#include "exception_log_api.h"

#include "common/apis/api_reply.h"
#include "toolkit/detach.h"

namespace qv {

using apireply::Json;

namespace {

QCoro::Task<ExceptionLogListResult> searchExceptionLogs(Json body)
{
    const Json reply = co_await HttpUtil::instance().post(QStringLiteral("/ExceptionLog/search"), body);
    if (!apireply::isSuccess(reply)) {
        co_return ExceptionLogListResult{};
    }
    co_return ExceptionLogListResult::fromData(apireply::dataOf(reply));
}

QCoro::Task<ExceptionLogStatsModel> fetchStats()
{
    const Json reply = co_await HttpUtil::instance().get(QStringLiteral("/ExceptionLog/stats"));
    if (!apireply::isSuccess(reply)) {
        co_return ExceptionLogStatsModel::empty();
    }
    co_return ExceptionLogStatsModel::fromData(apireply::dataOf(reply));
}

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
    return ignoreFailure(searchExceptionLogs(exceptionrequest::search(start, end, handled)));
}

QCoro::Task<ExceptionLogStatsModel> ExceptionAPI::stats()
{
    return ignoreFailure(fetchStats());
}

QCoro::Task<bool> ExceptionAPI::handleExceptionLog(std::int64_t handleStatus, std::int64_t id, QString note)
{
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
