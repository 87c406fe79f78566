/*
 * Queries the audit log and records client events, with a different answer to failure for each
 * use. search throws, while logs and actionKeys pass their task through ignoreFailure.
 * recordClientEvent turns an exception into false, and the best-effort variant drops even that
 * result.
 */
#include "audit_api.h"

#include "common/apis/api_fetch.h"
#include "toolkit/detach.h"
#include "toolkit/exception.h"

namespace qv {

using apireply::Json;

QCoro::Task<AuditLogQueryResultDto> AuditLogAPI::logs(AuditLogQuery query)
{
    // Not a coroutine itself: it returns the wrapped task, and the query is moved into search,
    // whose frame keeps it during the request.
    return ignoreFailure(search(std::move(query)));
}

QCoro::Task<AuditLogQueryResultDto> AuditLogAPI::search(AuditLogQuery query)
{
    const Json reply = co_await HttpUtil::instance().post(QStringLiteral("/Audit/search"), query.toBody());
    if (!apireply::isSuccess(reply)) {
        // A reply of {"code": 5, "msg": "busy"} throws "busy"; the fixed text is used only when
        // the reply holds no message that is more than blanks.
        throw Exception(apireply::serverMessage(reply).value_or(QStringLiteral("审计日志查询失败")));
    }
    co_return AuditLogQueryResultDto::fromData(apireply::dataOf(reply));
}

QCoro::Task<std::vector<AuditActionKeyItemDto>> AuditLogAPI::actionKeys()
{
    // A reply with a code other than 0 already gives an empty list inside getData; ignoreFailure
    // is there for requests that throw and data that cannot be parsed.
    return ignoreFailure(apireply::getData<std::vector<AuditActionKeyItemDto>>(
        QStringLiteral("/Audit/actionkeys"), {}, AuditActionKeyItemDto::listFromData));
}

QCoro::Task<bool> AuditLogAPI::recordClientEvent(QString actionKey,
                                                 QString actionName,
                                                 Json details,
                                                 QString errorMessage,
                                                 QString resourceId,
                                                 QString resourceType,
                                                 bool success)
{
    HttpRequestOptions options;
    options.silentErrorToast = true;
    try {
        // The body is built inside the try block, so a failure while building it also ends as
        // false instead of reaching the caller.
        const Json body =
            auditClientEventBody(actionKey, actionName, details, errorMessage, resourceId, resourceType, success);
        const Json reply = co_await HttpUtil::instance().post(QStringLiteral("/Audit/client-event"), body, options);
        // True means the server answered with code 0, not merely that the request went through.
        co_return apireply::isSuccess(reply);
    } catch (const std::exception&) {
        // Recording an audit event never disturbs the action it records.
        co_return false;
    }
}

void AuditLogAPI::recordClientEventBestEffort(QString actionKey,
                                              QString actionName,
                                              Json details,
                                              QString errorMessage,
                                              QString resourceId,
                                              QString resourceType,
                                              bool success)
{
    // Nobody waits for the task, so the texts and details are moved into the coroutine's own
    // parameters, which outlive this call.
    detach(recordClientEvent(std::move(actionKey),
                             std::move(actionName),
                             std::move(details),
                             std::move(errorMessage),
                             std::move(resourceId),
                             std::move(resourceType),
                             success));
}

} // namespace qv
