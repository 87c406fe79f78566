#include "audit_api.h"

#include "common/apis/api_reply.h"
#include "toolkit/detach.h"

namespace qv {

using apireply::Json;

namespace {

QCoro::Task<AuditLogQueryResultDto> searchLogs(Json body)
{
    const Json reply = co_await HttpUtil::instance().post(QStringLiteral("/Audit/search"), body);
    if (!apireply::isSuccess(reply)) {
        co_return AuditLogQueryResultDto{};
    }
    co_return AuditLogQueryResultDto::fromData(apireply::dataOf(reply));
}

QCoro::Task<std::vector<AuditActionKeyItemDto>> fetchActionKeys()
{
    const Json reply = co_await HttpUtil::instance().get(QStringLiteral("/Audit/actionkeys"));
    if (!apireply::isSuccess(reply)) {
        co_return std::vector<AuditActionKeyItemDto>{};
    }
    co_return AuditActionKeyItemDto::listFromData(apireply::dataOf(reply));
}

} // namespace

QCoro::Task<AuditLogQueryResultDto> AuditLogAPI::logs(AuditLogQuery query)
{
    return ignoreFailure(searchLogs(query.toBody()));
}

QCoro::Task<std::vector<AuditActionKeyItemDto>> AuditLogAPI::actionKeys()
{
    return ignoreFailure(fetchActionKeys());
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
        const Json body =
            auditClientEventBody(actionKey, actionName, details, errorMessage, resourceId, resourceType, success);
        const Json reply = co_await HttpUtil::instance().post(QStringLiteral("/Audit/client-event"), body, options);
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
    detach(recordClientEvent(std::move(actionKey),
                             std::move(actionName),
                             std::move(details),
                             std::move(errorMessage),
                             std::move(resourceId),
                             std::move(resourceType),
                             success));
}

} // namespace qv
