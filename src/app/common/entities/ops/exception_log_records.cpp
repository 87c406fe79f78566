#include "exception_log_records.h"

#include "common/utils/date_util.h"
#include "common/utils/date_util_json.h"
#include "common/utils/log_redaction.h"
#include "ops_readers.h"
#include "toolkit/clock.h"

namespace qv {

namespace {

using records::Json;

// A time that does not read stands as the time of reading, so every entry has one to sort by.
struct ExceptionTimeRule
{
    void read(const Json& map, std::string_view key, DateTime& out) const
    {
        out = dateutil::parseApiDateTime(json::member(map, key)).value_or(clock().now().toLocal());
    }
};

constexpr auto exceptionLogFields()
{
    using records::field, records::lenientText, records::wholeNumber;
    using E = ExceptionLogDto;
    return std::tuple{
        field<&E::id>("id", wholeNumber),
        field<&E::deviceSn>("deviceSn", lenientText),
        field<&E::occurredAt>("occurredAt", ExceptionTimeRule{}),
        field<&E::exceptionType>("exceptionType", lenientText),
        field<&E::exceptionValue>("exceptionValue", lenientText),
        field<&E::content>("content", lenientText),
        field<&E::handleStatus>("handleStatus", wholeNumber),
        field<&E::handleNote>("handleNote", lenientText),
    };
}

constexpr auto exceptionStatsFields()
{
    using records::field, records::wholeNumber;
    using E = ExceptionLogStatsModel;
    return std::tuple{
        field<&E::todayCount>("todayCount", wholeNumber),
        field<&E::unhandledCount>("unhandledCount", wholeNumber),
        field<&E::todayAffectedDevices>("todayAffectedDevices", wholeNumber),
    };
}

} // namespace

ExceptionLogDto ExceptionLogDto::fromMap(const Json& map)
{
    return records::fromFields<ExceptionLogDto>(map, exceptionLogFields());
}

ExceptionLogListResult ExceptionLogListResult::fromData(const Json& data)
{
    ExceptionLogListResult result;
    const Json* total = json::member(data, "total");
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
    return records::fromFields<ExceptionLogStatsModel>(data, exceptionStatsFields());
}

namespace exceptionrequest {

Json search(const DateTime& start, const DateTime& end, std::optional<bool> handled)
{
    Json body = Json::object();
    body["start"] = records::textJson(dateutil::toUtcIsoString(start));
    body["end"] = records::textJson(dateutil::toUtcIsoString(end));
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
    body["deviceSn"] = LogRedaction::sanitizeJson(records::textJson(deviceSn.trimmed()), QStringLiteral("deviceSn"));
    body["occurredAt"] = records::textJson(dateutil::toUtcIsoString(occurredAt));
    body["exceptionType"] = "BluetoothProvisioningFailure";
    body["exceptionValue"] = records::textJson(LogRedaction::sanitizeText(exceptionValue.trimmed()));
    body["content"] = records::textJson(LogRedaction::sanitizeText(content));
    return body;
}

} // namespace exceptionrequest

} // namespace qv
