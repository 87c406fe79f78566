#pragma once

// A record's map form as one table: each key once, with the member it fills and the rule that
// reads and writes it. readFields and writeFields walk a table in its order, so the map form keeps
// the table's key order and a record with two wrong values fails on the first one in the table.
// Include only from .cpp files: it pulls in nlohmann. It needs nothing beyond the toolkit, so the
// device records that use it still compile without the rest of the library (the fuzz targets do).

#include "toolkit/json.h"
#include "toolkit/utf8.h"

#include <QString>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <vector>

namespace qv::records {

using Json = nlohmann::ordered_json;

namespace fieldtable {

template <typename T>
inline constexpr bool isOptional = false;
template <typename T>
inline constexpr bool isOptional<std::optional<T>> = true;

template <typename Pointer>
struct MemberOf;

template <typename Record, typename Value>
struct MemberOf<Value Record::*>
{
    using RecordType = Record;
};

template <typename T>
[[nodiscard]] std::optional<T> strictValue(const Json& map, std::string_view key)
{
    if constexpr (std::is_same_v<T, bool>) {
        return json::strictBool(map, key);
    } else if constexpr (std::is_same_v<T, QString>) {
        return json::strictString(map, key);
    } else {
        static_assert(std::is_same_v<T, std::int64_t>, "a strict member is a bool, an int64 or a text");
        return json::strictInt(map, key);
    }
}

} // namespace fieldtable

// True only for the JSON value true; anything else, absent included, is false and never fails.
[[nodiscard]] inline bool isTrue(const Json& map, std::string_view key)
{
    const Json* value = json::member(map, key);
    return value && value->is_boolean() && value->get<bool>();
}

// The nested-object rule: absent or null gives nullptr; another type than an object throws.
[[nodiscard]] inline const Json* nestedObject(const Json& map, std::string_view key)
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

// The nested-list rule: absent or null gives an empty list; otherwise an array whose every element
// is an object, each read with parse; any other shape throws JsonTypeError.
template <typename T, typename Parser>
[[nodiscard]] std::vector<T> nestedList(const Json& map, std::string_view key, Parser&& parse)
{
    std::vector<T> items;
    const Json* value = json::member(map, key);
    if (!value || value->is_null()) {
        return items;
    }
    if (!value->is_array()) {
        throw json::JsonTypeError(key, "List<dynamic>?", *value);
    }
    items.reserve(value->size());
    for (const Json& element : *value) {
        if (!element.is_object()) {
            throw json::JsonTypeError(key, "Map<String, dynamic>", element);
        }
        items.push_back(parse(element));
    }
    return items;
}

// The value as JSON: a text as UTF-8, an absent optional as null, anything else as it is.
template <typename T>
[[nodiscard]] Json plainJson(const T& value)
{
    if constexpr (fieldtable::isOptional<T>) {
        return value ? plainJson(*value) : Json();
    } else if constexpr (std::is_same_v<T, QString>) {
        return toUtf8(value);
    } else {
        return value;
    }
}

// Each element's map form, in order.
template <typename T>
[[nodiscard]] Json mapList(const std::vector<T>& items)
{
    Json list = Json::array();
    for (const T& item : items) {
        list.push_back(item.toMap());
    }
    return list;
}

// The rules. Each reads one member from a map under a key and writes it back as a JSON value.

struct PlainWriting
{
    template <typename T>
    [[nodiscard]] Json write(const T& value) const
    {
        return plainJson(value);
    }
};

// Absent or null gives the empty value (0, "", false; none for an optional member); a value of
// another JSON type than the member's throws JsonTypeError.
struct StrictRule : PlainWriting
{
    template <typename T>
    void read(const Json& map, std::string_view key, T& out) const
    {
        if constexpr (fieldtable::isOptional<T>) {
            out = fieldtable::strictValue<typename T::value_type>(map, key);
        } else {
            out = fieldtable::strictValue<T>(map, key).value_or(T{});
        }
    }
};

inline constexpr StrictRule strict{};

// A bool that is true only for the JSON value true; it never fails.
struct TrueOnlyRule : PlainWriting
{
    void read(const Json& map, std::string_view key, bool& out) const
    {
        out = isTrue(map, key);
    }
};

inline constexpr TrueOnlyRule trueOnly{};

// An integer, a number truncated or a decimal integer text; anything else gives none. It never
// fails.
struct WholeNumberRule : PlainWriting
{
    void read(const Json& map, std::string_view key, std::optional<std::int64_t>& out) const
    {
        out = json::wholeNumber(json::member(map, key));
    }
};

inline constexpr WholeNumberRule wholeNumber{};

// Nested records, read with their fromMap and written with their toMap. A list follows nestedList;
// a single record follows nestedObject and is left as it is when absent or null.
struct NestedRule
{
    template <typename T>
    void read(const Json& map, std::string_view key, std::vector<T>& out) const
    {
        out = nestedList<T>(map, key, [](const Json& element) { return T::fromMap(element); });
    }

