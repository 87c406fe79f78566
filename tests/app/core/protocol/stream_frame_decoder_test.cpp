/*
 * Feeds StreamFrameDecoder with whole, split, damaged and noisy streams and compares the idx
 * values that come out. The decoder keeps unfinished bytes from one feed to the next, so a frame
 * appears in the call that delivers its last byte, and bufferedSize tells how much is still held.
 * When a candidate fails its check, the search resumes behind that head and not behind the claimed
 * length, so good frames inside the claimed range are still found. The returned views last until
 * the next feed, so the tests read them or copy their idx before feeding again.
 */
#include "byte_helpers.h"
#include "core/protocol/comand.h"
#include "core/protocol/frame_codec.h"
#include "core/protocol/stream_frame_decoder.h"

#include <gtest/gtest.h>

#include <random>

namespace qv {
namespace {

using test::Bytes;

// Builds a frame of 34 + payloadLength bytes whose payload counts up from the low byte of idx, so
// a payload can be matched to its frame.
Bytes frameOf(std::uint32_t idx, std::size_t payloadLength)
{
    Bytes payload(payloadLength);
    for (std::size_t i = 0; i < payloadLength; ++i) {
        payload[i] = static_cast<std::uint8_t>(idx + i);
    }
    return FrameCodec::buildFrame(idx, payload, 0x0002);
}

// Copies the idx values out of the views, so the result stays usable after the next feed.
std::vector<std::uint32_t> indices(const std::vector<FrameView>& frames)
{
    std::vector<std::uint32_t> out;
    for (const auto& f : frames) {
        out.push_back(f.idx);
    }
    return out;
}

TEST(StreamFrameDecoder, YieldsEachFrameOnceWhenItsLastByteArrives)
{
    const Bytes a = frameOf(1, 5);
    const Bytes b = frameOf(2, 0);
    const Bytes stream = test::concat({a, b});
    StreamFrameDecoder decoder;
    std::vector<std::pair<std::size_t, std::uint32_t>> seen; // (byte index, frame idx)
    // One byte per call. The frames have 39 and 34 bytes, so they must appear at byte indices 38
    // and 72, neither earlier nor later.
    for (std::size_t i = 0; i < stream.size(); ++i) {
        for (const auto& frame : decoder.feed(std::span(stream).subspan(i, 1))) {
            seen.emplace_back(i, frame.idx);
        }
    }
    const std::vector<std::pair<std::size_t, std::uint32_t>> expected = {{a.size() - 1, 1}, {stream.size() - 1, 2}};
    EXPECT_EQ(seen, expected);
    EXPECT_EQ(decoder.bufferedSize(), 0u);
}

TEST(StreamFrameDecoder, ResynchronisesBehindACorruptFrame)
{
    Bytes bad = frameOf(1, 8);
    bad[22] ^= 0x40; // payload byte: CRC no longer matches
    const Bytes good = frameOf(2, 8);
    StreamFrameDecoder decoder;
    // Noise before, a damaged frame and stray bytes between: frame 2 comes out alone and nothing
    // of the rest stays buffered.
    const auto frames = decoder.feed(test::concat({test::ascii("noise"), bad, test::ascii("xx"), good}));
    EXPECT_EQ(indices(frames), (std::vector<std::uint32_t>{2}));
    EXPECT_EQ(decoder.bufferedSize(), 0u);
}

TEST(StreamFrameDecoder, WaitsOnALengthThatClaimsMoreThenResumesBehindThatHead)
{
    Bytes lying = frameOf(1, 4);
    // The frame really has 38 bytes, while the changed field asks for 100 + 34 = 134.
    test::putU16(lying, 18, 100);     // claims 134 bytes in all
    const Bytes good = frameOf(2, 4); // 38 bytes
    StreamFrameDecoder decoder;

    // 38 + 38 bytes are not 134: the decoder holds everything from the lying head.
    EXPECT_TRUE(decoder.feed(test::concat({lying, good})).empty());
    EXPECT_EQ(decoder.bufferedSize(), lying.size() + good.size());

    // Once 134 bytes are there the check fails and the search goes on behind that head.
    const Bytes filler(134 - lying.size() - good.size(), 0x00);
    const auto frames = decoder.feed(filler);
    EXPECT_EQ(indices(frames), (std::vector<std::uint32_t>{2}));
}

TEST(StreamFrameDecoder, KeepsOnlyWhatCanStillStartAFrame)
{
    StreamFrameDecoder decoder;
    Bytes garbage(1 << 20);
    std::mt19937 random(7);
    for (auto& b : garbage) {
        b = static_cast<std::uint8_t>(random() % 0xA0); // never 0xAA: no head can start
    }
    EXPECT_TRUE(decoder.feed(garbage).empty());
    EXPECT_EQ(decoder.bufferedSize(), 0u);

    // A head split over two pieces survives; the bytes before it go.
    const Bytes frame = frameOf(9, 3);
    // Six of the ten head bytes could still grow into a head, so they stay while the megabyte
    // before them is dropped.
    EXPECT_TRUE(decoder.feed(test::concat({garbage, std::span(frame).first(6)})).empty());
    EXPECT_EQ(decoder.bufferedSize(), 6u);
    EXPECT_EQ(indices(decoder.feed(std::span(frame).subspan(6))), (std::vector<std::uint32_t>{9}));

    // The largest claimed frame bounds what is held.
    Bytes hugeClaim = frameOf(10, 0);
    // Claims 65535 + 34 = 65569 bytes. The 34 bytes here plus 16 pieces of 4096 make 65570, so the
    // claim is complete on the sixteenth feed, fails, and the garbage can go.
    test::putU16(hugeClaim, 18, 0xFFFF);
    EXPECT_TRUE(decoder.feed(hugeClaim).empty());
    for (int i = 0; i < 100; ++i) {
        (void)decoder.feed(std::span(garbage).first(4096));
        EXPECT_LT(decoder.bufferedSize(), FrameCodec::maxFrameLength);
    }

    // After a reset the decoder must take a new frame as if freshly made.
    decoder.reset();
    EXPECT_EQ(decoder.bufferedSize(), 0u);
    EXPECT_EQ(indices(decoder.feed(frame)), (std::vector<std::uint32_t>{9}));
}

TEST(StreamFrameDecoder, GivesTheSameFramesHoweverTheStreamIsCut)
{
    Bytes stream;
    std::vector<std::uint32_t> expected;
    // The fixed seed makes the same lengths and cuts come up in every run, so a failure can be
    // repeated.
    std::mt19937 random(42);
    for (std::uint32_t idx = 0; idx < 40; ++idx) {
        if (idx % 5 == 0) {
            // Starts like a head for three bytes and then breaks off, so the decoder has to give
            // up a partial match before every fifth frame.
            const Bytes noise = test::bytesOf({0xAA, 0x99, 0x88, 0x00, 0x11});
            stream.insert(stream.end(), noise.begin(), noise.end());
        }
        const Bytes frame = frameOf(idx, random() % 300);
        stream.insert(stream.end(), frame.begin(), frame.end());
        expected.push_back(idx);
    }
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE(round);
        StreamFrameDecoder decoder;
        std::vector<std::uint32_t> seen;
        std::size_t offset = 0;
        while (offset < stream.size()) {
            // Pieces of 1 to 400 bytes, limited to what is left, so one may end inside a head, a
            // length field or a payload, or span several frames.
            const std::size_t piece = std::min<std::size_t>(stream.size() - offset, 1 + random() % 400);
            const auto frames = decoder.feed(std::span(stream).subspan(offset, piece));
            for (const auto& f : frames) {
                // The views stay readable until the next feed.
                ASSERT_EQ(f.payload().size(), f.payloadLen);
                // Payload lengths run from 0 to 299, and an empty payload has no first byte to
                // look at.
                if (f.payloadLen > 0) {
                    EXPECT_EQ(f.payload()[0], static_cast<std::uint8_t>(f.idx));
                }
                seen.push_back(f.idx);
            }
            offset += piece;
        }
        EXPECT_EQ(seen, expected);
    }
}

} // namespace
} // namespace qv
