#include "audit_api.h"

#include "common/apis/api_fetch.h"
#include "toolkit/detach.h"

namespace qv {

using apireply::Json;

QCoro::Task<AuditLogQueryResultDto> AuditLogAPI::logs(AuditLogQuery query)
{
    return ignoreFailure(apireply::postData<AuditLogQueryResultDto>(
        QStringLiteral("/Audit/search"), query.toBody(), AuditLogQueryResultDto::fromData));
}

QCoro::Task<std::vector<AuditActionKeyItemDto>> AuditLogAPI::actionKeys()
{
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
