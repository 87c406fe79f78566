#pragma once

// JSON readers over nlohmann::ordered_json. Include only from .cpp files: nlohmann is heavy.

#include "exception.h"
#include "utf8.h"

#include <QString>

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qv::json {

using Json = nlohmann::ordered_json;

// A value of the wrong JSON type under a strict reading rule.
class JsonTypeError : public Exception
{
public:
    JsonTypeError(std::string_view key, std::string_view expected, const Json& actual);
};

// Parses UTF-8 text; throws FormatException for malformed JSON.
[[nodiscard]] Json parse(std::string_view text);

// Compact UTF-8 text of the value.
[[nodiscard]] std::string dump(const Json& value);

// The member under key, or nullptr when the object is not an object or has no such member.
[[nodiscard]] const Json* member(const Json& object, std::string_view key);

// JSON type name as a reader of the data would say it ("String", "int", "double", "Map", "List"...).
[[nodiscard]] std::string_view typeName(const Json& value);

// Strict readers: absent or null gives nullopt; any other value of the wrong type throws
// JsonTypeError. strictInt refuses 1.0 (a double is not an int); strictDouble takes 1 and 1.0.
[[nodiscard]] std::optional<std::int64_t> strictInt(const Json& object, std::string_view key);
[[nodiscard]] std::optional<double> strictDouble(const Json& object, std::string_view key);
[[nodiscard]] std::optional<QString> strictString(const Json& object, std::string_view key);
[[nodiscard]] std::optional<bool> strictBool(const Json& object, std::string_view key);

// Lenient readers of one value: a number, or text that reads as a number after trimming; anything
// else gives nullopt. lenientInt truncates a finite fractional value toward zero and refuses values
// outside the 64-bit range.
[[nodiscard]] std::optional<std::int64_t> lenientInt(const Json* value);
[[nodiscard]] std::optional<double> lenientDouble(const Json* value);

// Text of a scalar value: strings as they are, numbers and booleans in their JSON form; null,
// absent, arrays and objects give nullopt.
[[nodiscard]] std::optional<QString> lenientString(const Json* value);

[[nodiscard]] inline QString toQString(const std::string& text)
{
    return fromUtf8(text);
}

[[nodiscard]] inline std::string toStd(const QString& text)
{
    return toUtf8(text);
}

} // namespace qv::json
