#pragma once

#include "common/entities/ops/audit_records.h"

#include <QString>

#include <QCoroTask>
#include <nlohmann/json_fwd.hpp>

#include <vector>

namespace qv {

// The server's audit log and the client-side audit events. The searches give the empty result on
// any failure; recording an event is silent and gives false on any failure.
class AuditLogAPI
{
public:
    AuditLogAPI() = delete;

    static QCoro::Task<AuditLogQueryResultDto> logs(AuditLogQuery query);
    // The same search, failing on any failure (a refused reply too): for a caller that must tell
    // a failed search from an empty one.
    static QCoro::Task<AuditLogQueryResultDto> search(AuditLogQuery query);
    static QCoro::Task<std::vector<AuditActionKeyItemDto>> actionKeys();

    // Texts that may carry patient data or serials are redacted before they leave; an empty
    // details map is not sent.
    static QCoro::Task<bool> recordClientEvent(QString actionKey,
                                               QString actionName,
                                               nlohmann::ordered_json details,
                                               QString errorMessage,
                                               QString resourceId,
                                               QString resourceType,
                                               bool success);
    // Starts recordClientEvent without waiting for it.
    static void recordClientEventBestEffort(QString actionKey,
                                            QString actionName,
                                            nlohmann::ordered_json details,
                                            QString errorMessage,
                                            QString resourceId,
                                            QString resourceType,
                                            bool success);
};

} // namespace qv
