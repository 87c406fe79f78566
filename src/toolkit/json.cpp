#include "json.h"

#include <cmath>
#include <limits>

namespace qv::json {

namespace {

QString describeType(std::string_view key, std::string_view expected, const Json& actual)
{
    return QStringLiteral("type '%1' is not a subtype of type '%2' of '%3'")
        .arg(QString::fromUtf8(typeName(actual).data(), static_cast<qsizetype>(typeName(actual).size())),
             QString::fromUtf8(expected.data(), static_cast<qsizetype>(expected.size())),
             QString::fromUtf8(key.data(), static_cast<qsizetype>(key.size())));
}

std::optional<double> parseDouble(const std::string& text)
{
    const QString trimmed = QString::fromStdString(text).trimmed();
    bool ok = false;
    const double value = trimmed.toDouble(&ok);
    if (!ok || !std::isfinite(value)) {
        return std::nullopt;
    }
    return value;
}

std::optional<std::int64_t> truncateToInt(double value)
{
    if (!std::isfinite(value)) {
        return std::nullopt;
    }
    const double truncated = std::trunc(value);
    // 2^63 itself is out of range; anything below it converts exactly.
    if (truncated < -9223372036854775808.0 || truncated >= 9223372036854775808.0) {
        return std::nullopt;
    }
    return static_cast<std::int64_t>(truncated);
}

} // namespace

JsonTypeError::JsonTypeError(std::string_view key, std::string_view expected, const Json& actual)
    : Exception(describeType(key, expected, actual))
{
}

Json parse(std::string_view text)
{
    try {
        return Json::parse(text.begin(), text.end());
    } catch (const nlohmann::json::exception& e) {
        throw FormatException(QString::fromUtf8(e.what()));
    }
}

std::string dump(const Json& value)
{
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

const Json* member(const Json& object, std::string_view key)
{
    if (!object.is_object()) {
        return nullptr;
    }
    const auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

std::string_view typeName(const Json& value)
{
    switch (value.type()) {
    case Json::value_t::null:
        return "Null";
    case Json::value_t::boolean:
        return "bool";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
        return "int";
    case Json::value_t::number_float:
        return "double";
    case Json::value_t::string:
        return "String";
    case Json::value_t::array:
        return "List<dynamic>";
    case Json::value_t::object:
        return "Map<String, dynamic>";
    default:
        return "Object";
    }
}

std::optional<std::int64_t> strictInt(const Json& object, std::string_view key)
{
    const Json* value = member(object, key);
    if (!value || value->is_null()) {
        return std::nullopt;
    }
    if (value->is_number_integer()) {
        if (value->is_number_unsigned()
            && value->get<std::uint64_t>() > std::uint64_t(std::numeric_limits<std::int64_t>::max())) {
            throw JsonTypeError(key, "int?", *value);
        }
        return value->get<std::int64_t>();
    }
    throw JsonTypeError(key, "int?", *value);
}

std::optional<double> strictDouble(const Json& object, std::string_view key)
{
    const Json* value = member(object, key);
    if (!value || value->is_null()) {
        return std::nullopt;
    }
    if (value->is_number()) {
        return value->get<double>();
    }
    throw JsonTypeError(key, "num?", *value);
}

std::optional<QString> strictString(const Json& object, std::string_view key)
{
    const Json* value = member(object, key);
    if (!value || value->is_null()) {
        return std::nullopt;
    }
    if (value->is_string()) {
        return toQString(value->get_ref<const std::string&>());
    }
    throw JsonTypeError(key, "String?", *value);
}

std::optional<bool> strictBool(const Json& object, std::string_view key)
{
    const Json* value = member(object, key);
    if (!value || value->is_null()) {
        return std::nullopt;
    }
    if (value->is_boolean()) {
        return value->get<bool>();
    }
    throw JsonTypeError(key, "bool?", *value);
}

std::optional<std::int64_t> lenientInt(const Json* value)
{
    if (!value) {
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
        return truncateToInt(value->get<double>());
    }
    if (value->is_string()) {
        const QString trimmed = toQString(value->get_ref<const std::string&>()).trimmed();
        bool ok = false;
        const qlonglong asInt = trimmed.toLongLong(&ok);
        if (ok) {
            return asInt;
        }
        if (const auto asDouble = parseDouble(value->get_ref<const std::string&>())) {
            return truncateToInt(*asDouble);
        }
    }
    return std::nullopt;
}

std::optional<double> lenientDouble(const Json* value)
{
    if (!value) {
        return std::nullopt;
    }
    if (value->is_number()) {
        return value->get<double>();
    }
    if (value->is_string()) {
        return parseDouble(value->get_ref<const std::string&>());
    }
    return std::nullopt;
}

std::optional<QString> lenientString(const Json* value)
{
    if (!value || value->is_null() || value->is_array() || value->is_object()) {
        return std::nullopt;
    }
    if (value->is_string()) {
        return toQString(value->get_ref<const std::string&>());
    }
    return toQString(value->dump());
}

} // namespace qv::json
