/*
 * Defines a value that can be null, a flag, a number, text, bytes, or a list or map of further
 * such values, so that one type describes a whole message tree. EncodableValue::compare() is the
 * base of everything that relates two values: equality, the order of map keys through
 * EncodableLess, and thus the lookup in findKey(). It calls itself for nested lists and maps.
 */
#pragma once

// Values of the standard method codec. Plain C++ (no Qt): the Win32 runner compiles against it.

#include <cstdint>
#include <map>
#include <string>
#include <variant>
#include <vector>

namespace qv::engine {

// Declared ahead because the list and map aliases name it before it is defined. Both keep their
// elements in separate storage, so a value can contain containers of its own type.
class EncodableValue;

// Map order by EncodableValue::compare; the variant's own ordering cannot be synthesised for a
// recursive type in C++20.
struct EncodableLess
{
    bool operator()(const EncodableValue& a, const EncodableValue& b) const;
};

using EncodableList = std::vector<EncodableValue>;
using EncodableMap = std::map<EncodableValue, EncodableValue, EncodableLess>;
using EncodableBytes = std::vector<std::uint8_t>;

// The order of the alternatives matters: compare() ranks different types by their index and its
// switch relies on the same numbers. A change here needs the same change there.
class EncodableValue : public std::variant<std::monostate,
                                           bool,
                                           std::int32_t,
                                           std::int64_t,
                                           double,
                                           std::string,
                                           EncodableBytes,
                                           EncodableList,
                                           EncodableMap>
{
public:
    using super = std::variant<std::monostate,
                               bool,
                               std::int32_t,
                               std::int64_t,
                               double,
                               std::string,
                               EncodableBytes,
                               EncodableList,
                               EncodableMap>;
    using super::super;
    using super::operator=;

    // Gives null, as std::monostate is the first alternative.
    EncodableValue() = default;

    // A C string is text, not a bool.
    explicit EncodableValue(const char* text)
        : super(std::string(text))
    {
    }

    [[nodiscard]] bool isNull() const
    {
        return std::holds_alternative<std::monostate>(*this);
    }

    // Equality spelled out for the same reason as EncodableLess.
    friend bool operator==(const EncodableValue& a, const EncodableValue& b)
    {
        return compare(a, b) == 0;
    }

    friend bool operator!=(const EncodableValue& a, const EncodableValue& b)
    {
        return compare(a, b) != 0;
    }

    // Only the sign of the result counts: negative, zero or positive.
    static int compare(const EncodableValue& a, const EncodableValue& b);

    // An int32 or an int64 as a 64-bit integer; throws std::bad_variant_access otherwise.
    [[nodiscard]] std::int64_t longValue() const
    {
        if (const auto* small = std::get_if<std::int32_t>(this)) {
            return *small;
        }
        return std::get<std::int64_t>(*this);
    }
};

inline int EncodableValue::compare(const EncodableValue& a, const EncodableValue& b)
{
    // Values of different types are never equal, even with the same number: int32 5 sorts before
    // int64 3, because index 2 is below 3. A map key stored as int32 is therefore not found with
    // an int64.
    if (a.index() != b.index()) {
        return a.index() < b.index() ? -1 : 1;
    }
    auto order = [](const auto& x, const auto& y) { return x < y ? -1 : (y < x ? 1 : 0); };
    switch (a.index()) {
    case 0:
        return 0;
    case 1:
        return order(std::get<bool>(a), std::get<bool>(b));
    case 2:
        return order(std::get<std::int32_t>(a), std::get<std::int32_t>(b));
    case 3:
        return order(std::get<std::int64_t>(a), std::get<std::int64_t>(b));
    case 4:
        return order(std::get<double>(a), std::get<double>(b));
    case 5:
        return std::get<std::string>(a).compare(std::get<std::string>(b));
    case 6:
        return order(std::get<EncodableBytes>(a), std::get<EncodableBytes>(b));
    // The first differing element decides. If one list is the beginning of the other, the shorter
    // sorts first: [1, 2] against [1, 2, 0] gives -1.
    case 7: {
        const auto& x = std::get<EncodableList>(a);
        const auto& y = std::get<EncodableList>(b);
        for (std::size_t i = 0; i < x.size() && i < y.size(); ++i) {
            if (const int c = compare(x[i], y[i]); c != 0) {
                return c;
            }
        }
        return order(x.size(), y.size());
    }
    // Both maps are walked in key order, so the order of insertion has no effect. For {a: 1, b: 2}
    // and {a: 1, c: 0} the first pairs are equal, then b < c gives -1 and the last values are not
    // looked at.
    default: {
        const auto& x = std::get<EncodableMap>(a);
        const auto& y = std::get<EncodableMap>(b);
        auto i = x.begin();
        auto j = y.begin();
        for (; i != x.end() && j != y.end(); ++i, ++j) {
            if (const int c = compare(i->first, j->first); c != 0) {
                return c;
            }
            if (const int c = compare(i->second, j->second); c != 0) {
                return c;
            }
        }
        return order(x.size(), y.size());
    }
    }
}

inline bool EncodableLess::operator()(const EncodableValue& a, const EncodableValue& b) const
{
    return EncodableValue::compare(a, b) < 0;
}

// The member of a map value under a text key, or nullptr.
[[nodiscard]] inline const EncodableValue* findKey(const EncodableValue& value, const std::string& key)
{
    // A value that is not a map gives the same nullptr as a missing key. A key that is present
    // with a null value gives a valid pointer, to be tested with isNull(). The pointer refers into
    // the map, so the value must outlive it.
    const auto* map = std::get_if<EncodableMap>(&value);
    if (!map) {
        return nullptr;
    }
    const auto it = map->find(EncodableValue(key));
    return it == map->end() ? nullptr : &it->second;
}

} // namespace qv::engine
