#pragma once

#include "toolkit/date_time.h"

#include <QString>

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <optional>
#include <vector>

// The server's audit log as the station reads it, and the client-side audit events it records.
// Entries never fail on a single value: texts take any value's text form, numbers and flags are
// read forgivingly, times that do not read are none.
namespace qv {

struct AuditLogListItemDto
{
    std::optional<DateTime> occurredAt; // local time
    QString actionKey;
    QString actionName;
    QString requestPath;
    QString clientIp;
    QString userAgent;
    QString traceId;
    std::int64_t operatorUserId = 0;
    QString operatorUserName;
    QString operatorRoles;
    bool success = false;
    QString entityType;
    QString entityKey;
    QString errorMessage;
    QString detailsJson;   // JSON text as the server keeps it
    QString changeSetJson; // JSON text as the server keeps it
    QString category;

    [[nodiscard]] static AuditLogListItemDto fromMap(const nlohmann::ordered_json& map);
};

struct AuditLogQueryResultDto
{
    std::int64_t total = 0;
    std::vector<AuditLogListItemDto> items;

    // From the reply's "data": total (number, fraction dropped) and the objects of "items" (other
    // elements skipped). A data that is not a map, a total that is not a number or items that are
    // not a list give total 0 and no items.
    [[nodiscard]] static AuditLogQueryResultDto fromData(const nlohmann::ordered_json& data);
};

struct AuditActionKeyItemDto
{
    QString actionKey;
    QString actionNameZh;
    QString actionNameEn;

    [[nodiscard]] static AuditActionKeyItemDto fromMap(const nlohmann::ordered_json& map);

    // The objects of the reply's "data" list, other elements skipped; empty when it is no list.
    [[nodiscard]] static std::vector<AuditActionKeyItemDto> listFromData(const nlohmann::ordered_json& data);
};

// Held by the settings page state; nothing reads it.
struct AuditStatsDto
{
    [[nodiscard]] static AuditStatsDto empty()
    {
        return {};
    }
};

// One audit-log search. Texts are trimmed and sent only when not blank; the other optional
// values only when given (an operatorUserId of 0 is sent).
struct AuditLogQuery
{
    QString actionKey;
    QString category;
    std::int64_t skip = 0; // page index × page size
    std::int64_t take = 0; // page size
    std::optional<DateTime> start;
    std::optional<DateTime> end;
    std::optional<std::int64_t> operatorUserId;
    QString operatorUserName;
    QString resourceType;
    QString resourceId;
    std::optional<bool> success;

    // "take", "skip", "actionKey", "start", "end", "operatorUserId", "operatorUserName",
    // "resourceType", "resourceId", "category", "success"; times as UTC text.
    [[nodiscard]] nlohmann::ordered_json toBody() const;
};

// Body of a client audit event, redacted before it leaves the station: "actionKey" as given; "actionName",
// "resourceType", "resourceId" trimmed and only when not blank; "success"; "errorMessage" trimmed, redacted, only when
// not blank; "details" redacted, only when it has at least one entry.
[[nodiscard]] nlohmann::ordered_json auditClientEventBody(const QString& actionKey,
                                                          const QString& actionName,
                                                          const nlohmann::ordered_json& details,
                                                          const QString& errorMessage,
                                                          const QString& resourceId,
                                                          const QString& resourceType,
                                                          bool success);

} // namespace qv
