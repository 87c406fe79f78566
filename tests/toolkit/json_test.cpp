#include "toolkit/json.h"

#include <gtest/gtest.h>

namespace {

using qv::json::Json;

TEST(JsonStrict, ReadsOnlyTheRightTypes)
{
    const Json object = Json::parse(R"({"i":1,"f":1.0,"s":"1","b":true,"n":null,"big":18446744073709551615})");
    EXPECT_EQ(qv::json::strictInt(object, "i"), 1);
    EXPECT_THROW((void)qv::json::strictInt(object, "f"), qv::json::JsonTypeError); // 1.0 is not an int
    EXPECT_THROW((void)qv::json::strictInt(object, "s"), qv::json::JsonTypeError);
    EXPECT_THROW((void)qv::json::strictInt(object, "big"), qv::json::JsonTypeError);
    EXPECT_EQ(qv::json::strictInt(object, "n"), std::nullopt);
    EXPECT_EQ(qv::json::strictInt(object, "absent"), std::nullopt);
    EXPECT_EQ(qv::json::strictDouble(object, "i"), 1.0);
    EXPECT_EQ(qv::json::strictDouble(object, "f"), 1.0);
    EXPECT_EQ(qv::json::strictString(object, "s"), QStringLiteral("1"));
    EXPECT_THROW((void)qv::json::strictString(object, "i"), qv::json::JsonTypeError);
    EXPECT_EQ(qv::json::strictBool(object, "b"), true);
    EXPECT_THROW((void)qv::json::strictBool(object, "i"), qv::json::JsonTypeError);
}

TEST(JsonLenient, AcceptsNumbersAndNumericText)
{
    struct Case
    {
        const char* name;
        const char* json;
        std::optional<std::int64_t> asInt;
        std::optional<double> asDouble;
    };

    const Case cases[] = {
        {"integer", "5", 5, 5.0},
        {"float truncates toward zero", "-2.7", -2, -2.7},
        {"numeric text with blanks", "\" 42 \"", 42, 42.0},
        {"fractional text", "\"3.5\"", 3, 3.5},
        {"non-numeric text", "\"abc\"", std::nullopt, std::nullopt},
        {"boolean", "true", std::nullopt, std::nullopt},
        {"null", "null", std::nullopt, std::nullopt},
        {"too large for 64 bits", "1e30", std::nullopt, 1e30},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Json value = Json::parse(c.json);
        EXPECT_EQ(qv::json::lenientInt(&value), c.asInt);
        EXPECT_EQ(qv::json::lenientDouble(&value), c.asDouble);
    }
    EXPECT_EQ(qv::json::lenientInt(nullptr), std::nullopt);
}

TEST(JsonParse, MalformedTextIsAFormatException)
{
    EXPECT_THROW((void)qv::json::parse("{\"a\":"), qv::FormatException);
    EXPECT_EQ(qv::json::dump(qv::json::parse(R"({"b":1,"a":2})")), R"({"b":1,"a":2})"); // order kept
}

} // namespace
