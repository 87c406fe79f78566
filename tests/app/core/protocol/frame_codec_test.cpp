/*
 * Pins the CRC and the frame format by building frames and reading them back whole. A frame is a
 * 10-byte head, then version, type, idx and payload length in little-endian order at offsets 10,
 * 12, 14 and 18, the payload from offset 20, a CRC and a 10-byte tail, which makes it 34 bytes
 * longer than its payload. The CRC runs from the version to the end of the payload, so damage to
 * head or tail has to be found by comparing those bytes. The parser hands out a view into the
 * caller's bytes, and the tests keep the frame alive while they read it.
 */
#include "byte_helpers.h"
#include "core/protocol/comand.h"
#include "core/protocol/crc32.h"
#include "core/protocol/frame_codec.h"
#include "toolkit/argument_error.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>

namespace qv {
namespace {

using test::Bytes;

TEST(CRC32, GivesTheStandardCheckValueAndContinuesFromASeed)
{
    const Bytes digits = test::ascii("123456789");
    EXPECT_EQ(CRC32::compute(digits), 0xCBF43926u);
    // With no input the all-ones start value and the final inversion cancel out, which leaves 0.
    EXPECT_EQ(CRC32::compute({}), 0u);
    EXPECT_EQ(CRC32::table()[1], 0x77073096u);
    EXPECT_EQ(CRC32::table()[255], 0x2D02EF8Du);

    // Lengths around the 8-byte step, split at every point, continue to the same value.
    Bytes data(37);
    for (std::size_t i = 0; i < data.size(); ++i) {
        // The cast wraps modulo 256, for example i = 7 gives 270 and so 14, and neighbouring bytes
        // differ.
        data[i] = static_cast<std::uint8_t>(i * 37 + 11);
    }
    for (std::size_t length = 0; length <= data.size(); ++length) {
        const std::span<const std::uint8_t> whole(data.data(), length);
        // Plain one-byte-per-step reference: start with all ones, inverted once more in the
        // comparison below. A fault in a faster multi-byte path would show as a difference at some
        // length.
        std::uint32_t bytewise = 0xFFFFFFFFu;
        for (const auto b : whole) {
            bytewise = (bytewise >> 8) ^ CRC32::table()[(bytewise ^ b) & 0xFF];
        }
        EXPECT_EQ(CRC32::compute(whole), bytewise ^ 0xFFFFFFFFu) << "length " << length;
        for (std::size_t cut = 0; cut <= length; ++cut) {
            // The seed is a finished CRC, not the raw register. A cut at 0 passes seed 0 and must
            // equal an unseeded run; a cut at length leaves an empty rest, which must return the
            // seed unchanged.
            EXPECT_EQ(CRC32::compute(whole.subspan(cut), CRC32::compute(whole.first(cut))), CRC32::compute(whole));
        }
    }
}

TEST(FrameCodecBuild, MatchesTheReferenceFrame)
{
    Bytes payload = test::bytesOf({0x44, 0x45, 0x56, 0x30, 0x31});
    // The five bytes are zero-padded to 32, so the frame has 20 + 32 + 4 + 10 = 66 bytes, with the
    // CRC at offset 52 and the tail at 56.
    payload.resize(32, 0);
    const Bytes frame = FrameCodec::buildFrame(&CRC32::compute, comand::head, 7, payload, comand::tail, 0x0084);

    ASSERT_EQ(frame.size(), 66u);
    EXPECT_EQ(test::hex(std::span(frame).first(20)), "AA 99 88 77 66 55 44 33 22 11 01 00 84 00 07 00 00 00 20 00");
    EXPECT_EQ(test::hex(std::span(frame).subspan(52, 4)), "D5 6B 82 A1");
    EXPECT_EQ(test::hex(std::span(frame).last(10)), "A1 92 83 74 65 56 47 38 29 1A");
    // The short overload must fill in the same CRC function, head and tail as the explicit call
    // above.
    EXPECT_EQ(FrameCodec::buildFrame(7, payload, 0x0084), frame);

    const auto view = FrameCodec::tryParseWholeFrame(frame);
    ASSERT_TRUE(view);
    EXPECT_EQ(view->ver, 1);
    EXPECT_EQ(view->type, 0x0084);
    EXPECT_EQ(view->idx, 7u);
    EXPECT_EQ(view->payloadLen, 32);
    EXPECT_EQ(Bytes(view->payload().begin(), view->payload().end()), payload);
    EXPECT_EQ(view->bytes.data(), frame.data()); // a view, not a copy
}

TEST(FrameCodecBuild, TakesPayloadsUpTo65535Bytes)
{
    // 65535 is the most the 16-bit length field can hold; with the 34 bytes around it the frame
    // has 65569.
    const Bytes largest(65535, 0x5A);
    const Bytes frame = FrameCodec::buildFrame(0xFFFFFFFFu, largest, 0x8002);
    EXPECT_EQ(frame.size(), 65569u);
    const auto view = FrameCodec::tryParseWholeFrame(frame);
    ASSERT_TRUE(view);
    EXPECT_EQ(view->payloadLen, 65535);
    EXPECT_EQ(view->idx, 0xFFFFFFFFu);

    const Bytes tooLong(65536, 0);
    try {
        (void)FrameCodec::buildFrame(1, tooLong, 2);
        FAIL() << "a 65536-byte payload must be refused";
    } catch (const ArgumentError& e) {
        EXPECT_EQ(e.message(), QStringLiteral("payloadLen must be <= 65535"));
        EXPECT_STREQ(e.what(), "Invalid argument(s): payloadLen must be <= 65535");
    }

    // A head of nine bytes would shift every later offset by one, so the builder refuses it.
    const Bytes shortMagic(9, 0xAA);
    EXPECT_THROW((void)FrameCodec::buildFrame(&CRC32::compute, shortMagic, 0, {}, comand::tail, 1), ArgumentError);
}

TEST(FrameCodecCheck, RefusesEveryMalformedFrame)
{
    // The 7-byte payload lies at 20 to 26, the CRC at 27 to 30 and the tail at 31 to 40, which
    // gives the offsets used in the cases.
    const Bytes good = FrameCodec::buildFrame(3, test::ascii("payload"), 0x0005);

    struct Case
    {
        const char* name;
        // Edits a fresh copy of the good frame in place, so the cases don't affect one another.
        std::function<void(Bytes&)> change;
        bool valid;
    };

    // The length must match exactly in both directions: a field that is one off and a frame with
    // one byte too many or too few are both refused. 33 bytes is one below the smallest frame,
    // that with an empty payload.
    const std::vector<Case> cases = {
        {"unchanged", [](Bytes&) {}, true},
        {"wrong CRC", [](Bytes& f) { f[27] ^= 0x01; }, false},
        {"payload changed under the CRC", [](Bytes& f) { f[20] ^= 0x80; }, false},
        {"wrong tail", [](Bytes& f) { f.back() ^= 0xFF; }, false},
        {"wrong head", [](Bytes& f) { f[0] = 0xAB; }, false},
        {"length field one more", [](Bytes& f) { f[18] += 1; }, false},
        {"length field one less", [](Bytes& f) { f[18] -= 1; }, false},
        {"a trailing byte", [](Bytes& f) { f.push_back(0); }, false},
        {"last byte missing", [](Bytes& f) { f.pop_back(); }, false},
        {"33 bytes", [](Bytes& f) { f.resize(33); }, false},
        {"empty", [](Bytes& f) { f.clear(); }, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes frame = good;
        c.change(frame);
        EXPECT_EQ(FrameCodec::tryParseWholeFrame(frame).has_value(), c.valid);
    }

    // The version is never checked: another version with a matching CRC passes.
    Bytes otherVersion = good;
    otherVersion[10] = 0x34;
    otherVersion[11] = 0x12;
    // 17 bytes are the 10 header bytes behind the head plus the 7 payload bytes. Without the new
    // CRC the changed version would fail the checksum.
    const std::uint32_t crc = CRC32::compute(std::span(otherVersion).subspan(10, 17));
    test::putU32(otherVersion, 27, crc);
    const auto view = FrameCodec::tryParseWholeFrame(otherVersion);
    ASSERT_TRUE(view);
    EXPECT_EQ(view->ver, 0x1234);
}

TEST(FrameCodecHead, FindsTheFirstHeadAtOrAfterThePosition)
{
    const Bytes frame = FrameCodec::buildFrame(1, {}, 1);
    // An empty frame has 34 bytes, so the heads lie at 3 and 37. The leading AA 99 00 is a false
    // start that the search must pass over.
    const Bytes data = test::concat({test::bytesOf({0xAA, 0x99, 0x00}), frame, frame});
    EXPECT_EQ(FrameCodec::findHead(data, 0, comand::head), std::optional<std::size_t>(3));
    EXPECT_EQ(FrameCodec::findHead(data, 4, comand::head), std::optional<std::size_t>(37));
    EXPECT_EQ(FrameCodec::findHead(data, 38, comand::head), std::nullopt);
    // A position behind the end is a plain miss, not an error.
    EXPECT_EQ(FrameCodec::findHead(data, data.size() + 5, comand::head), std::nullopt);
    EXPECT_EQ(FrameCodec::findHead(std::span(comand::head).first(9), 0, comand::head), std::nullopt);
}

} // namespace
} // namespace qv
