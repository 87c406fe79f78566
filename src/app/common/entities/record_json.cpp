#include "record_json.h"

#include "common/utils/date_util.h"

#include <cmath>
#include <limits>

namespace qv::records {

std::int64_t intOr(const Json& map, std::string_view key, std::int64_t fallback)
{
    return json::strictInt(map, key).value_or(fallback);
}

QString textOr(const Json& map, std::string_view key, const QString& fallback)
{
    return json::strictString(map, key).value_or(fallback);
}

bool boolOr(const Json& map, std::string_view key, bool fallback)
{
    return json::strictBool(map, key).value_or(fallback);
}

bool isTrue(const Json& map, std::string_view key)
{
    const Json* value = json::member(map, key);
    return value && value->is_boolean() && value->get<bool>();
}

std::optional<std::int64_t> wholeNumber(const Json* value)
{
    if (!value || value->is_null()) {
        return std::nullopt;
    }
    if (value->is_number_unsigned()) {
        const auto v = value->get<std::uint64_t>();
        if (v > std::uint64_t(std::numeric_limits<std::int64_t>::max())) {
            return std::nullopt;
        }
        return static_cast<std::int64_t>(v);
    }
    if (value->is_number_integer()) {
        return value->get<std::int64_t>();
    }
    if (value->is_number_float()) {
        const double truncated = std::trunc(value->get<double>());
        // 2^63 itself is out of range; NaN fails both comparisons.
        if (!(truncated >= -9223372036854775808.0 && truncated < 9223372036854775808.0)) {
            return std::nullopt;
        }
        return static_cast<std::int64_t>(truncated);
    }
    if (!value->is_string()) {
        return std::nullopt; // true, false, lists and maps never read as a number
    }
    const QString text = json::toQString(value->get_ref<const std::string&>()).trimmed();
    qsizetype digitsFrom = (text.startsWith(u'+') || text.startsWith(u'-')) ? 1 : 0;
    if (text.size() == digitsFrom) {
        return std::nullopt;
    }
    for (qsizetype i = digitsFrom; i < text.size(); ++i) {
        if (text[i] < u'0' || text[i] > u'9') {
            return std::nullopt;
        }
    }
    bool ok = false;
    const qlonglong number = text.toLongLong(&ok);
    if (!ok) {
        return std::nullopt;
    }
    return number;
}

QString textForm(const Json* value)
{
    if (!value || value->is_null()) {
        return {};
    }
    if (value->is_string()) {
        return json::toQString(value->get_ref<const std::string&>());
    }
    return json::toQString(json::dump(*value));
}

void eachObject(const Json* value, std::string_view key, const std::function<void(const Json&)>& onItem)
{
    if (!value || !value->is_array()) {
        throw json::JsonTypeError(key, "List<dynamic>", value ? *value : Json());
    }
    for (const Json& element : *value) {
        if (!element.is_object()) {
            throw json::JsonTypeError(key, "Map<String, dynamic>", element);
        }
        onItem(element);
    }
}

const Json* nestedObject(const Json& map, std::string_view key)
{
    const Json* value = json::member(map, key);
    if (!value || value->is_null()) {
        return nullptr;
    }
    if (!value->is_object()) {
        throw json::JsonTypeError(key, "Map<String, dynamic>?", *value);
    }
    return value;
}

Json dateTimeJson(const std::optional<DateTime>& time)
{
    if (!time) {
        return nullptr;
    }
    if (time->isUtc()) {
        return json::toStd(dateutil::toUtcIsoString(*time));
    }
    QString text = dateutil::formatPattern(*time, QStringLiteral("yyyy-MM-ddTHH:mm:ss.SSS"));
    if (time->microsecond() != 0) {
        text += QStringLiteral("%1").arg(time->microsecond(), 3, 10, QLatin1Char('0'));
    }
    return json::toStd(text);
}

QString jsonText(const Json& map)
{
    return json::toQString(json::dump(map));
}

} // namespace qv::records
