// StreamFrameDecoder: the frames must not depend on how the stream is cut, every frame handed out
// must pass the whole-frame check, and the decoder never holds more than one largest frame.
#include "core/protocol/frame_codec.h"
#include "core/protocol/stream_frame_decoder.h"
#include "fuzz_input.h"

#include <vector>

namespace {

// Decodes one generated byte stream twice, in a single feed and in pseudo-random pieces, and traps
// when the two lists of frames differ. collect turns the frames of each feed into Seen records,
// which own a copy of the bytes, so the final comparison does not lean on views handed out by
// earlier feeds.
struct Seen
{
    std::uint32_t idx;
    std::uint16_t type;
    std::vector<std::uint8_t> bytes;

    bool operator==(const Seen&) const = default;
};

void collect(const std::vector<qv::FrameView>& frames, std::vector<Seen>& out)
{
    for (const auto& f : frames) {
        if (!qv::FrameCodec::tryParseWholeFrame(f.bytes)) {
            __builtin_trap();
        }
        out.push_back({f.idx, f.type, {f.bytes.begin(), f.bytes.end()}});
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace qv;
    fuzz::FuzzInput in(data, size);
    const std::uint8_t cutSeed = in.u8();
    const std::vector<std::uint8_t> stream = fuzz::makeStream(in);

    std::vector<Seen> whole;
    StreamFrameDecoder wholeDecoder;
    collect(wholeDecoder.feed(stream), whole);
    if (wholeDecoder.bufferedSize() >= FrameCodec::maxFrameLength) {
        __builtin_trap();
    }

    std::vector<Seen> pieces;
    StreamFrameDecoder pieceDecoder;
    // The cuts come from a generator seeded by one input byte, so an input that traps once is cut
    // the same way when replayed.
    std::uint32_t state = cutSeed * 2654435761u + 1;
    std::size_t offset = 0;
    while (offset < stream.size()) {
        state = state * 1103515245u + 12345u;
        const std::size_t limit = (cutSeed & 1) ? 8 : 300;
        // The added 1 keeps the loop advancing and min stops it at the end of the stream. With
        // limit 8 and state >> 16 equal to 13, the piece is 1 + 5 = 6 bytes.
        const std::size_t piece = std::min<std::size_t>(stream.size() - offset, 1 + (state >> 16) % limit);
        collect(pieceDecoder.feed(std::span(stream).subspan(offset, piece)), pieces);
        if (pieceDecoder.bufferedSize() >= FrameCodec::maxFrameLength) {
            __builtin_trap();
        }
        offset += piece;
    }
    if (pieces != whole) {
        __builtin_trap();
    }
    return 0;
}
