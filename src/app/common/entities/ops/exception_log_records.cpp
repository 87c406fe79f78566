/*
 * Reads the device exception log and its counters from server replies, and builds the bodies to
 * search the log, mark an entry as handled and report a provisioning failure. Single values inside
 * an entry fall back to defaults, while a list of the wrong shape is dropped as a whole. The
 * report redacts its texts as it is built, so callers pass them in raw.
 */
#include "exception_log_records.h"

#include "common/utils/date_util.h"
#include "common/utils/date_util_json.h"
#include "common/utils/log_redaction.h"
#include "ops_readers.h"
#include "toolkit/clock.h"

namespace qv {

namespace {

using records::Json;

} // namespace

ExceptionLogDto ExceptionLogDto::fromMap(const Json& map)
{
    ExceptionLogDto d;
    d.id = json::wholeNumber(json::member(map, "id")).value_or(0);
    d.deviceSn = json::textForm(json::member(map, "deviceSn"));
    // The field is not optional, so an unreadable time becomes the current one, and reading the
    // same entry twice can then give two different times.
    d.occurredAt = dateutil::parseApiDateTime(json::member(map, "occurredAt")).value_or(clock().now().toLocal());
    d.exceptionType = json::textForm(json::member(map, "exceptionType"));
    d.exceptionValue = json::textForm(json::member(map, "exceptionValue"));
    d.content = json::textForm(json::member(map, "content"));
    d.handleStatus = json::wholeNumber(json::member(map, "handleStatus")).value_or(0);
    d.handleNote = json::textForm(json::member(map, "handleNote"));
    return d;
}

ExceptionLogListResult ExceptionLogListResult::fromData(const Json& data)
{
    ExceptionLogListResult result;
    const Json* total = json::member(data, "total");
    // The total is only checked for its type and not kept in the result.
    if (total && !total->is_null() && !total->is_number()) {
        return result;
    }
    const Json* items = json::member(data, "items");
    if (!items || items->is_null()) {
        return result;
    }
    if (!items->is_array()) {
        return result;
    }
    for (const Json& element : *items) {
        if (!element.is_object()) {
            // One bad element also discards the entries read before it: two objects followed by a
            // 3 give an empty list, not two entries.
            return {};
        }
        result.items.push_back(ExceptionLogDto::fromMap(element));
    }
    return result;
}

ExceptionLogStatsModel ExceptionLogStatsModel::fromData(const Json& data)
{
    if (!data.is_object()) {
        return empty();
    }
    const auto count = [&](std::string_view key) { return json::wholeNumber(json::member(data, key)).value_or(0); };
    // The counts fill the struct in declaration order, and as all are integers a swap would
    // compile unnoticed.
    return {count("todayCount"), count("unhandledCount"), count("todayAffectedDevices")};
}

namespace exceptionrequest {

Json search(const DateTime& start, const DateTime& end, std::optional<bool> handled)
{
    Json body = Json::object();
    body["start"] = records::textJson(dateutil::toUtcIsoString(start));
    body["end"] = records::textJson(dateutil::toUtcIsoString(end));
    // The page is fixed at the first 500 matches, so a caller reaches further entries only by
    // narrowing the time range.
    body["take"] = 500;
    body["skip"] = 0;
    if (handled) {
        body["handled"] = *handled;
    }
    return body;
}

Json handle(std::int64_t handleStatus, const QString& note)
{
    Json body = Json::object();
    body["handleStatus"] = handleStatus;
    ops::putTrimmedText(body, "note", note);
    return body;
}

Json submit(const QString& content, const QString& deviceSn, const QString& exceptionValue, const DateTime& occurredAt)
{
    Json body = Json::object();
    // The serial is a bare value without a surrounding object, so the key name is passed along to
    // tell the redaction what it is masking.
    body["deviceSn"] = LogRedaction::sanitizeJson(records::textJson(deviceSn.trimmed()), QStringLiteral("deviceSn"));
    body["occurredAt"] = records::textJson(dateutil::toUtcIsoString(occurredAt));
    body["exceptionType"] = "BluetoothProvisioningFailure";
    // Unlike the optional texts elsewhere, this key is written even when the trimmed text is
    // empty.
    body["exceptionValue"] = records::textJson(LogRedaction::sanitizeText(exceptionValue.trimmed()));
    body["content"] = records::textJson(LogRedaction::sanitizeText(content));
    return body;
}

} // namespace exceptionrequest

} // namespace qv
