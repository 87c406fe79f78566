#pragma once

// JSON readers over nlohmann::ordered_json. Include only from .cpp files: nlohmann is heavy.

#include "exception.h"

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

// Lenient readers of one value; nullptr stands for an absent member. Null, booleans, lists and maps
// never read as a number.
//
// The two integer readers take an integer as it is and truncate any other finite number toward
// zero; they differ only on text. lenientInt reads any numeric text ("3.5" gives 3, "1e3" gives
// 1000), for values that are numbers by nature but may arrive as text. wholeNumber reads only an
// optionally signed decimal integer ("3.5" and "1e3" give nullopt): the server's record fields that
// are counts and ids, where a fractional text is a wrong value to refuse rather than to cut. Both
// allow blanks around the text and refuse values outside the 64-bit range.
[[nodiscard]] std::optional<std::int64_t> lenientInt(const Json* value);
[[nodiscard]] std::optional<std::int64_t> wholeNumber(const Json* value);

// A number, or text that reads as a finite number after trimming.
[[nodiscard]] std::optional<double> lenientDouble(const Json* value);

// A bool as it is; a number: true unless 0; any other value: its text form is "true" or "1" in any
// letter case. Absent and null are false; it never fails.
[[nodiscard]] bool lenientBool(const Json* value);

// The text form of a value: "" for absent or null, a string as it is, anything else in its compact
// JSON text (1.5 gives "1.5", true gives "true", [1] gives "[1]").
[[nodiscard]] QString textForm(const Json* value);

} // namespace qv::json
