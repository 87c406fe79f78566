/*
 * Reads typed values out of parsed JSON under two rules. The strict readers look a key up in an
 * object and share strictMember, which throws when the value has the wrong type. The lenient
 * readers take a pointer to one value, such as member returns, and answer nullopt, false or empty
 * text for what they cannot read. Both lenient integer readers go through readInt and differ only
 * in how they treat text.
 */
#include "json.h"

#include "utf8.h"

#include <cmath>
#include <functional>
#include <limits>

namespace qv::json {

namespace {

// Reading {"id":"7"} with strictInt gives "type 'String' is not a subtype of type 'int?' of 'id'".
// All three texts go into one arg call, so a key that itself contains "%1" is not substituted
// again.
QString describeType(std::string_view key, std::string_view expected, const Json& actual)
{
    return QStringLiteral("type '%1' is not a subtype of type '%2' of '%3'")
        .arg(fromUtf8(typeName(actual)), fromUtf8(expected), fromUtf8(key));
}

std::optional<double> parseDouble(const QString& trimmed)
{
    bool ok = false;
    const double value = trimmed.toDouble(&ok);
    if (!ok || !std::isfinite(value)) {
        return std::nullopt;
    }
    return value;
}

std::optional<std::int64_t> truncateToInt(double value)
{
    const double truncated = std::trunc(value);
    // 2^63 itself is out of range; anything below it converts exactly. NaN and the infinities fail
    // both comparisons.
    if (!(truncated >= -9223372036854775808.0 && truncated < 9223372036854775808.0)) {
        return std::nullopt;
    }
    return static_cast<std::int64_t>(truncated);
}

// A JSON number as a 64-bit integer: integers as they are, reals truncated toward zero.
std::optional<std::int64_t> numberAsInt(const Json& value)
{
    // Must come before the is_number_integer test, which is also true for unsigned values: the
    // signed read there would wrap anything above the signed maximum.
    if (value.is_number_unsigned()) {
        const auto v = value.get<std::uint64_t>();
        if (v > std::uint64_t(std::numeric_limits<std::int64_t>::max())) {
            return std::nullopt;
        }
        return static_cast<std::int64_t>(v);
    }
    if (value.is_number_integer()) {
        return value.get<std::int64_t>();
    }
    return truncateToInt(value.get<double>());
}

bool isSignedDecimal(const QString& text)
{
    // A sign alone is refused: "-" has size 1 and digitsFrom 1, so no digits are left. Empty text
    // fails the same way with 0 and 0.
    const qsizetype digitsFrom = (text.startsWith(u'+') || text.startsWith(u'-')) ? 1 : 0;
    if (text.size() == digitsFrom) {
        return false;
    }
    for (qsizetype i = digitsFrom; i < text.size(); ++i) {
        // Only ASCII digits pass; QChar::isDigit would also accept the digits of other scripts.
        if (text[i] < u'0' || text[i] > u'9') {
            return false;
        }
    }
    return true;
}

// What readInt does with text that is a number but not a plain decimal integer.
enum class FractionText
{
    truncated,
    refused,
};

std::optional<std::int64_t> readInt(const Json* value, FractionText fractionText)
{
    if (!value) {
        return std::nullopt;
    }
    if (value->is_number()) {
        return numberAsInt(*value);
    }
    if (!value->is_string()) {
        return std::nullopt;
    }
    const QString text = fromUtf8(value->get_ref<const std::string&>()).trimmed();
    if (fractionText == FractionText::refused && !isSignedDecimal(text)) {
        return std::nullopt;
    }
    bool ok = false;
    // Tried before the double, which holds only 53 bits of precision: "9007199254740993" read as a
    // double would come back as 9007199254740992.
    const qlonglong asInt = text.toLongLong(&ok);
    if (ok) {
        return asInt;
    }
    // The text is all digits by now, so toLongLong can only have failed because the value does not
    // fit in 64 bits.
    if (fractionText == FractionText::refused) {
        return std::nullopt;
    }
    const auto asDouble = parseDouble(text);
    return asDouble ? truncateToInt(*asDouble) : std::nullopt;
}

// The strict rule every typed reader shares: absent or null gives nullopt, a value that fits is read,
// any other value throws JsonTypeError naming the expected type.
template <typename T, typename Fits, typename Read>
std::optional<T> strictMember(const Json& object, std::string_view key, std::string_view expected, Fits fits, Read read)
{
    const Json* value = member(object, key);
    if (!value || value->is_null()) {
        return std::nullopt;
    }
    // std::invoke lets fits be a member function such as &Json::is_string as well as a lambda.
    if (!std::invoke(fits, *value)) {
        throw JsonTypeError(key, expected, *value);
    }
    return read(*value);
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
        // Callers see only the toolkit's own exception type, so they need not include or catch
        // nlohmann's.
        throw FormatException(QString::fromUtf8(e.what()));
    }
}

std::string dump(const Json& value)
{
    // Indent -1 keeps the text on one line. With the replace handler, invalid UTF-8 in a string
    // becomes U+FFFD instead of making dump throw, which textForm and lenientBool count on.
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

const Json* member(const Json& object, std::string_view key)
{
    if (!object.is_object()) {
        return nullptr;
    }
    const auto it = object.find(key);
    // Points into the object itself, so it is valid only while the object lives and its members
    // are not added to or removed.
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
    return strictMember<std::int64_t>(
        object,
        key,
        "int?",
        [](const Json& value) {
            // An unsigned value above the signed maximum counts as a misfit and throws, because
            // the read below would wrap it to a negative number.
            return value.is_number_integer()
                   && !(value.is_number_unsigned()
                        && value.get<std::uint64_t>() > std::uint64_t(std::numeric_limits<std::int64_t>::max()));
        },
        [](const Json& value) { return value.get<std::int64_t>(); });
}

std::optional<double> strictDouble(const Json& object, std::string_view key)
{
    return strictMember<double>(
        object, key, "num?", &Json::is_number, [](const Json& value) { return value.get<double>(); });
}

std::optional<QString> strictString(const Json& object, std::string_view key)
{
    return strictMember<QString>(object, key, "String?", &Json::is_string, [](const Json& value) {
        return fromUtf8(value.get_ref<const std::string&>());
    });
}

std::optional<bool> strictBool(const Json& object, std::string_view key)
{
    return strictMember<bool>(
        object, key, "bool?", &Json::is_boolean, [](const Json& value) { return value.get<bool>(); });
}

std::optional<std::int64_t> lenientInt(const Json* value)
{
    return readInt(value, FractionText::truncated);
}

std::optional<std::int64_t> wholeNumber(const Json* value)
{
    return readInt(value, FractionText::refused);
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
        return parseDouble(fromUtf8(value->get_ref<const std::string&>()).trimmed());
    }
    return std::nullopt;
}

bool lenientBool(const Json* value)
{
    if (!value || value->is_null()) {
        return false;
    }
    if (value->is_boolean()) {
        return value->get<bool>();
    }
    if (value->is_number()) {
        return value->get<double>() != 0.0;
    }
    // Text is not trimmed here, so " true" is false. Lists and maps get this far too, but their
    // JSON text starts with a bracket or brace and never matches.
    const QString text = textForm(value).toLower();
    return text == QLatin1String("true") || text == QLatin1String("1");
}

QString textForm(const Json* value)
{
    if (!value || value->is_null()) {
        return {};
    }
    if (value->is_string()) {
        return fromUtf8(value->get_ref<const std::string&>());
    }
    return fromUtf8(dump(*value));
}

} // namespace qv::json
