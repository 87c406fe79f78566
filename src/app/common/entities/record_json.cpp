/*
 * Shared helpers for server records: strict reads that throw on a wrong type, and text output for
 * times and maps.
 */
#include "record_json.h"

#include "common/utils/date_util.h"

namespace qv::records {

std::int64_t intOr(const Json& map, std::string_view key, std::int64_t fallback)
{
    return json::strictInt(map, key).value_or(fallback);
}

void eachObject(const Json* value, std::string_view key, const std::function<void(const Json&)>& onItem)
{
    if (!value || !value->is_array()) {
        throw json::JsonTypeError(key, "List<dynamic>", value ? *value : Json());
    }
    for (const Json& element : *value) {
        // Checked one by one, so onItem has already run for the elements before a bad one.
        if (!element.is_object()) {
            throw json::JsonTypeError(key, "Map<String, dynamic>", element);
        }
        onItem(element);
    }
}

Json dateTimeJson(const std::optional<DateTime>& time)
{
    if (!time) {
        return nullptr;
    }
    if (time->isUtc()) {
        return toUtf8(dateutil::toUtcIsoString(*time));
    }
    QString text = dateutil::formatPattern(*time, QStringLiteral("yyyy-MM-ddTHH:mm:ss.SSS"));
    // Padded to three digits, so 7 after .123 gives .123007; at 0 the text stops at milliseconds.
    if (time->microsecond() != 0) {
        text += QStringLiteral("%1").arg(time->microsecond(), 3, 10, QLatin1Char('0'));
    }
    return toUtf8(text);
}

QString jsonText(const Json& map)
{
    return fromUtf8(json::dump(map));
}

} // namespace qv::records
