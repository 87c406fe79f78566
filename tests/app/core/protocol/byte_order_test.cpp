/*
 * Pins down the little-endian load and store helpers on small byte arrays with hand-computed
 * values. The plain forms return the value directly and are used here inside the array bounds. The
 * try forms report a span that is too short, through an empty optional on load and false on store.
 * The last test writes values and reads them back, and also checks the raw bytes, so an error made
 * alike in both directions would still show.
 */
#include "core/protocol/byte_order.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

namespace qv {
namespace {

using Bytes = std::vector<std::uint8_t>;

TEST(ByteOrder, LoadsLittleEndianWithSignAndWidthEdges)
{
    // Four groups of four bytes, one for each case offset 0, 4, 8 and 12. The 16-bit loads read
    // the first half of a group, the 32-bit loads all of it.
    const Bytes bytes = {
        0x01, 0x02, 0x03, 0x04, 0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x80, 0x00, 0x80, 0xFF, 0x7F, 0xFF, 0x7F};

    struct Case
    {
        const char* name;
        std::size_t offset;
        std::uint16_t u16;
        std::int16_t i16;
        std::uint32_t u32;
        std::int32_t i32;
    };

    // The first byte is the lowest: a big-endian reader gets 0x0102 and 0x01020304 instead.
    const std::vector<Case> cases = {
        {"lowest byte first", 0, 0x0201, 0x0201, 0x04030201, 0x04030201},
        {"all ones: largest unsigned, minus one signed", 4, 0xFFFF, -1, 0xFFFFFFFF, -1},
        {"sign bit set in the top byte only", 8, 0x8000, INT16_MIN, 0x80008000, -2147450880},
        {"largest positive signed", 12, 0x7FFF, INT16_MAX, 0x7FFF7FFF, 0x7FFF7FFF},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(loadLe16(bytes, c.offset), c.u16);
        EXPECT_EQ(loadLe<std::int16_t>(bytes, c.offset), c.i16);
        EXPECT_EQ(loadLe32(bytes, c.offset), c.u32);
        EXPECT_EQ(loadLe<std::int32_t>(bytes, c.offset), c.i32);
    }
    // Eight bytes from offset 0 span the first two groups: 01 02 03 04 form the low half and the
    // four FF bytes the high half.
    EXPECT_EQ(loadLe<std::uint64_t>(bytes, 0), 0xFFFFFFFF04030201ull);
    // Byte 9 is 0x80, which is -128 as a signed byte.
    EXPECT_EQ(loadLe<std::int8_t>(bytes, 9), -128);
}

TEST(ByteOrder, CheckedFormsRefuseSpansTooShortForTheValue)
{
    const Bytes bytes = {0x11, 0x22, 0x33, 0x44, 0x55};

    struct Case
    {
        const char* name;
        std::size_t offset;
        std::optional<std::uint16_t> u16;
        std::optional<std::uint32_t> u32;
    };

    // Five bytes put the last valid offset at 3 for 16 bits and at 1 for 32 bits. For SIZE_MAX -
    // 1, a check written as offset + 2 <= size would wrap to 0 and wrongly pass.
    const std::vector<Case> cases = {
        {"whole value at the start", 0, 0x2211, 0x44332211},
        {"32 bits end exactly at the last byte", 1, 0x3322, 0x55443322},
        {"one byte short for 32 bits", 2, 0x4433, std::nullopt},
        {"16 bits end exactly at the last byte", 3, 0x5544, std::nullopt},
        {"one byte left", 4, std::nullopt, std::nullopt},
        {"offset at the end", 5, std::nullopt, std::nullopt},
        {"offset past the end", 6, std::nullopt, std::nullopt},
        {"offset that would wrap", SIZE_MAX - 1, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(tryLoadLe<std::uint16_t>(bytes, c.offset), c.u16);
        EXPECT_EQ(tryLoadLe<std::uint32_t>(bytes, c.offset), c.u32);
    }
    EXPECT_EQ(tryLoadLe<std::uint16_t>(std::span<const std::uint8_t>{}), std::nullopt) << "an empty span";

    // The 0xAA filler makes a partial write visible: four bytes do not fit into three, and two
    // bytes at offset 2 would need a fourth.
    std::array<std::uint8_t, 3> out = {0xAA, 0xAA, 0xAA};
    EXPECT_FALSE(tryStoreLe<std::uint32_t>(out, 0, 0x01020304u));
    EXPECT_FALSE(tryStoreLe<std::uint16_t>(out, 2, 0x0102));
    EXPECT_EQ(out, (std::array<std::uint8_t, 3>{0xAA, 0xAA, 0xAA})) << "a refused store writes nothing";
    EXPECT_TRUE(tryStoreLe<std::uint16_t>(out, 1, 0x0102));
    EXPECT_EQ(out, (std::array<std::uint8_t, 3>{0xAA, 0x02, 0x01}));
}

TEST(ByteOrder, StoresRoundTripThroughLoadsAtTheLimits)
{
    // The three stores touch without a gap (2 + 4 + 4 bytes), so one that writes too wide or at
    // the wrong place spoils the comparison of the whole array.
    std::array<std::uint8_t, 10> out{};
    storeLe16(out, 0, 0xFFFF);
    storeLe32(out, 2, 0x80000001u);
    storeLe<std::int32_t>(out, 6, -2);
    EXPECT_EQ(out, (std::array<std::uint8_t, 10>{0xFF, 0xFF, 0x01, 0x00, 0x00, 0x80, 0xFE, 0xFF, 0xFF, 0xFF}));
    EXPECT_EQ(loadLe32(out, 2), 0x80000001u);
    EXPECT_EQ(loadLe<std::int32_t>(out, 6), -2);

    storeLe<std::int64_t>(out, 0, INT64_MIN);
    EXPECT_EQ(loadLe<std::int64_t>(out, 0), INT64_MIN);
    EXPECT_EQ(out[7], 0x80) << "the sign lands in the last byte";
    EXPECT_EQ(out[0], 0x00);
}

} // namespace
} // namespace qv
