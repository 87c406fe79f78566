/*
 * Turns audit-log replies into plain records and builds the request bodies for a search and for a
 * client event. Replies come in through fromData or listFromData, which check the outer shape and
 * pass each object to fromMap, where an odd value costs only its own field. Bodies go the other
 * way: optional filters are left out rather than sent empty, and free text of an event is redacted
 * while the body is built. The functions hold no shared state and can be called in any order.
 */
#include "audit_records.h"

#include "common/entities/record_json.h"
#include "common/utils/date_util.h"
#include "common/utils/log_redaction.h"
#include "ops_readers.h"

namespace qv {

namespace {

using records::Json;

} // namespace

AuditLogListItemDto AuditLogListItemDto::fromMap(const Json& map)
{
    const auto text = [&](std::string_view key) { return json::textForm(json::member(map, key)); };
    AuditLogListItemDto item;
    item.occurredAt = ops::lenientDateTime(json::member(map, "occurredAt"));
    item.actionKey = text("actionKey");
    item.actionName = text("actionName");
    item.requestPath = text("requestPath");
    item.clientIp = text("clientIp");
    item.userAgent = text("userAgent");
    item.traceId = text("traceId");
    // An id that is absent or unreadable becomes 0, so 0 cannot be told apart from a missing
    // operator.
    item.operatorUserId = json::wholeNumber(json::member(map, "operatorUserId")).value_or(0);
    item.operatorUserName = text("operatorUserName");
    item.operatorRoles = text("operatorRoles");
    item.success = json::lenientBool(json::member(map, "success"));
    item.entityType = text("entityType");
    item.entityKey = text("entityKey");
    item.errorMessage = text("errorMessage");
    item.detailsJson = text("detailsJson");
    item.changeSetJson = text("changeSetJson");
    item.category = text("category");
    return item;
}

AuditLogQueryResultDto AuditLogQueryResultDto::fromData(const Json& data)
{
    AuditLogQueryResultDto result;
    if (!data.is_object()) {
        return result;
    }
    const Json* total = json::member(data, "total");
    const Json* items = json::member(data, "items");
    // An absent or null total is accepted and counts as 0, with the items still read. A total sent
    // as the text "12" is not a number, so the whole reply gives an empty result.
    const bool totalReadable = !total || total->is_null() || total->is_number();
    const bool itemsReadable = !items || items->is_null() || items->is_array();
    if (!totalReadable || !itemsReadable) {
        return result;
    }
    result.total = json::wholeNumber(total).value_or(0);
    if (items && items->is_array()) {
        for (const Json& element : *items) {
            // Elements that are not objects are skipped and total is not adjusted, so items [{},
            // 5, {}] with total 3 gives two entries and a total of 3.
            if (element.is_object()) {
                result.items.push_back(AuditLogListItemDto::fromMap(element));
            }
        }
    }
    return result;
}

AuditActionKeyItemDto AuditActionKeyItemDto::fromMap(const Json& map)
{
    // The values fill the struct in the order its members are declared. All three are texts, so a
    // changed order would still compile and mix up the names.
    return {json::textForm(json::member(map, "actionKey")),
            json::textForm(json::member(map, "actionNameZh")),
            json::textForm(json::member(map, "actionNameEn"))};
}

std::vector<AuditActionKeyItemDto> AuditActionKeyItemDto::listFromData(const Json& data)
{
    std::vector<AuditActionKeyItemDto> items;
    if (!data.is_array()) {
        return items;
    }
    for (const Json& element : data) {
        if (element.is_object()) {
            items.push_back(fromMap(element));
        }
    }
    return items;
}

Json AuditLogQuery::toBody() const
{
    Json body = Json::object();
    body["take"] = take;
    body["skip"] = skip;
    ops::putTrimmedText(body, "actionKey", actionKey);
    if (start) {
        body["start"] = records::textJson(dateutil::toUtcIsoString(*start));
    }
    if (end) {
        body["end"] = records::textJson(dateutil::toUtcIsoString(*end));
    }
    if (operatorUserId) {
        body["operatorUserId"] = *operatorUserId;
    }
    ops::putTrimmedText(body, "operatorUserName", operatorUserName);
    ops::putTrimmedText(body, "resourceType", resourceType);
    ops::putTrimmedText(body, "resourceId", resourceId);
    ops::putTrimmedText(body, "category", category);
    // This tests whether a value was given, not the value itself: a search for failed actions
    // holds false here and must still send it.
    if (success) {
        body["success"] = *success;
    }
    return body;
}

Json auditClientEventBody(const QString& actionKey,
                          const QString& actionName,
                          const Json& details,
                          const QString& errorMessage,
                          const QString& resourceId,
                          const QString& resourceType,
                          bool success)
{
    Json body = Json::object();
    body["actionKey"] = records::textJson(actionKey);
    ops::putTrimmedText(body, "actionName", actionName);
    ops::putTrimmedText(body, "resourceType", resourceType);
    ops::putTrimmedText(body, "resourceId", resourceId);
    body["success"] = success;
    // Trimming comes before the test, so a message of blanks adds no key.
    if (const QString trimmed = errorMessage.trimmed(); !trimmed.isEmpty()) {
        body["errorMessage"] = records::textJson(LogRedaction::sanitizeText(trimmed));
    }
    // A list, a single value or an empty object adds no key. Of the whole body, only details and
    // errorMessage pass through LogRedaction.
    if (details.is_object() && !details.empty()) {
        body["details"] = LogRedaction::sanitizeJson(details);
    }
    return body;
}

} // namespace qv
