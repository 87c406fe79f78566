#include "common/utils/hex_data.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

TEST(BytesHex, WritesLowerCasePairsSeparatedBySpaces)
{
    struct Case
    {
        const char* name;
        std::vector<std::uint8_t> bytes;
        QString expected;
    };

    const std::vector<Case> cases = {
        {"empty", {}, ""},
        {"one byte below sixteen", {0x0F}, "0f"},
        {"mixed", {10, 255, 0}, "0a ff 00"},
        {"high nibbles", {0xA0, 0x5B, 0x80}, "a0 5b 80"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(qv::BytesHex::toHex(c.bytes), c.expected);
        const QByteArray array(reinterpret_cast<const char*>(c.bytes.data()), static_cast<qsizetype>(c.bytes.size()));
        EXPECT_EQ(qv::BytesHex::toHex(array), c.expected);
    }
}

} // namespace
