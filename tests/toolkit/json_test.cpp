/*
 * Checks how JSON values are read by two families of functions. The strict readers take a key,
 * treat an absent or null member as no value and throw on a wrong type. The lenient ones take a
 * pointer to a value, convert what they can and never throw in these cases. Most tests are tables
 * whose rows are JSON source text, so a quoted row such as "\"5\"" is a JSON string and not a
 * number.
 */
#include "toolkit/json.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>

namespace {

using qv::json::Json;

TEST(JsonStrict, ReadsOnlyTheRightTypes)
{
    const Json object = Json::parse(R"({"i":1,"f":1.0,"s":"1","b":true,"n":null,"big":18446744073709551615})");
    EXPECT_EQ(qv::json::strictInt(object, "i"), 1);
    EXPECT_THROW((void)qv::json::strictInt(object, "f"), qv::json::JsonTypeError); // 1.0 is not an int
    EXPECT_THROW((void)qv::json::strictInt(object, "s"), qv::json::JsonTypeError);
    // 18446744073709551615 is 2^64 - 1, beyond the signed 64-bit range, and is refused instead of
    // wrapping to -1.
    EXPECT_THROW((void)qv::json::strictInt(object, "big"), qv::json::JsonTypeError);
    EXPECT_EQ(qv::json::strictInt(object, "n"), std::nullopt);
    EXPECT_EQ(qv::json::strictInt(object, "absent"), std::nullopt);
    // Widening is allowed in this direction: an integer reads as a double, while 1.0 does not read
    // as an integer.
    EXPECT_EQ(qv::json::strictDouble(object, "i"), 1.0);
    EXPECT_EQ(qv::json::strictDouble(object, "f"), 1.0);
    EXPECT_EQ(qv::json::strictString(object, "s"), QStringLiteral("1"));
    EXPECT_THROW((void)qv::json::strictString(object, "i"), qv::json::JsonTypeError);
    EXPECT_EQ(qv::json::strictBool(object, "b"), true);
    EXPECT_THROW((void)qv::json::strictBool(object, "i"), qv::json::JsonTypeError);
}

TEST(JsonLenient, ReadsNumbersAndNumericTextAndOnlyWholeNumberRefusesFractionText)
{
    constexpr auto none = std::nullopt;

    struct Case
    {
        const char* name;
        const char* json;
        std::optional<std::int64_t> asInt;   // lenientInt
        // Differs from lenientInt for text with a fraction or exponent: "3.5" gives 3 there and
        // nothing here, and even "12.0" is refused. A real JSON number such as -2.7 is cut to -2
        // by both.
        std::optional<std::int64_t> asWhole; // wholeNumber
        std::optional<double> asDouble;
    };

    // The rows around 2^63 guard the range check. As a double, 9223372036854775807 rounds up to
    // 2^63, the same as the text one above it, so integers must not be judged through a double:
    // the first has to read as INT64_MAX and the second as no integer.
    const Case cases[] = {
        {"integer", "5", 5, 5, 5.0},
        {"real truncates toward zero", "-2.7", -2, -2, -2.7},
        {"numeric text with blanks", "\" 42 \"", 42, 42, 42.0},
        {"signed text", "\"+7\"", 7, 7, 7.0},
        {"fractional text", "\"3.5\"", 3, none, 3.5},
        {"exponent text", "\"1e3\"", 1000, none, 1000.0},
        {"whole number written as a real", "\"12.0\"", 12, none, 12.0},
        {"sign alone", "\"-\"", none, none, none},
        {"non-numeric text", "\"abc\"", none, none, none},
        {"infinite text", "\"inf\"", none, none, none},
        {"boolean", "true", none, none, none},
        {"null", "null", none, none, none},
        {"list", "[1]", none, none, none},
        {"largest 64-bit integer", "9223372036854775807", INT64_MAX, INT64_MAX, 9223372036854775807.0},
        {"smallest 64-bit integer as text", "\"-9223372036854775808\"", INT64_MIN, INT64_MIN, -9223372036854775808.0},
        {"unsigned beyond 64 bits signed", "18446744073709551615", none, none, 18446744073709551615.0},
        {"text beyond 64 bits", "\"9223372036854775808\"", none, none, 9223372036854775808.0},
        {"real beyond 64 bits", "1e30", none, none, 1e30},
    };
    for (const auto& c : cases) {
        // Names the row in a failure message, since all rows share the same expectations.
        SCOPED_TRACE(c.name);
        const Json value = Json::parse(c.json);
        EXPECT_EQ(qv::json::lenientInt(&value), c.asInt);
        EXPECT_EQ(qv::json::wholeNumber(&value), c.asWhole);
        EXPECT_EQ(qv::json::lenientDouble(&value), c.asDouble);
    }
    // A null pointer stands for an absent value and reads like JSON null.
    EXPECT_EQ(qv::json::lenientInt(nullptr), std::nullopt);
    EXPECT_EQ(qv::json::wholeNumber(nullptr), std::nullopt);
    EXPECT_EQ(qv::json::lenientDouble(nullptr), std::nullopt);
}

TEST(JsonLenient, BoolIsTrueForTrueNonZeroAndTheTextsTrueOrOne)
{
    struct Case
    {
        const char* json; // also the row's name
        bool expected;
    };

    const Case cases[] = {
        {"true", true},
        {"false", false},
        {"2", true},
        {"-0.5", true},
        {"0", false},
        {"0.0", false},
        {"\"TRUE\"", true},
        {"\"1\"", true},
        {"\"0\"", false},
        {"\" true\"", false}, // text is not trimmed
        {"\"yes\"", false},
        {"null", false},
        {"[true]", false},
        {"{\"a\":true}", false},
    };
    // Text counts as true when it is "true" in either case or exactly "1"; numbers go by being
    // non-zero, so 2 and -0.5 are true.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        const Json value = Json::parse(c.json);
        EXPECT_EQ(qv::json::lenientBool(&value), c.expected);
    }
    EXPECT_FALSE(qv::json::lenientBool(nullptr));
}

TEST(JsonTextForm, StringsAsTheyAreOtherValuesInCompactJson)
{
    struct Case
    {
        const char* json; // also the row's name
        // A null QString equals an empty one, so the rows for null and "" do not tell those two
        // results apart.
        QString expected;
    };

    const Case cases[] = {
        {"null", QString()},
        {"\"\"", QString()},
        {"\" a b \"", QStringLiteral(" a b ")},
        {"\"病房\"", QStringLiteral("病房")},
        {"1.5", QStringLiteral("1.5")},
        {"-7", QStringLiteral("-7")},
        {"false", QStringLiteral("false")},
        {"[1, \"a\"]", QStringLiteral("[1,\"a\"]")},
        {"{\"k\": null}", QStringLiteral("{\"k\":null}")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        // Parsing drops the blanks outside strings, so "[1, \"a\"]" comes back as "[1,\"a\"]",
        // while " a b " keeps its own.
        const Json value = Json::parse(c.json);
        EXPECT_EQ(qv::json::textForm(&value), c.expected);
    }
    EXPECT_EQ(qv::json::textForm(nullptr), QString());
}

TEST(JsonParse, MalformedTextIsAFormatException)
{
    // Input that ends before the value must surface as the toolkit's own exception type.
    EXPECT_THROW((void)qv::json::parse("{\"a\":"), qv::FormatException);
    EXPECT_EQ(qv::json::dump(qv::json::parse(R"({"b":1,"a":2})")), R"({"b":1,"a":2})"); // order kept
}

} // namespace