    template <typename T>
    void read(const Json& map, std::string_view key, std::optional<T>& out) const
    {
        if (const Json* object = nestedObject(map, key)) {
            out = T::fromMap(*object);
        }
    }

    template <typename T>
    void read(const Json& map, std::string_view key, std::shared_ptr<const T>& out) const
    {
        if (const Json* object = nestedObject(map, key)) {
            out = std::make_shared<const T>(T::fromMap(*object));
        }
    }

    template <typename T>
    [[nodiscard]] Json write(const std::vector<T>& items) const
    {
        return mapList(items);
    }

    template <typename Holder>
    [[nodiscard]] Json write(const Holder& record) const
    {
        return record ? record->toMap() : Json();
    }
};

inline constexpr NestedRule nested{};

// A key the map form carries but fromMap does not read (the member is computed or left alone).
template <typename Rule>
struct WrittenOnlyRule
{
    Rule rule;

    template <typename T>
    void read(const Json& /*map*/, std::string_view /*key*/, T& /*out*/) const
    {
    }

    template <typename T>
    [[nodiscard]] Json write(const T& value) const
    {
        return rule.write(value);
    }
};

template <typename Rule>
[[nodiscard]] constexpr WrittenOnlyRule<Rule> writtenOnly(Rule rule)
{
    return {rule};
}

// One key of a table, read into and written from one member.
template <auto member, typename Rule>
struct Field
{
    using Record = typename fieldtable::MemberOf<decltype(member)>::RecordType;

    std::string_view key;
    Rule rule;

    void read(const Json& map, Record& record) const
    {
        rule.read(map, key, record.*member);
    }

    void write(Json& map, const Record& record) const
    {
        map[std::string(key)] = rule.write(record.*member);
    }
};

template <auto member, typename Rule>
[[nodiscard]] constexpr Field<member, Rule> field(std::string_view key, Rule rule)
{
    return {key, rule};
}

// One key whose rule sees the whole record: a value that fills two members, or one written from
// what other members hold.
template <typename Record, typename Rule>
struct RecordField
{
    std::string_view key;
    Rule rule;

    void read(const Json& map, Record& record) const
    {
        rule.read(map, key, record);
    }

    void write(Json& map, const Record& record) const
    {
        map[std::string(key)] = rule.write(record);
    }
};

template <typename Record, typename Rule>
[[nodiscard]] constexpr RecordField<Record, Rule> recordField(std::string_view key, Rule rule)
{
    return {key, rule};
}

// Reads every key of the table into record, in table order.
template <typename Record, typename... Fields>
void readFields(const Json& map, Record& record, const std::tuple<Fields...>& fields)
{
    std::apply([&](const Fields&... each) { (each.read(map, record), ...); }, fields);
}

// A record default-constructed, then read with the table.
template <typename Record, typename... Fields>
[[nodiscard]] Record fromFields(const Json& map, const std::tuple<Fields...>& fields)
{
    Record record;
    readFields(map, record, fields);
    return record;
}

// The map form: every key of the table in table order.
template <typename Record, typename... Fields>
[[nodiscard]] Json writeFields(const Record& record, const std::tuple<Fields...>& fields)
{
    Json map = Json::object();
    std::apply([&](const Fields&... each) { (each.write(map, record), ...); }, fields);
    return map;
}

// The named members copied from one record into another, the rest of the target left as it is.
template <auto... members, typename Record>
void carryOver(const Record& from, Record& to)
{
    ((to.*members = from.*members), ...);
}

} // namespace qv::records
