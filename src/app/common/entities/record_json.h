#pragma once

// Reading and writing helpers shared by the server records. Include only from .cpp files: it pulls
// in nlohmann.

#include "record_fields.h"
#include "toolkit/date_time.h"
#include "toolkit/json.h"
#include "toolkit/utf8.h"

#include <QString>

#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

namespace qv::records {

// A strict int member: absent or null gives the fallback, another JSON type throws JsonTypeError.
[[nodiscard]] std::int64_t intOr(const Json& map, std::string_view key, std::int64_t fallback = 0);

// An array that must be there (absent and null fail too) whose every element is an object, each
// handed to onItem in order; any other shape throws JsonTypeError.
void eachObject(const Json* value, std::string_view key, const std::function<void(const Json&)>& onItem);

template <typename T, typename Parser>
[[nodiscard]] std::vector<T> requiredList(const Json* value, std::string_view key, Parser&& parse)
{
    std::vector<T> items;
    eachObject(value, key, [&](const Json& element) { items.push_back(parse(element)); });
    return items;
}

template <typename T>
[[nodiscard]] Json optionalJson(const std::optional<T>& value)
{
    return plainJson(value);
}

[[nodiscard]] inline Json textJson(const QString& text)
{
    return plainJson(text);
}

// A time in the map forms: ISO-8601 that reads back to the same instant and zone through
// parseApiDateTime(text, false): UTC with "Z", local without a zone; null when absent.
[[nodiscard]] Json dateTimeJson(const std::optional<DateTime>& time);

// Compact JSON text of a map form.
[[nodiscard]] QString jsonText(const Json& map);

} // namespace qv::records
